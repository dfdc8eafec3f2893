#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

namespace {

TEST(StringUtils, SameTextFoldsCaseOnly) {
  struct Case {
    const char* name;
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {"equal", L"PROGRESS", L"PROGRESS", true},
      {"ASCII case", L"Progress", L"pROGRESS", true},
      {"ASCII letters differ", L"PROGRESS", L"PROGRESX", false},
      {"same length, other name", L"TITLE", L"LOGGE", false},
      {"lengths differ", L"ABC", L"ABCD", false},
      {"letters beyond ASCII fold", L"\u00E9t\u00E9", L"\u00C9T\u00C9", true},
      {"beyond ASCII after an ASCII case difference", L"a\u00E9", L"A\u00C9", true},
      {"an ASCII difference before a folding letter", L"a\u00E9", L"b\u00C9", false},
      {"beyond ASCII, different letters", L"\u00E9", L"\u00E8", false},
      {"empty", L"", L"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    EXPECT_EQ(SameText(c.b, c.a), c.same);
  }
}


// The digits and exponent of std::to_chars' shortest scientific text.
template <typename T>
void LibraryShortest(T value, std::string& digits, int& exponent) {
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  *end = 0;
  char* e = std::strchr(text, 'e');
  exponent = std::atoi(e + 1);
  digits.clear();
  for (char* p = text; p < e; ++p)
    if (*p != '.') digits += *p;
}

template <typename T>
void ExpectShortest(T value) {
  std::string want, got;
  int wantExponent = 0, gotExponent = 0;
  LibraryShortest(value, want, wantExponent);
  ShortestDigits(value, sizeof(T) == sizeof(float), got, gotExponent);
  EXPECT_EQ(got, want) << "value " << value << " (" << std::hexfloat << value << ")";
  EXPECT_EQ(gotExponent, wantExponent) << "value " << value;
}

TEST(StringUtils, ShortestDigitsMatchTheLibrarysShortestRoundTrip) {
  // Powers of two are where the values that read back lie unevenly about
  // the value, so the rounded digits are not always the shortest.
  for (int e = -1074; e <= 1023; ++e) ExpectShortest(std::ldexp(1.0, e));
  for (int e = -149; e <= 127; ++e) ExpectShortest(std::ldexp(1.0f, e));
  const double plain[] = {0.1, 0.3, 1.0, 2.5, 100.0, 123456789.0, 1e23, 5e-324, 1.7976931348623157e308, 9.5, 0.95};
  for (double v : plain) ExpectShortest(v);
  const float plainFloats[] = {0.1f, 16777216.0f, 3.4028235e38f, 1e-45f, 1.17549435e-38f};
  for (float v : plainFloats) ExpectShortest(v);
  // Random bit patterns cover every exponent and mantissa shape.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d > 0) ExpectShortest(d);
    uint32_t fbits = static_cast<uint32_t>(bits) & 0x7FFFFFFFu;
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f) && f > 0) ExpectShortest(f);
    if (HasFailure()) break;
  }
}

} // namespace
