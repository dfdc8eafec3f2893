/*
 * Runs native operations on the test's own thread against the real registry and file system, then
 * checks what they changed and what they handed to the undo recorder. A fixture builds the item
 * list, RunOperation passes it on as comma text, and NATIVE_ERROR, where set, answers a failure in
 * place of a person. The registry and plain file tests note the recorder's calls in memory; the
 * logged tests use the undo store on disk and play its records back.
 */
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "fakes/FileSystemFakes.h"
#include "fakes/PlatformFakes.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "native/NativeArguments.h"
#include "native/NativeOperations.h"
#include "native/NativeTestSupport.h"
#include "native/Replay.h"
#include "native/UndoLog.h"

namespace {

bool Contains(const std::vector<std::wstring>& calls, const std::wstring& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class NativeRegistry : public TNativeTest {
protected:
  // Items in the order the registry operation reads them: permanent flag, root with its bar, key,
  // name, data, type. FALSE keeps the write recorded, and root 1 is the current user, where the
  // tests look for the value.
  std::vector<std::wstring> Write(const std::wstring& name, const std::wstring& data, const std::wstring& type,
                                  const std::wstring& sub = L"") {
    return {L"FALSE", L"1|", sub.empty() ? key_.Path() : key_.Sub(sub), name, data, type};
  }
  std::wstring ReadText(const std::wstring& name) {
    DWORD code = 0;
    std::wstring text;
    ReadRegistryString(HKEY_CURRENT_USER, key_.Path(), name, code, text);
    return text;
  }
  TScratchKey key_;
};

TEST_F(NativeRegistry, WritesByTypeWithTheRecordFirst) {
  struct Case {
    const char* name;
    std::wstring valueName, data, type;
    DWORD expectedType;
  } cases[] = {
      {"string", L"S", L"text", L"STRING", REG_SZ},
      {"integer", L"I", L"42", L"INTEGER", REG_DWORD},
      {"expandable", L"E", L"%TEMP%\\x", L"EXPANDSTRING", REG_EXPAND_SZ},
      {"binary from hexadecimal pairs", L"B", L"0A0B", L"BINARY", REG_BINARY},
      {"append to a missing value makes a one-string list", L"M", L"one", L"APPEND", REG_MULTI_SZ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one recorder, so the calls of the row before must go. Exactly one call then
    // also shows that no record was dropped.
    undo_.Calls.clear();
    ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(c.valueName, c.data, c.type)));
    DWORD type = 0;
    ASSERT_TRUE(GetRegistryValueType(HKEY_CURRENT_USER, key_.Path(), c.valueName, L"", type));
    EXPECT_EQ(type, c.expectedType);
    ASSERT_EQ(undo_.Calls.size(), 1u);
    EXPECT_EQ(undo_.Calls[0].rfind(L"Record:Write Registry:", 0), 0u);
  }
}

// The record of an append names the one added item, b, and not the old list, so an undo can take
// out b and leave a. The root is written as a signed number: HKEY_CURRENT_USER is 0x80000001,
// which is -2147483647 in 32 bits.
TEST_F(NativeRegistry, AppendRecordsTheAddedItemBeforeItAddsIt) {
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(L"List", L"a", L"APPEND")));
  undo_.Calls.clear();
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(L"List", L"b", L"APPEND")));
  DWORD code = 0;
  std::wstring list;
  ASSERT_TRUE(ReadRegistryMultiString(HKEY_CURRENT_USER, key_.Path(), L"List", L"", code, list));
  EXPECT_EQ(list.substr(0, 3), std::wstring(L"a\0b", 3));
  ASSERT_EQ(undo_.Calls.size(), 1u);
  // "Record:" takes positions 0 to 6, so the search from 7 finds the colon after the operation's
  // name, and the data starts one further on.
  EXPECT_EQ(CommaTextToList(undo_.Calls[0].substr(undo_.Calls[0].find(L':', 7) + 1)),
            (std::vector<std::wstring>{L"-2147483647|", key_.Path(), L"List", L"APPEND", L"b"}));
}

// The text cannot become a number, so the write fails after its record was made. IGNORE lets the
// operation succeed, but the record has to go again, or an undo would act on a value that was
// never written.
TEST_F(NativeRegistry, AFailedWriteThatIsIgnoredDropsItsRecord) {
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"Test");
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(L"Bad", L"not a number", L"INTEGER")));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, key_.Path(), L"Bad", L""));
  ASSERT_EQ(undo_.Calls.size(), 2u);
  EXPECT_EQ(undo_.Calls[1], L"Drop");
  EXPECT_NE(LogText().find(L"<NATIVE ERROR>"), std::wstring::npos);
}

