/*
 * Plays recorded undo steps back as a rollback, an uninstall, a recovery or the roll-back of an
 * unfinished run, and checks what is left. The fixture's helpers write a record and then make the
 * change; the replay takes the records newest first. Files, ini entries and registry values are
 * real, while services, assemblies, data sources, file registration and the broadcast go to a
 * recording double. A second double answers progress calls and questions, and so steers a replay
 * into a stop or an abort. A record once replayed is not replayed again, so one log serves several
 * replays within a test.
 */
#include "native/Replay.h"

#include <gtest/gtest.h>

#include <map>

#include "fakes/ThrowAwayPrefix.h"
#include "foundation/Registry.h"
#include "foundation/Seam.h"
#include "native/NativeTestSupport.h"

namespace {

// Plays the replay's caller. It keeps what it is told for later checks, and its public fields
// decide the answers, so a test sets them before it starts the replay.
class TRecordingHost : public IReplayHost {
public:
  void Log(const std::wstring& line) override { lines.push_back(line); }
  bool AddProgress(const std::wstring& subject, int64_t weight) override {
    progress.push_back({subject, weight});
    // The new entry is already counted here: with stopAfter 2 the first call gives 1 < 2 and goes
    // on, the second gives 2 < 2 and asks for the stop. The list is not emptied between replays,
    // so a later replay goes on counting from the earlier one.
    return stopAfter < 0 || int(progress.size()) < stopAfter;
  }
  bool AskError(const std::wstring& text, DWORD, bool& retry) override {
    questions.push_back(text);
    // Without a retry a failing step is asked about once. The return value then picks between
    // aborting the replay and ignoring the failure.
    retry = false;
    return abortQuestions;
  }
  int64_t ProgressTotal() override { return total; }
  void SetProgressTotal(int64_t value) override {
    total = value;
    // The history is kept beside the current value because a replay sets the total for its own use
    // and later puts the old one back, after which the field alone would show no change.
    totals.push_back(value);
  }
  void SetRebootNeeded() override { rebootNeeded = true; }

