/*
 * Exercises pinning and the property setters for shortcuts, mostly against a fake shell and a fake
 * link store that record what they are asked to do. A test sets the Windows version, the files and
 * the verbs the shell offers, calls the routine, then compares the recorded verbs, helper runs or
 * property changes with a table. The fakes are reached through bindings, so these must be in place
 * before the call and the records cleared between cases. The last test works on a real shortcut
 * through COM.
 */
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "fakes/FreshRun.h"
#include "fakes/ShellPinningFakes.h"
#include "fakes/UserDialogFakes.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "foundation/RunContext.h"
#include "foundation/SystemLibrary.h"
#include "foundation/UserDialogs.h"
#include "system/ShortcutPins.h"
#include "system/SystemRun.h"

namespace {

// A real file to stand for a shortcut (the property setters look at the disk).
class TScratchFile {
public:
  // Makes an empty file under a name built from the process id, so parallel test processes stay
  // apart. A failed creation is not reported here.
  explicit TScratchFile(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path = std::wstring(temp) + L"vekpin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    // CREATE_ALWAYS empties a leftover from an earlier run. The handle is opened without sharing,
    // so it has to be closed at once or the code under test could not open the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~TScratchFile() { DeleteFileW(path.c_str()); }
  std::wstring path;
};

using TFreshSystemRun = TFreshRun<TSystemRun, BindSystemRun>;

// Member order matters here. The fakes are declared before the bindings that point to them, and
// since members are destroyed in reverse order, a binding is gone before its fake.
struct ShortcutPins : testing::Test {
  TFreshSystemRun run;
  TFakeShellPinning shell;
  TShellPinningBinding bindShell{&shell};
  TFakeLinkStore store;
  TLinkStoreBinding bindStore{&store};
  TScratchFile app{L"App.lnk"};
  // PinShortcut asks the fake shell whether a file exists, so the scratch file has to be listed
  // there as well as lie on the disk.
  void SetUp() override { shell.files.insert(app.path); }
};

// A verb is compared without regard to the accelerator mark or letter case, and the accepted names
// depend on the Windows version. The same Start menu verb therefore matches on 6.1 and fails on
// 6.3.
TEST(PinVerbs, MatchedByTheLocalizedNamesOfTheWindowsVersion) {
  TFakeShellPinning shell;
  TShellPinningBinding bind(&shell);
  struct Case {
    const char* Name;
    std::wstring Verb;
    bool Pin, Taskbar;
    DWORD Major, Minor;
    // Reverse tells that the opposite verb was found while pinning, which means the shortcut is
    // pinned already. "Unpin from Start Men&u" with Pin true gives Matched and Reverse; with Pin
    // false it is the wanted verb, so Reverse stays false. A pin verb found while unpinning is no
    // match at all.
    bool Matched, Reverse;
  } cases[] = {
      {"pin verb as the shell names it", L"Pin to Start Men&u", true, false, 6, 1, true, false},
      {"accelerator left out", L"Pin to Start Menu", true, false, 6, 1, true, false},
      {"other letter case", L"PIN TO START MEN&U", true, false, 6, 1, true, false},
      {"already pinned", L"Unpin from Start Men&u", true, false, 6, 1, true, true},
      {"unpin verb when unpinning", L"Unpin from Start Men&u", false, false, 6, 1, true, false},
      {"a pin verb is no unpin", L"Pin to Start Men&u", false, false, 6, 1, false, false},
      {"no taskbar pins before Vista", L"Pin to Tas&kbar", true, true, 5, 1, false, false},
      {"taskbar on Windows 7", L"Pin to Tas&kbar", true, true, 6, 1, true, false},
      {"Windows 8.1 names its Start pin anew", L"Pin to Start", true, false, 6, 3, true, false},
      {"the old Start menu verb is gone on 8.1", L"Pin to Start Men&u", true, false, 6, 3, false, false},
      {"another verb", L"Open", true, false, 6, 1, false, false},
      {"an empty name", L"", true, false, 6, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVerbMatch match = MatchPinVerb(c.Verb, c.Pin, c.Taskbar, c.Major, c.Minor);
    EXPECT_EQ(match.Matched, c.Matched);
    EXPECT_EQ(match.Reverse, c.Reverse);
  }
}

// Walks PinShortcut through its results: empty for done or nothing to do, FILE for a missing
// shortcut and EXCEPT for a failing shell. The version decides the way taken. With taskbar and
// Start menu asked for, 6.1 invokes two verbs, while 10.0 invokes the Start verb and leaves the
// taskbar to one helper run.
TEST_F(ShortcutPins, PinOutcomes) {
  struct Case {
    const char* Name;
    bool Unavailable;
    bool Exists;
    DWORD Major, Minor;
    std::vector<std::wstring> Verbs;
    // The three flags stand for taskbar, Start menu and start screen, in that order.
    TPinTargets Targets;
    bool Pin;
    bool InvokeFails;
    std::wstring Result;
    std::vector<std::wstring> Invoked; // verb names
    // Counts pins handed to the helper, which do not show up among the invoked verbs.
    size_t HelperRuns;
  } cases[] = {
      {"under Wine or in a container nothing is pinned", true, true, 6, 1, {L"Pin to Tas&kbar"}, {true, false, false},
       true, false, L"", {}, 0},
      {"a missing shortcut", false, false, 6, 1, {}, {true, false, false}, true, false, L"FILE", {}, 0},
      {"Windows 7 pins taskbar and Start menu through their verbs", false, true, 6, 1,
       {L"Open", L"Pin to Tas&kbar", L"Pin to Start Men&u"}, {true, true, false}, true, false, L"",
       {L"Pin to Tas&kbar", L"Pin to Start Men&u"}, 0},
      {"an already pinned shortcut counts as done", false, true, 6, 1, {L"Unpin from Tas&kbar"}, {true, false, false},
       true, false, L"", {}, 0},
      {"unpinning from the taskbar", false, true, 6, 1, {L"Unpin from Tas&kbar"}, {true, false, false}, false, false,
       L"", {L"Unpin from Tas&kbar"}, 0},
      {"Windows 10 pins the taskbar through the helper, Start through the verbs", false, true, 10, 0,
       {L"Pin to Start", L"Pin to Tas&kbar"}, {true, true, false}, true, false, L"", {L"Pin to Start"}, 1},
      {"Windows 8.1 pins the start screen through the helper", false, true, 6, 3, {}, {false, false, true}, true,
       false, L"", {}, 1},
      {"Windows Vista has no taskbar pins", false, true, 6, 0, {L"Pin to Tas&kbar"}, {true, false, false}, true, false,
       L"", {}, 0},
      {"a failing shell", false, true, 6, 1, {L"Pin to Tas&kbar"}, {true, false, false}, true, true, L"EXCEPT",
       {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is a run of its own: nothing pinned yet.
    TFreshSystemRun caseRun;
    // The fakes are bound again after the fresh run is opened. As locals they are unbound before
    // that run ends.
    TShellPinningBinding caseShell(&shell);
    TLinkStoreBinding caseStore(&store);
    shell.unavailable = c.Unavailable;
    shell.major = c.Major;
    shell.minor = c.Minor;
    shell.invokeFails = c.InvokeFails;
    shell.invoked.clear();
    shell.helperRuns.clear();
    // The file set and the verbs are replaced for the case, so a shortcut or verb from the row
    // before cannot turn a missing one into a hit.
    shell.files.clear();
    if (c.Exists) shell.files.insert(app.path);
    shell.verbs[app.path] = c.Verbs;
    EXPECT_EQ(PinShortcut(app.path, L"", c.Targets, c.Pin), c.Result);
    std::vector<std::wstring> expected;
    // The fake records an invocation as the path, a ">" and the verb name, so the expected list is
    // built in the same form. Comparing whole lists also checks the order: taskbar before Start
    // menu.
    for (const auto& verb : c.Invoked) expected.push_back(app.path + L">" + verb);
    EXPECT_EQ(shell.invoked, expected);
    EXPECT_EQ(shell.helperRuns.size(), c.HelperRuns);
  }
}

// On 10.0 both the taskbar and the start screen go through the helper, one run for each target.
// With Pin false the runs carry the unpin names, taskbar first.
TEST_F(ShortcutPins, TheHelperGetsTheVerbNamesOfTheAction) {
  shell.major = 10;
  shell.minor = 0;
  EXPECT_EQ(PinShortcut(app.path, L"C:\\alt.exe", {true, false, true}, false), L"");
  // This stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(shell.helperRuns.size(), 2u);
  EXPECT_EQ(shell.helperRuns[0].Verbs, std::vector<std::wstring>{L"Unpin from Tas&kbar"});
  EXPECT_EQ(shell.helperRuns[0].Alternative, L"C:\\alt.exe");
  EXPECT_EQ(shell.helperRuns[1].Verbs, std::vector<std::wstring>{L"Unpin from Start"});
}

// On 6.2 a start screen pin is no verb and no helper run but a number written to the shortcut: 2
// to pin, 0 to unpin.
TEST_F(ShortcutPins, WindowsEightSetsTheStartPinOptionInstead) {
  struct Case {
    bool Pin;
    ULONG Option;
  } cases[] = {{true, 2}, {false, 0}};
  shell.major = 6;
  shell.minor = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pin);
    // Without clearing, the second case would see two changes and the size check would fail.
    store.changes.clear();
    EXPECT_EQ(PinShortcut(app.path, L"", {false, false, true}, c.Pin), L"");
    ASSERT_EQ(store.changes.size(), 1u);
    EXPECT_EQ(store.changes[0].PropertyId, kAppModelStartPinOption);
    EXPECT_EQ(store.changes[0].Number, c.Option);
    EXPECT_TRUE(shell.helperRuns.empty());
  }
}

// Nothing in this test swaps the pin verb for an unpin verb after the first call. The second call
// still answers with success but must not invoke it again, so the earlier pin has to be remembered
// within the run.
TEST_F(ShortcutPins, AStartMenuPinOfThisProcessIsNotRepeated) {
  shell.verbs[app.path] = {L"Pin to Start Men&u"};
  EXPECT_EQ(PinShortcut(app.path, L"", {false, true, false}, true), L"");
  EXPECT_EQ(PinShortcut(app.path, L"", {false, true, false}, true), L"");
  EXPECT_EQ(shell.invoked.size(), 1u);
}

// The shell keeps a copy of a pinned shortcut in the Quick Launch folder; the
// alternative file pins and unpins under the shortcut's own name.
TEST_F(ShortcutPins, TheAlternativeStandsInUnderTheShortcutsName) {
  const std::wstring alternative = L"C:\\Program Files\\App\\Alt.exe";
  // Takes the file name after the last backslash, so the copy has the shortcut's own name inside
  // the TaskBar folder.
  const std::wstring copyOfPath = shell.quickLaunch + L"User Pinned\\TaskBar\\" + app.path.substr(app.path.rfind(L'\\') + 1);
  // The shell's copy is a link, hence Alt.lnk for Alt.exe.
  const std::wstring copyOfAlt = shell.quickLaunch + L"User Pinned\\TaskBar\\Alt.lnk";
  struct Case {
    const char* Name;
    bool Pin;
    bool CopyBefore;
    // When the verb fails, CopyAfter must equal CopyBefore: an unpin that did not happen may not
    // cost the user the existing pin.
    bool ShellFails;
    std::wstring Verb;
    std::wstring Result;
    bool CopyAfter;
  } cases[] = {
      {"a pin ends under the shortcut's name", true, false, false, L"Pin to Tas&kbar", L"", true},
      {"an unpin takes the copy away", false, true, false, L"Unpin from Tas&kbar", L"", false},
      {"a failed unpin leaves the user's pin where it was", false, true, true, L"Unpin from Tas&kbar", L"EXCEPT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    shell.files = {app.path, alternative};
    if (c.CopyBefore) shell.files.insert(copyOfPath);
    // Verbs are offered for the alternative alone, so a pin can only come about through that file.
    shell.verbs = {{alternative, {c.Verb}}};
    shell.invokeFails = c.ShellFails;
    shell.invoked.clear();
    // The shell makes or drops its copy, named after the file it acted on.
    shell.onInvoke = [&](const std::wstring&, const std::wstring& verb) {
      if (verb.rfind(L"Pin", 0) == 0)
        shell.files.insert(copyOfAlt);
      else
        shell.files.erase(copyOfAlt);
    };
    EXPECT_EQ(PinShortcut(app.path, alternative, {true, false, false}, c.Pin), c.Result);
    EXPECT_EQ(shell.files.count(copyOfPath) > 0, c.CopyAfter);
    // No copy under the alternative's name may stay behind, whether the verb worked or failed.
    EXPECT_EQ(shell.files.count(copyOfAlt), 0u);
    // A failing invocation is not recorded by the fake, so the list is compared for the working
    // cases only.
    if (!c.ShellFails) { EXPECT_EQ(shell.invoked, std::vector<std::wstring>{alternative + L">" + c.Verb}); }
  }
}

// Entries read "path|letters|alternative". Letters of the second list that the first lacks are
// pinned, then letters of the first that the second lacks are unpinned. Paths match without regard
// to case: X7 against X78 leaves 8 to pin, under the spelling of the second list.
TEST(PinLists, LetterByLetterAgainstTheOtherList) {
  struct Case {
    const char* Name;
    // With Mode false the second list is ignored, and entries of the first that carry letters are
    // unpinned with the letters they have.
    bool Mode;
    std::vector<std::wstring> A, B;
    // A letter is matched off once per occurrence, so 7 against 77 leaves one 7 to pin. An entry
    // whose letters are all used up, or that had none, causes no call.
    std::vector<std::wstring> Calls; // "pin|unpin path flags alternative"
  } cases[] = {
      {"the same path in another case pins only the new letter", true, {L"C:\\a.lnk|X7|"}, {L"c:\\A.LNK|X78|"},
       {L"pin c:\\A.LNK 8 "}},
      {"a new entry is pinned, a dropped one unpinned", true, {L"C:\\old.lnk|7|C:\\old.exe"}, {L"C:\\new.lnk|X|"},
       {L"pin C:\\new.lnk X ", L"unpin C:\\old.lnk 7 C:\\old.exe"}},
      {"a letter dropped from an entry is unpinned", true, {L"C:\\a.lnk|78|"}, {L"C:\\a.lnk|7|"}, {L"unpin C:\\a.lnk 8 "}},
      {"a twice given letter loses one", true, {L"C:\\a.lnk|7|"}, {L"C:\\a.lnk|77|"}, {L"pin C:\\a.lnk 7 "}},
      {"entries without letters do nothing", true, {L"C:\\a.lnk||"}, {L"C:\\b.lnk"}, {}},
      {"mode FALSE unpins every entry of the first list", false, {L"C:\\a.lnk|X7|C:\\a.exe", L"C:\\b.lnk||"},
       {L"C:\\a.lnk|X7|"}, {L"unpin C:\\a.lnk X7 C:\\a.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::wstring> calls;
    PinListSyncWith(c.Mode, c.A, c.B,
                    [&](const std::wstring& path, const std::wstring& alternative, const TPinTargets& t, bool pin) {
                      // Turns the three flags back into letters in the fixed order X, 7, 8,
                      // whatever order the entry used. This lets the expected calls be plain text.
                      std::wstring flags = std::wstring(t.StartMenu ? L"X" : L"") + (t.Taskbar ? L"7" : L"") +
                                           (t.StartScreen ? L"8" : L"");
                      calls.push_back((pin ? L"pin " : L"unpin ") + path + L" " + flags + L" " + alternative);
                    });
    EXPECT_EQ(calls, c.Calls);
  }
}

// Checks that a setter makes exactly one change with the right property id, variant type and
// value. The numbers 5, 8, 9 and 12 are ids within the AppUserModel property set of the shell.
TEST_F(ShortcutPins, PropertySettersWriteTheAppModelKeys) {
  struct Case {
    const char* Name;
    // Setters that take more than the path are wrapped in a lambda, so the loop can call them
    // alike.
    std::function<bool(const std::wstring&)> Set;
    DWORD PropertyId;
    // VT_EMPTY marks the run-as-administrator row. That setting is a flag of the link and no
    // property, so its id is 0 and Number holds the flag.
    VARTYPE Type;
    std::wstring Text;
    ULONG Number;
  } cases[] = {
      {"application id", [](const std::wstring& p) { return SetShortcutAppUserModelId(p, L"Vek.App.1"); }, 5, VT_LPWSTR,
       L"Vek.App.1", 0},
      {"exclude from new", SetShortcutExcludeFromShowInNewInstall, 8, VT_BOOL, L"", 0},
      {"prevent pinning", SetShortcutPreventPinning, 9, VT_BOOL, L"", 0},
      {"user pinned", [](const std::wstring& p) { return SetShortcutStartPinOption(p, true, false); }, 12, VT_UI4, L"", 2},
      {"default start pin", [](const std::wstring& p) { return SetShortcutStartPinOption(p, true, true); }, 12, VT_UI4,
       L"", 0},
      {"no pin on install", SetShortcutNoPinOnInstall, 12, VT_UI4, L"", 1},
      {"run as administrator", SetShortcutRunAsAdmin, 0, VT_EMPTY, L"", kLinkRunAsUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    store.changes.clear();
    EXPECT_TRUE(c.Set(app.path));
    ASSERT_EQ(store.changes.size(), 1u);
    const auto& change = store.changes[0];
    EXPECT_EQ(change.Path, app.path);
    EXPECT_EQ(change.PropertyId, c.PropertyId);
    EXPECT_EQ(change.Type, c.Type);
    EXPECT_EQ(change.Text, c.Text);
    EXPECT_EQ(change.Number, c.Number);
    // Only the boolean properties carry a Flag, and both are set to true.
    if (c.Type == VT_BOOL) { EXPECT_TRUE(change.Flag); }
    // A shortcut that is not there is left alone.
    store.changes.clear();
    EXPECT_FALSE(c.Set(app.path + L".missing"));
    EXPECT_TRUE(store.changes.empty());
  }
}

// The store refuses each change with access denied. All three setters return false, but a message
// box appears for the prevent-pinning setter alone, and only when the run is not silent.
TEST_F(ShortcutPins, AFailedPropertyIsToldOnlyOutsideSilentRuns) {
  TRecordingMessageBoxes boxes;
  TUserDialogsBinding bindBoxes(&boxes);
  store.result = E_ACCESSDENIED;
  struct Case {
    const char* Name;
    bool Silent;
    size_t Boxes;
  } cases[] = {{"silent", true, 0}, {"with a wizard", false, 1}};
  // Silent is kept in the shared run context, so the old value is put back at the end for whatever
  // runs next.
  const bool silentBefore = RunContext().Silent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    boxes.texts.clear();
    boxes.captions.clear();
    RunContext().Silent = c.Silent;
    EXPECT_FALSE(SetShortcutPreventPinning(app.path));
    // The other setters fail without a word either way.
    EXPECT_FALSE(SetShortcutRunAsAdmin(app.path));
    EXPECT_FALSE(SetShortcutAppUserModelId(app.path, L"x"));
    // Counted after all three setters, so an extra box from one of the other two would be noticed.
    // It also guards the indexing below.
    ASSERT_EQ(boxes.texts.size(), c.Boxes);
    if (c.Boxes) {
      EXPECT_EQ(boxes.captions[0], GetWizardCaption());
      EXPECT_FALSE(boxes.captions[0].empty());
      // The message has to name the shortcut and give the system's own text for the error code.
      EXPECT_NE(boxes.texts[0].find(app.path), std::wstring::npos);
      EXPECT_NE(boxes.texts[0].find(SystemErrorMessage(static_cast<unsigned long>(E_ACCESSDENIED))), std::wstring::npos);
    }
  }
  RunContext().Silent = silentBefore;
}

// A real shortcut through the real shell link. Wine answers S_OK to every
// property and flag change and keeps none of them, so only the answers and
// the link itself are checked here.
TEST(ShortcutPinsReal, PropertiesOnARealShortcut) {
  // The shell link is a COM object, so this thread needs an apartment before the first
  // CoCreateInstance. CoUninitialize at the end balances this call.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring link = std::wstring(temp) + L"vekpin-real-" + std::to_wstring(GetCurrentProcessId()) + L".lnk";
  const std::wstring target = SystemFolderPath() + L"notepad.exe";
  {
    // Both pointers live in this block, so the link is released before the setters open the saved
    // file and well before CoUninitialize.
    TComPtr<IShellLinkW> shellLink;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           shellLink.OutVoid())));
    shellLink->SetPath(target.c_str());
    // IShellLinkW holds the target but cannot write a file; saving goes through IPersistFile of
    // the same object.
    TComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.OutVoid())));
    ASSERT_TRUE(SUCCEEDED(file->Save(link.c_str(), TRUE)));
  }
  EXPECT_TRUE(SetShortcutAppUserModelId(link, L"Vek.Real.1"));
  EXPECT_TRUE(SetShortcutExcludeFromShowInNewInstall(link));
  EXPECT_TRUE(SetShortcutPreventPinning(link));
  EXPECT_TRUE(SetShortcutNoPinOnInstall(link));
  EXPECT_TRUE(SetShortcutRunAsAdmin(link));
  // The link still opens and still points where it did.
  {
    TComPtr<IShellLinkW> shellLink;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           shellLink.OutVoid())));
    TComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.OutVoid())));
    ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t path[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0)));
    // Windows paths ignore letter case, and the shell may hand the path back in another spelling.
    EXPECT_EQ(_wcsicmp(path, target.c_str()), 0);
  }
  // Wine has no pin verbs: the pin routine does nothing there and says so by an empty result.
  if (SystemProcAddress(L"ntdll.dll", "wine_get_version")) {
    // Run under Wine only, so the test does not pin anything for the user of a real Windows.
    EXPECT_EQ(PinShortcut(link, L"", {true, true, true}, true), L"");
    EXPECT_EQ(GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES, true);
  }
  EXPECT_FALSE(SetShortcutRunAsAdmin(link + L".missing"));
  DeleteFileW(link.c_str());
  CoUninitialize();
}

} // namespace
