/*
 * Checks the registry helpers in three groups. The first sets faked answers about the machine and
 * looks at the view flag and at counted redirection calls, without touching a key. The second
 * writes real values below a scratch key and reads them back, mainly through the library and in
 * places through the Windows API. The last covers plain text helpers. The view tests depend on
 * order: the fake and the mode are set first, then the view is selected or reset, and then the
 * flag is read.
 */
#include "foundation/Registry.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "fakes/FreshRun.h"
#include "fakes/PlatformFakes.h"
#include "foundation/FoundationRun.h"

namespace {

// Bitness answers are faked: the x64 test build is never a WOW64 process.
class RegistryViewTest : public ::testing::Test {
protected:
  TFreshRun<TFoundationRun, BindFoundationRun> run_;
  // Declared before the binding, which is built with its address and so must be destroyed first.
  TFakeBitness fake;
  TBitnessBinding binding{&fake};
};

TEST_F(RegistryViewTest, ViewFlagFollowsHostAndMode) {
  struct Case {
    bool wow64, arm64;
    const wchar_t* mode;
    // The flags expected after SelectRegistryView, which follows the mode, and after
    // ResetRegistryView, which goes back to the 32-bit view whatever the mode is. Both are 0 where
    // the process is neither under WOW64 nor on ARM64, since there is no second view to choose.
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
    // The cases share one fixture, so answers and mode are set anew each time. A bitness answer
    // remembered from the first case would make the later ones fail.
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
  // The argument asks for the strict answer. Without it an ARM64 machine counts as WOW64 too,
  // which is what gives the ARM64 rows above their flags.
  EXPECT_TRUE(IsWow64(false));
  EXPECT_FALSE(IsWow64(true));
}

TEST_F(RegistryViewTest, Arm64WithWindows11Requirement) {
  fake.arm64 = true;
  // Windows 11 still reports version 10.0, so the build number decides; 22000 is its first build.
  TFakeVersionSource win10(10, 0, 19045), win11(10, 0, 22000);
  {
    // The block ends this binding before the next one starts, so the two version sources never
    // overlap.
    TVersionBinding v(&win10);
    EXPECT_TRUE(IsArm64Machine(false));
    EXPECT_FALSE(IsArm64Machine(true));
  }
  {
    TVersionBinding v(&win11);
    EXPECT_TRUE(IsArm64Machine(true));
  }
}

TEST_F(RegistryViewTest, Scoped64BitViewRestoresTheViewItFound) {
  struct Case {
    const char* name;
    bool wow64;
    const wchar_t* mode;
    bool selected; // the caller had selected its view (else reset)
    // FOUND is the flag before the scope opens and again after it closes; INSIDE is the flag while
    // it is open.
    REGSAM found, inside;
  } cases[] = {
      {"32-bit mode, reset view", true, kBitnessWin32, false, KEY_WOW64_32KEY, KEY_WOW64_64KEY},
      {"64-bit mode, selected view", true, L"x64", true, KEY_WOW64_64KEY, KEY_WOW64_64KEY},
      {"32-bit Windows", false, L"x64", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.wow64 = c.wow64;
    SetBitnessMode(c.mode);
    if (c.selected)
      SelectRegistryView();
    else
      ResetRegistryView();
    // Makes sure the case starts from the view it describes; without this the check after the
    // scope could pass for the wrong reason.
    ASSERT_EQ(c.found, RegistryViewFlag());
    {
      TScoped64BitRegistryView view;
      EXPECT_EQ(c.inside, RegistryViewFlag());
      EXPECT_EQ(c.mode, GetBitnessMode()) << "the mode is the whole engine's";
      {
        // The inner scope finds the 64-bit view already set and must put back just that. If its
        // end reset the view, the outer scope would go on in the 32-bit view.
        TScoped64BitRegistryView nested;
        EXPECT_EQ(c.inside, RegistryViewFlag());
      }
      EXPECT_EQ(c.inside, RegistryViewFlag());
    }
    // The 64-bit mode case is the telling one: a scope that ended with a plain reset would leave
    // KEY_WOW64_32KEY here, not the selected KEY_WOW64_64KEY.
    EXPECT_EQ(c.found, RegistryViewFlag());
    EXPECT_EQ(c.mode, GetBitnessMode());
  }
}

// A worker's scoped view must not move the GUI thread's registry accesses,
// nor the other way round. The threads take turns through promises.
TEST_F(RegistryViewTest, Scoped64BitViewIsPerThread) {
  fake.wow64 = true;
  // Puts the main thread in the 32-bit view, so that a 64-bit flag seen there later can come only
  // from a scope.
  ResetRegistryView();
  // The turns are: the worker opens its scope, the main thread looks, the main thread opens its
  // own scope, the worker looks. Each promise ends one turn, so no sleep is needed and neither
  // thread can look too early.
  std::promise<void> scopeOpen, mainChecked, mainScoped, workerChecked;
  // The worker just stores what it saw. The main thread compares the values after the join, when
  // nothing writes them any more.
  REGSAM workerInside = 0, workerSawWhileMainScoped = 0;
  // The lambda uses the promises and results by reference, so they must outlive the thread. Until
  // the join the checks are EXPECT and not ASSERT: an early return would destroy a running
  // std::thread and end the process.
  std::thread worker([&] {
    {
      TScoped64BitRegistryView view;
      workerInside = RegistryViewFlag();
      scopeOpen.set_value();
      mainChecked.get_future().wait();
    }
    mainScoped.get_future().wait();
    // The worker's own scope is closed by now, so this shows both that its view was put back and
    // that the main thread's open scope does not reach it.
    workerSawWhileMainScoped = RegistryViewFlag();
    workerChecked.set_value();
  });
  scopeOpen.get_future().wait();
  EXPECT_EQ(KEY_WOW64_32KEY, RegistryViewFlag()) << "the worker's scope leaked to the main thread";
  mainChecked.set_value();
  {
    TScoped64BitRegistryView view;
    mainScoped.set_value();
    // Keeps the main thread's scope open until the worker has looked; otherwise the check would
    // prove nothing.
    workerChecked.get_future().wait();
  }
  worker.join();
  EXPECT_EQ(KEY_WOW64_64KEY, workerInside);
  EXPECT_EQ(KEY_WOW64_32KEY, workerSawWhileMainScoped) << "the main thread's scope leaked to the worker";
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
    // The fake counts over the whole test, so the counters start from zero in each case.
    fake.disables = fake.reverts = 0;
    SetBitnessMode(c.mode);
    DisableFsRedirection(false);
    EXPECT_EQ(c.calls, fake.disables);
    // Called even where nothing was switched off. The equal counts show that a revert reaches the
    // API only after a disable that did.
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
  // The second call must find redirection already off and not reach the API. A second disable
  // would give a second old value, while one revert follows.
  DisableFsRedirection(false);
  EXPECT_EQ(1, fake.disables);
  EXPECT_TRUE(GuiFsRedirectionDisabled());
  RevertFsRedirection(false);
  EXPECT_EQ(1, fake.reverts);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
  ASSERT_EQ(1u, fake.revertedWith.size());
  // The revert must hand back the very value the disable produced, because Windows restores the
  // earlier state from it.
  EXPECT_EQ(fake.nextOldValue, fake.revertedWith[0]);
}

TEST_F(RegistryViewTest, FailedDisableLeavesGuiFlagClear) {
  fake.wow64 = true;
  fake.disableSucceeds = false;
  SetBitnessMode(L"x64");
  DisableFsRedirection(false);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
  // No old value was obtained, so there is nothing to restore and the revert must stay away from
  // the API.
  RevertFsRedirection(false);
  EXPECT_EQ(0, fake.reverts);
}

TEST_F(RegistryViewTest, WorkersBracketIndependently) {
  fake.wow64 = true;
  SetBitnessMode(L"x64");
  DisableFsRedirection(false);
  DisableFsRedirection(true);
  // Unlike the GUI thread's calls, repeated worker calls (argument true) each reach the API: one
  // GUI call and two worker calls make three.
  DisableFsRedirection(true);
  EXPECT_EQ(3, fake.disables);
  RevertFsRedirection(true);
  EXPECT_EQ(1, fake.reverts);
  // A worker's revert must not clear the GUI thread's flag, or the GUI revert that follows would
  // be skipped and redirection would stay off there.
  EXPECT_TRUE(GuiFsRedirectionDisabled());
  RevertFsRedirection(false);
  EXPECT_FALSE(GuiFsRedirectionDisabled());
}

// Real keys, all under a throw-away HKCU\Software\VekTest\<guid>.
class RegistryLibraryTest : public ::testing::Test {
protected:
  TFreshRun<TFoundationRun, BindFoundationRun> run_;
  // Sub names a path and does not make the key: a test below expects a fresh name to be missing.
  // The keys come into being with the first write.
  TScratchKey scratch;
};

TEST_F(RegistryLibraryTest, TypedValuesRoundTrip) {
  const std::wstring key = scratch.Sub(L"Typed");
  // Starts at a value that is not success, so the check after the first write shows that the code
  // is set to 0 and not merely left alone.
  DWORD code = 99;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"S", L"", code, L"text \x00e9"));
  EXPECT_EQ(0u, code);
  ASSERT_TRUE(WriteRegistryExpandString(HKEY_CURRENT_USER, key, L"E", L"", code, L"%TEMP%\\x"));
  // The explicit length keeps the NUL between the two strings; as a plain literal the text would
  // end after "a". No closing NUL is passed.
  ASSERT_TRUE(WriteRegistryMultiString(HKEY_CURRENT_USER, key, L"M", L"", code, std::wstring(L"a\0bc", 4)));
  ASSERT_TRUE(WriteRegistryDWord(HKEY_CURRENT_USER, key, L"D", L"", code, 0xDEADBEEF));
  ASSERT_TRUE(WriteRegistryBinary(HKEY_CURRENT_USER, key, L"B", L"", code, TByteArray{0x0A, 0xFF}));

  std::wstring text;
  ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, key, L"S", code, text));
  EXPECT_EQ(L"text \x00e9", text);
  ASSERT_TRUE(ReadRegistryExpandString(HKEY_CURRENT_USER, key, L"E", code, text));
  EXPECT_EQ(L"%TEMP%\\x", text); // not expanded
  ASSERT_TRUE(ReadRegistryMultiString(HKEY_CURRENT_USER, key, L"M", L"", code, text));
  // Five characters come back for the four written: the NUL that ends the last string is part of
  // the text.
  EXPECT_EQ(std::wstring(L"a\0bc\0", 5), text);
  std::wstring multi;
  // The ByPath form takes the value name as the last part of the path and must give the same text
  // as the form with separate arguments.
  ASSERT_TRUE(ReadRegistryMultiStringByPath(HKEY_CURRENT_USER, key + L"\\M", multi, L""));
  EXPECT_EQ(text, multi);
  DWORD number = 0;
  ASSERT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"D", code, number));
  EXPECT_EQ(0xDEADBEEFu, number);
  ASSERT_TRUE(ReadRegistryBinaryAsHex(HKEY_CURRENT_USER, key + L"\\B", text, L""));
  // Two upper-case digits per byte; the leading zero of 0x0A must not be lost.
  EXPECT_EQ(L"0AFF", text);

  DWORD type = 0;
  ASSERT_TRUE(GetRegistryValueType(HKEY_CURRENT_USER, key, L"E", L"", type));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
}

