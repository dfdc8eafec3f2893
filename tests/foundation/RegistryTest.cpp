#include "foundation/Registry.h"

#include <gtest/gtest.h>

#include "fakes/PlatformFakes.h"

namespace {

// Bitness answers are faked: the x64 test build is never a WOW64 process.
class RegistryViewTest : public ::testing::Test {
protected:
  void SetUp() override { SetBitnessMode(kBitnessWin32); }
  void TearDown() override {
    SetBitnessMode(kBitnessWin32);
    ResetRegistryView();
  }
  TFakeBitness fake;
  TBitnessBinding binding{&fake};
};

TEST_F(RegistryViewTest, ViewFlagFollowsHostAndMode) {
  struct Case {
    bool wow64, arm64;
    const wchar_t* mode;
    REGSAM selected, reset;
  } cases[] = {
      {false, false, L"Win32", 0, 0},
      {false, false, L"x64", 0, 0},
      {true, false, L"Win32", KEY_WOW64_32KEY, KEY_WOW64_32KEY},
      {true, false, L"x64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
      {true, false, L"ia64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
      {true, false, L"win32", KEY_WOW64_64KEY, KEY_WOW64_32KEY}, // case-sensitive
      // x86 engine on ARM64 where IsWow64Process says FALSE
      {false, true, L"Win32", KEY_WOW64_32KEY, KEY_WOW64_32KEY},
      {false, true, L"x64", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wow64 << c.arm64 << " " << std::string(c.mode, c.mode + wcslen(c.mode)));
    fake.wow64 = c.wow64;
    fake.arm64 = c.arm64;
    SetBitnessMode(c.mode);
    SelectRegistryView();
    EXPECT_EQ(c.selected, RegistryViewFlag());
    ResetRegistryView();
    EXPECT_EQ(c.reset, RegistryViewFlag());
  }
}

TEST_F(RegistryViewTest, StrictWow64IgnoresArm) {
  fake.arm64 = true;
  EXPECT_TRUE(IsWow64(false));
  EXPECT_FALSE(IsWow64(true));
}

TEST_F(RegistryViewTest, Arm64WithWindows11Requirement) {
  fake.arm64 = true;
  TFakeVersionSource win10(10, 0, 19045), win11(10, 0, 22000);
  {
    TVersionBinding v(&win10);
    EXPECT_TRUE(IsArm64Machine(false));
    EXPECT_FALSE(IsArm64Machine(true));
  }
  {
    TVersionBinding v(&win11);
    EXPECT_TRUE(IsArm64Machine(true));
  }
}

TEST_F(RegistryViewTest, Scoped64BitViewRestoresModeAndView) {
  fake.wow64 = true;
  ResetRegistryView();
  {
    TScoped64BitRegistryView view;
    EXPECT_EQ(KEY_WOW64_64KEY, RegistryViewFlag());
    EXPECT_EQ(L"x64", GetBitnessMode());
  }
  EXPECT_EQ(KEY_WOW64_32KEY, RegistryViewFlag());
  EXPECT_EQ(kBitnessWin32, GetBitnessMode());
}

TEST_F(RegistryViewTest, RedirectionOnlyIn64BitModeOnWow64) {
  struct Case {
    bool wow64;
    const wchar_t* mode;
    bool api;
    int calls;
  } cases[] = {
      {false, L"x64", true, 0},   // 32-bit Windows
      {true, L"Win32", true, 0},  // 32-bit mode keeps redirection on
      {true, L"x64", false, 0},   // API missing
      {true, L"x64", true, 1},
  };
  for (const Case& c : cases) {
    fake.wow64 = c.wow64;
    fake.hasRedirectionApi = c.api;
    fake.disables = fake.reverts = 0;
    SetBitnessMode(c.mode);
    DisableFsRedirection(false);
    EXPECT_EQ(c.calls, fake.disables);
    RevertFsRedirection(false);
    EXPECT_EQ(c.calls, fake.reverts);
    EXPECT_FALSE(GuiFsRedirectionDisabled());
  }
}

TEST_F(RegistryViewTest, GuiThreadSwitchesOffOnce) {
  fake.wow64 = true;
  SetBitnessMode(L"x64");
  RevertFsRedirection(false); // without a disable: nothing
  EXPECT_EQ(0, fake.reverts);
  DisableFsRedirection(false);
  DisableFsRedirection(false);
  EXPECT_EQ(1, fake.disables);
  EXPECT_TRUE(GuiFsRedirectionDisabled());
  RevertFsRedirection(false);
  EXPECT_EQ(1, fake.reverts);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
  ASSERT_EQ(1u, fake.revertedWith.size());
  EXPECT_EQ(fake.nextOldValue, fake.revertedWith[0]);
}

TEST_F(RegistryViewTest, FailedDisableLeavesGuiFlagClear) {
  fake.wow64 = true;
  fake.disableSucceeds = false;
  SetBitnessMode(L"x64");
  DisableFsRedirection(false);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
  RevertFsRedirection(false);
  EXPECT_EQ(0, fake.reverts);
}

TEST_F(RegistryViewTest, WorkersBracketIndependently) {
  fake.wow64 = true;
  SetBitnessMode(L"x64");
  DisableFsRedirection(false);
  DisableFsRedirection(true);
  DisableFsRedirection(true);
  EXPECT_EQ(3, fake.disables);
  RevertFsRedirection(true);
  EXPECT_EQ(1, fake.reverts);
  EXPECT_TRUE(GuiFsRedirectionDisabled());
  RevertFsRedirection(false);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
}

// Real keys, all under a throw-away HKCU\Software\VekTest\<guid>.
class RegistryLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { ResetRegistryView(); }
  TScratchKey scratch;
};

TEST_F(RegistryLibraryTest, TypedValuesRoundTrip) {
  const std::wstring key = scratch.Sub(L"Typed");
  DWORD code = 99;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"S", L"", code, L"text \x00e9"));
  EXPECT_EQ(0u, code);
  ASSERT_TRUE(WriteRegistryExpandString(HKEY_CURRENT_USER, key, L"E", L"", code, L"%TEMP%\\x"));
  ASSERT_TRUE(WriteRegistryMultiString(HKEY_CURRENT_USER, key, L"M", L"", code, std::wstring(L"a\0bc", 4)));
  ASSERT_TRUE(WriteRegistryDWord(HKEY_CURRENT_USER, key, L"D", L"", code, 0xDEADBEEF));
  ASSERT_TRUE(WriteRegistryBinary(HKEY_CURRENT_USER, key, L"B", L"", code, TByteArray{0x0A, 0xFF}));