// The answer counts in lower case too. An abort does two things: the operation reports failure,
// and QUIL_IsCancelled marks the whole run as cancelled.
TEST_F(NativeRegistry, AbortStopsTheOperationAndCancelsTheRun) {
  SetVariable(L"NATIVE_ERROR", L"abort", L"Test");
  EXPECT_FALSE(RunOperation(kOpWriteRegistry, Write(L"Bad", L"x", L"INTEGER")));
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");
}

TEST_F(NativeRegistry, PermanentWritesMakeNoRecord) {
  auto items = Write(L"P", L"v", L"STRING");
  // The first item is the permanent flag; with TRUE the value is written but nothing is recorded,
  // so an undo leaves it in place.
  items[0] = L"TRUE";
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, items));
  EXPECT_TRUE(undo_.Calls.empty());
}

TEST_F(NativeRegistry, PasswordDataNeverReachesTheLog) {
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(L"DbPassword", L"s3cret-value", L"STRING")));
  // The control: data of an ordinary value does reach the log, so the missing password text means
  // that it was held back. The registry must still get the real text.
  ASSERT_TRUE(RunOperation(kOpWriteRegistry, Write(L"Colour", L"plain-value", L"STRING")));
  std::wstring log = LogText();
  EXPECT_EQ(log.find(L"s3cret-value"), std::wstring::npos);
  EXPECT_NE(log.find(L"plain-value"), std::wstring::npos);
  EXPECT_EQ(ReadText(L"DbPassword"), L"s3cret-value");
}

// Every attempt fails alike, so retrying without a limit would never return. In a silent run the
// retries run out, the run is cancelled and no question is shown.
TEST_F(NativeRegistry, UnattendedRetriesAreBoundedThenAbort) {
  SetVariable(L"NATIVE_ERROR", L"retry", L"Test");
  EXPECT_FALSE(RunOperation(kOpWriteRegistry, Write(L"Bad", L"x", L"INTEGER")));
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");
  EXPECT_TRUE(dialogs_.Questions.empty());
}

// Only one answer is scripted; a second question would get IDCANCEL and raise the count to 2. The
// button stores RETRY in NATIVE_ERROR, so later attempts go on without asking until they run out.
TEST_F(NativeRegistry, YesToAllTurnsIntoUnattendedRetries) {
  RunContext().Silent = false;
  dialogs_.Answers = {kButtonYesToAll};
  EXPECT_FALSE(RunOperation(kOpWriteRegistry, Write(L"Bad", L"x", L"INTEGER")));
  EXPECT_EQ(dialogs_.Questions.size(), 1u);
  EXPECT_EQ(GetVariable(L"NATIVE_ERROR"), L"RETRY");
}

TEST_F(NativeRegistry, FileTypeWritesEachValueWithItsOwnRecord) {
  // The type is registered under the user's real classes key, outside key_, so its name borrows
  // ten characters near the end of the unique scratch path.
  std::wstring progId = L"VekTest.Doc" + key_.Path().substr(key_.Path().size() - 12, 10);
  // The last item is a comma text within a comma text: the outer list holds the verbs, the inner
  // one a verb's five fields. Packed only once, the fields would be taken for separate verbs.
  std::vector<std::wstring> items = {progId, L"C:\\App\\app.exe", L"Vek document", L"C:\\App\\app.exe", L"1",
                                     L"TRUE", L"FALSE", L"TRUE", L"FALSE", L"TRUE", L".vektest",
                                     ListToCommaText({ListToCommaText({L"open", L"\"%1\"", L"", L"", L""})})};
  ASSERT_TRUE(RunOperation(kOpCreateFileType, items));
  std::wstring classes = L"SOFTWARE\\Classes\\";
  DWORD code = 0;
  std::wstring text;
  EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, classes + progId, L"", code, text));
  EXPECT_EQ(text, L"Vek document");
  EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, classes + progId + L"\\Shell\\open\\Command", L"", code, text));
  EXPECT_EQ(text, L"\"C:\\App\\app.exe\" \"%1\"");
  EXPECT_TRUE(RegistryValueExists(HKEY_CURRENT_USER, classes + L".vektest\\OpenWithProgIDs", progId, L""));
  EXPECT_TRUE(NativeEngine().FileTypesChanged);
  size_t records = std::count_if(undo_.Calls.begin(), undo_.Calls.end(),
                                 [](const std::wstring& c) { return c.rfind(L"Record:Write Registry", 0) == 0; });
  EXPECT_EQ(records, 5u);
  // The checks on the values use EXPECT, so a failed one still reaches this removal; key_ does not
  // cover these keys.
  RegDeleteTreeW(HKEY_CURRENT_USER, (classes + progId).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, (classes + L".vektest").c_str());
}

