/*
 * Checks how the bytes of a text file become wide text and go back, and how text is cut into
 * lines. A byte-order mark decides the encoding; without one, bytes that are valid UTF-8 are read
 * as UTF-8 and others as ANSI.
 */
#include "foundation/TextFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextFile, DecodesInTheEncodingItCameInAndWritesItBack) {
  // The UTF-16 texts are given with their length because they hold zero bytes. The ANSI case needs
  // a code page in which 0xE9 is U+00E9.
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
    TTextEncoding encoding;
    std::wstring text;
  } cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBFz\xC3\xA9", true, TTextEncoding::kUtf8, L"z\u00E9"},
      {"UTF-8 without a mark", "z\xC3\xA9", true, TTextEncoding::kUtf8, L"z\u00E9"},
      {"UTF-16 little-endian", std::string("\xFF\xFEz\0\xE9\0", 6), true, TTextEncoding::kUtf16Le, L"z\u00E9"},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0z\0\xE9", 6), true, TTextEncoding::kUtf16Be, L"z\u00E9"},
      {"ANSI", "z\xE9", true, TTextEncoding::kAnsi, L"z\u00E9"},
      {"broken UTF-8 behind a mark", "\xEF\xBB\xBFz\xC3", false, TTextEncoding::kUtf8, L""},
      {"UTF-16 cut in the middle of a character", std::string("\xFF\xFEz\0\xE9", 5), false, TTextEncoding::kUtf16Le,
       L""},
      {"empty", "", true, TTextEncoding::kUtf8, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTextEncoding encoding{};
    std::wstring text;
    ASSERT_EQ(DecodeText(c.bytes, encoding, text), c.decodes);
    // The encoding is reported even when decoding fails, while the text comes back empty.
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(text, c.text);
    if (!c.decodes || c.bytes.empty()) continue;
    std::string again;
    ASSERT_TRUE(EncodeText(text, encoding, again));
    TTextEncoding second{};
    std::wstring back;
    ASSERT_TRUE(DecodeText(again, second, back));
    // The written bytes must lead to the same encoding again. A lone 0xE9 is not valid UTF-8, so
    // the ANSI text is recognised a second time.
    EXPECT_EQ(second, c.encoding);
    EXPECT_EQ(back, c.text);
  }
}

TEST(TextFile, AnsiRefusesWhatItCannotCarry) {
  std::string bytes;
  EXPECT_FALSE(EncodeText(L"\u4E2D", TTextEncoding::kAnsi, bytes));
  EXPECT_TRUE(EncodeText(L"\u4E2D", TTextEncoding::kUtf16Le, bytes));
}

TEST(TextFile, SplitsOnEveryLineEnd) {
  // CR LF counts as one line end, and a line end at the very end opens no further line:
  // "a\r\nb\r\n" gives two lines.
  struct Case {
    const char* name;
    std::wstring text;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"CR LF", L"a\r\nb\r\n", {L"a", L"b"}},
      {"LF and CR", L"a\nb\rc", {L"a", L"b", L"c"}},
      {"empty lines kept", L"a\r\n\r\nb", {L"a", L"", L"b"}},
      {"nothing", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitLines(c.text), c.lines);
  }
}

} // namespace