  std::vector<std::wstring> lines, questions;
  std::vector<std::pair<std::wstring, int64_t>> progress;
  std::vector<int64_t> totals;
  // A starting value other than zero, so that a test can tell a total that was given back from one
  // that was merely cleared.
  int64_t total = 77;
  int stopAfter = -1; // the progress call that reports a terminate request
  bool abortQuestions = false;
  bool rebootNeeded = false;
};

// Takes the steps that would reach beyond the test's files and registry values. Each call is
// stored as one line of text with its arguments and, where it has a result, reports success
// through the comma operator; the error code parameters are left as they came.
class TRecordingSystem : public IReplaySystem {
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

// Registry values under a key and files under a folder, with their content:
// what a user would find changed.
std::map<std::wstring, std::wstring> Snapshot(const std::wstring& key, const std::wstring& folder) {
  // Walks both trees with a list of places still to visit instead of recursion. The map sorts its
  // entries, so two snapshots compare equal whatever order the system enumerates in, and the
  // prefixes keep keys, values, folders and files apart.
  std::map<std::wstring, std::wstring> items;
  std::vector<std::wstring> keys{key};
  while (!keys.empty()) {
    std::wstring current = keys.back();
    keys.pop_back();
    // Entered before the key is opened, so a starting key that does not exist gives the same
    // single entry as an empty one.
    items[L"key " + current] = L"";
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, current.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      // The call overwrites the length with that of the name it found, so the full buffer size has
      // to be set again on each pass.
      DWORD length = 256;
      if (RegEnumKeyExW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      keys.push_back(current + L"\\" + name);
    }
    for (DWORD i = 0;; ++i) {
      // Both sizes are input and output and start afresh for each value. A name has to fit 255
      // characters and the data 4096 bytes, since a result other than success ends the loop.
      DWORD length = 256, type = 0, size = 4096;
      BYTE data[4096];
      if (RegEnumValueW(opened, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      // The type is part of the text, so a value that comes back with the same bytes but another
      // type still shows as a difference. A REG_SZ entry begins with "1:", a REG_MULTI_SZ entry
      // with "7:".
      items[L"value " + current + L"\\" + name] =
          std::to_wstring(type) + L":" + std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t));
    }
    RegCloseKey(opened);
  }
  std::vector<std::wstring> folders{folder};
  while (!folders.empty()) {
    std::wstring current = folders.back();
    folders.pop_back();
    // As with the keys, a starting folder that is missing still gives its own entry.
    items[L"folder " + current] = L"";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((current + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = data.cFileName;
      // In a do loop this jumps to the FindNextFileW condition, so the search moves on. Without
      // the test the walk would enter the same folder again without end.
      if (name == L"." || name == L"..") continue;
      std::wstring path = current + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(path);
      } else {
        std::string bytes;
        ReadWholeFile(path, bytes);
        items[L"file " + path] = Utf8ToWideLenient(bytes);
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return items;
}

// Gives each test a temporary folder, a registry key, an undo log and both doubles. Members are
// destroyed in reverse order, so the log is gone before the temporary tree that holds its files.
class ReplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This is a prefix for file names, not a folder: the data log, for one, is this text with a
    // suffix appended. The folder above it is not created here, which a test further down relies
    // on.
    base = tree.Path(L"cache\\rev\\{PRODUCT}");
    app = tree.Path(L"app");
    ForceDirectoriesLong(app);
    log.SetDefaultBaseProvider([this] { return base; });
  }

  // The operations' pattern: the record first, then the change.
  void InstallFolder(const std::wstring& folder) {
    // One record names the deepest folder, though several levels may be created. For bin\plugins
    // the undo has to take away bin as well, if nothing else is in it.
    log.Record(undo::TDeleteFolder{{folder}});
    ForceDirectoriesLong(folder);
  }
  void InstallFile(const std::wstring& path, const std::string& bytes) {
    // Recording has to see the file as it was, because that is when its old content is saved.
    // Recorded after the replacement, the log would hold the new bytes and a rollback would
    // restore those.
    log.Record(undo::TDeleteFile{path});
    DWORD error = 0;
    ReplaceFileContents(path, bytes, error);
  }
  void InstallString(const std::wstring& subkey, const std::wstring& name, const std::wstring& text) {
    log.Record(RegistryWriteRequest(HKEY_CURRENT_USER, L"", subkey, name));
    DWORD code = 0;
    WriteRegistryString(HKEY_CURRENT_USER, subkey, name, L"", code, text);
  }
  // Adds one string to a multi-string value. The record carries the item itself, so that the undo
  // can tell it from the strings that were there before.
  void AppendMulti(const std::wstring& subkey, const std::wstring& name, const std::wstring& item) {
    log.Record(RegistryWriteRequest(HKEY_CURRENT_USER, L"", subkey, name, L"APPEND", item));
    std::wstring old;
    ReadRegistryMultiStringByPath(HKEY_CURRENT_USER, subkey + L"\\" + name, old, L"");
    DWORD code = 0;
    // The strings are separated by a null character: "a\0b" with the item c becomes "a\0b\0c".
    WriteRegistryMultiString(HKEY_CURRENT_USER, subkey, name, L"", code, old + std::wstring(1, L'\0') + item);
  }
  void WriteIni(const std::wstring& file, const std::wstring& key, const std::wstring& value, bool prepend) {
    std::wstring old;
    wchar_t buffer[1024];
    GetPrivateProfileStringW(L"S", key.c_str(), L"", buffer, 1024, file.c_str());
    old = buffer;
    // When prepending, the record names the item, so that the undo can take it out of a list
    // others may have changed since. Otherwise the field stays empty and the entry is undone as a
    // whole.
    log.Record(undo::TRemoveIniEntry{file, L"S", key, prepend ? value : L""});
    // The list "x, y" with the value w becomes "w, x, y". With no old text the value stands alone,
    // without a dangling comma.
    std::wstring text = prepend && !old.empty() ? value + L", " + old : value;
    WritePrivateProfileStringW(L"S", key.c_str(), text.c_str(), file.c_str());
  }
  // Position "2" replaces the variable, "1" appends, and other texts put the value in front. The
  // old text is read before anything is written, since two of the three results are built from it.
  void SetEnvironment(const std::wstring& name, const std::wstring& value, const std::wstring& position) {
    std::wstring subkey = key.Sub(L"Environment");
    std::wstring old;
    DWORD code = 0;
    ReadRegistryString(HKEY_CURRENT_USER, subkey, name, code, old);
    log.Record(undo::TDeleteEnvironment{RegistryRootText(HKEY_CURRENT_USER), subkey, name, value, L"1",
                                        position == L"2", position});
    // No separator is added, the value brings its own: "C:\a" with ";C:\x" at position "1" gives
    // "C:\a;C:\x", and "C:\a;" at position "0" goes in front of the old text.
    std::wstring text = position == L"2" ? value : position == L"1" ? old + value : value + old;
    WriteRegistryString(HKEY_CURRENT_USER, subkey, name, L"", code, text);
  }

  TReplayResult Replay(TReplayMode mode) { return ReplayNativeLogs(host, mode, L"{PRODUCT}", log); }

  TTempTree tree;
  TTestKey key;
  std::wstring base, app;
  // After the tree: the run's store lets go of its logs before the tree goes.
  TNativeTestRun run;
  TNativeUndoLog log;
  TRecordingHost host;
  TRecordingSystem system;
  // Declared after the double whose address it is given, so it is destroyed first and does not
  // outlive it.
  TSeamScope<BindReplaySystem> bindSystem{&system};
};

// Replays that remove folders for real: only in a throw-away prefix.
class DestructiveReplay : public vektest::TDestructive<ReplayTest> {};

// Mixes things the install creates with things it overwrites or extends, since the first have to
// vanish and the second have to get their old content back.
TEST_F(DestructiveReplay, RollbackPutsEverythingBackAsItWas) {
  // What the user had before.
  tree.Write(L"app\\existing.txt", "user's own");
  DWORD code = 0;
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"Old"), L"Kept", L"", code, L"old value");
  // The length is given because the text contains a null character; without it the string would
  // end after "a".
  WriteRegistryMultiString(HKEY_CURRENT_USER, key.Sub(L"Old"), L"List", L"", code, std::wstring(L"a\0b", 3));
  std::wstring ini = app + L"\\settings.ini";
  WritePrivateProfileStringW(L"S", L"Mode", L"old", ini.c_str());
  WritePrivateProfileStringW(L"S", L"List", L"x, y", ini.c_str());
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"Environment"), L"VEKPATH", L"", code, L"C:\\a");
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"Environment"), L"VEKHOME", L"", code, L"C:\\home");
  // Taken once the user's state is complete. Anything set up after this line would count as a
  // change the rollback has to remove.
  auto before = Snapshot(key.Path(), app);

  InstallFolder(app + L"\\bin\\plugins");
  InstallFile(app + L"\\bin\\plugins\\new.dll", "new");
  InstallFile(app + L"\\existing.txt", "installed over");
  InstallString(key.Sub(L"New\\Deeper"), L"Name", L"value");
  InstallString(key.Sub(L"Old"), L"Kept", L"overwritten");
  AppendMulti(key.Sub(L"Old"), L"List", L"c");
  WriteIni(ini, L"Mode", L"new", false);
  WriteIni(ini, L"List", L"w", true);
  WriteIni(ini, L"Added", L"1", false);
  SetEnvironment(L"VEKPATH", L";C:\\x", L"1");
  SetEnvironment(L"VEKHOME", L"C:\\other", L"2");
  SetEnvironment(L"VEKNEW", L"fresh", L"2");
  // Guards the comparison at the end: if the helpers had changed nothing, the two snapshots would
  // be equal without any rollback.
  ASSERT_NE(before, Snapshot(key.Path(), app));

  TReplayResult result = Replay(TReplayMode::Rollback);
  EXPECT_EQ(1, result.Code);
  EXPECT_EQ(0u, result.Remaining);
  EXPECT_TRUE(host.questions.empty()) << Narrow(host.questions.empty() ? L"" : host.questions[0]);
  EXPECT_EQ(before, Snapshot(key.Path(), app));
  EXPECT_FALSE(NativeLogsExistAt(base)) << "a rollback of the run that made the logs leaves none";
  EXPECT_EQ(77, host.total) << "the progress total is given back";
}

