/*
 * Checks the registry and hotfix commands of the script. The registry tests work on real keys: a
 * scratch subtree of the current user, and for the two views a uniquely named key of the local
 * machine, with a fake that pretends to be a 32-bit process. Update searches go to a bound fake
 * that can be made to block, which lets a test cancel one in the middle. After a cancellation the
 * worker must end before its fake and event do.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include "ScriptFixture.h"
#include "fakes/PlatformFakes.h"
#include "WorkerFixture.h"
#include "system/UpdateSearch.h"

namespace {

std::wstring Var(const std::wstring& name) { return VariableOrUndefined(name); }

// The ASSERT leaves only this helper when it fails; the calling test is marked as failed but goes
// on.
void SetValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, type, data, size));
}

void SetText(const std::wstring& key, const wchar_t* name, DWORD type, const std::wstring& text) {
  // The size is in bytes and includes the terminator: "1" is stored as 2 * 2 = 4 bytes.
  SetValue(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A fixture subtree: key\values with every stored type, key\sub1\deep, key\sub2.
void FillFixture(const TScratchKey& scratch) {
  const std::wstring values = scratch.Sub(L"values");
  // Plain text that looks expandable, to show that neither this nor the REG_EXPAND_SZ value below
  // is expanded when read.
  SetText(values, L"text", REG_SZ, L"plain %TEMP% text");
  SetText(values, L"expand", REG_EXPAND_SZ, L"%TEMP%\\x");
  SetText(values, L"", REG_SZ, L"default value");
  // All bits but the lowest are set, which is -2 when read as a signed 32-bit number.
  const DWORD negative = 0xFFFFFFFE;
  SetValue(values, L"dword", REG_DWORD, &negative, sizeof(negative));
  const uint64_t big = 0x1122334455667788ull;
  SetValue(values, L"qword", REG_QWORD, &big, sizeof(big));
  const BYTE bytes[] = {0x00, 0xAB, 0x10, 0xFF};
  SetValue(values, L"binary", REG_BINARY, bytes, sizeof(bytes));
  // sizeof counts the NUL the compiler adds to the two written at the end, so the items a and b
  // are followed by one NUL more than the list needs.
  const wchar_t multi[] = L"a\0b\0\0";
  SetValue(values, L"multi", REG_MULTI_SZ, multi, sizeof(multi));
  // One written NUL and the added one: a list without items.
  const wchar_t emptyMulti[] = L"\0";
  SetValue(values, L"emptymulti", REG_MULTI_SZ, emptyMulti, sizeof(emptyMulti));
  SetValue(values, L"none", REG_NONE, bytes, sizeof(bytes));
  // Setting a value creates the missing keys on its path, so sub1 comes into being here without a
  // value of its own.
  SetText(scratch.Sub(L"sub1\\deep"), L"v", REG_SZ, L"1");
  SetText(scratch.Sub(L"sub2"), L"v", REG_SZ, L"2");
}

// Every failure to open counts as absent, a refused access included.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ValueExists(const std::wstring& path, const wchar_t* name) {
  return RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

} // namespace

// Each value is read with both commands. "Check Registry" names the reason when there is nothing
// to show (NO$KEY, NO$VALUE, UNKNOWN$TYPE), while "Read Registry" gives an empty text in those
// cases. A root that is unknown or not a number is reported like a missing key.
TEST(RegistryQueries, ReadAndCheckEveryType) {
  TScratchKey scratch;
  FillFixture(scratch);
  const std::wstring values = scratch.Sub(L"values");
  struct Case {
    const char* name;
    std::wstring root;
    std::wstring key;
    std::wstring value;
    std::wstring checked; // "Check Registry"; "Read Registry" gives "" for a marker
  } cases[] = {
      {"text as stored", L"1", values, L"text", L"plain %TEMP% text"},
      {"expandable text not expanded", L"1", values, L"expand", L"%TEMP%\\x"},
      {"unnamed value", L"1", values, L"", L"default value"},
      {"dword is signed", L"1", values, L"dword", L"-2"},
      // Neither text, number nor bytes to the script: a 64-bit number included.
      {"qword is a type of its own", L"1", values, L"qword", L"UNKNOWN$TYPE"},
      {"binary as hex", L"1", values, L"binary", L"00AB10FF"},
      {"multi-string items", L"1", values, L"multi", L"a$NEWLINE$b"},
      {"empty multi-string", L"1", values, L"emptymulti", L""},
      {"other type", L"1", values, L"none", L"UNKNOWN$TYPE"},
      {"missing value", L"1", values, L"nope", L"NO$VALUE"},
      {"missing key", L"1", scratch.Sub(L"nope"), L"x", L"NO$KEY"},
      {"no such root", L"9", values, L"text", L"NO$KEY"},
      {"root that is not a number", L"x", values, L"text", L"NO$KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring tail = c.root + L"|" + c.key + L"|" + c.value;
    ASSERT_EQ(RunTestScript({L"Check Registry|C|" + tail, L"Read Registry|$R$|" + tail}), kExitNormal);
    EXPECT_EQ(Var(L"C"), c.checked);
    // A dollar sign marks a reason text, except where it belongs to the item separator: NO$KEY is
    // a marker, a$NEWLINE$b is data.
    const bool marker = c.checked.find(L'$') != std::wstring::npos && c.checked.find(L"$NEWLINE$") == std::wstring::npos;
    EXPECT_EQ(Var(L"R"), marker ? L"" : c.checked);
  }
}

TEST(RegistryQueries, ComputerPart) {
  TScratchKey scratch;
  FillFixture(scratch);
  const std::wstring values = scratch.Sub(L"values");
  // The computer follows the variable name after a caret. It is used with root 2, the local
  // machine, but only when the root is written exactly so: "02" still means that root, yet the
  // query stays on this computer and finds no key there.
  RunLineCases({
      // The current user's root never goes to another computer.
      {"ignored for the current user", L"Check Registry|C^vek-no-such-host|1|" + values + L"|text", L"C",
       L"plain %TEMP% text"},
      {"unreachable computer", L"Check Registry|C^vek-no-such-host|2|SOFTWARE|x", L"C", L"NO$COMPUTER"},
      {"unreachable computer, read", L"Read Registry|C^\\\\vek-no-such-host|2|SOFTWARE|x", L"C", L""},
      {"root written otherwise keeps it local", L"Check Registry|C^vek-no-such-host|02|SOFTWARE\\VekNoKey|x", L"C",
       L"NO$KEY"},
  });
}

TEST(RegistryQueries, FindAllRegistry) {
  TScratchKey scratch;
  FillFixture(scratch);
  // A key whose only value is the unnamed one, which the list has to show as (Default).
  SetText(scratch.Sub(L"onlydefault"), L"", REG_SZ, L"d");
  struct Case {
    const char* name;
    std::wstring key;
    std::wstring subkeys;
    std::wstring expected;
  } cases[] = {
      {"subkeys", scratch.Path(), L"TRUE", L"onlydefault$NEWLINE$sub1$NEWLINE$sub2$NEWLINE$values"},
      {"unnamed value", scratch.Sub(L"onlydefault"), L"FALSE", L"(Default)"},
      {"no subkeys", scratch.Sub(L"sub2"), L"TRUE", L""},
      {"missing key", scratch.Sub(L"nope"), L"FALSE", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScript({L"Find All Registry|F|1|" + c.key + L"|" + c.subkeys}), kExitNormal);
    EXPECT_EQ(Var(L"F"), c.expected);
  }
  ASSERT_EQ(RunTestScript({L"Find All Registry|F|1|" + scratch.Sub(L"values") + L"|FALSE"}), kExitNormal);
  const std::wstring names = Var(L"F");
  // Checks only that the names are present, so the order in which the values are listed does not
  // matter.
  for (const wchar_t* name : {L"text", L"expand", L"(Default)", L"dword", L"qword", L"binary", L"multi", L"none"})
    EXPECT_NE(names.find(name), std::wstring::npos) << names;
}

TEST(RegistryQueries, DeleteRegistry) {
  TScratchKey scratch;
  FillFixture(scratch);
  const std::wstring values = scratch.Sub(L"values");

  // Naming a value removes that value alone; its neighbour must survive.
  ASSERT_EQ(RunTestScript({L"Delete Registry|1|" + values + L"|text|FALSE"}), kExitNormal);
  EXPECT_FALSE(ValueExists(values, L"text"));
  EXPECT_TRUE(ValueExists(values, L"dword"));

  // The computer part goes with the local machine's and users' roots only.
  ASSERT_EQ(RunTestScriptWithBars({L"Delete Registry|1^vek-no-such-host|" + values + L"|dword|FALSE"}), kExitNormal);
  EXPECT_FALSE(ValueExists(values, L"dword"));

  // With no value name and TRUE the whole key goes, including the key deep below it, while its
  // sibling stays.
  ASSERT_EQ(RunTestScript({L"Delete Registry|1|" + scratch.Sub(L"sub1") + L"||TRUE"}), kExitNormal);
  EXPECT_FALSE(KeyExists(scratch.Sub(L"sub1")));
  EXPECT_TRUE(KeyExists(scratch.Sub(L"sub2")));

  ASSERT_EQ(RunTestScript({L"Delete Registry|1|" + scratch.Sub(L"nope") + L"|x|FALSE"}), kExitNormal);
  // Deleting from a missing key must not create that key on the way.
  EXPECT_FALSE(KeyExists(scratch.Sub(L"nope")));
}

TEST(RegistryQueries, DeleteRegistryRefusesWhatItMustNotTouch) {
  TScratchKey scratch;
  FillFixture(scratch);
  const std::wstring values = scratch.Sub(L"values");
  struct Case {
    const char* name;
    std::wstring line;
  } cases[] = {
      // An unknown root never falls back to the current user's.
      {"root number out of range", L"Delete Registry|7|" + values + L"||TRUE"},
      {"root that is not a number", L"Delete Registry|HKCU|" + values + L"|multi|FALSE"},
      {"empty key path", L"Delete Registry|1|||TRUE"},
      {"the root itself", L"Delete Registry|1|\\||TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // LASTERROR is emptied first, so the text found afterwards comes from the refusal. The script
    // itself still ends normally.
    ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|", c.line}), kExitNormal);
    EXPECT_NE(Var(L"LASTERROR"), L"");
    EXPECT_TRUE(ValueExists(values, L"multi"));
    // An empty path or a lone backslash would mean the whole current-user root, so a key that
    // always exists there is checked as well.
    EXPECT_TRUE(KeyExists(L"Software"));
  }
}

namespace {

// Answers from two prepared lists. Search may run on a worker thread, so the lists and the event
// are set before the script starts and are not changed while it runs.
class TFakeUpdateSearch : public IUpdateSearch {
public:
  std::vector<std::wstring> installed, missing;
  HANDLE release = nullptr; // when set, a search waits for it
  bool Search(bool wantInstalled, std::vector<std::wstring>& titles) override {
    // The wait is limited to 30 seconds, so a test that never sets the event cannot leave the
    // worker hanging for good.
    if (release) WaitForSingleObject(release, 30000);
    titles = wantInstalled ? installed : missing;
    return true;
  }
};
using TUpdateSearchBinding = TSeamScope<BindUpdateSearch>;

} // namespace

TEST(RegistryQueries, HotfixSearch) {
  TFakeUpdateSearch search;
  search.installed = {L"Security Update for Windows (KB5000001)", L"Update (KB5000002)"};
  search.missing = {L"Plain", L"With blank", L"Say \"hi\"", L"a|b"};
  TUpdateSearchBinding bind(&search);
  // The installed list answers the single query, by a case-sensitive search within the titles. The
  // missing list becomes one delimited text: titles with a blank, a quote or a bar are quoted and
  // inner quotes doubled, so Say "hi" turns into "Say ""hi""" and the bar in a|b cannot pass for a
  // separator.
  RunLineCases({
      {"installed", L"Is Hotfix Installed|KB5000002|H", L"H", L"TRUE"},
      {"title text is case-sensitive", L"Is Hotfix Installed|kb5000002|H", L"H", L"FALSE"},
      {"not installed", L"Is Hotfix Installed|KB9|H", L"H", L"FALSE"},
      {"missing list as delimited text", L"Find All Hotfixes|H", L"H",
       L"Plain|\"With blank\"|\"Say \"\"hi\"\"\"|\"a|b\""},
  });
}

TEST(RegistryQueries, CancelledHotfixSearchGoesOnWhenAbortOnErrorIsFalse) {
  TFakeUpdateSearch search;
  search.installed = {L"KB1"};
  search.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TUpdateSearchBinding bind(&search);
  ASSERT_EQ(RunTestScript({L"Set Variable|ABORTONERROR|FALSE", L"Set Variable|QUIL_IsCancelled|TRUE",
                           L"Is Hotfix Installed|KB1|H", L"Set Variable|AFTER|yes"}),
            kExitNormal);
  // KB1 is in the installed list, but the cancelled search never delivered it. The answer is
  // FALSE, not a value left empty.
  EXPECT_EQ(Var(L"H"), L"FALSE");
  EXPECT_EQ(Var(L"ABORTEDONERROR"), L"TRUE");
  EXPECT_EQ(Var(L"AFTER"), L"yes");
  // The abandoned search ends on its own once its wait is over.
  SetEvent(search.release);
  // Comes before CloseHandle and the end of this scope, because the abandoned worker still uses
  // the event and the fake.
  EXPECT_TRUE(WaitForAbandonedWorkers()) << "the abandoned search did not end";
  CloseHandle(search.release);
}

// The counterpart with ABORTONERROR at TRUE: the cancelled search ends the run, so the line after
// it leaves no variable, yet the exit code is the normal one.
TEST(RegistryQueries, CancelledHotfixSearchEndsTheRun) {
  TFakeUpdateSearch search;
  search.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TUpdateSearchBinding bind(&search);
  ASSERT_EQ(RunTestScript({L"Set Variable|ABORTONERROR|TRUE", L"Set Variable|QUIL_IsCancelled|TRUE",
                           L"Find All Hotfixes|H", L"Set Variable|AFTER|yes"}),
            kExitNormal);
  EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
  // The script is over but its worker is still blocked, so it is let go and waited for here too.
  SetEvent(search.release);
  EXPECT_TRUE(WaitForAbandonedWorkers()) << "the abandoned search did not end";
  CloseHandle(search.release);
}

namespace {

// A key of the same name in the 32-bit and the 64-bit view of HKLM\Software.
class TViewKeys {
public:
  // Creates the key once in each view and stores the view's name in it, so a reader can tell which
  // one it reached. Failures are not reported here; the test asks Exists for both views before it
  // relies on them.
  TViewKeys() {
    GUID guid{};
    CoCreateGuid(&guid);
    wchar_t text[64] = {};
    StringFromGUID2(guid, text, 64);
    path_ = std::wstring(L"Software\\VekViewTest") + text;
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
      const std::wstring value = view == KEY_WOW64_32KEY ? L"32-bit" : L"64-bit";
      HKEY key = nullptr;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path_ + L"\\sub").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                      &key, nullptr);
      if (key) {
        RegSetValueExW(key, L"which", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
      }
    }
  }
  // The subkey goes first, because RegDeleteKeyExW does not delete a key that still has subkeys.
  // Each view is named explicitly, as the deletion acts on one view at a time.
  ~TViewKeys() {
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (path_ + L"\\sub").c_str(), view, 0);
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), view, 0);
    }
  }
  const std::wstring& Path() const { return path_; }
  bool Exists(REGSAM view) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (path_ + L"\\sub").c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

private:
  std::wstring path_;
};

// Switches the bitness mode for a scope. The old mode is read in the initialiser list, before the
// constructor's body replaces it, and comes back even if an ASSERT leaves the test early.
struct TBitnessModeScope {
  explicit TBitnessModeScope(const std::wstring& mode) : saved(GetBitnessMode()) { SetBitnessMode(mode); }
  ~TBitnessModeScope() { SetBitnessMode(saved); }
  std::wstring saved;
};

} // namespace

// A 32-bit engine on 64-bit Windows reads the 32-bit view unless the script
// asked for 64-bit mode; the x64 test build sees WOW64 only through the seam.
TEST(RegistryQueries, BothRegistryViews) {
  TViewKeys keys;
  ASSERT_TRUE(keys.Exists(KEY_WOW64_32KEY) && keys.Exists(KEY_WOW64_64KEY)) << "the prefix has no 32-bit view";
  TFakeBitness bitness;
  // Makes the engine take itself for a 32-bit process on 64-bit Windows, the situation in which
  // the choice of a view matters.
  bitness.wow64 = true;
  TBitnessBinding bind(&bitness);
  struct Case {
    const wchar_t* mode;
    const wchar_t* expected;
    REGSAM deletedView, keptView;
  } cases[] = {
      {L"Win32", L"32-bit", KEY_WOW64_32KEY, KEY_WOW64_64KEY},
      {L"x64", L"64-bit", KEY_WOW64_64KEY, KEY_WOW64_32KEY},
  };
  // Both modes read first and delete in a second loop, since each reading needs its view intact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TBitnessModeScope mode(c.mode);
    ASSERT_EQ(RunTestScript({L"Check Registry|V|2|" + keys.Path() + L"\\sub|which",
                             L"Find All Registry|K|2|" + keys.Path() + L"|TRUE"}),
              kExitNormal);
    EXPECT_EQ(Var(L"V"), c.expected);
    EXPECT_EQ(Var(L"K"), L"sub");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TBitnessModeScope mode(c.mode);
    ASSERT_EQ(RunTestScript({L"Delete Registry|2|" + keys.Path() + L"\\sub||TRUE"}), kExitNormal);
    EXPECT_FALSE(keys.Exists(c.deletedView));
    // The other view can be checked only in the first case. When x64 runs, the 32-bit key has
    // already been deleted by the Win32 case.
    if (std::wstring(c.mode) == L"Win32") {
      EXPECT_TRUE(keys.Exists(c.keptView));
    }
  }
}

namespace {

// Replaces the key's access list with the one described by the text. The key is opened for
// WRITE_DAC alone, a right the owner keeps even under a list that denies everything else, so a
// locked key can be opened up again this way.
void SetKeySddl(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key));
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
  RegCloseKey(key);
  LocalFree(descriptor);
}

// Gives the access list as text, so two states can be compared with ==. Each failure has its own
// marker, which keeps a missing key from looking like an unreadable one.
std::wstring KeySddl(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return L"<no key>";
  DWORD size = 0;
  // Called without a buffer only to learn the size; the failure this returns is expected and not
  // checked.
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  LSTATUS status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<unreadable>";
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"<unconvertible>";
  std::wstring sddl = text;
  LocalFree(text);
  return sddl;
}

} // namespace

TEST(RegistryQueries, DeleteRegistryGivesBackPermissionsItTookOver) {
  // A protected list, which takes nothing from the parent key, with full access for everyone.
  // Permissions left changed by the command would show up as a different text.
  const wchar_t* kGuarded = L"D:P(A;OICI;KA;;;WD)";
  struct Case {
    const char* name;
    const wchar_t* overrideSetting;
    std::wstring value;
  } cases[] = {
      {"value deleted under the override", L"TRUE", L"v"},
      {"missing value under the override", L"true", L"none"},
      {"no override", L"FALSE", L"v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchKey scratch;
    const std::wstring guarded = scratch.Sub(L"guarded");
    SetText(guarded, L"v", REG_SZ, L"1");
    SetKeySddl(guarded, kGuarded);
    // Read back from the key and not taken from kGuarded, because the system may write the same
    // list differently.
    const std::wstring before = KeySddl(guarded);
    ASSERT_EQ(RunTestScript({std::wstring(L"Set Variable|NATIVE_OVERRIDE_PERMISSIONS|") + c.overrideSetting,
                             L"Delete Registry|1|" + guarded + L"|" + c.value + L"|FALSE"}),
              kExitNormal);
    // Only the case that names v removes it; the case for a missing value must leave v where it
    // is.
    EXPECT_EQ(ValueExists(guarded, L"v"), c.value != L"v");
    EXPECT_EQ(KeySddl(guarded), before);
  }
}

// The override changes permissions before the deletion is tried, so a deletion that fails halfway
// has to undo that change. The key must still exist, with the access list it had before.
TEST(RegistryQueries, FailedKeyDeletionGivesBackPermissions) {
  TScratchKey scratch;
  const std::wstring guarded = scratch.Sub(L"guarded");
  // The value is written before either list is set, since the locked key would refuse it
  // afterwards.
  SetText(guarded + L"\\locked", L"v", REG_SZ, L"1");
  SetKeySddl(guarded, L"D:P(A;OICI;KA;;;WD)");
  // Nobody may enumerate or delete below the locked key, so the tree cannot go.
  SetKeySddl(guarded + L"\\locked", L"D:P(D;OICI;KA;;;WD)");
  const std::wstring before = KeySddl(guarded);
  ASSERT_EQ(RunTestScript({L"Set Variable|NATIVE_OVERRIDE_PERMISSIONS|TRUE", L"Delete Registry|1|" + guarded + L"||TRUE"}),
            kExitNormal);
  EXPECT_TRUE(KeyExists(guarded));
  EXPECT_EQ(KeySddl(guarded), before);
  // Opens the locked key up again, as its subtree could not be deleted otherwise.
  SetKeySddl(guarded + L"\\locked", L"D:P(A;OICI;KA;;;WD)");
}