TEST_F(RegistryLibraryTest, StringWithoutTerminatorKeepsLastCharacter) {
  const std::wstring key = scratch.Sub(L"Raw");
  DWORD code = 0;
  const std::wstring raw = L"abc";
  // Six bytes are three characters without a NUL, which the registry stores as they are. A reader
  // that drops the last character as the terminator would return "ab".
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
  // The registry had no error to report, the value just is no DWORD. Callers must therefore go by
  // the return value and not by the code.
  EXPECT_EQ(0u, code);
  std::wstring text;
  EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, key, L"missing", code, text));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  EXPECT_FALSE(ReadRegistryString(HKEY_CURRENT_USER, scratch.Sub(L"NoKey"), L"S", code, text));
  // The same code as for a missing value in an existing key, so the two cannot be told apart by
  // it.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  // No backslash: no key to split off.
  DWORD size = 0;
  TByteArray data;
  EXPECT_FALSE(ReadRegistryValueByPath(HKEY_CURRENT_USER, L"NoBackslash", REG_SZ, L"", code, size, data));
  // A machine that cannot be reached.
  EXPECT_FALSE(WriteRegistryString(HKEY_CURRENT_USER, key, L"S", L"\\\\vek-no-such-host.invalid", code, L"x"));
  // Which network error comes back depends on the machine, so the test asks just for some error.
  EXPECT_NE(0u, code);
  // An unreachable machine looks like a missing key here: the answer is false in both cases.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L"\\\\vek-no-such-host.invalid"));
}

