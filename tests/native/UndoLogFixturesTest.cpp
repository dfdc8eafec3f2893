// Logs written by an earlier build of the engine (fixtures/undo-logs, one
// folder per record kind) still read and replay to what was there before the
// install: installed products carry such logs for as long as they stay.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <variant>

#include "fakes/ThrowAwayPrefix.h"
#include "fakes/TestProcess.h"
#include "foundation/Registry.h"
#include "foundation/Seam.h"
#include "native/NativeTestSupport.h"
#include "native/Replay.h"
#include "native/ServiceOperations.h"

namespace {

// Windows keeps one DWORD per file here, named by the full path and holding the number of users.
// It is machine-wide, so the cases that write to it also have to leave it as it was.
constexpr const wchar_t* kSharedDllsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const wchar_t* kFixtureDriverKey = L"SOFTWARE\\ODBC\\ODBCINST.INI\\Vek Fixture Driver";

std::wstring FixtureFolder(const std::string& name) {
  std::wstring exe = ThisExePath();
  return exe.substr(0, exe.rfind(L'\\') + 1) + L"native\\fixtures\\undo-logs\\" + Utf8ToWide(name) + L"\\";
}

// Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
// the searched text is not replaced again. The searched text must not be empty, since an empty one
// matches at every position.
std::string ReplaceBytes(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Stands in for the system-wide effects of a replay. The comma expressions record the call and
// then yield true, so the replay sees success each time and carries on.
class TSystem : public IReplaySystem {
public:
  bool DeleteService(const std::wstring& name, DWORD&) override { return calls.push_back(L"service " + name), true; }
  bool UninstallAssembly(const std::wstring& name, const std::wstring& reference, DWORD&) override {
    return calls.push_back(L"assembly " + name + L" " + reference), true;
  }
  bool RemoveOdbcDsn(const std::wstring& name, const std::wstring& driver, bool system) override {
    return calls.push_back(L"dsn " + name + L" " + driver + (system ? L" system" : L" user")), true;
  }
  bool Unregister(const std::wstring& file, DWORD&) override { return calls.push_back(L"unregister " + file), true; }
  void BroadcastEnvironmentChange() override { calls.push_back(L"broadcast"); }
  std::vector<std::wstring> calls;
};

// Only ChangeConfig2 succeeds, as restoring a configuration is the one thing asked of it here. Any
// other call gets an error back, so a replay that strays into it does not pass unnoticed as a
// success.
class TServices : public IServiceManager {
public:
  DWORD Create(const TServiceCreate&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD Start(const std::wstring&, const std::wstring&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD Stop(const std::wstring&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD QueryState(const std::wstring&, DWORD&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD SetStartType(const std::wstring&, DWORD) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD Delete(const std::wstring&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD QueryConfig2(const std::wstring&, TServiceConfig2&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
  DWORD ChangeConfig2(const std::wstring& name, const TServiceConfig2& config) override {
    // Stores a copy of the configuration, because the check runs after the replay has returned.
    changed.push_back({name, config});
    return 0;
  }
  std::vector<std::pair<std::wstring, TServiceConfig2>> changed;
};

// One install's place: a temp folder whose path reads as comma text the way
// the fixture's did (no blank, comma or quote: its short form), and a test key.
struct TPlace {
  TTempTree tree;
  TTestKey key;
  std::wstring root, app, base;
  TPlace() {
    wchar_t shortForm[MAX_PATH] = {};
    std::wstring longRoot = tree.Root().substr(0, tree.Root().size() - 1);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small. In
    // both cases the long path is kept, and the test's own check on blanks then decides whether it
    // will do.
    DWORD length = GetShortPathNameW(longRoot.c_str(), shortForm, MAX_PATH);
    root = length > 0 && length < MAX_PATH ? std::wstring(shortForm, length) : longRoot;
    app = root + L"\\my app";
    // {PRODUCT} is literal text, the same as in the fixture's file names. The base has no
    // extension: each log is this path plus one of kUndoSuffixes.
    base = root + L"\\cache\\{PRODUCT}";
    ForceDirectoriesLong(app);
  }
  // An empty name gives the "my key" level itself and "Old" gives "my key\Old". Everything lies
  // one level below the test key, so a replay may remove "my key" while the test key has to stay.
  std::wstring K(const std::wstring& sub) const { return key.Sub(L"my key" + (sub.empty() ? L"" : L"\\" + sub)); }
  void Write(const std::wstring& path, const std::string& bytes) const {
    ForceDirectoriesLong(path.substr(0, path.rfind(L'\\')));
    DWORD error = 0;
    ReplaceFileContents(path, bytes, error);
  }
  // The marker keeps a missing file apart from an empty one and shows up readably in a failed
  // comparison.
  std::string Read(const std::wstring& path) const {
    std::string bytes;
    return ReadWholeFile(path, bytes) ? bytes : "<missing>";
  }
  std::wstring String(const std::wstring& sub, const std::wstring& name) const {
    std::wstring text;
    DWORD code = 0;
    return ReadRegistryString(HKEY_CURRENT_USER, K(sub), name, code, text) ? text : L"<missing>";
  }
  // The default text tells a missing entry from an empty one. The Windows call also strips quotes
  // around a value, so the checks compare the bare text.
  std::wstring Ini(const std::wstring& key) const {
    wchar_t buffer[256];
    GetPrivateProfileStringW(L"S", key.c_str(), L"<missing>", buffer, 256, (app + L"\\settings.ini").c_str());
    return buffer;
  }
  // The fixture's logs at this place's base, its paths made this place's.
  void PutLogs(const std::string& fixture) const {
    std::wstring from = FixtureFolder(fixture);
    ForceDirectoriesLong(root + L"\\cache");
    for (const wchar_t* suffix : kUndoSuffixes) {
      std::string bytes;
      // A failed ASSERT leaves only PutLogs; the calling test goes on and fails again at the
      // replay.
      ASSERT_TRUE(ReadWholeFile(from + L"{PRODUCT}" + suffix, bytes)) << fixture;
      // The logs hold UTF-8, hence the narrow replacements. The registry placeholder is filled in
      // a second pass over the text that already has the root in it.
      bytes = ReplaceBytes(ReplaceBytes(bytes, "@ROOT@", WideToUtf8(root)), "@KEY@", WideToUtf8(key.Path()));
      Write(base + suffix, bytes);
    }
    // Saved copies are the old contents of files, so they go over byte for byte under the same
    // name, with no placeholder replaced.
    for (const std::wstring& saved : FindFilesByMask(from + L"{PRODUCT}.native.saved\\*", false)) {
      std::wstring name = saved.substr(saved.rfind(L'\\') + 1);
      Write(TNativeUndoLog::SavedFolderOf(base) + name, Read(saved));
    }
  }
};

class UndoLogFixtures : public ::testing::Test {
protected:
  TNativeTestRun run;
  TQuietReplayHost host{true};
  TSystem system;
  TServices services;
  // The bindings come after the fakes they point to and are therefore undone before those are
  // destroyed.
  TSeamScope<BindReplaySystem> bindSystem{&system};
  TSeamScope<BindServiceManager> bindServices{&services};
};

// The cases write to SharedDlls and the ODBC driver list under HKEY_LOCAL_MACHINE, outside any
// test key, which is why they sit in the destructive fixture.
class DestructiveUndoLogFixtures : public vektest::TDestructive<UndoLogFixtures> {};

// Each case starts from the state an install left, replays the fixture's logs as an uninstall and
// checks what remains. The checks look at real files and registry values; effects behind the seams
// are compared as recorded calls.
TEST_F(DestructiveUndoLogFixtures, EachKindReplaysToWhatWasThereBefore) {
  // One error slot shared by all the lambdas through their reference capture. Its value is not
  // checked; the state read back afterwards decides.
  DWORD code = 0;
  struct Case {
    const char* fixture;
    std::function<void(TPlace&)> installed; // the state the logged install left
    std::function<void(TPlace&)> check;     // what the replay must leave
    std::vector<std::wstring> calls;        // seam calls, "@APP@" for the place's app folder
  } cases[] = {
      {"delete-registry",
       [&](TPlace& p) { WriteRegistryString(HKEY_CURRENT_USER, p.K(L"New\\Deeper"), L"Name", L"", code, L"value"); },
       [&](TPlace& p) {
         EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, p.K(L""), L"")) << "every created level goes";
         EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, p.key.Path(), L""));
       },
       {}},
      {"delete-file", [&](TPlace& p) { p.Write(p.app + L"\\new.txt", "new"); },
       [&](TPlace& p) { EXPECT_FALSE(IsExistingFile(p.app + L"\\new.txt")); }, {}},
      {"unregister-file", [&](TPlace&) {}, [&](TPlace&) {}, {L"unregister @APP@\\reg.dll"}},
      {"unshare-file",
       [&](TPlace& p) {
         p.Write(p.app + L"\\shared.dll", "shared");
         // Two users before the replay, one after: the count drops from 2 to 1 and the file stays,
         // since somebody else still needs it.
         WriteRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, p.app + L"\\shared.dll", L"", code, 2);
       },
       [&](TPlace& p) {
         DWORD count = 0;
         EXPECT_TRUE(ReadRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, p.app + L"\\shared.dll", code, count));
         EXPECT_EQ(1u, count);
         EXPECT_TRUE(IsExistingFile(p.app + L"\\shared.dll"));
         // This value lies outside the place's own key, so the case has to remove it itself.
         DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, p.app + L"\\shared.dll", L"", code);
       },
       {}},
      {"unshare-self-registering-file",
       [&](TPlace& p) {
         p.Write(p.app + L"\\selfreg.dll", "selfreg");
         // The last user goes: from 1 the count reaches zero, so the value disappears, the file is
         // unregistered and then no longer exists.
         WriteRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, p.app + L"\\selfreg.dll", L"", code, 1);
       },
       [&](TPlace& p) {
         EXPECT_FALSE(RegistryValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, p.app + L"\\selfreg.dll", L""));
         EXPECT_FALSE(IsExistingFile(p.app + L"\\selfreg.dll"));
       },
       {L"unregister @APP@\\selfreg.dll"}},
      {"remove-assembly", [&](TPlace&) {}, [&](TPlace&) {}, {L"assembly Vek.Fixture, Version=1.0.0.0 {PRODUCT}"}},
      {"delete-service", [&](TPlace&) {}, [&](TPlace&) {}, {L"service VekFixtureSvc"}},
      {"restore-service-configuration", [&](TPlace&) {},
       [&](TPlace&) {
         TServiceConfig2 old;
         old.Level = SERVICE_CONFIG_FAILURE_ACTIONS;
         old.ResetPeriod = 86400;
         // The comma inside the message matters: the log keeps its fields as comma text, and the
         // message must come back as one field.
         old.RebootMessage = L"going down, now";
         old.Command = L"";
         old.Actions = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
         ASSERT_EQ(1u, services.changed.size());
         EXPECT_EQ(L"VekFixtureSvc", services.changed[0].first);
         EXPECT_TRUE(old == services.changed[0].second);
         // The loop clears system.calls for each case but not this list, so the case empties it
         // itself.
         services.changed.clear();
       },
       {}},
      {"undo-locked-replace",
       [&](TPlace& p) {
         p.Write(p.app + L"\\locked.dll", "new");
         // The state after replacing a file in use: the old one was moved aside to locked.dll.1
         // and the new one took its name. The replay has to put the old bytes back and leave no .1
         // behind.
         p.Write(p.app + L"\\locked.dll.1", "old");
       },
       [&](TPlace& p) {
         EXPECT_EQ("old", p.Read(p.app + L"\\locked.dll"));
         EXPECT_FALSE(IsExistingFile(p.app + L"\\locked.dll.1"));
       },
       {}},
      {"delete-odbc-driver",
       [&](TPlace&) { WriteRegistryDWord(HKEY_LOCAL_MACHINE, kFixtureDriverKey, L"UsageCount", L"", code, 2); },
       [&](TPlace&) {
         DWORD count = 0;
         EXPECT_TRUE(ReadRegistryDWord(HKEY_LOCAL_MACHINE, kFixtureDriverKey, L"UsageCount", code, count));
         EXPECT_EQ(1u, count);
         // With a count of 1 left the replay keeps the driver's key, so the test takes it away.
         DeleteRegistryKey(HKEY_LOCAL_MACHINE, kFixtureDriverKey, code, L"");
       },
       {}},
      {"remove-odbc-dsn", [&](TPlace&) {}, [&](TPlace&) {}, {L"dsn VekFixtureDsn Vek Fixture Driver system"}},
      {"delete-environment",
       [&](TPlace& p) {
         // Only the item the install added may go, together with its semicolon: "C:\a;C:\fixture"
         // becomes "C:\a". The variable lives under the test key, so the real environment is not
         // touched.
         WriteRegistryString(HKEY_CURRENT_USER, p.K(L"Environment"), L"VEKFIXTURE", L"", code, L"C:\\a;C:\\fixture");
       },
       [&](TPlace& p) { EXPECT_EQ(L"C:\\a", p.String(L"Environment", L"VEKFIXTURE")); }, {L"broadcast"}},
      {"remove-ini-entry",
       [&](TPlace& p) {
         // Same idea for a comma list: taking out w also takes the comma and the blank, and "x" is
         // left.
         WritePrivateProfileStringW(L"S", L"List", L"w, x", (p.app + L"\\settings.ini").c_str());
       },
       [&](TPlace& p) { EXPECT_EQ(L"x", p.Ini(L"List")); }, {}},
      {"delete-folder", [&](TPlace& p) { ForceDirectoriesLong(p.app + L"\\x\\y"); },
       [&](TPlace& p) {
         // Both levels x and x\y go, while the app folder, which was there before the install,
         // stays.
         EXPECT_FALSE(IsExistingFolder(p.app + L"\\x"));
         EXPECT_TRUE(IsExistingFolder(p.app));
       },
       {}},
      {"delete-ini-file", [&](TPlace& p) { p.Write(p.app + L"\\conf.ini", "[S]\r\n"); },
       [&](TPlace& p) { EXPECT_FALSE(IsExistingFile(p.app + L"\\conf.ini")); }, {}},
      {"move-file-back", [&](TPlace& p) { p.Write(p.app + L"\\to\\moved.txt", "moved"); },
       [&](TPlace& p) {
         // No case step creates the folder "from", so the replay has to make it before it can move
         // the file back.
         EXPECT_EQ("moved", p.Read(p.app + L"\\from\\moved.txt"));
         EXPECT_FALSE(IsExistingFile(p.app + L"\\to\\moved.txt"));
       },
       {}},
      {"restore-file", [&](TPlace& p) { p.Write(p.app + L"\\readme.txt", "installed"); },
       [&](TPlace& p) { EXPECT_EQ("the user's readme", p.Read(p.app + L"\\readme.txt")); }, {}},
      {"restore-registry",
       [&](TPlace& p) { WriteRegistryString(HKEY_CURRENT_USER, p.K(L"Old"), L"Kept", L"", code, L"new value"); },
       [&](TPlace& p) { EXPECT_EQ(L"old value", p.String(L"Old", L"Kept")); }, {}},
      {"restore-ini-entry",
       [&](TPlace& p) { WritePrivateProfileStringW(L"S", L"Mode", L"new", (p.app + L"\\settings.ini").c_str()); },
       [&](TPlace& p) { EXPECT_EQ(L"old, mode", p.Ini(L"Mode")); }, {}},
      {"restore-environment",
       [&](TPlace& p) {
         WriteRegistryString(HKEY_CURRENT_USER, p.K(L"Environment"), L"VEKHOME", L"", code, L"C:\\other");
       },
       [&](TPlace& p) { EXPECT_EQ(L"C:\\home", p.String(L"Environment", L"VEKHOME")); }, {L"broadcast"}},
      {"remove-registry-item",
       [&](TPlace& p) {
         // The explicit length is needed because a plain literal would end at the first null. The
         // five characters are a, null, b, null, c; removing c must leave the three characters a,
         // null, b.
         WriteRegistryMultiString(HKEY_CURRENT_USER, p.K(L"Old"), L"List", L"", code, std::wstring(L"a\0b\0c", 5));
       },
       [&](TPlace& p) {
         std::wstring text;
         EXPECT_TRUE(ReadRegistryMultiString(HKEY_CURRENT_USER, p.K(L"Old"), L"List", L"", code, text));
         // Trailing nulls are cut before comparing, so the number of terminators the reader
         // returns plays no part.
         EXPECT_EQ(std::wstring(L"a\0b", 3), text.substr(0, text.find_last_not_of(L'\0') + 1));
       },
       {}},
      {"replayed-mark",
       [&](TPlace& p) {
         // The log's record for this file already carries the mark. Only the one for kept.txt is
         // still open, which fits the expected count of one replayed record.
         p.Write(p.app + L"\\dropped.txt", "was there before");
         p.Write(p.app + L"\\kept.txt", "installed");
       },
       [&](TPlace& p) {
         EXPECT_TRUE(IsExistingFile(p.app + L"\\dropped.txt")) << "a record marked replayed is not replayed again";
         EXPECT_FALSE(IsExistingFile(p.app + L"\\kept.txt"));
       },
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TPlace place;
    ASSERT_EQ(std::wstring::npos, place.root.find_first_of(L" ,\""))
        << "the fixtures' paths need a root without blanks: " << Narrow(place.root);
    place.PutLogs(c.fixture);
    c.installed(place);
    // A new host drops questions left from the case before.
    host = TQuietReplayHost(true);
    system.calls.clear();
    TNativeUndoLog log;
    // The callback holds a reference to place. The log is declared later and so is destroyed
    // earlier, which keeps that reference valid for as long as the log lives.
    log.SetDefaultBaseProvider([&] { return place.base; });
    TReplayResult result = ReplayNativeLogs(host, TReplayMode::Uninstall, L"{PRODUCT}", log);
    EXPECT_EQ(1, result.Code);
    EXPECT_EQ(1u, result.Replayed);
    // A question would mean that the replay met something it could not settle by itself; the first
    // one is printed to show what it was.
    EXPECT_TRUE(host.questions.empty()) << Narrow(host.questions.empty() ? L"" : host.questions[0]);
    c.check(place);
    std::vector<std::wstring> calls;
    // The app path is known only at run time, so @APP@, five characters long, is filled in here.
    // One replacement per call is enough for the table above.
    for (std::wstring call : c.calls) {
      size_t at = call.find(L"@APP@");
      if (at != std::wstring::npos) call.replace(at, 5, place.app);
      calls.push_back(call);
    }
    EXPECT_EQ(calls, system.calls);
    // Windows does not delete files that are open, so the log lets go of them before place removes
    // its temp folder.
    log.CloseFiles();
  }
}

