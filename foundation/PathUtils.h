#pragma once
// Path and text helpers of the file utilities. Folder texts end in "\".
#include <cstdint>
#include <string>

#include "foundation/Errors.h"

inline constexpr const wchar_t* kLongPathPrefix = L"\\\\?\\";
inline constexpr const wchar_t* kLongUncPrefix = L"\\\\?\\UNC\\";

std::wstring AddTrailingBackslash(const std::wstring& path);
std::wstring EnsureTrailingBackslash(const std::wstring& path);
std::wstring StripTrailingBackslash(const std::wstring& path);
std::wstring StripQuotes(const std::wstring& text);
std::wstring UnquotePath(const std::wstring& path);
// File name without its last extension.
std::wstring ExtractNameWithoutExt(const std::wstring& path);
std::wstring ExtractFileBaseName(const std::wstring& path);
std::wstring ExtractExtNoDot(const std::wstring& path);
std::wstring Int64ToText(int64_t value);
// "\\?\" + path, or "\\?\UNC\server\share..." for \\server\share paths;
// unchanged when already prefixed.
std::wstring LongPathForm(const std::wstring& path);

// A name taken from the script data (or the system) that becomes one part of
// a path: not empty; no separator, drive colon, wildcard or other character a
// file name cannot hold; not "." or ".."; no trailing dot or blank (Windows
// drops them and names another file); no device name such as NUL or COM1.
bool IsSafeFileNamePart(const std::wstring& name);
// A name that is not safe to join to a folder; the message names the value.
class EUnsafeFileName : public EEngineError {
public:
  explicit EUnsafeFileName(const std::wstring& name);
};
// FOLDER + NAME + SUFFIX; raises EUnsafeFileName when NAME is not safe.
std::wstring JoinSafeFileName(const std::wstring& folder, const std::wstring& name,
                              const std::wstring& suffix = std::wstring());
// FOLDER + RELATIVE when every folder and file name along RELATIVE is safe;
// raises EUnsafeFileName otherwise.
std::wstring JoinSafeRelativePath(const std::wstring& folder, const std::wstring& relative);

// Command-line argument n (0 = the program), empty when absent.
std::wstring GetParamStr(int index);
std::wstring GetSysWow64Folder();
// Copies text into buffer (capacity in characters, with its NUL) when text is
// not empty and fits; false otherwise.
bool CopyTextToBuffer(const std::wstring& text, wchar_t* buffer, size_t capacity);
std::string WideToOemText(const std::wstring& text);
std::wstring ResolveLongFileName(const std::wstring& path, bool nameOnly);
std::wstring MakeAnsiSafePath(const std::wstring& path);
std::wstring MakeAnsiSafeFolder(const std::wstring& path);

// 1-based position of sub in text, 0 when absent. Forward: the first
// occurrence at or after start; backward: FindLastOccurrence.
int SearchText(const std::wstring& text, const std::wstring& sub, int start, bool caseSensitive, bool backward);
// Last 1-based position at or before start (0: from the end) where the whole
// of sub occurs; 0 when none.
int FindLastOccurrence(const std::wstring& text, const std::wstring& sub, int start);

// Folders kept from start-up, each with trailing "\".
// Full path of the running executable, however long.
std::wstring OwnModulePath();
std::wstring ExeFolder();
std::wstring WindowsFolder();
std::wstring SystemFolder();
