/*
 * Checks how a setup run finds its cache folder, decides between first install, maintenance and
 * upgrade, and tidies up at its end. The fixture gives a test its own product code, scratch
 * folders and cache root, while a fake answers the questions about installed products. A test then
 * lays down state files, registry values or log sets, calls BootstrapScript or a closing step such
 * as TidyEngineCache, and compares script variables, components and files. Engine state is global
 * and table cases share one fixture, so loops mostly start by undoing what the case before them
 * left behind.
 */
#include "script/RunControl.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/FreshRun.h"
#include "fakes/TestProcess.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/TestHooks.h"
#include "foundation/Utf8Text.h"
#include "script/ComponentModel.h"
#include "script/InstalledProducts.h"
#include "script/ScriptRun.h"
#include "system/DACLUtils.h"
#include "system/SecureFolders.h"
#include "fakes/FolderSecurityFakes.h"

namespace {

// The process id and tick count keep folders of parallel or repeated runs apart. The path comes
// back without a trailing backslash, so callers add their own separator.
std::wstring ScratchDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"vekrun-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// Builds a relative tail of two characters per level: Levels(2) is "\a\a", and Levels(15000) is
// 30,000 characters long.
std::wstring Levels(int count) {
  std::wstring path;
  for (int i = 0; i < count; ++i) path += L"\\a";
  return path;
}

} // namespace

