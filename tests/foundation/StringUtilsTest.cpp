/*
 * Tests caseless comparison, the shortest digits of a floating-point value and the reading of a
 * double from text. The two number conversions are held against std::to_chars and std::from_chars,
 * first on chosen edge cases and then on pseudo-random input. The generators have fixed seeds, so
 * a failing input comes up again on the next run.
 */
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
  // Each pair is tried in both orders, as the answer must not depend on which text comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    EXPECT_EQ(SameText(c.b, c.a), c.same);
  }
}


// The digits and exponent of std::to_chars' shortest scientific text.
template <typename T>
void LibraryShortest(T value, std::string& digits, int& exponent) {
  // A double's longest text here, such as -1.7976931348623157e+308, has 24 characters, so there is
  // room for the terminator, which std::to_chars does not write.
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  *end = 0;
  // For 1.5 the text is 1.5e+00: the part before the e gives the digits 15, the part after it the
  // exponent 0, and the point is implied after the first digit.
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
  // The flag asks for digits that need only read back as the same float: 0.1f gives the single
  // digit 1 with exponent -1, while as a double the same value needs many more.
  ShortestDigits(value, sizeof(T) == sizeof(float), got, gotExponent);
  EXPECT_EQ(got, want) << "value " << value << " (" << std::hexfloat << value << ")";
  EXPECT_EQ(gotExponent, wantExponent) << "value " << value;
}

TEST(StringUtils, ShortestDigitsMatchTheLibrarysShortestRoundTrip) {
  // Powers of two are where the values that read back lie unevenly about
  // the value, so the rounded digits are not always the shortest.
  for (int e = -1074; e <= 1023; ++e) ExpectShortest(std::ldexp(1.0, e));
  // -149 is the exponent of the smallest subnormal float and 127 that of the largest power of two,
  // as -1074 and 1023 are for double.
  for (int e = -149; e <= 127; ++e) ExpectShortest(std::ldexp(1.0f, e));
  const double plain[] = {0.1, 0.3, 1.0, 2.5, 100.0, 123456789.0, 1e23, 5e-324, 1.7976931348623157e308, 9.5, 0.95};
  for (double v : plain) ExpectShortest(v);
  const float plainFloats[] = {0.1f, 16777216.0f, 3.4028235e38f, 1e-45f, 1.17549435e-38f};
  for (float v : plainFloats) ExpectShortest(v);
  // Random bit patterns cover every exponent and mantissa shape.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Clearing the top bit drops the sign. Infinities and NaNs have no digits to split, so the
    // conditions below skip them, along with zero.
    uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d > 0) ExpectShortest(d);
    uint32_t fbits = static_cast<uint32_t>(bits) & 0x7FFFFFFFu;
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f) && f > 0) ExpectShortest(f);
    // One failing pattern is enough; without the break a broken conversion would flood the log.
    if (HasFailure()) break;
  }
}

// ReadDouble against std::from_chars over the whole text.
void ExpectReadsLikeFromChars(const std::string& text) {
  // Both start at 7 so that a refused text can be shown to leave the caller's value alone.
  double want = 7, got = 7;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), want);
  // std::from_chars is content with a valid beginning: in 1.5e3.2 it stops before the last point
  // and reports success. Asking for the end of the text makes that a refusal.
  const bool wantOk = r.ec == std::errc() && r.ptr == text.data() + text.size();
  const bool gotOk = ReadDouble(text, got);
  EXPECT_EQ(gotOk, wantOk) << "\"" << text << "\"";
  if (!gotOk) {
    EXPECT_EQ(got, 7) << "\"" << text << "\" changed the value";
  }
  if (gotOk && wantOk) {
    // A NaN is unequal even to itself, so it needs a test of its own.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << text;
    } else {
      // Compares the bytes because == would take -0 and 0 for the same value.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << "\"" << text << "\": " << std::hexfloat << got << " want " << want;
    }
  }
}

TEST(StringUtils, ReadDoubleReadsWhatFromCharsReads) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one ending in
  // 992; the text after it has a 1 far behind the point, which tips it to 994. The two texts
  // starting 2.47032822920623 lie just below and just above half the smallest subnormal, so one
  // falls to zero and the other does not.
  const char* cases[] = {
      "0", "-0", "1", "-1", "1.5", ".5", "5.", ".", "-", "", "-.5", "+1", "++1", " 1", "1 ", "\t1", "1e5", "1E5",
      "1e+5", "1e-5", "1e", "1e+", "1e-", "e5", ".e5", "1.e5", "1.5e3.2", "1..5", "--1", "0x10", "0X1p3", "1f",
      "00012.50", "0.0000", "0e999999", "1e308", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "1e309", "-1e309", "4.9e-324", "5e-324", "2.5e-324", "2.4703282292062327e-324",
      "2.4703282292062328e-324", "2e-324", "1e-400", "-1e-400", "2.2250738585072011e-308",
      "2.2250738585072014e-308", "9007199254740993", "9007199254740993.0000000000000000001",
      "0.1", "0.30000000000000004", "123456789012345678901234567890", "1e23", "8.5e-1", "inf", "-inf", "INF",
      "Infinity", "-INFINITY", "infin", "infinit", "nan", "-nan", "NaN", "nan()", "nan(abc_1)", "nan(a b)",
      "nan(", "nan)", "nanx", "in", "n",
      // Next to a power of two, where the C library's strtod rounds the wrong way.
      "3.839223843572815e-239", "7.67844768714563e-239", "1.535689537429126e-238",
  };
  for (const char* text : cases) ExpectReadsLikeFromChars(text);
  // Random texts of the characters the grammar is made of.
  std::mt19937 random(1601);
  const char alphabet[] = "0123456789000.eE+-";
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    std::string text(random() % 12, ' ');
    // The array's size includes the terminator, hence the - 1, which keeps NUL characters out of
    // the texts.
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    ExpectReadsLikeFromChars(text);
  }
  // Long digit strings, where the rounding is hardest.
  for (int i = 0; i < 5000 && !HasFailure(); ++i) {
    std::string text(1, static_cast<char>('0' + random() % 10));
    text += '.';
    for (int d = 0; d < 25; ++d) text += static_cast<char>('0' + random() % 10);
    text += 'e';
    // Exponents run from -330 to 309, so some texts fall below the smallest subnormal and some
    // above the largest double.
    text += std::to_string(static_cast<int>(random() % 640) - 330);
    ExpectReadsLikeFromChars(text);
  }
}

} // namespace