class NativeFiles : public TNativeTest {
protected:
  void SetUp() override {
    // The base must go first: it makes folder_, which Path needs, and resets the engine before the
    // data folder and the lookup are set on it.
    TNativeTest::SetUp();
    data_ = Path(L"data");
    CreateDirectoryW(data_.c_str(), nullptr);
    NativeEngine().DataFolder = data_;
    // group_ is read when an operation asks, so a test fills it after SetUp and may change it
    // between runs. The lookup holds a pointer to the fixture and is valid only while that lives.
    NativeEngine().FileGroupOf = [this](const std::wstring& id) {
      return id == L"H1" ? group_ : std::vector<std::pair<std::wstring, std::wstring>>{};
    };
  }
  // After the group id and the target come eight flags in their raw order. The fourth, parameter 7
  // of the script, makes a missing source fail the operation.
  std::vector<std::wstring> Install(const std::wstring& target, const std::wstring& failOnMissing = L"FALSE") {
    return {L"H1", target, L"FALSE", L"FALSE", L"FALSE", failOnMissing, L"FALSE", L"FALSE", L"FALSE", L"FALSE"};
  }
  std::wstring data_;
  // Pairs of a source name in the data folder and a subfolder of the target; an empty subfolder
  // means the target itself.
  std::vector<std::pair<std::wstring, std::wstring>> group_;
};

// The source's date is later than the target's, so the file is replaced without a question. The
// same source also goes into sub, a folder that does not exist yet and needs its own record.
TEST_F(NativeFiles, InstallOverAnOlderFileSavesItFirstAndReplacesIt) {
  PutFile(data_ + L"\\a.txt", "new");
  SetWriteTime(data_ + L"\\a.txt", 2024);
  std::wstring target = Path(L"app");
  CreateDirectoryW(target.c_str(), nullptr);
  PutFile(target + L"\\a.txt", "old");
  SetWriteTime(target + L"\\a.txt", 2001);
  group_ = {{L"a.txt", L""}, {L"a.txt", L"sub"}};
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
  EXPECT_EQ(FileText(target + L"\\a.txt"), "new");
  EXPECT_EQ(FileText(target + L"\\sub\\a.txt"), "new");
  // The record of the file came while the old content was still in place.
  ASSERT_FALSE(undo_.ContentAtRecord.empty());
  EXPECT_EQ(undo_.ContentAtRecord[0], "old");
  EXPECT_TRUE(Contains(undo_.Calls, L"Record:Create Folder:" + target + L"\\sub"));
  EXPECT_TRUE(dialogs_.Questions.empty());
}

TEST_F(NativeFiles, SilentPromptKeepsANewerFileWithoutAWindowAndLogsIt) {
  PutFile(data_ + L"\\a.txt", "older source");
  SetWriteTime(data_ + L"\\a.txt", 2001);
  std::wstring target = Path(L"app");
  CreateDirectoryW(target.c_str(), nullptr);
  PutFile(target + L"\\a.txt", "user's newer file");
  SetWriteTime(target + L"\\a.txt", 2024);
  group_ = {{L"a.txt", L""}};
  // PROMPT would ask about the newer target, but a silent run shows no window: the file stays, the
  // operation still succeeds, and the log names what was kept.
  SetVariable(L"NATIVE_OVERWRITE", L"PROMPT", L"Test");
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
  EXPECT_EQ(FileText(target + L"\\a.txt"), "user's newer file");
  EXPECT_TRUE(dialogs_.Questions.empty());
  EXPECT_NE(LogText().find(L"keep newer or equal " + target + L"\\a.txt"), std::wstring::npos);
}

TEST_F(NativeFiles, AFileTheScriptRequiresFailsTheOperation) {
  struct Case {
    const char* name;
    std::wstring failOnMissing;
    bool reachedEnd;
  } cases[] = {
      {"required: the failure is no success", L"TRUE", false},
      {"not required: the next file follows", L"FALSE", true},
  };
  // IGNORE would pass over a missing source, and the flag has to win over it. missing.txt comes
  // first, so b.txt shows whether the loop went on: absent with TRUE, present with FALSE.
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"Test");
  PutFile(data_ + L"\\b.txt", "b");
  group_ = {{L"missing.txt", L""}, {L"b.txt", L""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring target = Path(L"t-" + c.failOnMissing);
    EXPECT_EQ(RunOperation(kOpInstallFiles, Install(target, c.failOnMissing)), c.reachedEnd);
    EXPECT_EQ(FileText(target + L"\\b.txt"), c.reachedEnd ? "b" : "<missing>");
  }
}

