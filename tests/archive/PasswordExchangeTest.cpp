// The request password's protection, shared by the engine and the helper
// programs: Base64 through crypt32 and the DPAPI round trip.
#include <gtest/gtest.h>

#include "archive/PasswordExchange.h"
#include "foundation/SystemLibrary.h"
#include "system/ExtractRoutes.h"

namespace {

// Looks the four functions up in crypt32.dll by name. Nothing is checked here, so a caller that
// wants to know whether the table is filled asks Complete(), as the first test does before any
// other test relies on the same table.
TCryptFunctions SystemCrypt32() {
  TCryptFunctions f;
  f.ProtectData = SystemProc<decltype(f.ProtectData)>(L"crypt32.dll", "CryptProtectData");
  f.UnprotectData = SystemProc<decltype(f.UnprotectData)>(L"crypt32.dll", "CryptUnprotectData");
  f.BinaryToString = SystemProc<decltype(f.BinaryToString)>(L"crypt32.dll", "CryptBinaryToStringW");
  f.StringToBinary = SystemProc<decltype(f.StringToBinary)>(L"crypt32.dll", "CryptStringToBinaryW");
  return f;
}

// Each case is checked in both directions, so the encoder cannot hide a mistake that the decoder
// would undo. The binary case gives its length of 3 explicitly because the text starts with a zero
// byte: 00 FF 10 splits into the six-bit values 0, 15, 60, 16, which are "AP8Q".
TEST(PasswordExchange, Base64RoundTripsOnOneLine) {
  TCryptFunctions crypt = SystemCrypt32();
  ASSERT_TRUE(crypt.Complete());
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* text;
  } cases[] = {
      {"empty", "", L""},
      {"one byte, two pads", "a", L"YQ=="},
      {"two bytes, one pad", "ab", L"YWI="},
      {"three bytes", "abc", L"YWJj"},
      {"binary", std::string("\0\xff\x10", 3), L"AP8Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text;
    ASSERT_TRUE(Base64Encode(crypt, c.bytes, text));
    EXPECT_EQ(text, c.text);
    std::string back;
    ASSERT_TRUE(Base64Decode(crypt, text, back));
    EXPECT_EQ(back, c.bytes);
  }
  // A blob longer than a line of 64 characters still comes out as one line.
  std::string blob(200, '\x5A');
  // 200 bytes make 67 groups of three, the last one padded, so the text has 268 characters and
  // would wrap several times if line breaks were on.
  std::wstring text;
  ASSERT_TRUE(Base64Encode(crypt, blob, text));
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  std::string back;
  ASSERT_TRUE(Base64Decode(crypt, text, back));
  EXPECT_EQ(back, blob);
}

TEST(PasswordExchange, Base64RefusesInvalidText) {
  TCryptFunctions crypt = SystemCrypt32();
  struct Case {
    const char* name;
    const wchar_t* text;
  } cases[] = {
      {"characters outside the alphabet", L"@@@@"},
      {"one bad character at the end", L"YWJj!"},
      {"letters beyond ASCII", L"YW\u00C4j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand so that the check for emptiness shows that a refusal clears the output.
    std::string bytes = "left over";
    EXPECT_FALSE(Base64Decode(crypt, c.text, bytes));
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(PasswordExchange, PasswordRoundTripsThroughTheRequestLine) {
  TCryptFunctions crypt = SystemCrypt32();
  // The last password mixes letters beyond ASCII with a character that takes two UTF-16 units,
  // which must both survive.
  for (const std::wstring password : {L"", L"fixture pw", L"p\u00E4ssw\u00F6rd \U0001F511"}) {
    SCOPED_TRACE(testing::PrintToString(password));
    std::wstring line, back = L"left over";
    ASSERT_TRUE(ProtectRequestPassword(crypt, password, line));
    // An empty password gives an empty line and not a protected blob of nothing; a password with
    // text must never give an empty line.
    EXPECT_EQ(line.empty(), password.empty());
    ASSERT_TRUE(UnprotectRequestPassword(crypt, line, back));
    EXPECT_EQ(back, password);
  }
}

// The cases fail at different stages. "#" is outside the Base64 alphabet, while "YWJjZGVm" decodes
// to "abcdef" and is refused as a blob. The cut line is rounded down to whole groups of four
// characters, so 300 would become 148, and it still decodes as Base64 but lacks the end of its
// blob.
TEST(PasswordExchange, DamagedLinesAreRefused) {
  TCryptFunctions crypt = SystemCrypt32();
  std::wstring line, password;
  ASSERT_TRUE(ProtectRequestPassword(crypt, L"fixture pw", line));
  struct Case {
    const char* name;
    std::wstring line;
  } cases[] = {
      {"not Base64", L"#" + line},
      {"Base64 but not a protected blob", L"YWJjZGVm"},
      {"cut short", line.substr(0, line.size() / 2 / 4 * 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(UnprotectRequestPassword(crypt, c.line, password));
    EXPECT_TRUE(password.empty());
  }
}

// The engine's own route binds crypt32 from the System folder at run time.
TEST(PasswordExchange, EngineRouteRoundTrips) {
  // These calls take no function table, unlike the ones above, and must keep the same rules: an
  // empty password gives an empty line, and invalid text is refused.
  std::wstring line = ProtectPassword(L"fixture pw"), back;
  ASSERT_FALSE(line.empty());
  ASSERT_TRUE(UnprotectPassword(line, back));
  EXPECT_EQ(back, L"fixture pw");
  EXPECT_EQ(ProtectPassword(L""), L"");
  EXPECT_FALSE(UnprotectPassword(L"@@@@", back));
}

} // namespace
