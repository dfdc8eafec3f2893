#include "foundation/Utf8Codec.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace {

// Windows counts in int: longer texts are refused rather than cut.
bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

bool IsAscii(std::string_view text) {
  unsigned char bits = 0;
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

bool ToWide(UINT codePage, DWORD flags, std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  // ASCII widens unit by unit: a long text (the script data) costs one pass
  // here instead of the system's two.
  if (codePage == CP_UTF8 && IsAscii(text)) {
    // Built from the bytes at once: assign() from a range of another type goes through a second copy.
    out = std::wstring(text.begin(), text.end());
    return true;
  }
  if (!FitsInt(text.size())) return false;
  int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n) != n) {
    out.clear();
    return false;
  }
  return true;
}

bool FromWide(UINT codePage, DWORD flags, std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (!FitsInt(text.size())) return false;
  int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr) != n) {
    out.clear();
    return false;
  }
  return true;
}

} // namespace

bool TryUtf8ToWide(std::string_view text, std::wstring& out) {
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text, out);
}

bool Utf8WideLength(std::string_view text, size_t& units) {
  units = 0;
  if (text.empty() || IsAscii(text)) {
    units = text.size();
    return true;
  }
  if (!FitsInt(text.size())) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  units = static_cast<size_t>(n);
  return true;
}

void Utf8ToWideInto(std::string_view text, wchar_t* out, size_t units) {
  if (units == text.size()) {
    // Only ASCII keeps its length.
    std::copy(text.begin(), text.end(), out);
    return;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out,
                      static_cast<int>(units));
}

bool TryWideToUtf8(std::wstring_view text, std::string& out) {
  return FromWide(CP_UTF8, WC_ERR_INVALID_CHARS, text, out);
}

std::wstring Utf8ToWideLenient(std::string_view text) {
  std::wstring out;
  ToWide(CP_UTF8, 0, text, out);
  return out;
}

std::string WideToUtf8Lenient(std::wstring_view text) {
  std::string out;
  FromWide(CP_UTF8, 0, text, out);
  return out;
}

std::wstring CodePageToWide(unsigned codePage, std::string_view text) {
  std::wstring out;
  ToWide(codePage, 0, text, out);
  return out;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view text, unsigned long flags) {
  std::string out;
  FromWide(codePage, flags, text, out);
  return out;
}
