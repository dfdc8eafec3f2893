/*
 * Stateless text rules: which archive entries an item selects, how a stored path becomes an output
 * path, how switch texts are built and parsed, plus progress figures and UTF-8 conversion. Item
 * matching normalises both sides and then runs the wildcard matcher, while the path functions work
 * through a stored path name by name. Windows is called only for the two code page conversions,
 * which share one measure-then-fill template, and the line splitter builds on one of them. The
 * parsing and conversion functions reset their out parameters before they start.
 */
#include "archive/ArchiveText.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>

#include "archive/VekLibApi.h"
#include "archive/ExtractExchange.h"

namespace {
// Folds one UTF-16 unit to one unit, so folding never changes a length; the early size test in
// SameTextIgnoringCase relies on that.
wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  return true;
}

// "/a/b/" becomes "a\b". Doubled separators inside the path stay as they are.
std::wstring Normalised(const std::wstring& path) {
  std::wstring s = path;
  for (auto& c : s)
    if (c == L'/')
      c = L'\\';
  // npos means that the text is empty or all separators; substr(npos) would throw on it.
  size_t start = s.find_first_not_of(L'\\');
  s = start == std::wstring::npos ? std::wstring() : s.substr(start);
  while (!s.empty() && s.back() == L'\\')
    s.pop_back();
  return s;
}

// Level 4 is also the text of every unknown level.
const wchar_t* BaseSwitches(const std::wstring& level) {
  // BuildCompressionSwitches searches these texts for "-m1d=25" and "-m1d=26" to choose the thread
  // count, so changing a dictionary size here changes the threads too.
  static const wchar_t* const kLevel0 = L"-ms=off -mhc=off -m0=None -m0=Copy ";
  static const wchar_t* const kLevel1 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=23 -m1mf=hc4 -m1fb=64 ";
  static const wchar_t* const kLevel2 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=23 -m1mf=bt4 -m1fb=64 ";
  static const wchar_t* const kLevel3 =
      L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=25 -m1mf=bt4 -m1fb=64 -m2=LZMA2 -m2d=20 -m2mf=bt4 "
      L"-m2fb=64 -m3=LZMA2 -m3d=20 -m3mf=bt4 -m3fb=64 -mb0:1 -mb0s1:2 -mb0s2:3 ";
  static const wchar_t* const kLevel4 =
      L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=26 -m1mf=bt4 -m1fb=64 -m2=LZMA2 -m2d=20 -m2mf=bt4 "
      L"-m2fb=64 -m3=LZMA2 -m3d=20 -m3mf=bt4 -m3fb=64 -mb0:1 -mb0s1:2 -mb0s2:3 ";
  if (level == L"0") return kLevel0;
  if (level == L"1") return kLevel1;
  if (level == L"2") return kLevel2;
  if (level == L"3") return kLevel3;
  return kLevel4;
}
} // namespace

// Greedy matching that backtracks only to the latest star. With "*ab" and "aab", the first "a"
// matches, "b" fails against the second "a", the star then takes one character and "ab" matches
// the rest.
bool ArchiveWildMatch(std::wstring_view pattern, std::wstring_view text) {
  size_t p = 0, t = 0, starP = std::wstring_view::npos, starT = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where the
    // text holds a "*" too.
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(text[t]) ||
                                      (IsSeparator(pattern[p]) && IsSeparator(text[t])))) {
      ++p;
      ++t;
    } else if (starP != std::wstring_view::npos) {
      // Earlier stars need no second try: whatever they could give up, the latest star can absorb.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  // The text is used up, and stars left over match nothing: "a*" matches "a".
  while (p < pattern.size() && pattern[p] == L'*')
    ++p;
  return p == pattern.size();
}

// The folder test needs a separator right after the pattern's length: "docs" selects "docs\a.txt"
// but not "docs2\a.txt".
bool ArchiveItemMatches(const std::wstring& item, const std::wstring& storedPath) {
  std::wstring pattern = Normalised(item), path = Normalised(storedPath);
  if (pattern.empty())
    return false;
  if (ArchiveWildMatch(pattern, path))
    return true;
  // A folder item selects everything below it.
  return path.size() > pattern.size() && path[pattern.size()] == L'\\' &&
         ArchiveWildMatch(pattern, std::wstring_view(path).substr(0, pattern.size()));
}

