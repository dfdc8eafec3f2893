#include "foundation/Utf8Codec.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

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

size_t Utf8ToWideRoomPlain(std::string_view text, wchar_t* out) {
  if (text.empty()) return 0;
  if (!FitsInt(text.size())) return kNotUtf8;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out,
                              static_cast<int>(text.size()));
  return n > 0 ? static_cast<size_t>(n) : kNotUtf8;
}

size_t Utf8ToWideRoom(std::string_view text, wchar_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t in = 0, units = 0;
  while (in < size) {
    // A block of ASCII at a time: no branch per byte, so the loops vectorise.
    constexpr size_t kBlock = 64;
    while (size - in >= kBlock) {
      // Copied out first: the output may alias bytes read through a char pointer, which keeps the compiler scalar.
      unsigned char block[kBlock];
      std::memcpy(block, bytes + in, kBlock);
      unsigned char bits = 0;
      for (unsigned char byte : block) bits |= byte;
      if (bits >= 0x80) break;
      for (size_t i = 0; i < kBlock; ++i) out[units + i] = static_cast<wchar_t>(block[i]);
      in += kBlock;
      units += kBlock;
    }
    for (; in < size && bytes[in] < 0x80; ++in) out[units++] = static_cast<wchar_t>(bytes[in]);
    if (in == size) break;
    // A multi-byte sequence never holds an ASCII byte, so one ending at a
    // line feed is whole: the system converts up to there.
    const void* feed = std::memchr(bytes + in, '\n', size - in);
    const size_t end = feed ? static_cast<size_t>(static_cast<const unsigned char*>(feed) - bytes) : size;
    const size_t got = Utf8ToWideRoomPlain(text.substr(in, end - in), out + units);
    if (got == kNotUtf8) return kNotUtf8;
    units += got;
    in = end;
  }
  return units;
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
