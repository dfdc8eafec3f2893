/*
 * Drives the replacement of files that another handle holds open, both through the helpers
 * themselves and through a whole install of one file, lib.dll. A target held without sharing gets
 * its new content at the restart from a move file in the cache folder; one held with delete
 * sharing is renamed aside and written at once. The tests then read the system's list of pending
 * renames and the records left with the undo log, and hand a record to UndoLockedReplace to see
 * both ways reversed. That list and the RunOnce key belong to the machine, so entries made here
 * have to be taken out again.
 */
#include "native/LockedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/FolderSecurityFakes.h"
#include "foundation/Handles.h"
#include "foundation/Registry.h"
#include "foundation/Utf8Text.h"
#include "native/NativeArguments.h"
#include "native/NativeFixture.h"
#include "native/NativeTestSupport.h"
#include "native/UndoLog.h"

namespace {

constexpr const wchar_t* kRunOnceKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Opens PATH for reading with SHARE: a holder like a running program.
TUniqueHandle Hold(const std::wstring& path, DWORD share) {
  // With a SHARE of 0 no other open succeeds while the handle lives, not even for reading.
  // FILE_SHARE_DELETE lets others rename or delete the file, but still not read it.
  return TUniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Splits at CR LF and leaves out empty lines: "a\r\n\r\nb" gives "a" and "b". After a last line
// without a line end, start lands two past the size, which ends the loop.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Reads the system's list afresh at each call, so it can be asked before and after an undo. An
// empty TARGET stands for a file to be deleted at the restart.
bool IsPending(const std::wstring& source, const std::wstring& target) {
  auto pending = PendingRenames();
  return std::any_of(pending.begin(), pending.end(), [&](const auto& pair) {
    return SameText(pair.first, source) && SameText(pair.second, target);
  });
}

class LockedFiles : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    // The folder part of this base, cache\rev\, is where the move files go. The lambda holds this
    // fixture's address, so TearDown has to take it out before the fixture is gone.
    NativeUndoLog().SetDefaultBaseProvider([this] { return tree_.Path(L"cache\\rev\\{PRODUCT}"); });
    NativeEngine().DataFolder = tree_.Path(L"data\\");
    tree_.Write(L"data\\lib.dll", "new bytes");
    // Whatever group is asked for, the install finds this one file, which it takes from the data
    // folder set above.
    NativeEngine().FileGroupOf = [](const std::wstring&) {
      return std::vector<std::pair<std::wstring, std::wstring>>{{L"lib.dll", L""}};
    };
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"test");
  }
  void TearDown() override {
    // The pending renames are the system's own and would still be carried out at the next restart.
    // Those whose source lies in the scratch tree are cancelled; entries of other programs stay.
    for (const auto& [source, target] : PendingRenames())
      if (source.find(tree_.Root()) == 0) CancelReplaceAtReboot(source);
    NativeUndoLog().SetDefaultBaseProvider({});
    TNativeTest::TearDown();
  }
  bool InstallFiles(bool selfRegister = false) {
    // The seventh item asks for self-registration; the other switches stay off.
    return RunOperation(kOpInstallFiles, {L"1", tree_.Path(L"app"), L"FALSE", L"FALSE", L"FALSE", L"FALSE",
                                          selfRegister ? L"TRUE" : L"FALSE", L"FALSE", L"FALSE", L"FALSE"});
  }
  std::wstring Target() const { return tree_.Path(L"app\\lib.dll"); }
  // The records that stand: a "Drop" takes back the record before it.
  std::vector<std::wstring> RecordsOf(const std::wstring& operation) const {
    // Works as a stack: the calls "Record:A:x", "Record:B:y", "Drop" leave "A:x" standing, so
    // asking for "A" gives "x" and asking for "B" gives nothing.
    std::vector<std::wstring> standing;
    for (const std::wstring& call : undo_.Calls) {
      if (call == L"Drop" && !standing.empty()) standing.pop_back();
      if (call.rfind(L"Record:", 0) == 0) standing.push_back(call.substr(7));
    }
    std::vector<std::wstring> found;
    for (const std::wstring& record : standing)
      if (record.rfind(operation + L":", 0) == 0) found.push_back(record.substr(operation.size() + 1));
    return found;
  }

  TTempTree tree_;
};

TEST_F(LockedFiles, MoveFilesAreNumberedInTheInstanceCacheFolder) {
  std::wstring folder = tree_.Path(L"cache\\rev\\");
  EXPECT_EQ(folder, GetInstanceCacheFolder());
  // The same call gives a new number each time, and move.2 exists right after its name was handed
  // out: the name is taken on disk at once, so two files cannot end up with the same one.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(folder + L"move." + std::to_wstring(n), NewMoveFileName());
  EXPECT_TRUE(IsExistingFile(folder + L"move.2"));
}