// Names are collected in part and joined by flush. "C:\..\a/b." gives "C_\a\b_": the ".." is
// dropped, not resolved against the folder before it. The result is empty when no name is left,
// and device names pass unchanged, since NamesReservedDevice is the test for those.
std::wstring SafeRelativePath(const std::wstring& storedPath) {
  std::wstring out, part;
  auto flush = [&] {
    if (!part.empty() && part != L"." && part != L"..") {
      // Trailing dots and blanks would name another file on Windows.
      for (size_t k = part.size(); k > 0 && (part[k - 1] == L'.' || part[k - 1] == L' '); --k)
        part[k - 1] = L'_';
      if (!out.empty())
        out += L'\\';
      out += part;
    }
    part.clear();
  };
  for (wchar_t c : storedPath) {
    if (IsSeparator(c)) {
      flush();
      continue;
    }
    if (c < 32 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
        c == L'|')
      c = L'_';
    part += c;
  }
  // The last name has no separator after it to trigger the flush.
  flush();
  return out;
}

// "nul .tar.gz" is cut at its first dot to "nul ", trimmed to "nul" and found.
bool IsReservedDeviceName(std::wstring_view name) {
  // What Windows compares: the part before the first dot, less trailing dots and blanks.
  auto trimmed = [](std::wstring_view text) {
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
      text.remove_suffix(1);
    return text;
  };
  name = trimmed(name);
  std::wstring_view base = trimmed(name.substr(0, std::min(name.find(L'.'), name.size())));
  // The length is separate from the word because "COM" and "LPT" need a base of four characters,
  // whose last one is tested afterwards. Only the base is folded, so words must be given in upper
  // case.
  auto is = [&](std::wstring_view word, size_t length) {
    if (base.size() != length)
      return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (Fold(base[i]) != word[i])
        return false;
    return true;
  };
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (is(device, device.size()))
      return true;
  if (!is(L"COM", 4) && !is(L"LPT", 4))
    return false;
  // The base has exactly four characters here, so index 3 exists.
  wchar_t digit = base[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

bool NamesReservedDevice(std::wstring_view storedPath) {
  size_t start = 0;
  // Runs one step past the end so that the last name is tested as well. Empty names between
  // doubled separators match no device.
  for (size_t i = 0; i <= storedPath.size(); ++i) {
    if (i < storedPath.size() && !IsSeparator(storedPath[i]))
      continue;
    if (IsReservedDeviceName(storedPath.substr(start, i - start)))
      return true;
    start = i + 1;
  }
  return false;
}

// The dictionary size in the base text limits the threads. With 8 processors, level "3" gets
// "-mmt=3", level "4" gets "-mmt=2" and level "1" gets "-mmt=8"; a count of 0 or 1 turns threading
// off.
std::wstring BuildCompressionSwitches(const std::wstring& level, bool headerEncryption,
                                      unsigned processorCount) {
  std::wstring base = BaseSwitches(level);
  std::wstring n = ArchiveDecimal(processorCount);
  std::wstring threads;
  if (processorCount < 2)
    threads = L"-mmt=off ";
  else if (base.find(L"-m1d=26") != std::wstring::npos)
    threads = L"-mmt=2 ";
  else if (base.find(L"-m1d=25") != std::wstring::npos)
    threads = processorCount < 3 ? L"-mmt=" + n + L" " : L"-mmt=3 ";
  else
    threads = L"-mmt=" + n + L" ";
  return std::wstring(L"-slp ") + L"-ssw " + (headerEncryption ? L"-mhe=on " : L"-mhe=off ") +
         threads + base;
}

// On false, OUT still holds the switches read before the bad one, so the result must be checked
// first. Blanks always end a switch, as there is no quoting.
bool ParseArchiveSwitches(const std::wstring& text, TArchiveSwitches& out) {
  out = TArchiveSwitches();
  size_t i = 0;
  while (i < text.size()) {
    if (std::iswspace(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !std::iswspace(text[end]))
      ++end;
    std::wstring sw = text.substr(i, end - i);
    i = end;
    if (sw.size() < 2 || (sw[0] != L'-' && sw[0] != L'/'))
      return false;
    std::wstring body = sw.substr(1), lower;
    for (wchar_t c : body)
      lower += static_cast<wchar_t>(std::towlower(c));
    if (lower == L"ssw") {
      out.ShareWrite = true;
    } else if (lower == L"slp" || lower == L"slp+") {
      out.LargePages = true;
    } else if (lower == L"slp-") {
      out.LargePages = false;
    } else if (lower == L"t7z") {
      // The only kind this writer makes.
    } else if (lower.size() > 1 && lower[0] == L'm') {
      // Cut from body, not from lower, so name and value keep their case. "-m1d=25" gives "1d" and
      // "25"; without "=" the value stays empty.
      std::wstring prop = body.substr(1), value;
      size_t eq = prop.find(L'=');
      if (eq != std::wstring::npos) {
        value = prop.substr(eq + 1);
        prop.erase(eq);
      }
      // "-m=5" has a value but no name.
      if (prop.empty())
        return false;
      // A later setting of the same property replaces an earlier one.
      for (auto it = out.Properties.begin(); it != out.Properties.end(); ++it) {
        if (SameTextIgnoringCase(it->first, prop)) {
          // Names are unique in the list, so the first hit is the only one, and the loop must end
          // because erase invalidates the iterator. "-m0=None -m0=Copy" leaves just "0" with
          // "Copy", placed at the end.
          out.Properties.erase(it);
          break;
        }
      }
      out.Properties.emplace_back(prop, value);
    } else {
      return false;
    }
  }
  return true;
}

// Rounds down and adds one, so an unfinished job shows at least 1 and may show 100 early: 0 of 200
// gives 1, and 199 of 200 gives 99 + 1 = 100.
int ArchiveProgressPercent(uint64_t completed, uint64_t total) {
  if (total == 0)
    return 100;
  if (completed >= total)
    return 100;
  // Scale down first so that completed * 100 cannot overflow.
  while (total > (UINT64_MAX / 100)) {
    // Both values lose the same eight bits, so their ratio holds apart from rounding.
    total >>= 8;
    completed >>= 8;
  }
  if (total == 0)
    return 100;
  uint64_t percent = completed * 100 / total + 1;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

namespace {
// A Windows code page conversion, called once for the size and once to fill OUT.
template <typename Out, typename Convert>
bool ConvertText(size_t inputSize, Out& out, Convert convert) {
  out.clear();
  // The Windows conversions fail on a length of zero, so empty input is answered here as a
  // success.
  if (inputSize == 0)
    return true;
  // The callers cast the length to int; a longer input must fail before that cast.
  int n = inputSize > static_cast<size_t>(INT_MAX) ? 0 : convert(nullptr, 0);
  if (n <= 0)
    return false;
  out.resize(static_cast<size_t>(n));
  return convert(out.data(), n) == n;
}
} // namespace

bool ArchiveUtf8(const std::wstring& text, std::string& out) {
  return ConvertText(text.size(), out, [&](char* buffer, int size) {
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), buffer,
                               size, nullptr, nullptr);
  });
}

bool ArchiveWide(const std::string& text, std::wstring& out) {
  return ConvertText(text.size(), out, [&](wchar_t* buffer, int size) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), buffer,
                               size);
  });
}

// Splitting the bytes before converting is sound because a line feed byte never occurs inside a
// longer UTF-8 sequence. "a\n\nb\n" gives "a", "" and "b", with no empty line for the final line
// feed.
bool SplitUtf8Lines(const std::string& text, std::vector<std::wstring>& lines) {
  lines.clear();
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > start && text[end - 1] == '\r')
      --end;
    std::wstring line;
    if (!ArchiveWide(text.substr(start, end - start), line))
      return false;
    lines.push_back(std::move(line));
    if (nl == std::string::npos)
      break;
    start = nl + 1;
  }
  return true;
}

std::wstring ArchiveDecimal(uint64_t value) {
  // The largest uint64_t, 18446744073709551615, has 20 digits. They are filled from the back, and
  // the do loop makes zero come out as "0".
  wchar_t digits[20];
  size_t at = std::size(digits);
  do {
    digits[--at] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value);
  return std::wstring(digits + at, std::size(digits) - at);
}

std::wstring ArchiveErrorText(uint32_t code) { return L"#" + ArchiveDecimal(code); }

std::wstring ExtractionErrorText(uint32_t code) {
  if (code == kArchiveErrCannotOpen)
    return kCannotOpenArchiveText;
  return ArchiveErrorText(code);
}
