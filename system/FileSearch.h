#pragma once
// File searches of the commands, over the engine's one lister (ListTree in
// foundation/FileUtils.h): every file that matches a mask, optionally with the
// subfolders and their content, links listed but never entered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A progress report of the lister: text, position, maximum, minimum as the
// progress entry point takes them; TRUE asks the listing to stop.
using TListingReport = std::function<bool(const std::wstring&, int64_t, int64_t, int64_t)>;

// MASK is a folder followed by a file-name mask ("C:\data\*.txt"); a missing
// folder gives an empty list.
std::vector<std::wstring> FindMatchingFiles(const std::wstring& mask, bool recurse, bool listFolders);

// The same listing for a worker: a marquee tick ("$IGNORE$", 0..100) on
// entering each folder and each found file's path as the progress text; the
// listing ends early once REPORT answers TRUE.
std::vector<std::wstring> FindMatchingFilesWithProgress(const std::wstring& mask, bool recurse, bool listFolders,
                                                        const TListingReport& report);

// The marquee's position, shared by every search of the run like one marquee
// on screen (system/SystemRun.h holds it).
std::atomic<int>& SearchMarquee();

// The texts joined by "|", each quoted (inner quotes doubled) when it holds a
// blank, a control character, a double quote or a "|".
std::wstring JoinBarDelimited(const std::vector<std::wstring>& items);
