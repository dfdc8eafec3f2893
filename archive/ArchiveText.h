#pragma once
// Text rules shared by the archive library and the engine's wrappers: item
// matching, safe output paths, compression switch texts and progress figures,
// and the helper programs' UTF-8 codec. No windows.h here: compiled into both.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "*" and "?" wildcards, ignoring case; "*" also spans folder separators.
bool ArchiveWildMatch(std::wstring_view pattern, std::wstring_view text);
// An item of an extract or delete list selects an entry when it matches the
// whole stored path or names a folder that holds the entry.
bool ArchiveItemMatches(const std::wstring& item, const std::wstring& storedPath);
// A stored path made safe to join to a target folder: no drive, no root, no
// "." or ".." step, no character that a file name may not hold.
std::wstring SafeRelativePath(const std::wstring& storedPath);
// Windows opens a device, not a file, for this name: NUL, CON, PRN, AUX,
// CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with a superscript digit), in any
// case, with any extension and with trailing dots or blanks.
bool IsReservedDeviceName(std::wstring_view name);
// Some folder or file name along the stored path is such a device name.
bool NamesReservedDevice(std::wstring_view storedPath);

// The 7-Zip switch text of a compression level (engine side).
std::wstring BuildCompressionSwitches(const std::wstring& level, bool headerEncryption,
                                      unsigned processorCount);

// A switch text taken apart for the 7z writer.
struct TArchiveSwitches {
  std::vector<std::pair<std::wstring, std::wstring>> Properties; // "-m" name, value
  bool ShareWrite = false; // -ssw: read sources that others hold open for writing
  bool LargePages = false; // -slp
};
// False on an unknown switch or a malformed one.
bool ParseArchiveSwitches(const std::wstring& text, TArchiveSwitches& out);

// Percentage of a progress report, 0..100; an empty total counts as done.
int ArchiveProgressPercent(uint64_t completed, uint64_t total);

// The archive side's UTF-8 codec (the engine has its own in foundation/):
// false on invalid UTF-8 or a lone surrogate.
bool ArchiveUtf8(const std::wstring& text, std::string& out);
bool ArchiveWide(const std::string& text, std::wstring& out);
// Lines of a UTF-8 text (CR LF or LF), a leading byte-order mark skipped.
bool SplitUtf8Lines(const std::string& text, std::vector<std::wstring>& lines);

// VALUE in decimal digits, as std::to_wstring writes it; without the C
// library's formatter, which would be most of the extraction helper.
std::wstring ArchiveDecimal(uint64_t value);

// "#" and the decimal code: the text of a failed library call.
std::wstring ArchiveErrorText(uint32_t code);
// The same for extraction, except that "cannot open" reads as the text that
// the web-media retry logic looks for.
std::wstring ExtractionErrorText(uint32_t code);
