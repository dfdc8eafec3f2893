#include "foundation/StringUtils.h"

#include <windows.h>
#include <objbase.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// Significant digits that always read back: 9 for a float, 17 for a double.
constexpr int kMaxFloatDigits = 9;
constexpr int kMaxDoubleDigits = 17;

bool ReadsBack(const char* text, double value, bool single) {
  return single ? std::strtof(text, nullptr) == static_cast<float>(value) : std::strtod(text, nullptr) == value;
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive: does TEXT at AT begin with WORD (lower case)?
bool HasWord(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if ((text[at + i] | 0x20) != word[i]) return false;
  return true;
}

// "inf", "infinity", "nan" or "nan(" letters, digits and "_" ")", from AT to the end.
bool ReadSpecial(std::string_view text, size_t at, bool negative, double& value) {
  const std::string_view rest = text.substr(at);
  double special = 0;
  if ((rest.size() == 3 && HasWord(rest, 0, "inf")) || (rest.size() == 8 && HasWord(rest, 0, "infinity"))) {
    special = std::numeric_limits<double>::infinity();
  } else if (HasWord(rest, 0, "nan") && (rest.size() == 3 || (rest.size() >= 5 && rest[3] == '(' && rest.back() == ')'))) {
    for (size_t i = 4; i + 1 < rest.size(); ++i) {
      const char c = rest[i];
      if (!IsDigit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && c != '_') return false;
    }
    special = std::numeric_limits<double>::quiet_NaN();
  } else {
    return false;
  }
  value = negative ? -special : special;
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

// The grammar is checked here; the C library's strtod, correctly rounded
// like std::from_chars, gives the value. Its wider grammar (blanks, "+",
// hexadecimal) never reaches it.
bool ReadDouble(std::string_view text, double& value) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  if (at < text.size() && ((text[at] | 0x20) == 'i' || (text[at] | 0x20) == 'n'))
    return ReadSpecial(text, at, negative, value);
  bool digits = false, nonZero = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) digits = true, nonZero |= text[at] != '0';
  if (at < text.size() && text[at] == '.')
    for (++at; at < text.size() && IsDigit(text[at]); ++at) digits = true, nonZero |= text[at] != '0';
  if (!digits) return false;
  if (at < text.size() && (text[at] | 0x20) == 'e') {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at)
      if (!IsDigit(text[at])) return false;
  }
  if (at != text.size()) return false;
  const std::string copy(text);
  const double read = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(read) || (read == 0 && nonZero)) return false;
  value = read;
  return true;
}