  std::wstring text;
  ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, key, L"S", code, text));
  EXPECT_EQ(L"text \x00e9", text);
  ASSERT_TRUE(ReadRegistryExpandString(HKEY_CURRENT_USER, key, L"E", code, text));
  EXPECT_EQ(L"%TEMP%\\x", text); // not expanded
  ASSERT_TRUE(ReadRegistryMultiString(HKEY_CURRENT_USER, key, L"M", L"", code, text));
  EXPECT_EQ(std::wstring(L"a\0bc\0", 5), text);
  std::wstring multi;
  ASSERT_TRUE(ReadRegistryMultiStringByPath(HKEY_CURRENT_USER, key + L"\\M", multi, L""));
  EXPECT_EQ(text, multi);
  DWORD number = 0;
  ASSERT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"D", code, number));
  EXPECT_EQ(0xDEADBEEFu, number);
  ASSERT_TRUE(ReadRegistryBinaryAsHex(HKEY_CURRENT_USER, key + L"\\B", text, L""));
  EXPECT_EQ(L"0AFF", text);

  DWORD type = 0;
  ASSERT_TRUE(GetRegistryValueType(HKEY_CURRENT_USER, key, L"E", L"", type));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
}

TEST_F(RegistryLibraryTest, StringWithoutTerminatorKeepsLastCharacter) {
  const std::wstring key = scratch.Sub(L"Raw");
  DWORD code = 0;
  const std::wstring raw = L"abc";
  ASSERT_TRUE(WriteRegistryValue(HKEY_CURRENT_USER, key, L"S", L"", code, 6, raw.data(), REG_SZ));
  std::wstring text;
  ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, key, L"S", code, text));
  EXPECT_EQ(L"abc", text);
}

TEST_F(RegistryLibraryTest, FailuresReportCodes) {
  const std::wstring key = scratch.Sub(L"F");
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"S", L"", code, L"x"));
  DWORD number = 7;
  // Wrong type: fails with code 0.
  code = 99;
  EXPECT_FALSE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"S", code, number));
  EXPECT_EQ(0u, code);
  std::wstring text;
  EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, key, L"missing", code, text));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, scratch.Sub(L"NoKey"), L"S", code, text));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  // No backslash: no key to split off.
  DWORD size = 0;
  TByteArray data;
  EXPECT_FALSE(ReadRegistryValueByPath(HKEY_CURRENT_USER, L"NoBackslash", REG_SZ, L"", code, size, data));
  // A machine that cannot be reached.
  EXPECT_FALSE(WriteRegistryString(HKEY_CURRENT_USER, key, L"S", L"\\\\vek-no-such-host.invalid", code, L"x"));
  EXPECT_NE(0u, code);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L"\\\\vek-no-such-host.invalid"));
}

TEST_F(RegistryLibraryTest, ReadByPathSplitsAtLastBackslash) {
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, scratch.Sub(L"A\\B"), L"C", L"", code, L"value"));
  DWORD size = 0;
  TByteArray data;
  ASSERT_TRUE(ReadRegistryValueByPath(HKEY_CURRENT_USER, scratch.Sub(L"A\\B\\C"), REG_SZ, L"", code, size, data));
  EXPECT_EQ(12u, size); // "value" + NUL
  EXPECT_EQ(0, memcmp(data.data(), L"value", 10));
}

