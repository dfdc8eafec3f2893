// The undo of "Copy/Move Local Files" in move mode: the moved files go back
// where they came from, never over a file that is there again. These tests
// move files and remove folders: a throw-away prefix only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fakes/ThrowAwayPrefix.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "foundation/VariableManager.h"
#include "native/LockedFiles.h"
#include "native/NativeArguments.h"
#include "native/NativeFixture.h"
#include "native/NativeTestSupport.h"
#include "native/NativeWorker.h"
#include "native/Replay.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"

namespace {

// Files under a folder with their content; folders as "<folder>".
std::map<std::wstring, std::string> Tree(const std::wstring& root) {
  // Keys are paths relative to ROOT with a leading backslash, such as "\sub\d3.txt". ROOT itself
  // is not in the map, so a missing folder and an empty one look the same. Folders wait on a
  // stack, and the map sorts the names, so two snapshots compare equal whatever order the file
  // system returns.
  std::map<std::wstring, std::string> items;
  std::vector<std::wstring> folders{root};
  while (!folders.empty()) {
    std::wstring folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        items[path.substr(root.size())] = "<folder>";
        folders.push_back(path);
      } else {
        std::string bytes;
        ReadWholeFile(path, bytes);
        items[path.substr(root.size())] = bytes;
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return items;
}

std::string Text(const std::map<std::wstring, std::string>& tree) {
  // One line for each entry, so that a failed comparison shows the two trees as text that can be
  // read side by side.
  std::string out;
  for (const auto& [name, content] : tree) out += Narrow(name) + "=" + content + "\n";
  return out;
}

// The operation on the native worker's code with the real undo-log store.
class DestructiveMoveUndo : public vektest::TDestructiveTest {
protected:
  void SetUp() override {
    vektest::TDestructiveTest::SetUp();
    // A fatal failure in the base class's SetUp returns from that function alone. Without this
    // check the set-up would go on although the base class refused.
    if (HasFatalFailure()) return;
    RunContext().Silent = true;
    NativeEngine().ProductCode = L"{P}";
    base = tree.Path(L"cache\\{P}");
    // The lambda reads the member base when it is called, so a test can move the logs elsewhere by
    // assigning base.
    NativeUndoLog().SetDefaultBaseProvider([this] { return base; });
    source = tree.Path(L"docs");
    target = tree.Path(L"app\\moved");
  }
  // The operation, the rollback and the uninstall all take this way; the last two need no items.
  // Success is read from the engine's shared result code straight after Run, so it speaks for the
  // latest command only.
  bool Run(const std::wstring& command, const std::vector<std::wstring>& items = {}) {
    TNativeThread thread;
    thread.Command = command;
    thread.Arguments = ListToCommaText(items);
    thread.Run();
    return NativeEngine().ResultCode == 1;
  }
  // Moves SOURCE\*.txt (with subfolders) to TARGET.
  bool Move() { return Run(kOpCopyMoveLocalFiles, {source, L"*.txt", target, L"FALSE", L"TRUE", L""}); }
  void Put(const std::wstring& relative, const std::string& bytes) { tree.Write(relative, bytes); }

  TTempTree tree;
  std::wstring base, source, target;
  // After the tree: the store lets go of its logs before the tree goes.
  TNativeTestRun run;
};

TEST_F(DestructiveMoveUndo, RollbackAndUninstallPutTheMovedFilesBack) {
  struct Case {
    const char* name;
    const wchar_t* command;
    const char* oldTarget; // a file at the target before the move (nullptr: none)
  } cases[] = {
      {"rollback", kNativeRollback, nullptr},
      {"uninstall", kNativeUninstall, nullptr},
      {"rollback of a move over an existing file", kNativeRollback, "the app's old d1"},
  };
  // The third case moves onto a file that is there already; these settings let the move replace
  // it.
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same run with a fresh store: each case writes logs of its own.
    NativeUndoLog() = TNativeUndoLog([this] { return base; });
    // Set after the new store was made, but in time: the store's lambda looks at base only when it
    // is asked.
    base = tree.Path(L"cache" + std::to_wstring(n) + L"\\{P}");
    source = tree.Path(L"docs" + std::to_wstring(n));
    // The increment happens here, so from now on this case's number is n - 1: the first case uses
    // cache0, docs0 and app0, and its snapshots read app0 while n is already 1.
    target = tree.Path(L"app" + std::to_wstring(n++) + L"\\moved");
    // Put takes a path relative to the tree, so the root is cut off the full path.
    Put(source.substr(tree.Root().size()) + L"\\d1.txt", "the user's d1");
    Put(source.substr(tree.Root().size()) + L"\\d2.txt", "the user's d2");
    Put(source.substr(tree.Root().size()) + L"\\sub\\d3.txt", "the user's d3");
    // Does not match *.txt, so it stays behind and the source folder is not emptied by the move.
    Put(source.substr(tree.Root().size()) + L"\\keep.doc", "not matched");
    if (c.oldTarget) Put(target.substr(tree.Root().size()) + L"\\d1.txt", c.oldTarget);
    // The snapshot starts at the target's parent, so that a "moved" folder left behind would show.
    // In the first two cases the parent does not exist yet and the snapshot is empty; in the third
    // it holds the old d1, which has to come back.
    auto sourceBefore = Tree(source), targetParentBefore = Tree(tree.Path(L"app" + std::to_wstring(n - 1)));

    ASSERT_TRUE(Move());
    EXPECT_EQ(FileText(target + L"\\d1.txt"), "the user's d1");
    EXPECT_EQ(FileText(target + L"\\sub\\d3.txt"), "the user's d3");
    EXPECT_EQ(FileText(source + L"\\d2.txt"), "<missing>") << "moved, not copied";

    ASSERT_TRUE(Run(c.command));
    EXPECT_EQ(Text(sourceBefore), Text(Tree(source)));
    EXPECT_EQ(Text(targetParentBefore), Text(Tree(tree.Path(L"app" + std::to_wstring(n - 1)))));
  }
}

TEST_F(DestructiveMoveUndo, AFileAtTheSourceAgainIsNeverOverwritten) {
  Put(L"docs\\d1.txt", "the user's d1");
  Put(L"docs\\d2.txt", "the user's d2");
  ASSERT_TRUE(Move());
  // Meanwhile the user saves a new d1, and edits the moved d2.
  Put(L"docs\\d1.txt", "a new d1");
  // The undo takes back the file as it is now, not as it was when it was moved, so this edit has
  // to arrive at the source.
  Put(L"app\\moved\\d2.txt", "d2, edited");
  ASSERT_TRUE(Run(kNativeUninstall));
  EXPECT_EQ(FileText(source + L"\\d1.txt"), "a new d1");
  EXPECT_EQ(FileText(source + L"\\d1.txt.0"), "the user's d1") << "the moved file goes beside it";
  EXPECT_EQ(FileText(source + L"\\d2.txt"), "d2, edited");
  EXPECT_FALSE(IsExistingFolder(target)) << "the folder the move made goes when empty";
}

TEST_F(DestructiveMoveUndo, AFileMovedOntoItselfStays) {
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  Put(L"docs\\d1.txt", "the user's d1");
  // The second target names the same folder with other case, a "." and a trailing backslash, so
  // comparing the two texts would not show that they are one.
  struct Case {
    const char* name;
    std::wstring target;
  } cases[] = {
      {"the same folder", source},
      {"the same folder spelt otherwise", tree.Path(L"DOCS\\.\\")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the match went unnoticed, removing the source after the write would delete the sole copy.
    ASSERT_TRUE(Run(kOpCopyMoveLocalFiles, {source, L"*.txt", c.target, L"FALSE", L"FALSE", L""}));
    EXPECT_EQ(FileText(source + L"\\d1.txt"), "the user's d1");
  }
}

TEST_F(DestructiveMoveUndo, AMoveOntoAFileInUseWaitsForTheRestartAndComesBackFromThere) {
  Put(L"docs\\d1.txt", "the user's d1");
  Put(L"app\\moved\\d1.txt", "in use");
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  std::wstring held = target + L"\\d1.txt";
  // Sharing nothing keeps the target from being replaced, renamed or read until the handle is
  // closed.
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  ASSERT_TRUE(Move());
  ASSERT_TRUE(NativeEngine().RebootNeeded);
  EXPECT_EQ(FileText(source + L"\\d1.txt"), "<missing>");
  auto waiting = PendingRenames();
  // Looks for the entry by its target, since the name of the move file is not known beforehand.
  auto ours = std::find_if(waiting.begin(), waiting.end(), [&](const auto& pair) { return pair.second == held; });
  ASSERT_NE(ours, waiting.end()) << "the move waits for the restart";
  // A copy, because the list is assigned anew below and the iterator would no longer be valid
  // then.
  std::wstring moveFile = ours->first;

  // Runs with the target still held. The user's d1 has to come back out of the move file, as it is
  // no longer in the source folder.
  ASSERT_TRUE(Run(kNativeRollback));
  // Needed before the next reads: nobody else can open the held file until now.
  CloseHandle(file);
  EXPECT_EQ(FileText(source + L"\\d1.txt"), "the user's d1");
  EXPECT_EQ(FileText(held), "in use");
  waiting = PendingRenames();
  EXPECT_TRUE(std::none_of(waiting.begin(), waiting.end(), [&](const auto& pair) { return pair.first == moveFile; }))
      << "nothing is left to happen at the restart";
}

// The replay of hand-made records: the states a move can be caught in.
class DestructiveMoveBack : public vektest::TDestructiveTest {
protected:
  void SetUp() override {
    vektest::TDestructiveTest::SetUp();
    if (HasFatalFailure()) return;
    DeleteVariable(L"NATIVE_LOGGING");
    base = tree.Path(L"cache\\{P}");
    // These tests hand their own store to the replay instead of using the engine's.
    log.SetDefaultBaseProvider([this] { return base; });
  }
  TReplayResult Replay() { return ReplayNativeLogs(host, TReplayMode::Uninstall, L"{P}", log); }

  TTempTree tree;
  // Declared before the log, so it is destroyed after it and the provider's reference to it holds
  // for the log's whole life.
  std::wstring base;
  TNativeUndoLog log;
  TQuietReplayHost host;
};

TEST_F(DestructiveMoveBack, EachStateOfAMoveComesBackWhole) {
  // The replay goes from the newest record back, so the move's record comes before the target's
  // removal. For "moved", f first goes home and the removal then finds nothing. For "another file
  // at the source", "new" stays and f goes to f.txt.0. With the same content at both ends no
  // second copy is put beside the source.
  struct Case {
    const char* name;
    const char* source; // at the source when the replay runs (nullptr: nothing)
    const char* target; // at the target (nullptr: nothing)
    bool targetRecord;  // the target's own record (its removal) precedes the move's
    bool sourceFolderGone;
    const char* sourceAfter;
    const char* asideAfter; // beside the source (nullptr: nothing)
    const char* targetAfter;
  } cases[] = {
      {"moved", nullptr, "f", true, false, "f", nullptr, nullptr},
      {"moved, the source folder removed since", nullptr, "f", true, true, "f", nullptr, nullptr},
      {"the source deleted only after the record: a copy at each end", "f", "f", true, false, "f", nullptr, nullptr},
      {"another file at the source", "new", "f", true, false, "new", "f", nullptr},
      {"the moved file removed by the user", nullptr, nullptr, true, false, nullptr, nullptr, nullptr},
      {"no record of the target before the move", nullptr, "f", false, false, "f", nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = L"case" + std::to_wstring(n++);
    std::wstring from = tree.Path(folder + L"\\docs\\f.txt"), to = tree.Path(folder + L"\\app\\f.txt");
    ForceDirectoriesLong(tree.Path(folder + L"\\docs"));
    ForceDirectoriesLong(tree.Path(folder + L"\\app"));
    // Recorded first and so replayed last. The other way round, the removal would delete the moved
    // file before it could go back.
    if (c.targetRecord) log.Record(undo::TDeleteFile{to});
    log.Record(undo::TMoveFileBack{to, from, std::nullopt});
    // The files are laid out only after the records, to give the state in which the replay finds
    // them.
    if (c.source) tree.Write(folder + L"\\docs\\f.txt", c.source);
    if (c.target) tree.Write(folder + L"\\app\\f.txt", c.target);
    // Succeeds because the folder is empty: the case that asks for it puts nothing at the source.
    if (c.sourceFolderGone) RemoveDirectoryW(tree.Path(folder + L"\\docs").c_str());

    TReplayResult result = Replay();
    EXPECT_EQ(1, result.Code);
    EXPECT_TRUE(host.questions.empty()) << Narrow(host.questions.empty() ? L"" : host.questions[0]);
    EXPECT_EQ(FileText(from), c.sourceAfter ? c.sourceAfter : "<missing>");
    EXPECT_EQ(FileText(from + L".0"), c.asideAfter ? c.asideAfter : "<missing>");
    EXPECT_EQ(FileText(to), c.targetAfter ? c.targetAfter : "<missing>");
  }
}

TEST_F(DestructiveMoveBack, AFileThatCannotGoBackStopsTheReplayAndStays) {
  std::wstring from = tree.Path(L"docs\\f.txt"), to = tree.Path(L"app\\f.txt");
  // The same order as after a real move. If the replay went on past the failed step, this record
  // would delete the one copy left.
  log.Record(undo::TDeleteFile{to});
  log.Record(undo::TMoveFileBack{to, from, std::nullopt});
  tree.Write(L"app\\f.txt", "f");
  // A file where the source folder was: the folder cannot be made again.
  tree.Write(L"docs", "in the way");
  TReplayResult stopped = Replay();
  EXPECT_EQ(0, stopped.Code);
  EXPECT_EQ(1u, host.questions.size());
  EXPECT_EQ(FileText(to), "f") << "the target's own record must not take it";
  EXPECT_TRUE(NativeLogsExistAt(base));

  DeleteFileW(tree.Path(L"docs").c_str());
  // The logs were kept, so the same records are replayed once the obstacle is gone. This time the
  // folder can be made and both steps finish.
  EXPECT_EQ(1, Replay().Code);
  EXPECT_EQ(FileText(from), "f");
  EXPECT_EQ(FileText(to), "<missing>");
}

} // namespace