// With overwriting forced, the old content stays because the copy failed and not because of the
// dates. The target must not be emptied or removed before a complete new copy is at hand.
TEST_F(NativeFiles, AFailedCopyLeavesTheTargetWhole) {
  std::wstring target = Path(L"app");
  CreateDirectoryW(target.c_str(), nullptr);
  PutFile(target + L"\\missing.txt", "user data");
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"Test");
  group_ = {{L"missing.txt", L""}};
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
  EXPECT_EQ(FileText(target + L"\\missing.txt"), "user data");
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((target + L"\\*.vek~*").c_str(), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary copy was left behind";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

// Opens with no access rights, which is enough to query the count, and shares everything so that
// another open handle is not in the way. If the file cannot be opened, the zeroed struct gives 0,
// which fails a check for 1.
DWORD LinkCountOf(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return info.nNumberOfLinks;
}

// A hard link would show as a count of 2 on both names, and a later change to the installed file
// would reach the source.
TEST_F(NativeFiles, AnInstalledFileIsNoSecondNameOfTheSourceUnlessAsked) {
  PutFile(data_ + L"\\a.txt", "a");
  group_ = {{L"a.txt", L""}};
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(Path(L"copy"))));
  EXPECT_EQ(LinkCountOf(Path(L"copy\\a.txt")), 1u);
  EXPECT_EQ(LinkCountOf(data_ + L"\\a.txt"), 1u);
}

