#include "archive/ArchiveText.h"

#include <algorithm>
#include <cwctype>

#include "archive/VekLibApi.h"
#include "archive/ExtractExchange.h"

namespace {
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

std::wstring Normalised(const std::wstring& path) {
  std::wstring s = path;
  for (auto& c : s)
    if (c == L'/')
      c = L'\\';
  size_t start = s.find_first_not_of(L'\\');
  s = start == std::wstring::npos ? std::wstring() : s.substr(start);
  while (!s.empty() && s.back() == L'\\')
    s.pop_back();
  return s;
}

// Level 4 is also the text of every unknown level.
const wchar_t* BaseSwitches(const std::wstring& level) {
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

bool ArchiveWildMatch(std::wstring_view pattern, std::wstring_view text) {
  size_t p = 0, t = 0, starP = std::wstring_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(text[t]) ||
                                      (IsSeparator(pattern[p]) && IsSeparator(text[t])))) {
      ++p;
      ++t;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*')
    ++p;
  return p == pattern.size();
}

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
  flush();
  return out;
}

bool IsReservedDeviceName(std::wstring_view name) {
  // What Windows compares: the part before the first dot, less trailing dots and blanks.
  auto trimmed = [](std::wstring_view text) {
    while (!text.empty() && (text.back() == L'.' || text.back() == L' '))
      text.remove_suffix(1);
    return text;
  };
  name = trimmed(name);
  std::wstring_view base = trimmed(name.substr(0, std::min(name.find(L'.'), name.size())));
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
  wchar_t digit = base[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

bool NamesReservedDevice(std::wstring_view storedPath) {
  size_t start = 0;
  for (size_t i = 0; i <= storedPath.size(); ++i) {
    if (i < storedPath.size() && !IsSeparator(storedPath[i]))
      continue;
    if (IsReservedDeviceName(storedPath.substr(start, i - start)))
      return true;
    start = i + 1;
  }
  return false;
}

std::wstring BuildCompressionSwitches(const std::wstring& level, bool headerEncryption,
                                      unsigned processorCount) {
  std::wstring base = BaseSwitches(level);
  std::wstring n = std::to_wstring(processorCount);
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
      std::wstring prop = body.substr(1), value;
      size_t eq = prop.find(L'=');
      if (eq != std::wstring::npos) {
        value = prop.substr(eq + 1);
        prop.erase(eq);
      }
      if (prop.empty())
        return false;
      // A later setting of the same property replaces an earlier one.
      for (auto it = out.Properties.begin(); it != out.Properties.end(); ++it) {
        if (SameTextIgnoringCase(it->first, prop)) {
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

int ArchiveProgressPercent(uint64_t completed, uint64_t total) {
  if (total == 0)
    return 100;
  if (completed >= total)
    return 100;
  // Scale down first so that completed * 100 cannot overflow.
  while (total > (UINT64_MAX / 100)) {
    total >>= 8;
    completed >>= 8;
  }
  if (total == 0)
    return 100;
  uint64_t percent = completed * 100 / total + 1;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

namespace {
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = b(i) << 16;
    if (i + 1 < bytes.size())
      v |= b(i + 1) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
  bytes.clear();
  unsigned v = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ')
      continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad)
      return false;
    const char* at = nullptr;
    for (const char* k = kBase64; *k; ++k)
      if (*k == c)
        at = k;
    if (!at)
      return false;
    v = (v << 6) | static_cast<unsigned>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return pad <= 2;
}

std::string ArchiveUtf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring ArchiveWide(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { out += L'\xFFFD'; ++i; continue; }
    bool bad = false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (bad) { out += L'\xFFFD'; ++i; continue; }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

std::vector<std::wstring> SplitUtf8Lines(const std::string& text) {
  std::string s = text;
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
      static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF)
    s.erase(0, 3);
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(ArchiveWide(line));
    if (nl == std::string::npos)
      break;
    start = nl + 1;
  }
  return lines;
}

std::wstring ArchiveErrorText(uint32_t code) { return L"#" + std::to_wstring(code); }

std::wstring ExtractionErrorText(uint32_t code) {
  if (code == kArchiveErrCannotOpen)
    return kCannotOpenArchiveText;
  return ArchiveErrorText(code);
}