TEST_F(RegistryLibraryTest, DefaultValueAndNameLists) {
  const std::wstring key = scratch.Sub(L"Names");
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"First", L"", code, L"1"));
  EXPECT_FALSE(RegistryDefaultValueExists(HKEY_CURRENT_USER, key, L""));
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"", L"", code, L"default"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"Second", L"", code, L"2"));
  EXPECT_TRUE(RegistryDefaultValueExists(HKEY_CURRENT_USER, key, L""));
  EXPECT_TRUE(RegistryValueExists(HKEY_CURRENT_USER, key, L"Second", L""));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key, L"Third", L""));

  std::wstring text;
  ASSERT_TRUE(ListRegistryValueNames(HKEY_CURRENT_USER, key, text, L""));
  // Enumeration order is the store's; the unnamed value is an empty line
  // unless it comes first, where it leaves none.
  std::wstring expected;
  DWORD index = 0;
  wchar_t name[256];
  HKEY h = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h));
  for (DWORD n = 256; RegEnumValueW(h, index, name, &n, nullptr, nullptr, nullptr, nullptr) == 0; n = 256, ++index)
    expected = expected.empty() ? std::wstring(name, n) : expected + L"\r\n" + std::wstring(name, n);
  RegCloseKey(h);
  EXPECT_EQ(expected, text);
  EXPECT_NE(std::wstring::npos, text.find(L"First"));
  EXPECT_NE(std::wstring::npos, text.find(L"Second"));

  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\K1", L"v", L"", code, L"x"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\K2", L"v", L"", code, L"x"));
  ASSERT_TRUE(ListRegistrySubkeyNames(HKEY_CURRENT_USER, key, text, L""));
  EXPECT_EQ(L"K1\r\nK2", text);
  EXPECT_FALSE(ListRegistrySubkeyNames(HKEY_CURRENT_USER, key + L"\\Missing", text, L""));
  EXPECT_TRUE(text.empty());
}

TEST_F(RegistryLibraryTest, UnnamedValueFirstLeavesNoLine) {
  const std::wstring key = scratch.Sub(L"DefaultFirst");
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"", L"", code, L"d"));
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"Next", L"", code, L"n"));
  std::wstring text;
  ASSERT_TRUE(ListRegistryValueNames(HKEY_CURRENT_USER, key, text, L""));
  // Both orders are possible across platforms; neither gives a leading line break.
  EXPECT_TRUE(text == L"Next" || text == L"Next\r\n") << std::string(text.begin(), text.end());
}

TEST_F(RegistryLibraryTest, DeleteValueAndKey) {
  const std::wstring key = scratch.Sub(L"Del");
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code, L"x"));
  ASSERT_TRUE(DeleteRegistryValue(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key + L"\\Child", L"v", L""));
  EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  // A key with subkeys stays.
  EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, key, code, L""));
  EXPECT_NE(0u, code);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
  ASSERT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, key + L"\\Child", code, L""));
  ASSERT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, key, code, L""));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
}

// The resume values are removed from keys that may not exist: removing must
// never leave a key behind that was not there.
TEST_F(RegistryLibraryTest, DeleteInViewNeverCreatesTheKey) {
  const std::wstring key = scratch.Sub(L"Resume");
  DWORD code = 0;
  EXPECT_FALSE(DeleteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));

  DWORD number = 7;
  ASSERT_TRUE(WriteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code, sizeof number, &number, REG_DWORD));
  EXPECT_EQ(0u, code);
  DWORD read = 0;
  ASSERT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"v", code, read));
  EXPECT_EQ(7u, read);
  ASSERT_TRUE(DeleteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key, L"v", L""));
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
}

TEST(RegistryText, HexStringToBytes) {
  struct Case {
    const wchar_t* text;
    TByteArray bytes;
  } cases[] = {
      {L"0aFF10", {0x0A, 0xFF, 0x10}},
      {L"0aZZ10", {0x0A, 0x00, 0x00}},
      {L"", {}},
      {L"abc", {0xAB}}, // odd trailing digit dropped
      {L"G0", {0x00}},
  };
  for (const Case& c : cases) {
    TByteArray bytes{1, 2, 3, 4, 5};
    HexStringToBytes(c.text, bytes);
    EXPECT_EQ(c.bytes, bytes);
  }
}

TEST(RegistryText, LastCharPos) {
  EXPECT_EQ(4, LastCharPos(L'\\', L"A\\B\\C"));
  EXPECT_EQ(0, LastCharPos(L'\\', L"ABC"));
  EXPECT_EQ(0, LastCharPos(L'\\', L""));
}

} // namespace
