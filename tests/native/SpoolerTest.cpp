/*
 * Drives SpoolNativeCommand with recording fakes through its pin pass, its queue mode, immediate
 * operations, the delayed install and the rollback. Each test fills shared state (PinLists,
 * NativeEngine, script variables), passes a command with a callback that hands out numbered
 * parameters, and checks the return value together with the recorded calls, the queue or the
 * result code. The fourth argument chooses between adding the command to the queue and running it
 * at once. That shared state outlives a loop iteration, so the table tests reset what they use at
 * the start of each case.
 */
#include <gtest/gtest.h>

#include <map>

#include "NativeFixture.h"
#include "fakes/FileSystemFakes.h"
#include "fakes/PlatformFakes.h"
#include "foundation/Application.h"
#include "native/NativeArguments.h"
#include "native/Spooler.h"

namespace {

// Turns each call into one line of text, so a whole pass compares as a single vector, order of
// calls included.
class TRecordingPinning : public IShortcutPinning {
public:
  std::vector<std::wstring> Calls;
  DWORD Major = 10, Minor = 0;
  void SetProperty(TProperty property, const std::wstring& link, const std::wstring& value) override {
    Calls.push_back(L"property " + std::to_wstring(static_cast<int>(property)) + L" " + link + L" " + value);
  }
  void PinShortcut(const std::wstring& link, const std::wstring& second, bool taskbar7, bool pin, bool startMenu8,
                   bool taskbarX) override {
    // The letters come out in the fixed order 7, 8, X whatever order the list entry had them in:
    // "X78" with only the 8 left to do gives "pin C:\L\App.lnk C:\app.exe 8".
    Calls.push_back(std::wstring(pin ? L"pin " : L"unpin ") + link + L" " + second + L" " + (taskbar7 ? L"7" : L"") +
                    (startMenu8 ? L"8" : L"") + (taskbarX ? L"X" : L""));
  }
  void WindowsVersion(DWORD& major, DWORD& minor) override {
    major = Major;
    minor = Minor;
  }
};
using TPinningBinding = TSeamScope<BindShortcutPinning>;

class Spooler : public TNativeTest {
protected:
  TRecordingPinning pinning_;
  // Declared after pinning_, so it is bound later and released first; the seam never points at a
  // destroyed fake.
  TPinningBinding pinningBinding_{&pinning_};
};

// An entry reads link|letters|text. The second case shows that links match without regard to case
// and that a differing third part does not matter: X and 7 were pinned before, so of X78 only 8 is
// called.
TEST_F(Spooler, PinPass) {
  struct Case {
    const char* name;
    std::vector<std::wstring> current, earlier;
    std::wstring command;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"nothing to pin", {}, {}, kNativePin, {}},
      {"a letter pinned before stays, a new one is pinned, nothing unpinned",
       {L"C:\\L\\App.lnk|X78|C:\\app.exe"},
       {L"c:\\l\\app.LNK|X7|old"},
       kNativePin,
       {L"pin C:\\L\\App.lnk C:\\app.exe 8"}},
      {"PIN unpins what only the earlier installation pinned",
       {L"C:\\A.lnk|7|t"},
       {L"C:\\B.lnk|8|u", L"C:\\A.lnk|7|t"},
       kNativePin,
       {L"unpin C:\\B.lnk u 8"}},
      {"UNPIN unpins each earlier entry with its own letters, skips empty flags",
       {L"C:\\A.lnk|7|t"},
       {L"C:\\B.lnk|8X|u", L"C:\\C.lnk||v"},
       kNativeUnpin,
       {L"unpin C:\\B.lnk u 8X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PinLists() = TPinLists();
    PinLists().NewPins = c.current;
    PinLists().EarlierPins = c.earlier;
    // The fake belongs to the fixture and would otherwise carry the calls of the case before.
    pinning_.Calls.clear();
    EXPECT_TRUE(SpoolNativeCommand(c.command, {}, {}, false, 0));
    EXPECT_EQ(pinning_.Calls, c.calls);
  }
}

// Five lists are filled, and AppIds takes two strings for its one property. Version 6.1 leaves out
// one of the five and so does 10.0, but not the same one; only the number of calls is compared
// here.
TEST_F(Spooler, ShortcutPropertiesFollowTheWindowsVersion) {
  struct Case {
    const char* name;
    DWORD major, minor;
    size_t properties;
  } cases[] = {
      {"Windows 6.0: run as administrator only", 6, 0, 1},
      {"Windows 6.1: all but the start-pin option", 6, 1, 4},
      {"Windows 10: all but exclude-from-new", 10, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PinLists() = TPinLists();
    PinLists().NoStartPin = {L"a"};
    PinLists().PreventPinning = {L"b"};
    PinLists().RunAsAdmin = {L"c"};
    PinLists().ExcludeFromNew = {L"d"};
    PinLists().AppIds = {L"e", L"id"};
    pinning_.Calls.clear();
    pinning_.Major = c.major;
    pinning_.Minor = c.minor;
    EXPECT_TRUE(SpoolNativeCommand(kNativePin, {}, {}, false, 0));
    EXPECT_EQ(pinning_.Calls.size(), c.properties);
  }
}

// The weight comes from the parameters while queueing: a.bin and b.bin give 300 + 200 = 500, a
// registry write counts 512 without looking at its data.
TEST_F(Spooler, QueueModeRunsNothingAndAddsTheWeights) {
  std::wstring source = Path(L"src");
  CreateDirectoryW(source.c_str(), nullptr);
  PutFile(source + L"\\a.bin", std::string(300, 'a'));
  PutFile(source + L"\\b.bin", std::string(200, 'b'));
  struct Case {
    const char* name;
    std::wstring command;
    std::map<int, std::wstring> params;
    int64_t weight;
  } cases[] = {
      {"registry", kOpWriteRegistry, {{2, L"1"}, {3, L"Software\\VekTest\\Never"}, {6, L"TRUE"}}, 512},
      {"install files adds nothing", kOpInstallFiles, {{3, L"C:\\x"}}, 0},
      {"copy/move adds the sizes", kOpCopyMoveLocalFiles, {{1, source}, {2, L"*.bin"}, {3, Path(L"dst")}}, 500},
      {"copy/move of a missing folder adds nothing", kOpCopyMoveLocalFiles, {{1, Path(L"none")}, {2, L"*"}}, 0},
      {"INI", kOpEditIniFile, {{1, Path(L"")}, {2, L"x.ini"}}, 10240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine state keeps the queue at one entry and the weight at that of this command
    // alone.
    NativeEngine() = TNativeEngineState();
    auto fetch = [&c](int n) {
      auto it = c.params.find(n);
      return it == c.params.end() ? std::wstring() : it->second;
    };
    EXPECT_TRUE(SpoolNativeCommand(c.command, fetch, {L"H1"}, true, 7));
    ASSERT_EQ(NativeEngine().Queue.size(), 1u);
    EXPECT_EQ(NativeEngine().Queue[0].Command, c.command);
    EXPECT_EQ(NativeEngine().Queue[0].LineIndex, L"7");
    EXPECT_EQ(NativeEngine().QueueWeight, c.weight);
  }
  // Checked once after the loop: neither the key nor the target folder exists, so queueing all the
  // cases has carried out none of them.
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\VekTest\\Never", L""));
  EXPECT_EQ(GetFileAttributesW(Path(L"dst").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Wine makes no junctions: the seam shows one over a real folder.
TEST_F(Spooler, CopyMoveWeightLeavesOutWhatLiesBehindALink) {
  std::wstring source = Path(L"src");
  CreateDirectoryW(source.c_str(), nullptr);
  CreateDirectoryW((source + L"\\lnk").c_str(), nullptr);
  PutFile(source + L"\\a.bin", std::string(300, 'a'));
  PutFile(source + L"\\lnk\\outside.bin", std::string(7000, 'o'));
  // The current file system is fetched before the binding below, so the wrapper gets that one and
  // not itself.
  TSteeredFileSystem fs{FileSystem()};
  fs.links.insert(source + L"\\lnk");
  TSeamScope<BindFileSystem> bind(&fs);
  auto fetch = [&source](int n) -> std::wstring {
    switch (n) {
    case 1: return source;
    case 2: return L"*.*";
    case 3: return L"C:\\nowhere";
    // Without recursion the 7000 bytes in lnk would be left out anyway and the test would prove
    // nothing; with it, only the link check keeps the weight at 300 instead of 7300.
    case 6: return L"|TRUE"; // recurse
    default: return L"";
    }
  };
  EXPECT_TRUE(SpoolNativeCommand(kOpCopyMoveLocalFiles, fetch, {L"H1"}, true, 7));
  EXPECT_EQ(NativeEngine().QueueWeight, 300);
}

TEST_F(Spooler, DelayedInstallRunsTheQueueOnTheWorker) {
  Application::Initialize();
  TScratchKey key;
  auto fetch = [&key](int n) -> std::wstring {
    switch (n) {
    case 2: return L"1";
    case 3: return key.Path();
    case 4: return L"Queued";
    case 5: return L"yes";
    case 6: return L"TRUE";
    default: return L"";
    }
  };
  ASSERT_TRUE(SpoolNativeCommand(kOpWriteRegistry, fetch, {}, true, 3));
  ASSERT_TRUE(SpoolNativeCommand(kOpCreateFolder, [this](int) { return Path(L"queued"); }, {}, true, 4));
  // Still absent after two queued commands, so the value found further down can only come from the
  // delayed install.
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key.Path(), L"Queued", L""));
  ASSERT_TRUE(SpoolNativeCommand(kNativeDelayedInstall, {}, {}, false, 0));
  EXPECT_EQ(NativeEngine().ResultCode, 1);
  EXPECT_TRUE(RegistryValueExists(HKEY_CURRENT_USER, key.Path(), L"Queued", L""));
  EXPECT_NE(GetFileAttributesW(Path(L"queued").c_str()), INVALID_FILE_ATTRIBUTES);
  // Progress ends at the summed weights of the queue: 512 for the registry write and 1024 for the
  // folder, 1536 in all.
  EXPECT_EQ(GetVariable(L"NATIVE_PROGRESS"), std::to_wstring(512 + 1024));
}

TEST_F(Spooler, AFailureTheScriptAskedForIsNoSuccess) {
  Application::Initialize();
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"Test");
  NativeEngine().DataFolder = Path(L"data");
  // The group names one file that the test never puts in the data folder, so the install has to
  // fail. IGNORE answers the error, yet the command still returns false with result code 0.
  NativeEngine().FileGroupOf = [](const std::wstring&) {
    return std::vector<std::pair<std::wstring, std::wstring>>{{L"missing.txt", L""}};
  };
  auto fetch = [this](int n) -> std::wstring { return n == 3 ? Path(L"t") : n == 7 ? L"TRUE" : L""; };
  EXPECT_FALSE(SpoolNativeCommand(kOpInstallFiles, fetch, {L"H1"}, false, 1));
  EXPECT_EQ(NativeEngine().ResultCode, 0);
}

TEST_F(Spooler, AbortWithAbortOnErrorEndsFalseAndARollbackKeepsTheCancel) {
  Application::Initialize();
  TScratchKey key;
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"Test");
  SetVariable(L"ABORTONERROR", L"TRUE", L"Test");
  auto fetch = [&key](int n) -> std::wstring {
    switch (n) {
    case 2: return L"1";
    case 3: return key.Path();
    // The write has to fail for the abort to be reached; parameter 6 stays empty here, while the
    // delayed install passes TRUE along with its text.
    case 5: return L"not a number";
    case 7: return L"TRUE";
    default: return L"";
    }
  };
  EXPECT_FALSE(SpoolNativeCommand(kOpWriteRegistry, fetch, {}, false, 1));
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");
  // Forgets what the aborted write recorded, so that the comparison below sees the replay alone.
  undo_.Calls.clear();
  undo_.ReplayResult = 0;
  // The return value and the result code part ways here: the rollback command returns true
  // although the replay reported 0, and that 0 ends up in ResultCode.
  EXPECT_TRUE(SpoolNativeCommand(kNativeRollback, {}, {}, false, 0));
  EXPECT_EQ(undo_.Calls, std::vector<std::wstring>{L"Replay:rollback"});
  // A rollback that stopped says so.
  EXPECT_EQ(NativeEngine().ResultCode, 0);
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");
}

} // namespace