TEST_F(RegistryLibraryTest, ReadByPathSplitsAtLastBackslash) {
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, scratch.Sub(L"A\\B"), L"C", L"", code, L"value"));
  DWORD size = 0;
  TByteArray data;
  ASSERT_TRUE(ReadRegistryValueByPath(HKEY_CURRENT_USER, scratch.Sub(L"A\\B\\C"), REG_SZ, L"", code, size, data));
  EXPECT_EQ(12u, size); // "value" + NUL
  // Ten bytes are the five characters of "value"; the terminator is left out of the comparison.
  EXPECT_EQ(0, memcmp(data.data(), L"value", 10));
}

TEST_F(RegistryLibraryTest, DefaultValueAndNameLists) {
  const std::wstring key = scratch.Sub(L"Names");
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, L"First", L"", code, L"1"));
  // The key exists and has a named value, but its unnamed value was never set, and that must count
  // as missing.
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
  // N is the buffer size going in and the name's length coming out, so it is set back to 256
  // before each call. Otherwise a short name would leave too little room for a longer one after
  // it.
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
  // TEXT still held the two key names from the call before, so a failed listing has to clear it.
  EXPECT_TRUE(text.empty());
}

// Value names may be 16,383 characters long; a listing that stops at a
// shorter buffer loses every name after a long one.
TEST_F(RegistryLibraryTest, NameListsHoldNamesOfAnyLegalLength) {
  const std::wstring key = scratch.Sub(L"LongNames");
  DWORD code = 0;
  std::set<std::wstring> values, keys;
  // 1023 characters and a NUL just fill a buffer of 1024, and 1024 no longer fit. The larger sizes
  // need a buffer that grows further, up to the legal limit.
  for (size_t length : {1, 1023, 1024, 5000, 16383}) {
    // The name starts with its own length and is padded to it, so 5000 gives "5000" and 4996
    // letters. That keeps the names distinct and shows in a failure which length was lost.
    std::wstring name = std::to_wstring(length) + std::wstring(length - std::to_wstring(length).size(), L'v');
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key, name, L"", code, L"x")) << length << " " << code;
    values.insert(name);
  }
  for (size_t length : {1, 200, 255}) { // key names end at 255 characters
    std::wstring name = std::to_wstring(length) + std::wstring(length - std::to_wstring(length).size(), L'k');
    // The value serves only to bring the subkey into being.
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\" + name, L"v", L"", code, L"x")) << length;
    keys.insert(name);
  }
  // Splits a listing at its line breaks into a set, because the order of enumeration is not part
  // of the check. An empty text gives one empty line, not an empty set.
  auto lines = [](const std::wstring& text) {
    std::set<std::wstring> out;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find(L"\r\n", start);
      // For the last line END is npos and the count becomes huge; substr cuts it to what is left.
      out.insert(text.substr(start, end - start));
      if (end == std::wstring::npos) break;
      start = end + 2;
    }
    return out;
  };
  std::wstring text;
  ASSERT_TRUE(ListRegistryValueNames(HKEY_CURRENT_USER, key, text, L""));
  EXPECT_EQ(values, lines(text));
  ASSERT_TRUE(ListRegistrySubkeyNames(HKEY_CURRENT_USER, key, text, L""));
  EXPECT_EQ(keys, lines(text));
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
  // Writing to the child also creates its parent, which gets no value of its own.
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code, L"x"));
  ASSERT_TRUE(DeleteRegistryValue(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key + L"\\Child", L"v", L""));
  EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, key + L"\\Child", L"v", L"", code));
  // The key is still there, so this code is about the value that the first call removed.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  // A key with subkeys stays.
  EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, key, code, L""));
  EXPECT_NE(0u, code);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
  // The child has to go first; once it has, the same call on the parent that failed above
  // succeeds.
  ASSERT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, key + L"\\Child", code, L""));
  ASSERT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, key, code, L""));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
}