// The system puts a move file in place at the restart: without an engine
// cache it waits in a folder of its own that the user's unelevated programs
// cannot change, never in the shared temporary folder.
TEST_F(LockedFiles, WithoutAnEngineCacheMoveFilesWaitInAClosedRunFolder) {
  // An empty base means that there is no engine cache. The recording security object notes the
  // folder's creation together with its access rules, which are compared below.
  NativeUndoLog().SetDefaultBaseProvider([] { return std::wstring(); });
  TRecordingFolderSecurity security;
  security.IsElevated = true;
  TSeamScope<BindFolderSecurityApi> bind(&security);
  std::wstring move = NewMoveFileName();
  ASSERT_FALSE(move.empty());
  std::wstring folder = move.substr(0, move.find_last_of(L'\\'));
  EXPECT_EQ(folder + L"\\move.0", move);
  EXPECT_TRUE(IsExistingFile(move));
  ASSERT_EQ(1u, security.Calls.size());
  EXPECT_EQ(L"create " + folder + L" " + kElevatedRunFolderSddl, security.Calls[0]);
  // The file goes first, since RemoveDirectoryW takes an empty folder only.
  DeleteFileW(move.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(LockedFiles, TheMovedAsideNameSkipsNumbersInUse) {
  tree_.Write(L"a.txt", "a");
  tree_.Write(L"a.txt.0", "taken");
  EXPECT_EQ(tree_.Path(L"a.txt.1"), MovedAsideName(tree_.Path(L"a.txt")));
}

TEST_F(LockedFiles, OnlyAHeldFileIsLocked) {
  // The result tells whether the file is still locked, movedAside whether it was renamed out of
  // the way. Delete sharing helps only when a rename is allowed: the last two rows differ in that
  // flag alone, and without it the file counts as locked.
  struct Case {
    const char* name;
    bool readOnly;
    DWORD share; // ~0u: nobody holds it
    bool rename;
    bool locked, movedAside;
  } cases[] = {
      {"read-only, nobody holds it", true, ~0u, true, false, false},
      {"held without sharing", false, 0, true, true, false},
      {"held without sharing, no rename", false, 0, false, true, false},
      {"held with delete sharing", false, FILE_SHARE_DELETE, true, false, true},
      {"held with delete sharing, no rename", false, FILE_SHARE_DELETE, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring file = tree_.Path(L"held\\" + Utf8ToWideLenient(c.name) + L".dll");
    tree_.Write(L"held\\" + Utf8ToWideLenient(c.name) + L".dll", "old");
    if (c.readOnly) SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    // Declared inside the loop, so the handle closes at the end of each case.
    TUniqueHandle holder;
    if (c.share != ~0u) holder = Hold(file, c.share);
    bool movedAside = false;
    std::wstring announced;
    EXPECT_EQ(c.locked, ReleaseLockedFile(file, c.rename, movedAside, [&](const std::wstring& a) { announced = a; }));
    EXPECT_EQ(c.movedAside, movedAside);
    if (c.movedAside) {
      EXPECT_EQ(file + L".0", announced);
      EXPECT_FALSE(IsExistingFile(file));
      EXPECT_TRUE(IsPending(file + L".0", L""));
    } else {
      EXPECT_TRUE(IsExistingFile(file));
    }
    // A read-only attribute also makes an open for writing fail, though nobody holds the file. It
    // has to be cleared here, or the write that follows would fail.
    if (!c.locked && !c.movedAside) {
      EXPECT_EQ(0u, GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
    }
  }
}

// Gives files and folders alike, without "." and "..", in the order the file system returns them.
// A folder that does not exist gives an empty list.
std::vector<std::wstring> FolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..")) names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

TEST_F(LockedFiles, AnInstallOverItsOwnFileLeavesNothingBeside) {
  struct Case {
    const char* name;
    const wchar_t* hardLink;
  } cases[] = {{"copies", L"FALSE"}, {"hard links asked for", L"TRUE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable(L"NATIVE_HARDLINK", c.hardLink, L"test");
    EXPECT_TRUE(InstallFiles());
    // The second install meets the file the first one wrote. A leftover such as lib.dll.0 would
    // show up in the folder's names below.
    EXPECT_TRUE(InstallFiles());
    EXPECT_EQ(std::vector<std::wstring>{L"lib.dll"}, FolderNames(tree_.Path(L"app")));
    EXPECT_EQ("new bytes", tree_.Read(L"app\\lib.dll"));
  }
}

TEST_F(LockedFiles, AReadOnlyTargetNobodyHoldsIsReplacedAtOnce) {
  tree_.Write(L"app\\lib.dll", "old bytes");
  SetFileAttributesW(Target().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(InstallFiles());
  EXPECT_EQ("new bytes", tree_.Read(L"app\\lib.dll"));
  EXPECT_FALSE(NativeEngine().RebootNeeded);
  EXPECT_TRUE(RecordsOf(undo_op::kReplaceLockedFile).empty());
  // The old content could be read, so the ordinary record for a written file is enough and nothing
  // waits for a restart.
  EXPECT_EQ(1u, RecordsOf(undo_op::kCreateFile).size());
}

TEST_F(LockedFiles, AHeldTargetIsReplacedAtRestartAndItsRollbackCancelsThat) {
  tree_.Write(L"app\\lib.dll", "old bytes");
  TUniqueHandle holder = Hold(Target(), 0);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(InstallFiles());
  std::wstring move = tree_.Path(L"cache\\rev\\move.0");
  EXPECT_TRUE(NativeEngine().RebootNeeded);
  EXPECT_TRUE(IsPending(move, Target()));
  EXPECT_EQ("new bytes", tree_.Read(L"cache\\rev\\move.0"));
  // Nobody can read the old content: the only record is the one for the restart.
  EXPECT_TRUE(RecordsOf(undo_op::kCreateFile).empty());
  std::vector<std::wstring> records = RecordsOf(undo_op::kReplaceLockedFile);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(ListToCommaText({Target(), kLockedAtRestart, move}), records[0]);

  // Runs while the target is still held: cancelling the rename and deleting the move file do not
  // need the target itself.
  EXPECT_EQ(0u, UndoLockedReplace(CommaTextToList(records[0])));
  EXPECT_FALSE(IsPending(move, Target()));
  EXPECT_FALSE(IsExistingFile(move));
  // The holder shares nothing, so the target cannot be read before this.
  holder.Reset();
  EXPECT_EQ("old bytes", tree_.Read(L"app\\lib.dll"));
}

TEST_F(LockedFiles, ATargetHeldWithDeleteSharingIsMovedAsideAndWrittenAtOnce) {
  tree_.Write(L"app\\lib.dll", "old bytes");
  TUniqueHandle holder = Hold(Target(), FILE_SHARE_DELETE);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(InstallFiles());
  EXPECT_EQ("new bytes", tree_.Read(L"app\\lib.dll"));
  EXPECT_FALSE(NativeEngine().RebootNeeded);
  std::wstring aside = Target() + L".0";
  EXPECT_TRUE(IsPending(aside, L""));
  std::vector<std::wstring> records = RecordsOf(undo_op::kReplaceLockedFile);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(ListToCommaText({Target(), kLockedMovedAside, aside}), records[0]);

  // The rollback puts the held file back in its place.
  EXPECT_EQ(0u, UndoLockedReplace(CommaTextToList(records[0])));
  EXPECT_FALSE(IsExistingFile(aside));
  EXPECT_FALSE(IsPending(aside, L""));
  holder.Reset();
  EXPECT_EQ("old bytes", tree_.Read(L"app\\lib.dll"));
}

TEST_F(LockedFiles, ALibraryReplacedAtRestartRegistersAtTheNextLogon) {
  tree_.Write(L"app\\lib.dll", "old bytes");
  TUniqueHandle holder = Hold(Target(), 0);
  std::wstring before;
  EnumRegistryNames(HKEY_CURRENT_USER, kRunOnceKey, before, L"", false);
  EXPECT_TRUE(InstallFiles(true));
  std::wstring after;
  EnumRegistryNames(HKEY_CURRENT_USER, kRunOnceKey, after, L"", false);
  // The key is the prefix's: other test processes add and remove values of
  // their own meanwhile, so ours is the new one that registers this target.
  const std::wstring expected = AddTrailingBackslash(SystemFolder()) + L"regsvr32.exe \"" + Target() + L"\" /s";
  // Names that were there before the install are passed over, and the command then picks ours from
  // the new ones. A value that another process removed in the meantime fails to be read and is
  // skipped.
  std::vector<std::wstring> earlier = Lines(before);
  std::wstring added;
  DWORD code = 0;
  for (const std::wstring& name : Lines(after)) {
    std::wstring command;
    if (std::find(earlier.begin(), earlier.end(), name) == earlier.end() &&
        ReadRegistryString(HKEY_CURRENT_USER, kRunOnceKey, name, code, command) && command == expected)
      added = name;
  }
  // The value's name has eight characters. If none was found, added is empty and the test stops
  // here.
  ASSERT_EQ(8u, added.size()) << "no new RunOnce value registers " << WideToUtf8(Target());
  // Left in place, the value would run regsvr32 on a file of the scratch tree at the next logon.
  DeleteRegistryValue(HKEY_CURRENT_USER, kRunOnceKey, added, L"", code);
}

// The extension decides: a control library is handed to regsvr32, a program is started itself with
// /regserver. The upper-case EXE has to count as a program too.
TEST(RegistrationAtReboot, CommandByKindOfFile) {
  struct Case {
    const char* name;
    std::wstring file, expected;
  } cases[] = {
      {"control library", L"C:\\app\\x.ocx", L"C:\\windows\\system32\\regsvr32.exe \"C:\\app\\x.ocx\" /s"},
      {"program registers itself", L"C:\\app\\server.EXE", L"\"C:\\app\\server.EXE\" /regserver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, RegistrationAtRebootCommand(L"C:\\windows\\system32\\regsvr32.exe", c.file));
  }
}

} // namespace
