/*
 * Runs "Apply Changes" and "Apply Patch" lines through the real interpreter, with the native
 * engine or the Windows Installer replaced by recording fakes. One fixture serves each mode: its
 * Run puts default variables before the caller's lines, loads the script, fills in the product
 * data, prepares the interpreter and enters the main loop. The tests then look at the recorded
 * calls, the script variables, the cache in a scratch folder and the registry. Registry keys are
 * really written, so their names carry the process id and TearDown deletes them.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "ScratchFiles.h"
#include "fakes/TestProcess.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/Utf8Text.h"
#include "script/NativeEngineCalls.h"
#include "script/RunControl.h"
#include "script/WebMedia.h"
#include "native/Spooler.h"
#include "system/ShortcutPins.h"
#include "foundation/Seam.h"
#include "system/MsiApi.h"
#include "fakes/MsiInstallerFake.h"
#include "fakes/FolderSecurityFakes.h"
#include "system/SecureFolders.h"

namespace {

// Ends every name this process leaves in the shared registry: ctest runs
// the tests of this file as parallel processes in one prefix.
std::wstring ProcessTag() {
  // A process id is a DWORD, at most eight hex digits, so it fits with its terminator. The zero
  // padding keeps the length fixed: id 4660 gives 00001234.
  wchar_t tag[16];
  swprintf(tag, 16, L"%08lX", GetCurrentProcessId());
  return tag;
}

// The four zeros and the eight digits of the tag make up the twelve digits of the last GUID group,
// so the product code stays well formed.
const std::wstring kProduct = L"{7A1E0D3C-4444-4C4C-9C9C-0000" + ProcessTag() + L"}";
const std::wstring kTitle = L"Vek Apply Test " + ProcessTag();
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// A value that cannot be read gives a marker, so it is not taken for one that is there but empty.
std::wstring ReadText(HKEY root, const std::wstring& key, const std::wstring& name) {
  std::wstring text;
  DWORD code = 0;
  return ReadRegistryString(root, key, name, code, text) ? text : L"<missing>";
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// step looks at it.
void Touch(const std::wstring& path) { std::ofstream(path.c_str()) << "x"; }

// Runs "Apply Changes" lines in native mode against the recording engine,
// with the engine cache and the log base in a scratch folder.
struct ApplyChangesNative : testing::Test {
  TTestRun run;
  TRecordingNativeEngine engine;
  // Built from engine, so it has to be declared after it: members are initialized in the order of
  // their declaration.
  TNativeEngineCalls table = engine.Table();
  std::wstring scratch;

  void SetUp() override {
    BindNativeEngineCalls(&table);
    scratch = MakeScratchFolder(L"vac");
    ASSERT_TRUE(ForceDirectoriesLong(scratch + L"cache\\"));
  }
  void TearDown() override {
    // Unbound first, since the bound table is a member and goes away with the fixture.
    BindNativeEngineCalls(nullptr);
    ForgetRegistration();
    RemoveTreePlain(scratch);
  }

  // Also called between cases, to start each without a registration. The results are ignored
  // because the keys may well not exist.
  void ForgetRegistration() {
    DWORD code = 0;
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + kTitle, code, L"");
    DeleteRegistryKey(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), code, L"");
    // An all-users run registers in the machine's view of a 32-bit engine.
    for (const std::wstring& key : {kUninstall + kTitle, kUninstall + std::wstring(kProduct),
                                    kIdentCacheKey + std::wstring(kProduct)})
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), view, 0);
  }

  int Run(std::vector<std::wstring> lines) {
    // ALLUSERS after OVERRIDECACHE: moving the cache sets it afresh.
    std::vector<std::wstring> all = {L"Set Variable|NATIVE_ENGINE|TRUE",
                                     L"Set Variable|OVERRIDECACHE|" + scratch + L"cache\\",
                                     L"Set Variable|ALLUSERS|FALSE", L"Set Variable|TITLE|" + std::wstring(kTitle),
                                     L"Set Variable|RESULT|", L"Set Variable|LASTERROR|"};
    // The caller's lines follow the defaults and so win over them; tests replace ALLUSERS and
    // TITLE this way.
    all.insert(all.end(), lines.begin(), lines.end());
    LoadTestScript(all);
    // The lines carry neither product code nor version, so both are set on the loaded script
    // before the run starts.
    SetupScript().ProductCode = kProduct;
    SetupScript().Version = L"3.4.5";
    StartTestRunOver();
    RunContext().SetupName = L"setup";
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    RunMainLoop(state);
    return RunContext().ExitCode.load();
  }
  // The test scripts' revision code names the cache folder.
  std::wstring Cache() { return scratch + L"cache\\" + TestRevisionCode() + L"\\"; }
};

// Removals take the engine cache away for real: only in a throw-away prefix.
class DestructiveApplyChangesNative : public vektest::TDestructive<ApplyChangesNative> {};

TEST_F(DestructiveApplyChangesNative, RemovalAndPatchOutcomes) {
  struct Case {
    const char* name;
    // The last two fields of an "Apply Changes" line choose the work: TRUE|FALSE installs and
    // FALSE|TRUE removes.
    std::vector<std::wstring> lines;
    bool spoolSucceeds;
    int nativeResult;
    bool reboot;
    std::wstring result, lastError;
    // The expected engine calls in order: the logs are checked before anything is unpinned or
    // uninstalled. A patch reaches the engine with no call at all.
    std::vector<std::wstring> calls;
  } cases[] = {
      {"removal done", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, true, 1, false, L"COMPLETE", L"",
       {L"check logs", L"spool UNPIN", L"spool UNINSTALL"}},
      {"removal not spooled", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, false, 1, false, L"CANCEL",
       L"Setup cancelled", {L"check logs", L"spool UNPIN", L"spool UNINSTALL"}},
      {"removal that asks for a restart", {L"Apply Changes|dlg|RESULT|FALSE|TRUE"}, true, 1, true, L"REBOOT", L"",
       {L"check logs", L"spool UNPIN", L"spool UNINSTALL"}},
      {"a patch has no native form", {L"Apply Patch|RESULT"}, true, 1, false, L"ERROR", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine belongs to the fixture and is shared by the cases, so its record is emptied and
    // its answers are set afresh each time.
    engine.Calls.clear();
    engine.SpoolSucceeds = c.spoolSucceeds;
    engine.Result = c.nativeResult;
    engine.RebootNeeded = c.reboot;
    // Even a cancelled or failed outcome ends the script normally; it shows only in RESULT and
    // LASTERROR.
    ASSERT_EQ(Run(c.lines), kExitNormal);
    EXPECT_EQ(Var(L"RESULT"), c.result);
    EXPECT_EQ(Var(L"LASTERROR"), c.lastError);
    EXPECT_EQ(engine.Calls, c.calls);
    if (c.reboot) { EXPECT_EQ(Var(L"REBOOTCOMPUTER"), L"TRUE"); }
  }
}

TEST_F(DestructiveApplyChangesNative, InstallFillsTheCacheAndRegisters) {
  engine.SpoolSucceeds = true;
  // DELAYUNTIL_APPLYCHANGES is what makes "delayed install" appear among the calls below.
  ASSERT_EQ(Run({L"Set Variable|DELAYUNTIL_APPLYCHANGES|TRUE", L"Set Variable|TARGETDIR|C:\\App\\",
                 L"Apply Changes|dlg|RESULT|TRUE|FALSE"}),
            kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  // The order matters: old pins go before the install, new ones follow it, and the undo entries
  // are written last.
  EXPECT_EQ(engine.Calls,
            (std::vector<std::wstring>{L"spool UNPIN", L"delayed install", L"spool PIN", L"write undo entries"}));
  std::wstring cache = Cache();
  EXPECT_TRUE(IsExistingFile(cache + L"setup.exe"));
  EXPECT_TRUE(IsExistingFile(cache + L"setup.dat"));
  EXPECT_TRUE(IsExistingFile(cache + L"setup.par"));
  std::string instance;
  // Three UTF-8 lines, each ended by CR LF: product code, revision code and title.
  ASSERT_TRUE(ReadWholeFile(cache + L"instance.dat", instance));
  EXPECT_EQ(Utf8ToWide(instance), std::wstring(kProduct) + L"\r\n" + SetupScript().RevisionCode + L"\r\n" + kTitle + L"\r\n");
  std::wstring key = kUninstall + kTitle;
  ASSERT_EQ(Var(L"ALLUSERS"), L"FALSE");
  // With ALLUSERS at FALSE the entry belongs under the current user, and the machine's hive has to
  // stay without it.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key, L"UninstallString"), L"<missing>");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"UninstallString"), L"\"" + cache + L"setup.exe\" REMOVE=TRUE MODIFY=FALSE");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"DisplayVersion"), L"3.4.5");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"InstallLocation"), L"C:\\App\\");
  DWORD code = 0, major = 0;
  EXPECT_TRUE(ReadRegistryDWord(HKEY_CURRENT_USER, key, L"VersionMajor", code, major));
  // The first part of version 3.4.5.
  EXPECT_EQ(major, 3u);
  // The empty value name reads the key's default value, which holds the cache folder with its
  // trailing backslash.
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), L""), cache);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstall + kProduct, L"UninstallString"), L"\"" + cache + L"setup.exe\"");
  // ForgetRegistration deletes the entry named by the product code only from the machine's hive,
  // so the one of the current user is taken away here.
  DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + kProduct, code, L"");

  // Logs that do not read whole: nothing is unpinned or replayed, and the
  // cache with the saved old contents and the registration stay.
  engine.Calls.clear();
  engine.LogDamage = L"The undo log B.native.elements.log is damaged at line 3: not a record kind";
  ASSERT_EQ(Run({L"Apply Changes|dlg|RESULT|FALSE|TRUE"}), kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"ERROR");
  // The engine's own description of the damage reaches the script unchanged.
  EXPECT_EQ(Var(L"LASTERROR"), engine.LogDamage);
  // Only the check itself is recorded, so the run stopped before the first step that changes
  // something.
  EXPECT_EQ(engine.Calls, std::vector<std::wstring>{L"check logs"});
  EXPECT_TRUE(IsExistingFile(cache + L"setup.exe"));
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), L""), cache);
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"DisplayVersion"), L"3.4.5");

  engine.Calls.clear();
  // The engine keeps the damage text between runs. Once it is cleared, the same removal line goes
  // through, which shows that the refusal left everything it needs in place.
  engine.LogDamage.clear();
  ASSERT_EQ(Run({L"Apply Changes|dlg|RESULT|FALSE|TRUE"}), kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  EXPECT_FALSE(IsExistingFolder(cache)) << "the removal takes the cache away";
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, key, L"UninstallString"), L"<missing>");
  EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kIdentCacheKey + std::wstring(kProduct), L""), L"<missing>");
}

// An untrusted cache is moved aside: a throw-away prefix.
TEST_F(DestructiveApplyChangesNative, AnAllUsersCacheIsOursBeforeTheEngineGoesIn) {
  struct Case {
    const char* name;
    bool planted;      // another user made the cache folder first, with an engine in it
    DWORD createError; // what making the folder answers
    std::wstring result;
    // Whether the product's cache folder is on record after the run.
    bool registered;
  } cases[] = {
      {"missing: made with its protected DACL", false, 0, L"COMPLETE", true},
      {"made by another user: moved aside, never used", true, 0, L"COMPLETE", true},
      {"cannot be made ours", false, ERROR_INVALID_OWNER, L"ERROR", false},
  };
  engine.SpoolSucceeds = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingFolderSecurity security;
    security.CreateError = c.createError;
    // Declared after security, so it is destroyed first and the binding ends while the fake still
    // exists.
    TSeamScope<BindFolderSecurityApi> bind(&security);
    // The folder moved aside keeps its path and gets the suffix and a number, which is 0 here
    // because no earlier one is left.
    std::wstring cache = Cache(), aside = StripTrailingBackslash(cache) + kUntrustedFolderSuffix + L"0";
    // Leftovers would spoil the next case: the folder moved aside in the second one would still
    // hold a setup.exe in the third, where none is expected.
    RemoveTreePlain(cache);
    RemoveTreePlain(aside);
    ForgetRegistration();
    if (c.planted) {
      ASSERT_TRUE(ForceDirectoriesLong(cache));
      std::ofstream((cache + L"setup.exe").c_str()) << "planted";
      // The folder and the file in it are both given to the other user, as they would be had that
      // user made them.
      security.SetOwner(cache, kOtherUserSidText);
      security.SetOwner(cache + L"setup.exe", kOtherUserSidText);
    }
    ASSERT_EQ(Run({L"Set Variable|ALLUSERS|TRUE", L"Apply Changes|dlg|RESULT|TRUE|FALSE"}), kExitNormal);
    EXPECT_EQ(Var(L"RESULT"), c.result);
    // Guards the index in the next check.
    ASSERT_FALSE(security.Calls.empty());
    // Making the folder with its protected descriptor has to be the first security call, with the
    // path given without its trailing backslash.
    EXPECT_EQ(security.Calls[0], L"create " + StripTrailingBackslash(cache) + L" " + kMachineFolderSddl);
    // The recorded folder ends in the product code, unlike the one that the user's install
    // registers.
    EXPECT_EQ(GetRegisteredCacheFolder(kProduct), c.registered ? cache + kProduct : L"");
    if (c.registered) {
      EXPECT_EQ(Var(L"LASTERROR"), L"");
      std::string engineCopy;
      ASSERT_TRUE(ReadWholeFile(cache + L"setup.exe", engineCopy));
      // The engine in the cache has to be the setup's own copy, not the file that was there
      // before.
      EXPECT_NE(engineCopy, "planted");
    } else {
      // The error code from making the folder goes into the message, and the folder must not be
      // left behind.
      EXPECT_EQ(Var(L"LASTERROR"), CacheNotSecuredText(cache, c.createError));
      EXPECT_FALSE(IsExistingFolder(cache));
    }
    std::string kept;
    // The planted file is found in the folder moved aside exactly when there was one: it is set
    // aside with its contents and not deleted.
    EXPECT_EQ(c.planted, ReadWholeFile(aside + L"\\setup.exe", kept));
    if (c.planted) {
      EXPECT_EQ(kept, "planted");
    }
  }
}

TEST_F(DestructiveApplyChangesNative, ARemovalFromAnExplicitLogBaseDeletesOnlyTheEnginesLogs) {
  engine.SpoolSucceeds = true;
  // The log base set below is a path prefix and not a folder: the logs are named by adding
  // suffixes such as .native.data.log to "base".
  std::wstring logs = scratch + L"logs\\";
  ASSERT_TRUE(ForceDirectoriesLong(logs));
  for (const wchar_t* suffix : {L".native.elements.log", L".native.data.log", L".native.weight.log", L".native.bitness.log"})
    Touch(logs + L"base" + suffix);
  Touch(logs + L"notes.txt");
  // The cache is filled by hand, since no install ran here, so that the last checks can show the
  // removal leaves it alone.
  ASSERT_TRUE(ForceDirectoriesLong(Cache()));
  Touch(Cache() + L"setup.exe");
  // NATIVE_ERROR is given a value beforehand, to show that the removal does not overwrite it.
  ASSERT_EQ(Run({L"Set Variable|NATIVE_LOGGING|" + logs + L"base", L"Set Variable|NATIVE_OLDLOG|" + logs + L"base",
                 L"Set Variable|NATIVE_ERROR|kept", L"Apply Changes|dlg|RESULT|FALSE|TRUE"}),
            kExitNormal);
  EXPECT_EQ(Var(L"RESULT"), L"COMPLETE");
  EXPECT_EQ(engine.Calls, (std::vector<std::wstring>{L"check logs", L"spool UNINSTALL"}))
      << "no unpin with an explicit log base";
  EXPECT_FALSE(IsExistingFile(logs + L"base.native.data.log"));
  EXPECT_TRUE(IsExistingFile(logs + L"notes.txt")) << "a file of the user's in the log folder stays";
  EXPECT_TRUE(IsExistingFile(Cache() + L"setup.exe")) << "the cache is not touched";
  EXPECT_EQ(Var(L"NATIVE_ERROR"), L"kept");
}

TEST_F(DestructiveApplyChangesNative, ARemovalNeverDeletesAnotherProductsEntry) {
  struct Case {
    const char* name;
    // The title is the last part of the product's key under Uninstall. An empty one would name the
    // Uninstall key itself, and Other\Product would name the nested entry of another product.
    std::wstring title;
  } cases[] = {{"empty title", L""}, {"a title that is a path", L"Other\\Product"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD code = 0;
    // The other product's entry, written again for each case because the loop deletes it at the
    // end.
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
    // Writing the nested entry also created its parent key, which is deleted after it.
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + L"Other", code, L"");
  }
}

// "Apply Changes" in Windows Installer mode against a faked installer, by
// default in a web-layout setup whose offline data lies beside it.
struct ApplyChangesPackage : testing::Test {
  TTestRun run;
  TFakeInstaller installer;
  // Built from installer, so it has to follow it in the declarations.
  TMsiApi api = installer.Table();
  std::wstring scratch, exeDir;
  // Differs from kProduct in its second group, so the two fixtures never touch the same product's
  // keys.
  std::wstring product = L"{7A1E0D3C-5555-4C4C-9C9C-0000" + ProcessTag() + L"}";
  std::wstring title = L"Vek Web Apply " + ProcessTag();
  // Whether the offline payload was already in the cache at the moment the installer was called;
  // looking after the run could not show the order.
  bool payloadAtCall = false;
  int32_t buildMode = kBuildModeWebDownload;
  // What the script's "Create Shortcut" lines would have recorded.
  std::function<void()> fillLists;

  void SetUp() override {
    BindMsiApi(&api);
    scratch = MakeScratchFolder(L"vaw");
    exeDir = scratch + L"exe\\";
    ASSERT_TRUE(ForceDirectoriesLong(scratch + L"cache\\"));
    ASSERT_TRUE(ForceDirectoriesLong(exeDir + L"offline\\docs\\"));
    Touch(exeDir + L"offline\\docs\\payload.txt");
    // The fake runs this hook during its call. The object is captured, so the hook sees the state
    // of the case that is running.
    installer.during = [this] { payloadAtCall = IsExistingFile(Cache() + L"offline\\docs\\payload.txt"); };
  }
  void TearDown() override {
    BindMsiApi(nullptr);
    Unregister();
    RemoveTreePlain(scratch);
  }

  int Run(std::vector<std::wstring> lines) {
    std::vector<std::wstring> all = {L"Set Variable|OVERRIDECACHE|" + scratch + L"cache\\",
                                     L"Set Variable|ALLUSERS|FALSE", L"Set Variable|TITLE|" + title,
                                     L"Set Variable|RESULT|", L"Set Variable|AFTER|",
                                     L"Set Variable|ABORTEDONERROR|FALSE"};
    all.insert(all.end(), lines.begin(), lines.end());
    // The last line of the script. AFTER stays empty when the run ends earlier, which tells an
    // ended run from one that went on.
    all.push_back(L"Set Variable|AFTER|ran");
    LoadTestScript(all);
    SetupScript().ProductCode = product;
    SetupScript().BuildMode = buildMode;
    StartTestRunOver();
    // The web media state is global, so each run starts with a fresh one and knows nothing of an
    // earlier case's failure.
    WebMedia() = TWebMediaContext();
    RunContext().SetupName = L"setup";
    RunContext().ExeDir = exeDir;
    RunContext().DataDir = exeDir + L"data\\";
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    // Set on the prepared state, before the main loop can reach an "Apply Changes" line.
    state.MsiPath = exeDir + L"setup.msi";
    // Called after the preparation and before the main loop, so the lists are in place when the
    // command runs.
    if (fillLists) fillLists();
    RunMainLoop(state);
    return RunContext().ExitCode.load();
  }
  void Unregister() {
    DWORD code = 0;
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + title, code, L"");
    DeleteRegistryKey(HKEY_CURRENT_USER, kUninstall + product, code, L"");
    DeleteRegistryKey(HKEY_CURRENT_USER, kIdentCacheKey + product, code, L"");
  }
  std::wstring Cache() { return scratch + L"cache\\" + TestRevisionCode() + L"\\"; }
  // A file named after the revision code, in a folder of the cache. The cases expect it only where
  // the offline block was copied in full.
  std::wstring Marker() { return Cache() + L"OFFLINE\\" + TestRevisionCode(); }
};

// A failed copy of the offline block takes the block's folder away, and a
// removal the engine cache: only in a throw-away prefix.
class DestructiveApplyChangesPackage : public vektest::TDestructive<ApplyChangesPackage> {};

TEST_F(DestructiveApplyChangesPackage, InAWebLayoutTheOfflineBlockComesBeforeThePackage) {
  struct Case {
    const char* name;
    std::vector<std::wstring> lines;
    bool blockUnreadable;
    // The two are independent: after a noted copy failure the package still runs, without the
    // block in the cache.
    bool packageRuns, blockInCache;
    std::wstring result, abortedOnError, after;
  } cases[] = {
      {"the block is copied into the cache first",
       {L"Apply Changes|dlg|RESULT|TRUE|FALSE"}, false, true, true, L"COMPLETE", L"FALSE", L"ran"},
      {"a failed copy ends the run when the script says so",
       {L"Set Variable|ABORTONERROR|TRUE", L"Apply Changes|dlg|RESULT|TRUE|FALSE"}, true, false, false, L"",
       L"FALSE", L""},
      {"a failed copy is noted and the run goes on",
       {L"Set Variable|ABORTONERROR|FALSE", L"Apply Changes|dlg|RESULT|TRUE|FALSE"}, true, true, false, L"COMPLETE",
       L"TRUE", L"ran"},
      {"after an earlier media failure nothing is fetched",
       {L"Set Variable|ABORTEDONERROR|TRUE", L"Apply Changes|dlg|RESULT|TRUE|FALSE"}, false, true, false,
       L"COMPLETE", L"TRUE", L"ran"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole cache goes, so that a payload or marker copied by the case before cannot count for
    // this one.
    RemoveTreePlain(scratch + L"cache");
    Unregister();
    installer.commandLines.clear();
    payloadAtCall = false;
    // Open without sharing, the source cannot be copied.
    TUniqueHandle held;
    if (c.blockUnreadable)
      held.Reset(CreateFileW((exeDir + L"offline\\docs\\payload.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_EQ(Run(c.lines), kExitNormal);
    // Released once the run is over, since a handle opened without sharing would also block the
    // next case's copy and the removal of the scratch folder.
    held.Reset();
    // The number of installer calls: one when the package runs, none when the failed copy ends the
    // script first.
    EXPECT_EQ(installer.commandLines.size(), c.packageRuns ? 1u : 0u);
    EXPECT_EQ(payloadAtCall, c.packageRuns && c.blockInCache);
    EXPECT_EQ(IsExistingFile(Marker()), c.blockInCache);
    EXPECT_EQ(Var(L"RESULT"), c.result);
    EXPECT_EQ(Var(L"ABORTEDONERROR"), c.abortedOnError);
    EXPECT_EQ(Var(L"AFTER"), c.after);
    if (!c.packageRuns) {
      // A run that ended before the package must not have registered the product.
      EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kUninstall + title, L"DisplayName"), L"<missing>");
    }
  }
}

// The shell as Windows 10 has it, where a taskbar pin goes through the helper
// applet: each pin and shortcut setting is written into one event list.
class TRecordingShell : public IShellPinning, public IShortcutLinkStore {
public:
  // Refers to the test's own list, which has to outlive this object. The installer hook writes
  // into the same list, so the order between pins and package can be checked.
  std::vector<std::wstring>& Events;
  explicit TRecordingShell(std::vector<std::wstring>& events) : Events(events) {}
  bool Unavailable() override { return false; }
  void WindowsVersion(DWORD& major, DWORD& minor) override {
    major = 10;
    minor = 0;
  }
  bool NeedsNativeView() override { return false; }
  bool FileExists(const std::wstring&) override { return true; }
  std::vector<std::wstring> VerbNames(const std::wstring&) override { return {}; }
  void InvokeVerb(const std::wstring&, size_t) override {}
  // Only the two taskbar verbs have texts. These become the first word of the recorded event, as
  // in "unpin C:\old.lnk".
  std::vector<std::wstring> VerbTexts(UINT id) override {
    if (id == kVerbTaskbarPin) return {L"pin"};
    if (id == kVerbTaskbarUnpin) return {L"unpin"};
    return {};
  }
  void PinThroughShellHelper(const std::wstring& target, const std::wstring&,
                             const std::vector<std::wstring>& verbs) override {
    // The question mark makes a call without a verb show up in the comparison, and keeps the index
    // off an empty list.
    Events.push_back((verbs.empty() ? L"?" : verbs[0]) + L" " + target);
  }
  bool RenameFile(const std::wstring&, const std::wstring&) override { return false; }
  std::wstring QuickLaunchFolder() override { return {}; }
  HRESULT SetProperty(const std::wstring&, const GUID&, DWORD, const PROPVARIANT&) override { return S_OK; }
  HRESULT AddLinkFlags(const std::wstring& path, DWORD flags) override {
    // Other flags are not recorded. Only the file name is kept, the part after the last backslash;
    // without one, npos + 1 wraps to 0 and the whole path is taken.
    if (flags == kLinkRunAsUser) Events.push_back(L"run as admin " + path.substr(path.find_last_of(L'\\') + 1));
    return S_OK;
  }
};

TEST_F(DestructiveApplyChangesPackage, PinsAndShortcutSettingsAroundThePackage) {
  // Replaces the fixture's web download mode, since the offline block plays no part here.
  buildMode = 0;
  std::vector<std::wstring> events;
  TRecordingShell shell(events);
  // The one object serves both seams, and both bindings end before it is destroyed.
  TSeamScope<BindShellPinning> bindShell(&shell);
  TSeamScope<BindShortcutLinkStore> bindLinks(&shell);
  const std::wstring link = scratch + L"app.lnk";
  Touch(link);
  // Takes the place of the hook from SetUp. This one and fillLists capture locals by reference, so
  // they may run only while the test body does.
  installer.during = [&] { events.push_back(L"installer"); };
  fillLists = [&] {
    // Emptied before filling, so that whatever a run does to the lists cannot reach the next case.
    PinLists() = TPinLists();
    PinLists().NewPins = {link + L"|7|"};
    PinLists().EarlierPins = {L"C:\\old.lnk|7|"};
    PinLists().RunAsAdmin = {link};
  };
  struct Case {
    const char* name;
    std::wstring line;
    UINT installerResult;
    // The run-as-admin setting comes again after a successful install, because the package has
    // just written the shortcut. After a failed removal the earlier pin is put back.
    std::vector<std::wstring> events;
  } cases[] = {
      {"install: the earlier pins go first, the new ones come once the package made the shortcut",
       L"Apply Changes|dlg|RESULT|TRUE|FALSE", ERROR_SUCCESS,
       {L"run as admin app.lnk", L"unpin C:\\old.lnk", L"installer", L"run as admin app.lnk", L"pin " + link}},
      {"a failed install pins nothing new", L"Apply Changes|dlg|RESULT|TRUE|FALSE", ERROR_INSTALL_FAILURE,
       {L"run as admin app.lnk", L"unpin C:\\old.lnk", L"installer"}},
      {"removal", L"Apply Changes|dlg|RESULT|FALSE|TRUE", ERROR_SUCCESS,
       {L"run as admin app.lnk", L"unpin C:\\old.lnk", L"installer"}},
      {"a failed removal keeps the product and its pins", L"Apply Changes|dlg|RESULT|FALSE|TRUE",
       ERROR_INSTALL_FAILURE, {L"run as admin app.lnk", L"unpin C:\\old.lnk", L"installer", L"pin C:\\old.lnk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // One answer for the one installer call of each case, renewed because the run may use it up.
    installer.results = {c.installerResult};
    ASSERT_EQ(Run({L"Set Variable|MAINTENANCE|FALSE", c.line}), kExitNormal);
    EXPECT_EQ(events, c.events);
  }
}

} // namespace