// The resume values are removed from keys that may not exist: removing must
// never leave a key behind that was not there.
TEST_F(RegistryLibraryTest, DeleteInViewNeverCreatesTheKey) {
  const std::wstring key = scratch.Sub(L"Resume");
  DWORD code = 0;
  // The 0 stands where the view flag goes: no particular view is asked for.
  EXPECT_FALSE(DeleteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), code);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));

  DWORD number = 7;
  // Writing, unlike deleting, does create the missing key.
  ASSERT_TRUE(WriteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code, sizeof number, &number, REG_DWORD));
  EXPECT_EQ(0u, code);
  DWORD read = 0;
  ASSERT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"v", code, read));
  EXPECT_EQ(7u, read);
  ASSERT_TRUE(DeleteRegistryValueInView(HKEY_CURRENT_USER, key, L"v", 0, code));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key, L"v", L""));
  // Removing the last value leaves the empty key in place; clearing empty keys is a separate step,
  // tested next.
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, key, L""));
}

// What a removal emptied goes up to the first key that still holds
// something; a missing key counts as already gone.
TEST_F(RegistryLibraryTest, EmptiedKeysGoUpToTheFirstThatHoldsSomething) {
  DWORD code = 0;
  // The scratch key keeps a value of its own: the walk never leaves it.
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, scratch.Path(), L"keep", L"", code, L"x"));
  struct Case {
    const char* name;
    // Keys below the scratch key that get a value ("" names the unnamed one).
    std::vector<std::pair<std::wstring, std::wstring>> values;
    // Keys made without a value. Their missing parents are created too and are just as empty.
    std::vector<std::wstring> emptyKeys;
    std::wstring start;
    // GONE must be missing after the call and KEPT must still exist. In the sibling case the walk
    // starts at A\B\C, removes C and then B, and stops at A because A\D is still below it.
    std::vector<std::wstring> gone, kept;
  } cases[] = {
      {"a key with a value stays", {{L"A\\B", L"v"}}, {}, L"A\\B", {}, {L"A\\B"}},
      {"empty key and parents up to a sibling's parent", {{L"A\\D", L"v"}}, {L"A\\B\\C"}, L"A\\B\\C",
       {L"A\\B\\C", L"A\\B"}, {L"A", L"A\\D"}},
      {"a missing key: its emptied parents go", {}, {L"A\\B"}, L"A\\B\\Gone", {L"A\\B", L"A"}, {}},
      {"a key with a subkey stays", {{L"A\\B\\C", L"v"}}, {}, L"A\\B", {}, {L"A\\B", L"A\\B\\C"}},
      {"the unnamed value is a value", {{L"A", L""}}, {}, L"A", {}, {L"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case builds its keys below A, so the rest of the case before is cleared first. The
    // result is ignored because the first round has nothing to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch.Sub(L"A").c_str());
    for (const auto& [key, name] : c.values)
      ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, scratch.Sub(key), name, L"", code, L"1"));
    for (const auto& key : c.emptyKeys) {
      HKEY made = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, scratch.Sub(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                                               nullptr, &made, nullptr));
      // An open handle would keep a deleted key from going away fully, so it is closed before the
      // walk.
      RegCloseKey(made);
    }
    DeleteEmptyRegistryKeys(HKEY_CURRENT_USER, scratch.Sub(c.start), 0);
    for (const auto& key : c.gone)
      EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, scratch.Sub(key), L"")) << std::string(key.begin(), key.end());
    for (const auto& key : c.kept)
      EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, scratch.Sub(key), L"")) << std::string(key.begin(), key.end());
    // Also holds in the case where A itself goes: the value "keep" stops the walk at the scratch
    // key.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, scratch.Path(), L""));
  }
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
    // Filled beforehand with more bytes than any case yields, so that old content left behind or
    // appended to would show. The text's length sets the size, two digits to a byte, and from the
    // first pair that is not hex the bytes stay zero: "0aZZ10" gives 0A 00 00.
    TByteArray bytes{1, 2, 3, 4, 5};
    HexStringToBytes(c.text, bytes);
    EXPECT_EQ(c.bytes, bytes);
  }
}

TEST(RegistryText, LastCharPos) {
  // Positions count from 1: the last backslash is at index 3, so the result is 4. That leaves 0
  // free to mean not found.
  EXPECT_EQ(4, LastCharPos(L'\\', L"A\\B\\C"));
  EXPECT_EQ(0, LastCharPos(L'\\', L"ABC"));
  EXPECT_EQ(0, LastCharPos(L'\\', L""));
}

} // namespace
