/*
 * Takes paths and names apart, joins and checks them as plain text, and asks Windows for a few
 * standing folders. NameStart and ExtensionDot hold the one rule for where a file name and its
 * extension begin, and the name helpers build on them. The two joining functions put names through
 * IsSafeFileNamePart and throw EUnsafeFileName instead of returning a path. Nothing here keeps
 * state between calls.
 */
#include "foundation/PathUtils.h"

#include <windows.h>
#include <shellapi.h>

#include "archive/ArchiveText.h"
#include "archive/ModulePath.h"
#include "foundation/Bitness.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"

namespace {

// A colon separates as well, so "C:setup.exe" gives index 2 and the name "setup.exe".
size_t NameStart(const std::wstring& path) {
  size_t sep = path.find_last_of(L"\\/:");
  return sep == std::wstring::npos ? 0 : sep + 1;
}

// The extension starts at the last dot of the file name.
size_t ExtensionDot(const std::wstring& path) {
  size_t start = NameStart(path);
  // A dot in a folder name lies before the name's start and does not count: in "a.b\file" the dot
  // is at 1 and the name starts at 4, so there is no extension.
  size_t dot = path.rfind(L'.');
  return dot == std::wstring::npos || dot < start ? std::wstring::npos : dot;
}

} // namespace

bool IsSafeFileNamePart(const std::wstring& name) {
  // "." and ".." end in a dot as well.
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  for (wchar_t c : name)
    if (c < L' ' || wcschr(L"\\/:*?\"<>|", c)) return false;
  return !IsReservedDeviceName(name);
}

EUnsafeFileName::EUnsafeFileName(const std::wstring& name)
    : EEngineError(L"\"" + name + L"\" cannot be used as a file name") {}

std::wstring JoinSafeFileName(const std::wstring& folder, const std::wstring& name, const std::wstring& suffix) {
  if (!IsSafeFileNamePart(name)) throw EUnsafeFileName(name);
  return folder + name + suffix;
}

std::wstring JoinSafeRelativePath(const std::wstring& folder, const std::wstring& relative) {
  size_t start = 0;
  // The loop runs one step past the end so that the last part is checked too. "a\..\b" splits into
  // "a", ".." and "b", and the second part raises; an empty RELATIVE is refused as well.
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != L'\\' && relative[i] != L'/') continue;
    // Doubled and trailing separators stay inside the folder; a leading one would not.
    if ((i > start || start == 0) && !IsSafeFileNamePart(relative.substr(start, i - start)))
      throw EUnsafeFileName(relative);
    start = i + 1;
  }
  return folder + relative;
}

std::wstring AddTrailingBackslash(const std::wstring& path) {
  if (path.empty() || path.back() == L'\\') return path;
  return path + L'\\';
}

std::wstring EnsureTrailingBackslash(const std::wstring& path) { return AddTrailingBackslash(path); }

std::wstring StripTrailingBackslash(const std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') return path.substr(0, path.size() - 1);
  return path;
}

std::wstring StripQuotes(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'"') out += c;
  return out;
}

// Quotes must go first: in "C:\App\" with its quotes, the backslash is the last character only
// once the closing quote is gone.
std::wstring UnquotePath(const std::wstring& path) { return StripTrailingBackslash(StripQuotes(path)); }

std::wstring ExtractNameWithoutExt(const std::wstring& path) {
  size_t start = NameStart(path), dot = ExtensionDot(path);
  return path.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
}

std::wstring ExtractFileBaseName(const std::wstring& path) { return ExtractNameWithoutExt(path); }

std::wstring ExtractExtNoDot(const std::wstring& path) {
  size_t dot = ExtensionDot(path);
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

std::wstring Int64ToText(int64_t value) { return std::to_wstring(value); }

std::wstring LongPathForm(const std::wstring& path) {
  // This test has to precede the next one, because a prefixed path also begins with two
  // backslashes. \\server\share loses those two and becomes \\?\UNC\server\share.
  if (path.rfind(kLongPathPrefix, 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return kLongUncPrefix + path.substr(2);
  return kLongPathPrefix + path;
}

std::wstring GetParamStr(int index) {
  int count = 0;
  TLocalMemory<LPWSTR> args(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!args || index < 0 || index >= count) return {};
  if (index == 0) {
    // The first word of the command line is whatever the starting program wrote there, so the
    // module's own path is preferred and the word is the fallback.
    std::wstring path = OwnModulePath();
    if (!path.empty()) return path;
  }
  return args.Get()[index];
}

std::wstring GetSysWow64Folder() {
  std::wstring folder = Bitness().SystemWow64Folder();
  return folder.size() < MAX_PATH + 1 ? folder : std::wstring();
}

bool CopyTextToBuffer(const std::wstring& text, wchar_t* buffer, size_t capacity) {
  // The NUL needs room as well: "abc" fits from a capacity of 4. On false the buffer is left as it
  // was.
  if (text.empty() || !buffer || text.size() + 1 > capacity) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = L'\0';
  return true;
}

std::string WideToOemText(const std::wstring& text) { return WideToCodePage(CP_OEMCP, text, WC_NO_BEST_FIT_CHARS); }

std::wstring ResolveLongFileName(const std::wstring& path, bool nameOnly) {
  return nameOnly ? path.substr(NameStart(path)) : path;
}

std::wstring MakeAnsiSafePath(const std::wstring& path) { return path; }
std::wstring MakeAnsiSafeFolder(const std::wstring& path) { return path; }

int FindLastOccurrence(const std::wstring& text, const std::wstring& sub, int start) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  size_t from = start <= 0 ? text.size() : static_cast<size_t>(start);
  // The whole of sub lies at or before the start position.
  if (from < sub.size()) return 0;
  // rfind takes the last allowed first character, hence the subtraction. For "abc" in "abcabc",
  // start 5 searches from index 2 and returns 1, while start 0 searches from index 3 and returns
  // 4.
  size_t at = text.rfind(sub, from - sub.size());
  return at == std::wstring::npos ? 0 : static_cast<int>(at) + 1;
}

int SearchText(const std::wstring& text, const std::wstring& sub, int start, bool caseSensitive, bool backward) {
  std::wstring t = caseSensitive ? text : UpperCase(text), s = caseSensitive ? sub : UpperCase(sub);
  if (backward) return FindLastOccurrence(t, s, start);
  if (s.empty()) return 0;
  // START is 1-based here too; 0 and negative values search from the beginning.
  size_t from = start <= 1 ? 0 : static_cast<size_t>(start - 1);
  size_t at = t.find(s, from);
  return at == std::wstring::npos ? 0 : static_cast<int>(at) + 1;
}

std::wstring OwnModulePath() { return ModuleFilePath(nullptr); }

std::wstring ExeFolder() {
  std::wstring path = GetParamStr(0);
  // Without a backslash, npos + 1 wraps to 0 and the folder is empty.
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  // For a buffer that is too small the call returns the size it needs, so a large result is no
  // text length.
  return n && n <= MAX_PATH ? AddTrailingBackslash(std::wstring(buffer, n)) : std::wstring();
}

std::wstring SystemFolder() { return SystemFolderPath(); }