// The recorded column is false where nothing changes: mode 1 over a present value, and mode 4 with
// b against "abc", since items are compared whole. From "a, b, c" mode 4 makes "a, c", and a list
// left empty loses its key.
TEST_F(NativeFiles, IniModes) {
  std::wstring ini = Path(L"app.ini");
  struct Case {
    const char* name;
    std::string before;
    std::wstring mode, value;
    std::wstring after; // "<none>": no key
    bool recorded;
  } cases[] = {
      {"0 writes", "", L"0", L"v", L"v", true},
      {"1 keeps an existing value", "[S]\r\nK=old\r\n", L"1", L"v", L"old", false},
      {"1 writes a missing value", "", L"1", L"v", L"v", true},
      {"2 deletes the key", "[S]\r\nK=old\r\n", L"2", L"", L"<none>", true},
      {"3 puts the value in front", "[S]\r\nK=a\r\n", L"3", L"b", L"b, a", true},
      {"4 takes out a whole item", "[S]\r\nK=a, b, c\r\n", L"4", L"b", L"a, c", true},
      {"4 leaves a part of an item", "[S]\r\nK=abc\r\n", L"4", L"b", L"abc", false},
      {"4 deletes the key when nothing remains", "[S]\r\nK=b\r\n", L"4", L"b", L"<none>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutFile(ini, c.before);
    undo_.Calls.clear();
    ASSERT_TRUE(RunOperation(kOpEditIniFile, {ini, L"S", L"K", c.value, c.mode}));
    wchar_t buffer[256] = {};
    GetPrivateProfileStringW(L"S", L"K", L"<none>", buffer, 256, ini.c_str());
    EXPECT_EQ(std::wstring(buffer), c.after);
    // A value that was there and changes is recorded, so that it comes back.
    bool recorded = std::any_of(undo_.Calls.begin(), undo_.Calls.end(),
                                [](const std::wstring& call) { return call.rfind(L"Record:Edit INI File", 0) == 0; });
    EXPECT_EQ(recorded, c.recorded);
  }
}

TEST_F(NativeFiles, FolderRecordOnlyForAFolderThatIsMissing) {
  std::wstring folder = Path(L"new\\deeper");
  ASSERT_TRUE(RunOperation(kOpCreateFolder, {folder}));
  EXPECT_TRUE(Contains(undo_.Calls, L"Record:Create Folder:" + folder));
  undo_.Calls.clear();
  // The folder exists by now, so nothing may be recorded; otherwise an undo could remove a folder
  // that this run did not make.
  ASSERT_TRUE(RunOperation(kOpCreateFolder, {folder}));
  EXPECT_TRUE(undo_.Calls.empty());
}

TEST_F(NativeFiles, CopyMoveWithAWildcardKeepsEachName) {
  std::wstring source = Path(L"src");
  CreateDirectoryW(source.c_str(), nullptr);
  CreateDirectoryW((source + L"\\inner").c_str(), nullptr);
  PutFile(source + L"\\x.txt", "x");
  PutFile(source + L"\\inner\\y.txt", "y");
  // The last three items are the copy flag, the recurse flag and a new name. A wildcard can match
  // several files, so new.txt is not applied; they would all end up under one name.
  ASSERT_TRUE(RunOperation(kOpCopyMoveLocalFiles, {source, L"*.txt", Path(L"dst"), L"TRUE", L"TRUE", L"new.txt"}));
  EXPECT_EQ(FileText(Path(L"dst\\x.txt")), "x");
  EXPECT_EQ(FileText(Path(L"dst\\inner\\y.txt")), "y");
  EXPECT_EQ(FileText(source + L"\\x.txt"), "x") << "a copy leaves the source";
}

// Real moves and deletes, some aimed at the drive's root: only in a throw-away prefix.
class DestructiveNativeFiles : public vektest::TDestructive<NativeFiles> {};

// Wine makes no junctions: the seam shows one over a real folder, whose
// files stand for the folder the link leads to.
TEST_F(DestructiveNativeFiles, CopyAndMoveNeverGoThroughAFolderLink) {
  // TRUE copies and FALSE moves. Each gets folders of its own, since a move empties the source.
  for (const wchar_t* copy : {L"TRUE", L"FALSE"}) {
    SCOPED_TRACE(copy);
    const std::wstring run = Path(copy);
    const std::wstring source = run + L"\\src", target = run + L"\\dst";
    for (const wchar_t* folder : {L"\\inner", L"\\lnk\\deep"}) ASSERT_TRUE(ForceDirectoriesLong(source + folder));
    PutFile(source + L"\\x.txt", "x");
    PutFile(source + L"\\inner\\y.txt", "y");
    PutFile(source + L"\\lnk\\o.txt", "outside");
    PutFile(source + L"\\lnk\\deep\\o2.txt", "outside too");
    // Wraps the file system bound until now, so it has to be made before the new binding; being
    // declared first, it also outlives that binding.
    TSteeredFileSystem fs{FileSystem()};
    fs.links.insert(source + L"\\lnk");
    TSeamScope<BindFileSystem> bind(&fs);
    ASSERT_TRUE(RunOperation(kOpCopyMoveLocalFiles, {source, L"*.*", target, copy, L"TRUE", L""}));
    EXPECT_EQ(FileText(target + L"\\x.txt"), "x");
    EXPECT_EQ(FileText(target + L"\\inner\\y.txt"), "y");
    EXPECT_EQ(GetFileAttributesW((target + L"\\lnk").c_str()), INVALID_FILE_ATTRIBUTES) << "copied through the link";
    EXPECT_EQ(FileText(source + L"\\lnk\\o.txt"), "outside");
    EXPECT_EQ(FileText(source + L"\\lnk\\deep\\o2.txt"), "outside too");
  }
}

// A file at the root of the drive that the current folder is on: "C:" alone
// names that folder, and nothing may come off the root whatever the spelling.
TEST_F(DestructiveNativeFiles, DeleteAndMoveRefuseEverySpellingOfARoot) {
  wchar_t previous[MAX_PATH * 2] = {};
  ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH * 2, previous));
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
  const std::wstring d = folder_.substr(0, 2);
  const std::wstring name = L"vek-sentinel-" + TTempTree::Strip(NewGuidText()) + L".txt";
  const std::wstring sentinel = d + L"\\" + name, target = Path(L"moved");
  // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor. It keeps
  // a bare pointer to previous, which is declared earlier and so outlives it.
  struct TCleanUp {
    const wchar_t* folder;
    std::wstring file;
    ~TCleanUp() {
      SetCurrentDirectoryW(folder);
      DeleteFileW(file.c_str());
    }
  } cleanUp{previous, sentinel};
  const std::wstring longForm = L"\\\\?\\" + d + L"\\";
  // Each row reaches the root in another way: the drive alone, a dot, a climb out of windows, a
  // device prefix, or an empty folder with a mask that starts with a backslash. In one row the
  // climb is in the mask, so looking at the folder alone is not enough.
  struct Case {
    std::wstring command;
    std::vector<std::wstring> items;
  } cases[] = {
      {kOpDeleteFiles, {d + L"\\", name}},
      {kOpDeleteFiles, {d, name}},
      {kOpDeleteFiles, {d + L"/", name}},
      {kOpDeleteFiles, {d + L"\\.", name}},
      {kOpDeleteFiles, {d + L"\\windows\\..", name}},
      {kOpDeleteFiles, {d + L"\\windows", L"..\\" + name}},
      {kOpDeleteFiles, {longForm, name}},
      {kOpDeleteFiles, {L"\\\\.\\" + d + L"\\", name}},
      {kOpDeleteFiles, {L"", L"\\" + name}},
      {kOpCopyMoveLocalFiles, {d + L"\\", name, target, L"FALSE", L"FALSE", L""}},
      {kOpCopyMoveLocalFiles, {d, name, target, L"FALSE", L"TRUE", L""}},
      {kOpCopyMoveLocalFiles, {longForm, name, target, L"FALSE", L"FALSE", L""}},
      {kOpCopyMoveLocalFiles, {d + L"\\windows\\..\\", name, target, L"FALSE", L"FALSE", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vektest::Narrow(c.command + L" " + c.items[0] + L" " + c.items[1]));
    PutFile(sentinel, "precious");
    // A refusal is no error: the operation reports success and the file stays. The log is searched
    // for a refusal once, after all rows.
    ASSERT_TRUE(RunOperation(c.command, c.items));
    EXPECT_EQ(FileText(sentinel), "precious");
    EXPECT_EQ(GetFileAttributesW((target + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_NE(LogText().find(L"refused"), std::wstring::npos);
}

TEST_F(NativeFiles, ShortcutLinkIsWrittenAfterItsRecord) {
  std::wstring folder = Path(L"menu");
  ASSERT_TRUE(RunOperation(kOpCreateShortcut, {L"App", L"The app", folder, L"C:\\windows\\notepad.exe", L"",
                                               L"C:\\windows", L"", L"", L"0"}));
  EXPECT_NE(GetFileAttributesW((folder + L"\\App.lnk").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Contains(undo_.Calls, L"Record:Create File:" + folder + L"\\App.lnk"));
}

TEST_F(NativeFiles, EnvironmentValueComposedAndRecorded) {
  TScratchKey key; // a unique name, removed below
  std::wstring name = L"VEKTEST_" + key.Path().substr(key.Path().size() - 9, 8);
  DWORD code = 0;
  // Written directly, so it adds no record of its own. The operation then puts B in front of A
  // without a separator, giving "BA", and makes the one record.
  ASSERT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, L"Environment", name, L"", code, L"A"));
  ASSERT_TRUE(RunOperation(kOpSetEnvironment, {name, L"B", L"0", L"0", L"TRUE", L"FALSE"}));
  std::wstring text;
  ReadRegistryString(HKEY_CURRENT_USER, L"Environment", name, code, text);
  EXPECT_EQ(text, L"BA");
  ASSERT_EQ(undo_.Calls.size(), 1u);
  EXPECT_EQ(undo_.Calls[0].rfind(L"Record:Set Environment:", 0), 0u);
  // "2" in the third place deletes the value, which also takes the test's name out of the user's
  // real environment key.
  ASSERT_TRUE(RunOperation(kOpSetEnvironment, {name, L"", L"2", L"0", L"TRUE", L"FALSE"}));
  EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, L"Environment", name, L""));
}

TEST_F(NativeFiles, AnIniEditThatCreatesTheFileRecordsItFirst) {
  struct Case {
    const char* name;
    bool fileBefore;
    std::wstring mode;
    bool creationRecorded;
  } cases[] = {
      {"a write into a new file", false, L"0", true},
      {"a prepend into a new file", false, L"3", true},
      {"a write into a file that was there", true, L"0", false},
      {"a removal makes no file", false, L"2", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring ini = Path(L"ini" + std::to_wstring(n++) + L".ini");
    if (c.fileBefore) PutFile(ini, "[Other]\r\nMine=1\r\n");
    undo_.Calls.clear();
    ASSERT_TRUE(RunOperation(kOpEditIniFile, {ini, L"S", L"K", L"v", c.mode}));
    auto creation = std::find(undo_.Calls.begin(), undo_.Calls.end(), L"Record:Create INI File:" + ini);
    EXPECT_EQ(creation != undo_.Calls.end(), c.creationRecorded);
    if (creation != undo_.Calls.end()) {
      // Newest first: the entry is taken out before the file is looked at.
      auto entry = std::find_if(undo_.Calls.begin(), undo_.Calls.end(),
                                [](const std::wstring& call) { return call.rfind(L"Record:Edit INI File", 0) == 0; });
      EXPECT_LT(creation - undo_.Calls.begin(), entry - undo_.Calls.begin());
    }
  }
}

TEST_F(NativeFiles, AGroupOfFilesIsOnDiskBeforeItsFirstCopy) {
  // More files than one group holds, in two folders, one over an older file.
  const int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    std::wstring name = L"f" + std::to_wstring(i) + L".txt";
    PutFile(data_ + L"\\" + name, "new " + std::to_string(i));
    SetWriteTime(data_ + L"\\" + name, 2024);
    // Even numbers go to the target itself and odd ones to its folder odd, so f0 lands on the old
    // file and f299 in odd.
    group_.push_back({name, i % 2 ? L"odd" : L""});
  }
  std::wstring target = Path(L"app");
  CreateDirectoryW(target.c_str(), nullptr);
  PutFile(target + L"\\f0.txt", "old");
  SetWriteTime(target + L"\\f0.txt", 2001);
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
  EXPECT_EQ(FileText(target + L"\\f0.txt"), "new 0");
  EXPECT_EQ(FileText(target + L"\\odd\\f299.txt"), "new 299");

  size_t fileRecords = 0;
  for (const std::wstring& call : undo_.Calls)
    if (call.rfind(L"Record:Create File:", 0) == 0) ++fileRecords;
  EXPECT_EQ(fileRecords, size_t(kFiles));
  // Every record reached the disk while its file still held what it held before.
  ASSERT_EQ(undo_.ContentAtCommit.size(), fileRecords + 1) << "each file and the new folder";
  // At the commit f0 must still read "old", and the other files, like the new folder, "<missing>".
  // A copy made before its record was committed would show its new content here.
  for (const auto& [path, content] : undo_.ContentAtCommit) {
    SCOPED_TRACE(Narrow(path));
    EXPECT_EQ(content, path == target + L"\\f0.txt" ? "old" : "<missing>");
  }
  size_t commits = std::count(undo_.Calls.begin(), undo_.Calls.end(), L"Commit");
  EXPECT_LT(commits, size_t(kFiles) / 10) << "the records are flushed by the group, not one by one";
}

// The operations with the real undo-log store, its logs in the scratch folder.
class NativeFilesLogged : public NativeFiles {
protected:
  void SetUp() override {
    NativeFiles::SetUp();
    base_ = Path(L"cache\\{P}");
    // The provider reads base_ when it is asked, so a test may point it to another folder later.
    NativeUndoLog().SetDefaultBaseProvider([this] { return base_; });
  }
  // The same run with a fresh store on the same cache.
  void FreshStore() { NativeUndoLog() = TNativeUndoLog([this] { return base_; }); }
  // Files under FOLDER with their content.
  static std::vector<std::string> Tree(const std::wstring& folder) {
    // Lists files with their content, so an empty folder left behind does not show; the rollback
    // test checks for that folder separately.
    std::vector<std::string> lines;
    for (const std::wstring& file : FindFilesByMask(AddTrailingBackslash(folder) + L"*", true))
      lines.push_back(Narrow(file) + "=" + FileText(file));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::wstring base_;
  // Constructed after the base's undoBinding_, so it takes over from the recording store.
  TUndoBinding storeBinding_{nullptr};
};

TEST_F(NativeFilesLogged, AGroupCutOffMidwayIsRolledBackAtTheNextStart) {
  // The run ends at source CUT (missing, the error answered with abort) with
  // every record of the group on disk; a half-written copy lies beside a later
  // target, as a kill in the middle of a copy leaves it.
  struct Case {
    const char* name;
    // Index of the source that is missing. Files 0 to 2 go to the target and 3 to 5 to deep\er: a
    // cut at 3 finds f1 already replaced, a cut at 0 finds nothing copied.
    int cut;
  } cases[] = {{"before the first copy", 0}, {"in the middle", 3}, {"at the last file", 5}};
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"Test");
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore();
    // The abort of the row before set this mark; left in place it would carry over into the next
    // run.
    DeleteVariable(L"QUIL_IsCancelled");
    std::wstring target = Path(L"app" + std::to_wstring(c.cut));
    CreateDirectoryW(target.c_str(), nullptr);
    PutFile(target + L"\\f1.txt", "the user's old f1");
    group_.clear();
    for (int i = 0; i < 6; ++i) {
      std::wstring name = L"f" + std::to_wstring(i) + L".txt";
      if (i == c.cut)
        DeleteFileW((data_ + L"\\" + name).c_str());
      else
        PutFile(data_ + L"\\" + name, "new");
      group_.push_back({name, i < 3 ? L"" : L"deep\\er"});
    }
    std::vector<std::string> before = Tree(target);
    ASSERT_FALSE(RunOperation(kOpInstallFiles, Install(target)));
    ForceDirectoriesLong(target + L"\\deep\\er");
    PutFile(target + L"\\deep\\er\\f5.txt" + kHalfCopyMark + L"4711", "half");
    FreshStore(); // the ended process lets go of its logs

    // A second store, as a new process would have: it learns of the run from the logs on disk.
    TNativeUndoLog next;
    next.SetDefaultBaseProvider([this] { return base_; });
    ASSERT_TRUE(RollBackUnfinishedRun(LogOnlyReplayHost(), base_, false, L"{P}", next));
    // Equal lists mean that f1 has the user's text again and that both the new files and the
    // half-written copy are gone.
    EXPECT_EQ(Tree(target), before);
    EXPECT_FALSE(IsExistingFolder(target + L"\\deep")) << "the folders the group made go too";
    EXPECT_FALSE(NativeLogsExistAt(base_));
  }
}