// Two logs share one base, so the records of both runs lie in the same files and the rollback has
// to tell them apart.
TEST_F(ReplayTest, RollbackReplaysOnlyThisRunsRecords) {
  {
    // The inner scope ends this log before the next one writes to the same base, as an earlier
    // process would have ended.
    TNativeUndoLog earlier;
    earlier.SetDefaultBaseProvider([this] { return base; });
    earlier.Record(undo::TDeleteFile{app + L"\\earlier.txt"});
    tree.Write(L"app\\earlier.txt", "earlier run");
  }
  InstallFile(app + L"\\this.txt", "this run");
  EXPECT_EQ(1, Replay(TReplayMode::Rollback).Code);
  EXPECT_FALSE(IsExistingFile(app + L"\\this.txt"));
  EXPECT_TRUE(IsExistingFile(app + L"\\earlier.txt")) << "an earlier run's record is not this rollback's";
  EXPECT_TRUE(NativeLogsExistAt(base));

  // A log with no records of its own must not fall back on those it finds on disk, here the one
  // for earlier.txt.
  TNativeUndoLog nothingRecorded;
  nothingRecorded.SetDefaultBaseProvider([this] { return base; });
  EXPECT_EQ(1, ReplayNativeLogs(host, TReplayMode::Rollback, L"", nothingRecorded).Code);
  EXPECT_TRUE(IsExistingFile(app + L"\\earlier.txt")) << "a run that recorded nothing rolls back nothing";
}