// The cases build on each other and must stay in this order. The first makes x, x\y and x\y\z, so
// the second has only w left to report, and the third finds x in place and reports nothing. The
// created list runs from the outermost folder inwards, without trailing backslashes even when the
// request had one.
TEST(RunControl, ForceDirectoriesLoggedCreatesMissingParentsOnly) {
  const std::wstring dir = ScratchDir();
  // An ordinary file whose name a later case uses as a parent folder. The handle must be closed
  // again, or the share mode of 0 would keep the file from being deleted at the end.
  HANDLE file = CreateFileW((dir + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  struct Case {
    const char* name;
    std::wstring folder;
    bool ok;
    std::vector<std::wstring> created;
  } cases[] = {
      {"three missing levels", dir + L"\\x\\y\\z\\", true, {dir + L"\\x", dir + L"\\x\\y", dir + L"\\x\\y\\z"}},
      {"one more below them", dir + L"\\x\\y\\z\\w", true, {dir + L"\\x\\y\\z\\w"}},
      {"already there", dir + L"\\x", true, {}},
      {"a file in the way", dir + L"\\file\\sub", false, {}},
      // Deeper than any path Windows takes: it fails instead of recursing 15,000 levels down.
      {"15,000 levels", dir + Levels(15000), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> created;
    EXPECT_EQ(ForceDirectoriesLogged(c.folder, created), c.ok);
    EXPECT_EQ(created, c.created);
  }
  // A path of nothing but backslashes has no folder to create and is reported by an exception, not
  // by a false return like the blocked paths above.
  EXPECT_THROW({
    std::vector<std::wstring> created;
    ForceDirectoriesLogged(L"\\\\", created);
  }, EEngineError);
  RemoveTreePlain(dir + L"\\");
}

namespace {

// Keeps a variable that was never set apart from one set to an empty string, which a plain
// GetVariable comparison could blur.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// Answers of the installed-products seam for the product under test.
class TFakeInstalledProducts : public IInstalledProducts {
public:
  // Both states start as unknown, which stands for a product that is not installed. A test changes
  // only the answers it needs.
  int msiState = kProductStateUnknown;
  int nativeState = kProductStateUnknown;
  bool packageMatches = false;
  std::vector<std::wstring> completeLogs; // base paths of complete native log sets
  // The overrides ignore the codes they are asked about, so one answer holds for whatever product
  // the engine names.
  int NativeProductState(const std::wstring&) override { return nativeState; }
  int MsiProductState(const std::wstring&) override { return msiState; }
  bool InstalledPackageCodeMatches(const std::wstring&, const std::wstring&) override { return packageMatches; }
  // Matches the whole base path exactly, so a test also pins down how the engine joins folder and
  // product code.
  bool NativeLogSetComplete(const std::wstring& base) override {
    return std::find(completeLogs.begin(), completeLogs.end(), base) != completeLogs.end();
  }
};

// A product of its own in the throw-away prefix's registry, a scratch cache
// root through OVERRIDECACHE and a setup folder for instance.dat.
class RunControlBootstrap : public ::testing::Test {
protected:
  // The script is loaded before its codes and title are filled in, because the tests work on the
  // loaded script. The new GUIDs keep registry values and cache folders of one test out of the
  // next.
  void SetUp() override {
    dir = MakeScratchFolder(L"vekboot-");
    root = dir + L"cache\\";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((dir + L"setup").c_str(), nullptr);
    LoadTestScript({L"Set Variable|KEEP$QUIL$QUIL$TRUE|x"});
    TSetupScript& script = SetupScript();
    script.ProductCode = NewGuidText();
    script.RevisionCode = NewGuidText();
    script.Title = L"Demo";
    RunContext().ExeDir = dir + L"setup\\";
    RunContext().SetupName = L"setup";
    Interpreter().MsiPath = dir + L"support\\setup.msi";
    SetVariable(L"OVERRIDECACHE", root, L"Test");
    // The engine's own rule for the cache folder, root plus revision code plus backslash, repeated
    // here so that tests can prepare the folder before the engine runs. It is not created yet.
    cache = root + script.RevisionCode + L"\\";
  }
  // The registry key is built from the product code the script holds at this moment, so a test
  // that lets the engine change that code has to replace it before it ends.
  void TearDown() override {
    DWORD code = 0;
    for (HKEY key : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      DeleteRegistryKey(key, kIdentCacheKey + SetupScript().ProductCode, code, L"");
    RemoveTreePlain(dir);
  }
  // Records folder as the product's cache in the given hive. A failed ASSERT leaves only this
  // helper, not the calling test.
  void Register(HKEY key, const std::wstring& folder) {
    DWORD code = 0;
    ASSERT_TRUE(WriteRegistryString(key, kIdentCacheKey + SetupScript().ProductCode, L"", L"", code, folder));
  }
  // Writes a setup.dat for an installed product. Names and states are matched by position, one per
  // line, and each non-empty list must end in a line break because the "$" that closes it follows
  // directly. Only the last folder level is created, so the parent must exist.
  void WriteState(const std::wstring& folder, const std::string& names, const std::string& states) {
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteFileBytes(folder + L"setup.dat", names + "$\r\n" + states + "$\r\n$\r\n$\r\n$\r\nApp\r\n100\r\nDocs\r\n20\r\n$\r\n" +
                                         "C:\\Old\\\r\nFALSE\r\nOld\r\n\r\nKEEP\r\nkept\r\n");
  }
  TTestRun run_;
  std::wstring dir, root, cache;
  TFakeInstalledProducts products;
  // Declared after products because it holds a pointer to it: members are destroyed in reverse
  // order, so the binding goes before the object it points to.
  TSeamScope<BindInstalledProducts> binding{&products};
};

} // namespace

TEST_F(RunControlBootstrap, EngineCacheRoot) {
  std::wstring revision = SetupScript().RevisionCode;
  std::wstring localAppData = AddTrailingBackslash(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA));
  std::wstring commonAppData = AddTrailingBackslash(GetSpecialFolderPath(CSIDL_COMMON_APPDATA));
  // The registered folders must exist for their cases to test the revision name; dir\gone is
  // deliberately not created, so that case falls through to the machine's value.
  CreateDirectoryW((dir + L"mine").c_str(), nullptr);
  CreateDirectoryW((dir + L"mine\\" + revision).c_str(), nullptr);
  CreateDirectoryW((dir + L"other").c_str(), nullptr);
  CreateDirectoryW((dir + L"other\\{OTHER}").c_str(), nullptr);
  struct Case {
    const char* name;
    std::wstring overrideCache, user, machine;
    bool allUsers;
    std::wstring root;
  } cases[] = {
      {"OVERRIDECACHE as it stands", L"D:\\Cache\\", dir + L"mine\\" + revision, L"", false, L"D:\\Cache\\"},
      {"registered for this revision", L"", dir + L"mine\\" + revision + L"\\", L"", false, dir + L"mine\\"},
      {"registered for another revision is ignored", L"", dir + L"other\\{OTHER}", L"", false, localAppData},
      {"another revision, all users", L"", dir + L"other\\{OTHER}", L"", true, commonAppData},
      {"a missing user folder falls back to the machine's", L"", dir + L"gone\\" + revision,
       dir + L"mine\\" + revision, true, dir + L"mine\\"},
      {"nothing registered", L"", L"", L"", false, localAppData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD code = 0;
    for (HKEY key : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      DeleteRegistryKey(key, kIdentCacheKey + SetupScript().ProductCode, code, L"");
    if (!c.user.empty()) Register(HKEY_CURRENT_USER, c.user);
    if (!c.machine.empty()) Register(HKEY_LOCAL_MACHINE, c.machine);
    // Replaces the value from SetUp. The empty string in the later cases lets the registry be
    // consulted at all.
    SetVariable(L"OVERRIDECACHE", c.overrideCache, L"Test");
    EXPECT_EQ(GetEngineCacheRoot(c.allUsers), c.root);
  }
  EXPECT_EQ(CacheFolderOf(L"D:\\Cache\\", revision), L"D:\\Cache\\" + revision + L"\\");
  // The revision code becomes a folder name, so one that would climb out of the root is refused
  // with an exception.
  EXPECT_THROW(CacheFolderOf(L"D:\\Cache\\", L"..\\x"), EUnsafeFileName);
  // Without a root the result stays empty instead of becoming a relative path made of the revision
  // code alone.
  EXPECT_EQ(CacheFolderOf(L"", revision), L"");
}

// An installed product with a matching package is maintenance, and with a different package an
// upgrade. Maintenance without a usable state file falls back to a first install: two names with
// one state cannot be paired, so the file is dropped as a whole. NEWINSTANCE is TRUE only for an
// installed product with readable state and no instance.dat beside the setup.
TEST_F(RunControlBootstrap, RunKinds) {
  struct Case {
    const char* name;
    int msiState;
    bool packageMatches;
    std::string names, states; // the installed state file; empty: none
    bool instanceFile;
    std::wstring maintenance, needsUpgrade, newInstance, targetDir;
    std::vector<std::wstring> components;
    int64_t installedTotal;
  } cases[] = {
      {"first install", kProductStateUnknown, false, "", "", false, L"FALSE", L"FALSE", L"FALSE",
       GetProgramFilesBase() + L"Demo\\", {kPredefinedComponent}, 0},
      {"maintenance", kProductStateInstalled, true, "App\r\nDocs\r\n", "TRUE\r\nFALSE\r\n", false, L"TRUE", L"FALSE",
       L"TRUE", L"C:\\Old\\", {L"App", L"Docs"}, 100},
      {"maintenance started from instance.dat", kProductStateInstalled, true, "App\r\n", "TRUE\r\n", true, L"TRUE",
       L"FALSE", L"FALSE", L"C:\\Old\\", {L"App"}, 100},
      {"more names than states starts over as a first install", kProductStateInstalled, true, "App\r\nDocs\r\n",
       "TRUE\r\n", false, L"FALSE", L"FALSE", L"FALSE", GetProgramFilesBase() + L"Demo\\", {kPredefinedComponent}, 0},
      // A first install still reads a state file its revision's cache holds.
      {"another package of the product is an upgrade", kProductStateInstalled, false, "App\r\n", "TRUE\r\n", false,
       L"FALSE", L"TRUE", L"TRUE", L"C:\\Old\\", {L"App", kPredefinedComponent}, 0},
      {"a saved predefined component is listed once", kProductStateUnknown, false,
       "QUIL-PREDEF-COMPONENT\r\nApp\r\n", "TRUE\r\nFALSE\r\n", false, L"FALSE", L"FALSE", L"FALSE", L"C:\\Old\\",
       {kPredefinedComponent, L"App"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    products.msiState = c.msiState;
    products.packageMatches = c.packageMatches;
    // A state file from the previous case would otherwise turn the next one into a different kind
    // of run.
    RemoveTreePlain(cache);
    // The instance.dat of the third case would make NEWINSTANCE FALSE in the later ones.
    DeleteFileW((RunContext().ExeDir + kInstanceFileName).c_str());
    if (!c.names.empty()) WriteState(cache, c.names, c.states);
    if (c.instanceFile) {
      const TSetupScript& s = SetupScript();
      // This instance.dat starts with a UTF-8 byte order mark, while the one in
      // InstanceFileNamesTheProduct has none; both forms have to be readable.
      WriteFileBytes(RunContext().ExeDir + kInstanceFileName,
                "\xEF\xBB\xBF" + Utf8(s.ProductCode) + "\r\n" + Utf8(s.RevisionCode) + "\r\nDemo\r\n");
    }
    // The component model is global, so names and totals of the last case are thrown away and the
    // sizes given again before each start.
    Components() = TComponentModel();
    Components().SetSizePairs({L"App", L"100", L"Docs", L"20"});
    BootstrapScript(false);
    EXPECT_EQ(Var(L"MAINTENANCE"), c.maintenance);
    EXPECT_EQ(Var(L"NEEDSUPGRADE"), c.needsUpgrade);
    EXPECT_EQ(Var(L"NEWINSTANCE"), c.newInstance);
    EXPECT_EQ(Var(L"TARGETDIR"), c.targetDir);
    EXPECT_EQ(Var(L"ENGINECACHE"), cache);
    EXPECT_EQ(Var(L"UNINSTALLLINK"), cache + L"setup.exe");
    // The order counts: saved names keep their place in the file, and the predefined component is
    // appended only when it is not among them.
    EXPECT_EQ(Components().Names.Items(), c.components);
    // Only selected components of a maintenance run count. With App TRUE at 100 and Docs FALSE at
    // 20 the total is 100; the upgrade case also has App TRUE but stays at 0.
    EXPECT_EQ(Components().InstalledTotal, c.installedTotal);
  }
}

// The three lines of instance.dat replace product code, revision code and title of the loaded
// script. The replacement has to happen before the cache folder is worked out, since ENGINECACHE
// already carries the revision from the file.
TEST_F(RunControlBootstrap, InstanceFileNamesTheProduct) {
  WriteFileBytes(RunContext().ExeDir + kInstanceFileName, "{PRODUCT-FROM-FILE}\r\n{REVISION-FROM-FILE}\r\nRenamed\r\n");
  BootstrapScript(false);
  EXPECT_EQ(Var(L"PRODUCTCODE"), L"{PRODUCT-FROM-FILE}");
  EXPECT_EQ(Var(L"REVISIONCODE"), L"{REVISION-FROM-FILE}");
  EXPECT_EQ(Var(L"ENGINECACHE"), root + L"{REVISION-FROM-FILE}\\");
  EXPECT_EQ(Var(L"STARTMENU"), L"Renamed");
  // TearDown deletes the registry key of the current product code, so the name taken from the file
  // is exchanged for a new GUID.
  SetupScript().ProductCode = NewGuidText();
}

// packageMatches stays false, so the installed product makes this an upgrade. This revision's own
// cache is empty, and the old state can come only from the folder registered for the user.
TEST_F(RunControlBootstrap, UpgradeTakesTheOldCachesStateWhenAsked) {
  products.msiState = kProductStateInstalled;
  // The list alternates names and values. The lower-case "true" is accepted as well.
  SetupScript().CompilerVariables.Assign({L"LOADOLDDATA", L"true"});
  struct Case {
    const char* name;
    std::vector<std::wstring> extraFiles; // beside the old state file
    std::wstring expectedTarget;
  } cases[] = {
      // One state file beside instance.dat is taken without its setup beside it.
      {"the only state file", {L"instance.dat"}, L"C:\\Old\\"},
      {"several: the one of a complete cached setup", {L"aaa.dat", L"old.exe", L"old.res", L"old.par"}, L"C:\\Old\\"},
      {"several without a complete setup: none", {L"aaa.dat"}, GetProgramFilesBase() + L"Demo\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the index of the case, which gives each case a folder of its own:
    // old-0, old-1, old-2.
    std::wstring old = dir + L"old-" + std::to_wstring(&c - cases) + L"\\";
    CreateDirectoryW(old.c_str(), nullptr);
    // The contents do not matter, only the names. aaa.dat sorts before old.dat but has no setup
    // files of its own name, so picking the first state file would be wrong. No vek.lib is needed
    // here, unlike in CompleteCachedSetups.
    for (const auto& file : c.extraFiles) WriteFileBytes(old + file, "x");
    // The same six lists as in WriteState, here with App in the fourth one, which holds the
    // invisible components, and no size pairs.
    WriteFileBytes(old + L"old.dat", "App\r\n$\r\nFALSE\r\n$\r\n$\r\nApp\r\n$\r\n$\r\n$\r\nC:\\Old\\\r\nFALSE\r\nOld\r\n\r\n");
    DWORD code = 0;
    DeleteRegistryKey(HKEY_CURRENT_USER, kIdentCacheKey + SetupScript().ProductCode, code, L"");
    Register(HKEY_CURRENT_USER, old);
    BootstrapScript(false);
    EXPECT_EQ(Var(L"NEEDSUPGRADE"), L"TRUE");
    EXPECT_EQ(Var(L"MAINTENANCE"), L"FALSE");
    EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), L"FALSE");
    EXPECT_EQ(Var(L"TARGETDIR"), c.expectedTarget);
    // App is invisible exactly when the old file was read. The model is not reset between cases,
    // so the last case also shows that the App hidden by the second does not stay hidden.
    EXPECT_EQ(Components().IsInvisible(L"App"), c.expectedTarget == L"C:\\Old\\");
  }
}

// A removed product outweighs both reasons for keeping a cache. Persisted names alone call for the
// folder, and only a finished Apply Changes writes a state file where none existed.
TEST_F(RunControlBootstrap, TidyEngineCache) {
  struct Case {
    const char* name;
    bool persisted, applyDone, removed;
    bool folder, stateFile;
  } cases[] = {
      {"nothing to keep", false, false, false, false, false},
      {"persisted names without an earlier file: the folder only", true, false, false, true, false},
      {"after Apply Changes the state file is written", false, true, false, true, true},
      {"after an uninstall nothing is made", true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTreePlain(cache);
    Interpreter().PersistedNames = c.persisted ? std::vector<std::wstring>{L"KEEP"} : std::vector<std::wstring>{};
    Interpreter().ApplyChangesDone = c.applyDone;
    Interpreter().ProductRemoved = c.removed;
    TidyEngineCache(Interpreter().MsiPath);
    DWORD attributes = GetFileAttributesW(StripTrailingBackslash(cache).c_str());
    EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.folder);
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass this check, so a missing folder is
    // caught by the comparison above and not here.
    if (c.folder) { EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN); }
    EXPECT_EQ(IsExistingFile(cache + L"setup.dat"), c.stateFile);
  }
}

// The data file is replaced by the leading ImageEnd bytes of the running module followed by its
// old contents, and the original stays beside it as .nox. The .to file must be gone after success.
TEST_F(RunControlBootstrap, LightModeSetup) {
  std::wstring data = dir + L"data.bin";
  WriteFileBytes(data, "payload");
  constexpr uint64_t kImageEnd = 64;
  // A small cut is enough, since the result is only compared and never started.
  RunContext().ImageEnd = kImageEnd;
  ASSERT_TRUE(MakeLightModeSetup(data));
  std::string own = ReadFileBytes(OwnModulePath());
  EXPECT_EQ(ReadFileBytes(data), own.substr(0, kImageEnd) + "payload");
  EXPECT_EQ(ReadFileBytes(data + L".nox"), "payload");
  EXPECT_FALSE(IsExistingFile(data + L".to"));

  RunContext().ImageEnd = 0;
  // An image end of 0 means there is nothing to copy in front of the data, and the call fails even
  // though the file exists.
  EXPECT_FALSE(MakeLightModeSetup(data)) << "without a known image end";
  EXPECT_FALSE(MakeLightModeSetup(dir + L"missing.bin"));
}

// The folder is created with the machine descriptor only when an administrator's run writes to the
// all-users cache. A state file already in the per-user cache marks the setup as per-user, even
// for an administrator.
TEST_F(RunControlBootstrap, AllUsersCacheIsMadeOursBeforeTheStateFileGoesIn) {
  struct Case {
    const char* name;
    std::wstring admin; // the test build's administrator answer
    bool perUserState;  // the setup left its state in the per-user cache
    bool secured;
  } cases[] = {
      {"administrator, all-users cache", L"1", false, true},
      {"not an administrator", L"0", false, false},
      {"per-user cache", L"1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingFolderSecurity security;
    TSeamScope<BindFolderSecurityApi> bind(&security);
    // The hook is an environment variable of the whole process and is removed again right after
    // the call, so that it cannot decide later tests.
    SetEnvironmentVariableW(kTestHookAdmin, c.admin.c_str());
    RemoveTreePlain(cache);
    if (c.perUserState) WriteState(cache, "App\r\n", "TRUE\r\n");
    Interpreter().ApplyChangesDone = true;
    TidyEngineCache(Interpreter().MsiPath);
    SetEnvironmentVariableW(kTestHookAdmin, nullptr);
    EXPECT_TRUE(IsExistingFile(cache + L"setup.dat"));
    std::vector<std::wstring> expected;
    if (c.secured) expected.push_back(L"create " + StripTrailingBackslash(cache) + L" " + kMachineFolderSddl);
    // The recorder is new for each case, so the comparison also proves that no other security call
    // was made, and none at all in the last two cases.
    EXPECT_EQ(expected, security.Calls);
  }
}

// An untrusted cache is moved aside, and the cache's source folders deleted:
// a throw-away prefix.
class DestructiveRunControlBootstrap : public vektest::TDestructive<RunControlBootstrap> {};

// Ownership matters only to an administrator's all-users run. MAINTENANCE stays TRUE even when the
// folder is moved away, because it follows from the installed product; what is missing then is the
// component list, which stays empty.
TEST_F(DestructiveRunControlBootstrap, AnAllUsersCacheSomeoneElseMadeIsNeverRead) {
  struct Case {
    const char* name;
    std::wstring admin;
    const wchar_t* owner;
    std::vector<std::wstring> components; // what the maintenance run read
    bool movedAside;
  } cases[] = {
      {"another user's: moved aside, nothing read", L"1", kOtherUserSidText, {}, true},
      {"Administrators': read", L"1", kAdministratorsSidText, {L"App"}, false},
      // A run that is no administrator's uses its own cache, whoever made it.
      {"per-user run: read", L"0", kOtherUserSidText, {L"App"}, false},
  };
  products.msiState = kProductStateInstalled;
  products.packageMatches = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingFolderSecurity security;
    TSeamScope<BindFolderSecurityApi> bind(&security);
    RemoveTreePlain(cache);
    // Without this a folder moved aside earlier would satisfy the check for the moved setup.dat in
    // a later case.
    RemoveTreePlain(StripTrailingBackslash(cache) + kUntrustedFolderSuffix + L"0\\");
    WriteState(cache, "App\r\n", "TRUE\r\n");
    security.SetOwner(cache, c.owner);
    SetEnvironmentVariableW(kTestHookAdmin, c.admin.c_str());
    // As the preamble sets it.
    SetVariable(L"ALLUSERS", c.admin == L"1" ? L"TRUE" : L"FALSE", L"Test");
    Components() = TComponentModel();
    BootstrapScript(false);
    SetEnvironmentVariableW(kTestHookAdmin, nullptr);
    EXPECT_EQ(Var(L"MAINTENANCE"), L"TRUE");
    EXPECT_EQ(Components().Names.Items(), c.components);
    EXPECT_EQ(c.movedAside, !IsExistingFolder(cache));
    // Finding setup.dat under the new name shows that the folder was moved with its contents and
    // not deleted.
    EXPECT_EQ(c.movedAside, IsExistingFile(StripTrailingBackslash(cache) + kUntrustedFolderSuffix + L"0\\setup.dat"));
  }
}

// The fake reports the log set as complete in both cases, so an empty NATIVE_OLDLOG can come only
// from the folder's owner.
TEST_F(DestructiveRunControlBootstrap, TheMachinesEarlierCacheIsReadOnlyWhenTrusted) {
  const std::wstring product = SetupScript().ProductCode;
  // Kept without a trailing backslash because the product code is appended directly: the log base
  // is ...\{OLD} followed at once by the product's GUID.
  const std::wstring machine = dir + L"machine\\{OLD}";
  struct Case {
    const char* name;
    const wchar_t* owner;
    std::wstring oldLog;
    bool movedAside;
  } cases[] = {
      {"Administrators'", kAdministratorsSidText, machine + product, false},
      // Its undo logs would be replayed by an elevated uninstall.
      {"another user's", kOtherUserSidText, L"", true},
  };
  SetEnvironmentVariableW(kTestHookAdmin, L"1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingFolderSecurity security;
    TSeamScope<BindFolderSecurityApi> bind(&security);
    RemoveTreePlain(machine + L"\\");
    RemoveTreePlain(machine + kUntrustedFolderSuffix + L"0\\");
    // Two levels are missing here, machine and {OLD}, which a single CreateDirectoryW could not
    // make.
    ASSERT_TRUE(ForceDirectoriesLong(machine));
    security.SetOwner(machine, c.owner);
    DWORD code = 0;
    // The user's value goes too, since it would be asked before the machine's.
    for (HKEY key : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) DeleteRegistryKey(key, kIdentCacheKey + product, code, L"");
    Register(HKEY_LOCAL_MACHINE, machine);
    products.completeLogs = {machine + product};
    BootstrapScript(false);
    EXPECT_EQ(Var(L"NATIVE_OLDLOG"), c.oldLog);
    EXPECT_EQ(c.movedAside, IsExistingFolder(machine + kUntrustedFolderSuffix + L"0"));
  }
  SetEnvironmentVariableW(kTestHookAdmin, nullptr);
}

// A complete log set in a registered folder named after another revision sets NATIVE_OLDLOG and
// with it RECOMMENDEDUPGRADE. The user's folder is asked first, and the machine's only when the
// user's has no complete set. Logs in a folder with the current revision's name are the product's
// own and recommend nothing.
TEST_F(RunControlBootstrap, NativeLogsOfAnEarlierRevisionRecommendAnUpgrade) {
  const std::wstring product = SetupScript().ProductCode, revision = SetupScript().RevisionCode;
  const std::wstring user = dir + L"user\\{OLD}", machine = dir + L"machine\\{OLD}";
  const std::wstring current = dir + L"user\\" + revision;
  // Parents stand before their children in this list because CreateDirectoryW makes one level at a
  // time.
  for (const std::wstring& folder : {dir + L"user", user, current, dir + L"machine", machine})
    CreateDirectoryW(folder.c_str(), nullptr);
  struct Case {
    const char* name;
    std::wstring userFolder, machineFolder;
    std::vector<std::wstring> complete;
    std::wstring oldLog;
  } cases[] = {
      {"logs of an earlier revision", user, L"", {user + product}, user + product},
      {"logs of this revision are no upgrade", current, L"", {current + product}, L""},
      {"incomplete logs", user, L"", {}, L""},
      {"the machine's logs when the user's are missing", user, machine, {machine + product}, machine + product},
      {"the user's when both are complete", user, machine, {user + product, machine + product}, user + product},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD code = 0;
    for (HKEY key : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) DeleteRegistryKey(key, kIdentCacheKey + product, code, L"");
    if (!c.userFolder.empty()) Register(HKEY_CURRENT_USER, c.userFolder);
    if (!c.machineFolder.empty()) Register(HKEY_LOCAL_MACHINE, c.machineFolder);
    products.completeLogs = c.complete;
    BootstrapScript(false);
    EXPECT_EQ(Var(L"NATIVE_OLDLOG"), c.oldLog);
    EXPECT_EQ(Var(L"RECOMMENDEDUPGRADE"), c.oldLog.empty() ? L"FALSE" : L"TRUE");
  }
}

// disk1 is deleted only when CACHESOURCES is false, in either case, and the build is a web
// download. An empty value counts as keep. The offline folder and the state file survive in all
// cases.
TEST_F(DestructiveRunControlBootstrap, CachedSourcesGoWhenTheScriptSaysSo) {
  TSetupScript& script = SetupScript();
  struct Case {
    const char* name;
    std::wstring cacheSources;
    int buildMode;
    std::vector<std::wstring> left;
  } cases[] = {
      {"false in a web build", L"false", kBuildModeWebDownload, {L"offline"}},
      {"empty keeps them", L"", kBuildModeWebDownload, {L"disk1", L"offline"}},
      {"true keeps them", L"TRUE", kBuildModeWebDownload, {L"disk1", L"offline"}},
      {"only web builds cache sources", L"FALSE", 0, {L"disk1", L"offline"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTreePlain(cache);
    CreateDirectoryW(cache.c_str(), nullptr);
    for (const wchar_t* sub : {L"disk1", L"offline"}) {
      CreateDirectoryW((cache + sub).c_str(), nullptr);
      WriteFileBytes(cache + sub + L"\\data.bin", "x");
    }
    WriteFileBytes(cache + L"setup.dat", "kept");
    script.CompilerVariables.Assign({L"CACHESOURCES", c.cacheSources});
    script.BuildMode = c.buildMode;
    RemoveCachedSources(Interpreter().MsiPath);
    std::vector<std::wstring> left;
    // Collected in the fixed order disk1, offline, which the expected lists have to follow.
    for (const wchar_t* sub : {L"disk1", L"offline"})
      if (IsExistingFolder(cache + sub)) left.push_back(sub);
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(IsExistingFile(cache + L"offline\\data.bin"));
    EXPECT_TRUE(IsExistingFile(cache + L"setup.dat"));
  }
  script.BuildMode = 0;
}

TEST_F(RunControlBootstrap, CompleteCachedSetups) {
  struct Case {
    const char* name;
    std::vector<std::wstring> files;
    std::wstring found; // file name, empty: none
  } cases[] = {
      {"complete", {L"vek.lib", L"a.dat", L"a.exe", L"a.res", L"a.par"}, L"a.dat"},
      {"without the archive library", {L"a.dat", L"a.exe", L"a.res", L"a.par"}, L""},
      {"without its records", {L"vek.lib", L"a.dat", L"a.exe", L"a.res"}, L""},
      {"the state file of the complete setup among others", {L"vek.lib", L"a.dat", L"b.dat", L"b.exe", L"b.res", L"b.par"},
       L"b.dat"},
      {"no state file", {L"vek.lib", L"a.exe", L"a.res", L"a.par"}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = dir + L"cached-" + std::to_wstring(&c - cases) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const auto& file : c.files) WriteFileBytes(folder + file, "x");
    // The folder goes in without its trailing backslash, and the full path of the state file comes
    // back.
    EXPECT_EQ(FindCachedSetupInFolder(StripTrailingBackslash(folder)), c.found.empty() ? L"" : folder + c.found);
  }
  EXPECT_EQ(FindCachedSetupInFolder(dir + L"missing"), L"");

  EXPECT_EQ(GetRegisteredCacheFolder(SetupScript().ProductCode), L"");
  Register(HKEY_LOCAL_MACHINE, L"C:\\Cache\\{R}");
  // The product code is joined to the registered folder without a separator, the form the native
  // log tests use as base path. With nothing registered for the user, the machine's value is
  // taken.
  EXPECT_EQ(GetRegisteredCacheFolder(SetupScript().ProductCode), L"C:\\Cache\\{R}" + SetupScript().ProductCode);
}