TEST_F(NativeFilesLogged, AnIgnoredCopyTakesBackItsOwnRecordOnly) {
  // The copy of b fails and is passed over; a file the user puts there later
  // is not the install's to remove.
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"Test");
  PutFile(data_ + L"\\a.txt", "a");
  PutFile(data_ + L"\\c.txt", "c");
  group_ = {{L"a.txt", L""}, {L"b.txt", L""}, {L"c.txt", L""}};
  std::wstring target = Path(L"app");
  // The group's records are made before its copies, so b's record is not the last one when b
  // fails. Dropping the last would leave c.txt behind at the uninstall; keeping b's would delete
  // the user's file.
  ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
  PutFile(target + L"\\b.txt", "the user's b");
  EXPECT_EQ(ReplayNativeLogs(LogOnlyReplayHost(), TReplayMode::Uninstall, L"{P}").Code, 1);
  EXPECT_EQ(FileText(target + L"\\a.txt"), "<missing>");
  EXPECT_EQ(FileText(target + L"\\c.txt"), "<missing>");
  EXPECT_EQ(FileText(target + L"\\b.txt"), "the user's b");
}

TEST_F(NativeFilesLogged, AFailedInverseIsAskedAboutAndAnAbortKeepsItsRecord) {
  struct Case {
    const char* name;
    const wchar_t* command;
  } cases[] = {{"uninstall", kNativeUninstall}, {"rollback", kNativeRollback}};
  SetVariable(L"NATIVE_OVERWRITE", L"ALWAYS", L"Test");
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"Test");
  PutFile(data_ + L"\\readme.txt", "new");
  group_ = {{L"readme.txt", L""}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore();
    // Each row has its own cache, so the search for saved files finds exactly one, the user's
    // readme.
    base_ = Path(L"cache" + std::to_wstring(n) + L"\\{P}");
    std::wstring target = Path(L"app" + std::to_wstring(n++));
    CreateDirectoryW(target.c_str(), nullptr);
    PutFile(target + L"\\readme.txt", "the user's");
    DeleteVariable(L"NATIVE_ERROR");
    ASSERT_TRUE(RunOperation(kOpInstallFiles, Install(target)));
    // The saved old content cannot be read for now.
    std::vector<std::wstring> saved = FindFilesByMask(TNativeUndoLog::SavedFolderOf(base_) + L"*", false);
    ASSERT_EQ(saved.size(), 1u);
    // With the saved content renamed away the inverse fails, and ABORT answers the failure: the
    // replay stops and must keep the record.
    ASSERT_TRUE(MoveFileW(saved[0].c_str(), (saved[0] + L".away").c_str()));
    SetVariable(L"NATIVE_ERROR", L"ABORT", L"Test");
    EXPECT_FALSE(RunOperation(c.command, {}));
    EXPECT_NE(LogText().find(L"<NATIVE ERROR>"), std::wstring::npos);
    EXPECT_TRUE(NativeLogsExistAt(base_)) << "the record waits for a later run";
    ASSERT_TRUE(MoveFileW((saved[0] + L".away").c_str(), saved[0].c_str()));
    DeleteVariable(L"QUIL_IsCancelled");
    // ABORT is still set, so success here means that the replay met no error once the saved file
    // was back.
    EXPECT_TRUE(RunOperation(c.command, {}));
    EXPECT_EQ(FileText(target + L"\\readme.txt"), "the user's");
  }
}

} // namespace
