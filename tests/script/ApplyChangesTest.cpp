#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/Utf8Text.h"
#include "script/NativeEngineCalls.h"
#include "script/RunControl.h"

namespace {

constexpr const wchar_t* kProduct = L"{7A1E0D3C-4444-4C4C-9C9C-00000000AC01}";
constexpr const wchar_t* kTitle = L"Vek Apply Test";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

std::wstring ReadText(HKEY root, const std::wstring& key, const std::wstring& name) {
  std::wstring text;
  DWORD code = 0;
  return ReadRegistryString(root, key, name, code, text) ? text : L"<missing>";
}

void Touch(const std::wstring& path) { std::ofstream(path.c_str()) << "x"; }

// Runs "Apply Changes" lines in native mode against the recording engine,
// with the engine cache and the log base in a scratch folder.
struct ApplyChangesNative : testing::Test {
  TRecordingNativeEngine engine;
  TNativeEngineCalls table = engine.Table();
  std::wstring scratch;

  void SetUp() override {
    BindNativeEngineCalls(&table);
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(GetTempFolder().c_str(), L"vac", 0, name), 0u);
    DeleteFileW(name);
    scratch = AddTrailingBackslash(name);
    ASSERT_TRUE(ForceDirectoriesLong(scratch + L"cache\\"));
  }
  void TearDown() override {
    BindNativeEngineCalls(nullptr);
    DWORD code = 0;
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + kTitle, code, L"");
    DeleteRegistryKey(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), code, L"");
    DeleteFolderTree(scratch + L"*.*", false);
    RemoveDirectoryW(StripTrailingBackslash(scratch).c_str());
  }

  int Run(std::vector<std::wstring> lines) {
    // ALLUSERS after OVERRIDECACHE: moving the cache sets it afresh.
    std::vector<std::wstring> all = {L"Set Variable|NATIVE_ENGINE|TRUE",
                                     L"Set Variable|OVERRIDECACHE|" + scratch + L"cache\\",
                                     L"Set Variable|ALLUSERS|FALSE", L"Set Variable|TITLE|" + std::wstring(kTitle),
                                     L"Set Variable|RESULT|", L"Set Variable|LASTERROR|"};
    all.insert(all.end(), lines.begin(), lines.end());
    LoadTestScript(all);
    SetupScript().ProductCode = kProduct;
    SetupScript().Version = L"3.4.5";
    ResetTestRun();
    RunContext().SetupName = L"setup";
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    RunMainLoop(state);
    return RunContext().ExitCode.load();
  }
  // The test scripts' revision code names the cache folder.
  std::wstring Cache() { return scratch + L"cache\\{00000000-0000-0000-0000-00000000CAFE}\\"; }
};

TEST_F(ApplyChangesNative, RemovalAndPatchOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::wstring> lines;
    bool spoolSucceeds;
    int nativeResult;
    bool reboot;
    std::wstring result, lastError;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"removal done", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, true, 1, false, L"COMPLETE", L"",
       {L"spool UNPIN", L"spool UNINSTALL"}},
      {"removal not spooled", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, false, 1, false, L"CANCEL",
       L"Setup cancelled", {L"spool UNPIN", L"spool UNINSTALL"}},
      {"removal that asks for a restart", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, true, 1, true, L"REBOOT", L"",
       {L"spool UNPIN", L"spool UNINSTALL"}},
      {"a patch has no native form", {L"Apply Patch|RESULT"}, true, 1, false, L"ERROR", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.Calls.clear();
    engine.SpoolSucceeds = c.spoolSucceeds;
    engine.Result = c.nativeResult;
    engine.RebootNeeded = c.reboot;
    ASSERT_EQ(Run(c.lines), kExitNormal);
    EXPECT_EQ(Var(L"RESULT"), c.result);
    EXPECT_EQ(Var(L"LASTERROR"), c.lastError);
    EXPECT_EQ(engine.Calls, c.calls);
    if (c.reboot) EXPECT_EQ(Var(L"REBOOTCOMPUTER"), L"TRUE");
  }
}