// The records are, in order, the shared file, one, two, three and the variable. Played newest
// first with a stop at the second, the first replay undoes the variable and three.txt; the second
// replay does two, one and the shared file.
TEST_F(ReplayTest, StoppedUninstallRunAgainEndsLikeOneUninstall) {
  const std::wstring shared = app + L"\\shared.dll";
  const wchar_t* sharedKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
  DWORD code = 0;
  // A count of 2 stands for this install and one other user of the file, so the undo may lower it
  // but has to leave the file.
  WriteRegistryDWord(HKEY_LOCAL_MACHINE, sharedKey, shared, L"", code, 2);
  tree.Write(L"app\\shared.dll", "shared");
  log.Record(undo::TUnshareFile{shared});
  InstallFile(app + L"\\one.txt", "1");
  InstallFile(app + L"\\two.txt", "2");
  InstallFile(app + L"\\three.txt", "3");
  SetEnvironment(L"VEKPATH", L";C:\\mine", L"1");

  host.stopAfter = 2;
  TReplayResult first = Replay(TReplayMode::Uninstall);
  EXPECT_EQ(0, first.Code);
  // The record whose progress call asked for the stop is still carried out and counted, so 2 were
  // replayed, not 1.
  EXPECT_EQ(2u, first.Replayed);
  EXPECT_TRUE(IsExistingFile(app + L"\\two.txt"));

  // Someone else adds the same text in between: a second removal of ours would take theirs.
  std::wstring theirs;
  ReadRegistryString(HKEY_CURRENT_USER, key.Sub(L"Environment"), L"VEKPATH", code, theirs);
  EXPECT_EQ(L"", theirs);
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"Environment"), L"VEKPATH", L"", code, L";C:\\mine");
  // The host already holds two progress entries. Left at 2, the limit would stop the next replay
  // at its first call, as 3 < 2 is false.
  host.stopAfter = -1;
  TReplayResult second = Replay(TReplayMode::Uninstall);
  EXPECT_EQ(1, second.Code);
  EXPECT_EQ(3u, second.Replayed);
  TReplayResult third = Replay(TReplayMode::Uninstall);
  EXPECT_EQ(0u, third.Replayed) << "nothing is replayed twice";

  ReadRegistryString(HKEY_CURRENT_USER, key.Sub(L"Environment"), L"VEKPATH", code, theirs);
  // Had the variable's record been replayed again, this text, equal to the one the install added,
  // would have been removed.
  EXPECT_EQ(L";C:\\mine", theirs);
  DWORD count = 0;
  ASSERT_TRUE(ReadRegistryDWord(HKEY_LOCAL_MACHINE, sharedKey, shared, code, count));
  EXPECT_EQ(1u, count) << "the shared count went down once";
  EXPECT_TRUE(IsExistingFile(shared));
  for (const wchar_t* name : {L"one.txt", L"two.txt", L"three.txt"}) EXPECT_FALSE(IsExistingFile(app + L"\\" + name));
  // This value lies in a machine-wide key outside the test's own key, so the test has to remove it
  // itself.
  DeleteRegistryValue(HKEY_LOCAL_MACHINE, sharedKey, shared, L"", code);
}

// The undo lowers the count by one. From 2 it goes to 1 and the file stays; from 1 nothing is
// left, so both the value and the file go, after the file has been unregistered if its record says
// it registers itself.
TEST_F(ReplayTest, SharedFileGoesWithItsLastCount) {
  const wchar_t* sharedKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
  struct Case {
    const char* name;
    DWORD count;
    bool selfRegistering;
    bool fileStays;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"count 2", 2, false, true, {}},
      {"count 1", 1, false, false, {}},
      {"self-registering, count 1", 1, true, false, {L"unregister "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system.calls.clear();
    // The first five characters of the case name make the file name, so the first two cases both
    // use count.dll. Writing the file and its count anew in each pass keeps them independent.
    std::wstring file = app + L"\\" + Utf8ToWide(c.name).substr(0, 5) + L".dll";
    tree.Write(file.substr(tree.Root().size()), "dll");
    DWORD code = 0;
    WriteRegistryDWord(HKEY_LOCAL_MACHINE, sharedKey, file, L"", code, c.count);
    // The two branches have different types, so one is converted to TUndoRecord to give the
    // conditional a common type.
    log.Record(c.selfRegistering ? TUndoRecord(undo::TUnshareSelfRegisteringFile{file}) : undo::TUnshareFile{file});
    EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
    EXPECT_EQ(c.fileStays, IsExistingFile(file));
    DWORD left = 0;
    EXPECT_EQ(c.fileStays, ReadRegistryDWord(HKEY_LOCAL_MACHINE, sharedKey, file, code, left));
    if (c.fileStays) {
      EXPECT_EQ(c.count - 1, left);
    }
    // Has to end the test on a mismatch, because the next check reads the first element.
    ASSERT_EQ(c.calls.size(), system.calls.size());
    if (!c.calls.empty()) {
      EXPECT_EQ(c.calls[0] + file, system.calls[0]);
    }
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, sharedKey, file, L"", code);
  }
}

