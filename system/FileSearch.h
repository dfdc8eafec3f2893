#pragma once
// The engine's file lister: every file that matches a mask, optionally with
// the subfolders and their content. Order: for each subfolder (in the order
// the folder lists them) its matching content and then the subfolder itself,
// last the matching files of the folder. Junctions and symbolic links are
// listed as entries but never entered, so a link cycle cannot loop and a
// delete driven by the list never leaves the tree. Goes through the file
// system seam (foundation/FileUtils.h).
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

// The texts joined by "|", each quoted (inner quotes doubled) when it holds a
// blank, a control character, a double quote or a "|".
std::wstring JoinBarDelimited(const std::vector<std::wstring>& items);