// Every record of the fixtures read as its typed record and written again
// gives the lines it was read from, and every kind has a fixture.
TEST(UndoLogFixturesFormat, RecordsWriteBackTheLinesTheyWereReadFrom) {
  std::set<std::wstring> seen;
  std::wstring all = FixtureFolder("");
  std::vector<std::wstring> folders = ListSubfolders(all, false);
  // With no folders the loop below would check nothing, so a wrong path must stop the test here.
  ASSERT_FALSE(folders.empty()) << Narrow(all);
  for (const std::wstring& folder : folders) {
    SCOPED_TRACE(Narrow(folder));
    TUndoLogBytes bytes;
    for (int i = 0; i < 4; ++i) {
      std::string text;
      ASSERT_TRUE(ReadWholeFile(AddTrailingBackslash(folder) + L"{PRODUCT}" + kUndoSuffixes[i], text));
      bytes[i] = text;
    }
    TUndoLogRead read = ReadUndoLogs(bytes);
    // Damage has to be ruled out first, because the lists are indexed in parallel from here on.
    ASSERT_FALSE(read.Damage.has_value()) << Narrow(read.Damage->What);
    const TUndoLists& lists = read.Lists;
    for (size_t r = 0; r < lists.Count(); ++r) {
      std::wstring what;
      std::optional<TUndoRecord> record = DecodeUndoRecord(lists.Elements[r], lists.Data[r], &what);
      ASSERT_TRUE(record.has_value()) << Narrow(what);
      TUndoLine line = EncodeUndoRecord(*record);
      EXPECT_EQ(lists.Elements[r], line.Action);
      EXPECT_EQ(lists.Data[r], line.Data);
      // The log keeps weights as text, so the number is turned into text and not the other way
      // round.
      EXPECT_EQ(lists.Weight[r], std::to_wstring(line.Weight));
      seen.insert(line.Action);
    }
    // The order must match kUndoSuffixes, as the same index picks the file and the column.
    // Comparing whole files also covers line ends and the bitness column, which the loop over the
    // records does not look at.
    const std::vector<std::wstring>* columns[] = {&lists.Elements, &lists.Data, &lists.Weight, &lists.Bitness};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*bytes[i], JoinLogLines(*columns[i], 0, false)) << i;
  }
  std::set<std::wstring> kinds;
  // Builds one default record for each alternative of the variant, by index from 0 up to its size
  // minus one, and collects their action names. A kind added to the variant is thus demanded here
  // without anyone extending a list; it has to be default-constructible.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (kinds.insert(UndoKindOf(TUndoRecord(std::in_place_index<I>)).Action), ...);
  }(std::make_index_sequence<std::variant_size_v<TUndoRecord>>());
  // The sets must match in both directions, so an action found in a fixture that no kind reports
  // fails as well.
  EXPECT_EQ(kinds, seen) << "a record kind without a fixture";
}

} // namespace
