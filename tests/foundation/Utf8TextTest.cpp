// The engine's UTF-8 codec: strict by default, lenient only where asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Utf8Text.h"

namespace {

// Each entry breaks a different rule. C0 AF spells the slash U+002F in two bytes where one is
// enough, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the
// last code point.
struct TBrokenBytes {
  const char* name;
  std::string bytes;
} const kBrokenUtf8[] = {
    {"lone continuation byte", "a\x80z"},
    {"sequence cut at the end", "caf\xC3"},
    {"ANSI letter", "caf\xE9 au lait"},
    {"overlong slash", "\xC0\xAF"},
    {"encoded surrogate", "\xED\xA0\x80"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
};

TEST(Utf8Text, RoundTripsEveryPlane) {
  // Covers characters of one, two, three and four bytes. With 16-bit wide characters the last one
  // is a surrogate pair, which must become one four-byte sequence and not two of three bytes.
  const std::wstring text = L"ascii \u00E4\u00DF \u20AC \u6D4B\u8BD5 \U0001F600";
  std::string bytes;
  ASSERT_TRUE(TryWideToUtf8(text, bytes));
  EXPECT_EQ(bytes, "ascii \xC3\xA4\xC3\x9F \xE2\x82\xAC \xE6\xB5\x8B\xE8\xAF\x95 \xF0\x9F\x98\x80");
  std::wstring back;
  ASSERT_TRUE(TryUtf8ToWide(bytes, back));
  EXPECT_EQ(back, text);
  // Empty input is valid and gives an empty result; it must not be taken for a failure.
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(Utf8Text, StrictDecodeRefusesBrokenBytes) {
  for (const auto& c : kBrokenUtf8) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, so the test sees that a refused decode clears the output and does not
    // just leave it alone.
    std::wstring out = L"left over";
    EXPECT_FALSE(TryUtf8ToWide(c.bytes, out));
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(Utf8ToWide(c.bytes), EUtf8Error);
    // The lenient form keeps the good text around the damage.
    std::wstring lenient = Utf8ToWideLenient(c.bytes);
    EXPECT_NE(lenient.find(L'\xFFFD'), std::wstring::npos);
  }
  // One bad byte becomes one U+FFFD, and its neighbours stay.
  EXPECT_EQ(Utf8ToWideLenient("a\x80z"), L"a\xFFFDz");
}

TEST(Utf8Text, StrictEncodeRefusesLoneSurrogates) {
  struct Case {
    const char* name;
    std::wstring text;
  } cases[] = {
      {"high surrogate alone", std::wstring(L"a") + wchar_t(0xD83D) + L"z"},
      {"low surrogate alone", std::wstring(L"a") + wchar_t(0xDE00)},
      {"pair in the wrong order", std::wstring(1, wchar_t(0xDE00)) + wchar_t(0xD83D)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "left over";
    EXPECT_FALSE(TryWideToUtf8(c.text, out));
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(WideToUtf8(c.text), EUtf8Error);
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_NE(WideToUtf8Lenient(c.text).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(Utf8Text, LineReaderRefusesOrReplacesAsTold) {
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows: the "f" of "first" would become part of \xBF.
  const std::string bytes = "\xEF\xBB\xBF" "first\r\nsecond \xE9t\xE9\r\nthird";
  TUtf8Lines strict(bytes, TBrokenUtf8::Refuse);
  std::wstring line;
  // The mark is dropped from the first line. That line is still handed out, since the bad bytes
  // come only in the second.
  ASSERT_TRUE(strict.ReadLine(line));
  EXPECT_EQ(line, L"first");
  // Caught by hand, not with EXPECT_THROW, because the message must also name the line, counted
  // from 1.
  try {
    strict.ReadLine(line);
    FAIL() << "a line in an ANSI code page was read";
  } catch (const EUtf8Error& e) {
    EXPECT_NE(e.Message().find(L"Line 2"), std::wstring::npos) << e.what();
  }

  // E9 would open a three-byte sequence, but "t" and CR cannot continue it. Each E9 is therefore
  // replaced alone and the character after it is kept.
  EXPECT_EQ(ReadUtf8Lines(bytes, TBrokenUtf8::Replace),
            (std::vector<std::wstring>{L"first", L"second \xFFFDt\xFFFD", L"third"}));
}

// The widening that a long text goes through gives what the system's
// conversion gives, and refuses what it refuses, wherever in a block of ASCII
// the other bytes fall.
TEST(Utf8Text, FastWideningMatchesThePlainConversion) {
  // The cases put the other bytes just before, across and just after the end of a 64-byte block.
  const std::string block(64, 'a');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one ASCII byte", "a"},
      {"ASCII shorter than a block", std::string(63, 'x')},
      {"ASCII of exactly one block", block},
      {"ASCII one past a block", block + "b"},
      {"line ends and controls", "a\r\nb\rc\n\t\x01\x7F$\r\n"},
      {"two-byte letters", "caf\xC3\xA9 \xC3\xA4\xC3\x9F"},
      {"three-byte letters", "\xE2\x82\xAC \xE6\xB5\x8B\xE8\xAF\x95"},
      {"four-byte letter (surrogate pair)", "x\xF0\x9F\x98\x80y"},
      {"multi-byte as the last byte of a block", std::string(62, 'a') + "\xC3\xA9" + block},
      {"multi-byte across the end of a block", std::string(63, 'a') + "\xC3\xA9" + block},
      {"multi-byte as the first byte of a block", block + "\xE2\x82\xAC" + block},
      {"non-ASCII on many lines", "\xC3\xA4\r\n" + block + "\n\xF0\x9F\x98\x80\r\nend"},
      {"byte-order mark inside", "a\xEF\xBB\xBFb"},
      {"lone continuation byte", "a\x80z"},
      {"sequence cut at the end", "caf\xC3"},
      {"sequence cut by a line feed", "caf\xC3\n\xA9"},
      {"ANSI letter after a block", block + "caf\xE9"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"broken on a later line", "fine\r\n" + block + "\r\nbad \xFF\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for one unit per byte is enough: sequences of one to three bytes give one 16-bit unit,
    // and four bytes give two. The extra "#" at the end shows whether anything was written past
    // that room.
    std::vector<wchar_t> fast(c.bytes.size() + 1, L'#'), plain(c.bytes.size() + 1, L'#');
    const size_t fastUnits = Utf8ToWideRoom(c.bytes, fast.data());
    const size_t plainUnits = Utf8ToWideRoomPlain(c.bytes, plain.data());
    ASSERT_EQ(fastUnits, plainUnits);
    // Both conversions refused the bytes, so there is no text to compare.
    if (fastUnits == kNotUtf8) continue;
    EXPECT_EQ(std::wstring(fast.data(), fastUnits), std::wstring(plain.data(), plainUnits));
    // No unit is written beyond the room given.
    EXPECT_EQ(fast[c.bytes.size()], L'#');
  }
}

} // namespace