// Writing the value creates A, B and C. The undo removes C and B, which are empty by then, and
// stops at A because a value was added there later.
TEST_F(ReplayTest, CreatedKeysGoDownToTheFirstOneInUse) {
  InstallString(key.Sub(L"A\\B\\C"), L"Name", L"v");
  DWORD code = 0;
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"A"), L"Theirs", L"", code, L"since then");
  EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key.Sub(L"A\\B"), L""));
  EXPECT_TRUE(RegistryValueExists(HKEY_CURRENT_USER, key.Sub(L"A"), L"Theirs", L""));
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(L"HKEY_CURRENT_USER\\" + key.Sub(L"A\\B\\C") + L"\\Name", host.progress[0].first);
  EXPECT_EQ(2048, host.progress[0].second);
}

// The folder counterpart: z and y are empty and go, while x holds a file the install did not write
// and stays.
TEST_F(DestructiveReplay, FoldersGoUpToTheFirstOneInUse) {
  InstallFolder(app + L"\\x\\y\\z");
  tree.Write(L"app\\x\\theirs.txt", "t");
  EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
  EXPECT_FALSE(IsExistingFolder(app + L"\\x\\y"));
  EXPECT_TRUE(IsExistingFile(app + L"\\x\\theirs.txt"));
}

// An item is compared as a whole, between commas and without the spaces around it. Taking b from
// "a, b, c" gives "a, c", "abc" is left alone because b is no item of it, and of two equal items
// in "x, a, a" one stays.
TEST_F(ReplayTest, IniItemsComeOutWhole) {
  struct Case {
    const wchar_t* before;
    const wchar_t* value;
    const wchar_t* after; // nullptr: the key is gone
  } cases[] = {
      {L"a,b", L"b", L"a"},
      {L"a, b, c", L"b", L"a, c"},
      {L"b, a", L"b", L"a"},
      {L"b", L"b", nullptr},
      {L"B", L"b", L"B"}, // the value is looked for case-sensitively
      {L"abc", L"b", L"abc"},
      {L"ba, c", L"a", L"ba, c"},
      {L"x, a, a", L"a", L"x, a"},
  };
  std::wstring ini = app + L"\\items.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.before) + L" - " + c.value));
    WritePrivateProfileStringW(L"S", L"K", c.before, ini.c_str());
    log.Record(undo::TRemoveIniEntry{ini, L"S", L"K", c.value});
    // The log serves all cases: each replay uses up its record, so the next one finds just the
    // record of its own case.
    EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
    wchar_t buffer[256];
    // The default text tells a key that is gone from one that is still there with an empty value.
    GetPrivateProfileStringW(L"S", L"K", L"<gone>", buffer, 256, ini.c_str());
    EXPECT_EQ(std::wstring(c.after ? c.after : L"<gone>"), buffer);
  }
}

