#include "foundation/StringUtils.h"

#include <windows.h>
#include <objbase.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// Significant digits that always read back: 9 for a float, 17 for a double.
constexpr int kMaxFloatDigits = 9;
constexpr int kMaxDoubleDigits = 17;

// std::from_chars: the C library's strtod misreads some texts next to a power of two.
bool ReadsBack(const char* text, double value, bool single) {
  const char* end = text + std::strlen(text);
  if (single) {
    float back = 0;
    return std::from_chars(text, end, back).ec == std::errc() && back == static_cast<float>(value);
  }
  double back = 0;
  return std::from_chars(text, end, back).ec == std::errc() && back == value;
}

// DIGITS (no leading zero) x 10^(EXPONENT - count + 1) as "d.ddde<EXPONENT>".
bool DigitsReadBack(unsigned long long digits, int exponent, int count, double value, bool single,
                    std::string& out, int& outExponent) {
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%llu", digits);
  // A carry (9.99 + 1) or a borrow (1.00 - 1) moves the leading digit.
  exponent += n - count;
  std::string mantissa(text, static_cast<size_t>(n));
  std::snprintf(text, sizeof text, "%c.%se%d", mantissa[0], mantissa.c_str() + 1, exponent);
  if (!ReadsBack(text, value, single)) return false;
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  out = mantissa;
  outExponent = exponent;
  return true;
}

} // namespace

// ASCII is folded inline; only other text pays for the Windows case mapping.
std::wstring UpperCase(std::wstring text) {
  bool ascii = true;
  for (auto& c : text) {
    if (c >= 0x80) ascii = false;
    c = UpperAscii(c);
  }
  if (!ascii && !text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring LowerCase(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] >= 0x80 || b[i] >= 0x80) return UpperCase(std::wstring(a)) == UpperCase(std::wstring(b));
    // Two ASCII characters that differ beyond case never match: no need to fold the whole texts.
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::wstring NewGuidText() {
  GUID guid;
  wchar_t text[64] = {};
  if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, text, 64) <= 0) return {};
  return text;
}

// printf's correctly rounded digits at ever more precision: the first that
// read back are the shortest. Near a power of two the values that read back
// lie unevenly about VALUE, so the rounded digits may miss where a neighbour
// of theirs hits; one step either way covers that.
void ShortestDigits(double value, bool single, std::string& digits, int& exponent) {
  const int most = single ? kMaxFloatDigits : kMaxDoubleDigits;
  char text[40];
  for (int count = 1; count <= most; ++count) {
    std::snprintf(text, sizeof text, "%.*e", count - 1, value);
    char* e = std::strchr(text, 'e');
    const int rounded = std::atoi(e + 1);
    unsigned long long n = 0;
    for (const char* p = text; p < e; ++p)
      if (*p >= '0' && *p <= '9') n = n * 10 + static_cast<unsigned>(*p - '0');
    if (DigitsReadBack(n, rounded, count, value, single, digits, exponent)) return;
    if (DigitsReadBack(n + 1, rounded, count, value, single, digits, exponent)) return;
    if (n > 1 && DigitsReadBack(n - 1, rounded, count, value, single, digits, exponent)) return;
  }
}

// One reader for every decimal the engine takes in; std::from_chars rounds
// correctly where the C library's strtod does not (next to a power of two).
bool ReadDouble(std::string_view text, double& value) {
  double read = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), read);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  value = read;
  return true;
}