TEST_F(ApplyChangesNative, InstallFillsTheCacheAndRegisters) {
  engine.SpoolSucceeds = true;
  ASSERT_EQ(Run({L"Set Variable|DELAYUNTIL_APPLYCHANGES|TRUE", L"Set Variable|TARGETDIR|C:\\App\\",
                 L"Apply Changes|dlg|RESULT|TRUE|FALSE"}),
            kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  EXPECT_EQ(engine.Calls,
            (std::vector<std::wstring>{L"spool UNPIN", L"delayed install", L"spool PIN", L"write undo entries"}));
  std::wstring cache = Cache();
  EXPECT_TRUE(IsExistingFile(cache + L"setup.exe"));
  EXPECT_TRUE(IsExistingFile(cache + L"setup.dat"));
  EXPECT_TRUE(IsExistingFile(cache + L"setup.par"));
  std::string instance;
  ASSERT_TRUE(ReadWholeFile(cache + L"instance.dat", instance));
  EXPECT_EQ(Utf8ToWide(instance), std::wstring(kProduct) + L"\r\n" + SetupScript().RevisionCode + L"\r\n" + kTitle + L"\r\n");
  std::wstring key = kUninstall + kTitle;
  ASSERT_EQ(Var(L"ALLUSERS"), L"FALSE");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key, L"UninstallString"), L"<missing>");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"UninstallString"), L"\"" + cache + L"setup.exe\" REMOVE=TRUE MODIFY=FALSE");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"DisplayVersion"), L"3.4.5");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"InstallLocation"), L"C:\\App\\");
  DWORD code = 0, major = 0;
  EXPECT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"VersionMajor", code, major));
  EXPECT_EQ(major, 3u);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), L""), cache);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstall + kProduct, L"UninstallString"), L"\"" + cache + L"setup.exe\"");
  DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + kProduct, code, L"");

  engine.Calls.clear();
  ASSERT_EQ(Run({L"Apply Changes|dlg|RESULT|FALSE|TRUE"}), kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  EXPECT_FALSE(IsExistingFolder(cache)) << "the removal takes the cache away";
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"UninstallString"), L"<missing>");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), L""), L"<missing>");
}

TEST_F(ApplyChangesNative, ARemovalFromAnExplicitLogBaseDeletesOnlyTheEnginesLogs) {
  engine.SpoolSucceeds = true;
  std::wstring logs = scratch + L"logs\\";
  ASSERT_TRUE(ForceDirectoriesLong(logs));
  for (const wchar_t* suffix : {L".native.elements.log", L".native.data.log", L".native.weight.log", L".native.bitness.log"})
    Touch(logs + L"base" + suffix);
  Touch(logs + L"notes.txt");
  ASSERT_TRUE(ForceDirectoriesLong(Cache()));
  Touch(Cache() + L"setup.exe");
  ASSERT_EQ(Run({L"Set Variable|NATIVE_LOGGING|" + logs + L"base", L"Set Variable|NATIVE_OLDLOG|" + logs + L"base",
                 L"Set Variable|NATIVE_ERROR|kept", L"Apply Changes|dlg|RESULT|FALSE|TRUE"}),
            kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  EXPECT_EQ(engine.Calls, std::vector<std::wstring>{L"spool UNINSTALL"}) << "no unpin with an explicit log base";
  EXPECT_FALSE(IsExistingFile(logs + L"base.native.data.log"));
  EXPECT_TRUE(IsExistingFile(logs + L"notes.txt")) << "a file of the user's in the log folder stays";
  EXPECT_TRUE(IsExistingFile(Cache() + L"setup.exe")) << "the cache is not touched";
  EXPECT_EQ(Var(L"NATIVE_ERROR"), L"kept");
}

TEST_F(ApplyChangesNative, ARemovalNeverDeletesAnotherProductsEntry) {
  struct Case {
    const char* name;
    std::wstring title;
  } cases[] = {{"empty title", L""}, {"a title that is a path", L"Other\\Product"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD code = 0;
    ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kUninstall + L"Other\\Product", L"DisplayName", L"", code, L"x"));
    engine.SpoolSucceeds = true;
    ASSERT_EQ(Run({L"Set Variable|TITLE|" + c.title, L"Apply Changes|dlg|RESULT|FALSE|TRUE"}), kExitNormal);
    EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstall + L"Other\\Product", L"DisplayName"), L"x");
    HKEY uninstall = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUninstall.c_str(), 0, KEY_READ, &uninstall), ERROR_SUCCESS)
        << "the Uninstall key itself stays";
    if (uninstall) RegCloseKey(uninstall);
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + L"Other\\Product", code, L"");
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + L"Other", code, L"");
  }
}

} // namespace