TEST_F(DestructiveReplay, AnIniFileTheInstallCreatedGoesWithItsLastEntry) {
  struct Case {
    const char* name;
    const char* before;    // nullptr: no file (nor folder) before the install
    const char* addedLater; // written into the file after the install
    bool fileRemains;
  } cases[] = {
      {"created by the install", nullptr, nullptr, false},
      {"there before: its other content stays", "[Other]\r\nMine=1\r\n", nullptr, true},
      {"created, then a key of someone else's", nullptr, "[User]\r\nX=1\r\n", true},
      {"created, then a comment", nullptr, "; my notes\r\n", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = app + L"\\conf" + std::to_wstring(n++);
    std::wstring ini = folder + L"\\settings.ini";
    if (c.before) {
      tree.Write(ini.substr(tree.Root().size()), c.before);
    } else {
      // The order matters: folder, file, then entries. Played backwards, the entries come out
      // first, then the file goes if nothing else is in it, and then the folder is empty enough to
      // go.
      InstallFolder(folder);
      log.Record(undo::TDeleteIniFile{ini});
    }
    WriteIni(ini, L"Mode", L"new", false);
    WriteIni(ini, L"List", L"w", true);
    if (c.addedLater) {
      // Appended to what the install wrote, so the undo meets its own entries and the foreign text
      // in one file. Even a lone comment line has to keep the file.
      std::string text = tree.Read(ini.substr(tree.Root().size())) + c.addedLater;
      tree.Write(ini.substr(tree.Root().size()), text);
    }
    EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
    EXPECT_EQ(IsExistingFile(ini), c.fileRemains);
    EXPECT_EQ(IsExistingFolder(folder), c.fileRemains);
    wchar_t buffer[64];
    GetPrivateProfileStringW(L"S", L"Mode", L"<gone>", buffer, 64, ini.c_str());
    EXPECT_EQ(std::wstring(L"<gone>"), buffer);
    if (c.before) {
      GetPrivateProfileStringW(L"Other", L"Mine", L"<gone>", buffer, 64, ini.c_str());
      EXPECT_EQ(std::wstring(L"1"), buffer);
    }
  }
}

// Each value overlaps with what was there. Appending ";C:\x" to "C:\x;C:\a" gives
// "C:\x;C:\a;C:\x", and the undo may take one copy only. A variable that did not exist before has
// to be deleted, not left empty.
TEST_F(ReplayTest, EnvironmentLosesExactlyWhatWasAdded) {
  std::wstring subkey = key.Sub(L"Environment");
  struct Case {
    const wchar_t* name;
    const wchar_t* before; // nullptr: not set
    const wchar_t* added;
    const wchar_t* position;
    const wchar_t* after; // nullptr: deleted
  } cases[] = {
      {L"appended", L"C:\\x;C:\\a", L";C:\\x", L"1", L"C:\\x;C:\\a"},
      {L"prepended", L"C:\\a;C:\\x", L"C:\\a;", L"0", L"C:\\a;C:\\x"},
      {L"replaced, new", nullptr, L"v", L"2", nullptr},
      {L"replaced, existing", L"old", L"v", L"2", L"old"},
      {L"appended to nothing", nullptr, L"v", L"1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    DWORD code = 0;
    DeleteRegistryValue(HKEY_CURRENT_USER, subkey, L"VEKVAR", L"", code);
    if (c.before) WriteRegistryString(HKEY_CURRENT_USER, subkey, L"VEKVAR", L"", code, c.before);
    SetEnvironment(L"VEKVAR", c.added, c.position);
    system.calls.clear();
    EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
    std::wstring text;
    bool present = ReadRegistryString(HKEY_CURRENT_USER, subkey, L"VEKVAR", code, text);
    EXPECT_EQ(c.after != nullptr, present);
    if (c.after) {
      EXPECT_EQ(c.after, text);
    }
    // Comparing the whole list shows that the change is announced once per replay, not just at
    // least once.
    EXPECT_EQ(std::vector<std::wstring>{L"broadcast"}, system.calls);
  }
}

TEST_F(ReplayTest, StandInInversesGetTheirRecordsData) {
  log.Record(undo::TDeleteService{L"VekSvc"});
  log.Record(undo::TRemoveAssembly{L"Vek.Lib, Version=1.0.0.0"});
  log.Record(undo::TRemoveOdbcDsn{L"VekDsn", L"Vek Driver", true});
  log.Record(undo::TUnregisterFile{app + L"\\reg.dll"});
  EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
  // The expected order is the reverse of the recording order. The assembly call also gets the
  // product text passed to the replay as its reference, which its record does not contain.
  std::vector<std::wstring> expected{L"unregister " + app + L"\\reg.dll", L"dsn VekDsn Vek Driver system",
                                     L"assembly Vek.Lib, Version=1.0.0.0 {PRODUCT}", L"service VekSvc"};
  EXPECT_EQ(expected, system.calls);
}

TEST_F(ReplayTest, LockedFileGoesAtRestart) {
  InstallFile(app + L"\\locked.dll", "in use");
  // Share mode 0 refuses every other open of the file while this handle lives, including one for
  // deletion, so the replay cannot remove it at once.
  HANDLE handle = CreateFileW((app + L"\\locked.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
  CloseHandle(handle);
  EXPECT_TRUE(host.rebootNeeded);
  EXPECT_TRUE(host.questions.empty());
}

// The record of b.txt is the newer one, so its failing restore comes first and the abort leaves
// a.txt untouched. The second replay meets the same record again and, with the failure ignored,
// goes on to a.txt.
TEST_F(ReplayTest, FailureAskedAndAbortLeavesTheRecord) {
  InstallFile(app + L"\\a.txt", "a");
  std::wstring saved = TNativeUndoLog::SavedFolderOf(base);
  tree.Write(L"app\\b.txt", "old b");
  InstallFile(app + L"\\b.txt", "new b");
  // The saved old content is gone: the restore fails and is asked about.
  RemoveTreePlain(saved);
  host.abortQuestions = true;
  TReplayResult aborted = Replay(TReplayMode::Rollback);
  EXPECT_EQ(0, aborted.Code);
  EXPECT_EQ(1u, host.questions.size());
  EXPECT_TRUE(IsExistingFile(app + L"\\a.txt")) << "records after the abort wait";

  host.abortQuestions = false;
  TReplayResult ignored = Replay(TReplayMode::Rollback);
  EXPECT_EQ(1, ignored.Code);
  // The ignored failure counts as replayed too, hence 2.
  EXPECT_EQ(2u, ignored.Replayed);
  EXPECT_FALSE(IsExistingFile(app + L"\\a.txt"));
}

TEST_F(ReplayTest, DamagedLogsChangeNothingAndReplayOnceWhole) {
  tree.Write(L"app\\readme.txt", "the user's readme");
  DWORD code = 0;
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"Old"), L"Kept", L"", code, L"the user's value");
  auto before = Snapshot(key.Path(), app);
  InstallFolder(app + L"\\bin");
  InstallFile(app + L"\\bin\\new.dll", "new");
  InstallFile(app + L"\\readme.txt", "installed readme");
  InstallString(key.Sub(L"Old"), L"Kept", L"installed value");
  InstallString(key.Sub(L"New"), L"Name", L"value");
  // Lets go of the log files, which are read and replaced from outside the log below.
  log.CloseFiles();
  auto installed = Snapshot(key.Path(), app);
  auto cache = Snapshot(key.Path(), tree.Path(L"cache"));
  std::wstring data = base + kUndoSuffixes[1];
  std::string whole;
  ASSERT_TRUE(ReadWholeFile(data, whole));
  // The data log cut in the middle of its third line.
  size_t third = whole.find("\r\n", whole.find("\r\n") + 2) + 2;
  DWORD error = 0;
  ASSERT_TRUE(ReplaceFileContents(data, whole.substr(0, third + 5), error));
  auto damaged = Snapshot(key.Path(), tree.Path(L"cache"));

  // The damage has to be found before the first change is undone. A replay that read and undid
  // step by step could leave a half-removed install with no way to finish.
  for (TReplayMode mode : {TReplayMode::Uninstall, TReplayMode::Recovery}) {
    EXPECT_THROW(Replay(mode), ENativeLogDamaged);
    EXPECT_EQ(installed, Snapshot(key.Path(), app));
    EXPECT_EQ(damaged, Snapshot(key.Path(), tree.Path(L"cache"))) << "the logs and the saved copies stay";
  }
  TNativeUndoLog next;
  // At start-up the damage is not thrown to the caller: the result is false and the host's log
  // names the file and the line.
  EXPECT_FALSE(RollBackUnfinishedRun(host, base, false, L"{PRODUCT}", next));
  EXPECT_EQ(installed, Snapshot(key.Path(), app));
  ASSERT_FALSE(host.lines.empty());
  EXPECT_NE(std::wstring::npos, host.lines.back().find(L".native.data.log is damaged at line 3"))
      << Narrow(host.lines.back());

  ASSERT_TRUE(ReplaceFileContents(data, whole, error));
  // With the data log whole again, the cache equals its state before the damage, which shows that
  // the refused replays used up no record and no saved copy.
  EXPECT_EQ(cache, Snapshot(key.Path(), tree.Path(L"cache")));
  EXPECT_EQ(1, Replay(TReplayMode::Uninstall).Code);
  EXPECT_EQ(before, Snapshot(key.Path(), app));
}

TEST_F(ReplayTest, RollbackWithNothingRecordedLeavesNoLogs) {
  TReplayResult result = Replay(TReplayMode::Rollback);
  EXPECT_EQ(1, result.Code);
  // The log creates its files, and the folder for them, when something is recorded, so a replay of
  // nothing must not create them either.
  EXPECT_FALSE(IsExistingFolder(tree.Path(L"cache")));
}

TEST_F(DestructiveReplay, ProgressRunsBackwardsOverTheRecordWeights) {
  InstallFolder(app + L"\\one");
  InstallFolder(app + L"\\two");
  InstallFolder(app + L"\\three");
  EXPECT_EQ(1, Replay(TReplayMode::Rollback).Code);
  ASSERT_GE(host.totals.size(), 2u);
  // The total is the sum of the three record weights, 3 * 1024, and is set before the first step.
  // At least one more total follows.
  EXPECT_EQ(3072, host.totals[0]);
  std::vector<std::pair<std::wstring, int64_t>> expected{
      {app + L"\\three", 1024}, {app + L"\\two", 1024}, {app + L"\\one", 1024}};
  EXPECT_EQ(expected, host.progress);
}

TEST_F(ReplayTest, UnfinishedRunIsRolledBackAtTheNextStart) {
  {
    TNativeUndoLog killed;
    killed.SetDefaultBaseProvider([this] { return base; });
    killed.Record(undo::TDeleteFile{app + L"\\half.txt"});
    tree.Write(L"app\\half.txt", "half");
    // A record without its change is what a kill between the two leaves behind. Its undo finds no
    // file and has to take that as done, not as a failure.
    killed.Record(undo::TDeleteFile{app + L"\\never.txt"}); // killed before this change
  }
  TNativeUndoLog next;
  // The third argument says whether the product is registered. If it is, its logs belong to a
  // finished install and are kept for the uninstall.
  EXPECT_FALSE(RollBackUnfinishedRun(host, base, true, L"{PRODUCT}", next)) << "a registered product is not touched";
  EXPECT_TRUE(IsExistingFile(app + L"\\half.txt"));
  EXPECT_TRUE(RollBackUnfinishedRun(host, base, false, L"{PRODUCT}", next));
  EXPECT_FALSE(IsExistingFile(app + L"\\half.txt"));
  EXPECT_FALSE(NativeLogsExistAt(base));
  ASSERT_FALSE(host.lines.empty());
  EXPECT_NE(std::wstring::npos, host.lines[0].find(L"unfinished installation"));
  EXPECT_FALSE(RollBackUnfinishedRun(host, base, false, L"{PRODUCT}", next)) << "nothing left the second time";
}

TEST_F(ReplayTest, AFailureAtStartUpKeepsTheRecordAndItsSavedContentForALaterRun) {
  tree.Write(L"app\\readme.txt", "the user's");
  {
    TNativeUndoLog killed;
    killed.SetDefaultBaseProvider([this] { return base; });
    killed.Record(undo::TDeleteFile{app + L"\\readme.txt"});
    tree.Write(L"app\\readme.txt", "installed");
  }
  // The saved old content cannot be read for now.
  std::vector<std::wstring> saved = FindFilesByMask(TNativeUndoLog::SavedFolderOf(base) + L"*", false);
  ASSERT_EQ(saved.size(), 1u);
  // Renaming makes the saved copy unreachable but lets the test bring it back below, unlike
  // deleting it.
  ASSERT_TRUE(MoveFileW(saved[0].c_str(), (saved[0] + L".away").c_str()));
  TNativeUndoLog next;
  // The result is true although the one restore failed: the roll-back ran, while the installed
  // file and the record stay as they were.
  EXPECT_TRUE(RollBackUnfinishedRun(LogOnlyReplayHost(), base, false, L"{PRODUCT}", next));
  EXPECT_EQ(tree.Read(L"app\\readme.txt"), "installed");
  EXPECT_TRUE(NativeLogsExistAt(base)) << "the record waits for a later run";

  ASSERT_TRUE(MoveFileW((saved[0] + L".away").c_str(), saved[0].c_str()));
  TNativeUndoLog later;
  EXPECT_TRUE(RollBackUnfinishedRun(LogOnlyReplayHost(), base, false, L"{PRODUCT}", later));
  EXPECT_EQ(tree.Read(L"app\\readme.txt"), "the user's");
  EXPECT_FALSE(NativeLogsExistAt(base));
}

} // namespace

namespace {

TEST_F(ReplayTest, WorkerCallbacksCarryProgressAndTheStop) {
  // The worker function is given no log, so the records have to go into the one this function
  // returns rather than into the fixture's.
  TNativeUndoLog& engine = NativeUndoLog();
  engine.SetDefaultBaseProvider([this] { return base; });
  for (const wchar_t* name : {L"a.txt", L"b.txt"}) {
    engine.Record(undo::TDeleteFile{app + L"\\" + name});
    tree.Write(std::wstring(L"app\\") + name, "x");
  }
  std::vector<std::wstring> reported;
  // Stores the text and answers false, so the stop is requested on the first call. The newest
  // record, b.txt, is then the one reported, and a.txt waits for the second replay.
  auto stopAtOnce = [&](const std::wstring& text, int64_t) { return reported.push_back(text), false; };
  EXPECT_EQ(0, ReplayNativeUndo(true, L"", stopAtOnce)) << "an uninstall told to stop reports the stop";
  EXPECT_EQ(std::vector<std::wstring>{app + L"\\b.txt"}, reported);
  EXPECT_TRUE(IsExistingFile(app + L"\\a.txt"));
  EXPECT_EQ(1, ReplayNativeUndo(true, L"", [](const std::wstring&, int64_t) { return true; }));
  EXPECT_FALSE(IsExistingFile(app + L"\\a.txt"));
}

} // namespace
