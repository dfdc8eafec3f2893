// The file query and file change commands over a small tree of fixtures:
// each row is a script line, the variable it sets and the files after it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/FileSystemFakes.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/Seam.h"
#include "system/DACLUtils.h"

namespace {

// The UTF-8 byte-order mark. As a constant of its own it is joined at run time; written directly
// before a text such as "first", the last hex escape would swallow the f.
constexpr const char* kBom = "\xEF\xBB\xBF";
// Content gives this text for a file that is missing or cannot be read, which keeps both apart
// from an empty file.
constexpr const char* kAbsent = "<absent>";

// Builds a new scratch tree for every test. The steered file system wraps the real one and takes
// effect only in tests that bind it.
class FileCommands : public ::testing::Test {
protected:
  void SetUp() override {
    root = MakeScratchFolder(L"vekfiles-");
    Plant(L"a.txt", "alpha");
    Plant(L"b.log", "bravo!");
    Plant(L"sub\\x.txt", "x");
    Plant(L"sub\\deep\\y.txt", "y");
    Plant(L"lines.txt", std::string(kBom) + "one\r\ntwo\r\nthree\r\n");
    // The length is given because a plain literal would end at the zero byte: 2 spaces, 4 letters,
    // the zero and 4 letters make 11 bytes.
    Plant(L"binary.bin", std::string("  head\0tail", 11));
    Plant(L"junction\\behind.txt", "behind");
    // On disk the junction is an ordinary folder. Only the steered file system treats it as a
    // link, so no real link has to be created.
    fs.links.insert(root + L"junction");
  }

  void Plant(const std::wstring& name, const std::string& bytes) {
    std::wstring path = root + name;
    // Creates every level below the root in turn, for sub\deep\y.txt first sub and then sub\deep.
    // A level that exists already makes the call fail, which does no harm here.
    for (size_t sep = path.find(L'\\', root.size()); sep != std::wstring::npos; sep = path.find(L'\\', sep + 1))
      CreateDirectoryW(path.substr(0, sep).c_str(), nullptr);
    WriteFileBytes(path, bytes);
  }

  std::string Content(const std::wstring& name) {
    std::string bytes;
    return ReadWholeFile(root + name, bytes) ? bytes : std::string(kAbsent);
  }

  std::wstring root;
  TSteeredFileSystem fs{FileSystem()};
};

struct TFileCase {
  const char* name;
  std::vector<std::wstring> lines;
  std::wstring variable;
  std::wstring expected;
};

void RunFileCases(const std::vector<TFileCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the tree of the fixture but not their variables: one query row expects R to
    // be undefined although the rows before it have set R.
    ASSERT_EQ(RunTestScriptWithBars(c.lines), kExitNormal);
    EXPECT_EQ(VariableOrUndefined(c.variable), c.expected);
  }
}

TEST_F(FileCommands, QueriesAnswerFromTheTree) {
  // Needed for the search row, which lists the junction but must not look behind it.
  TSeamScope<BindFileSystem> bind(&fs);
  const std::wstring r = root;
  RunFileCases({
      {"file exists", {L"Does File/Folder Exist|R|" + r + L"a.txt|TRUE"}, L"R", L"TRUE"},
      {"a folder is no file", {L"Does File/Folder Exist|R|" + r + L"sub|TRUE"}, L"R", L"FALSE"},
      {"folder exists", {L"Does File/Folder Exist|R|" + r + L"sub|FALSE"}, L"R", L"TRUE"},
      {"size", {L"Get File Size|R|" + r + L"b.log"}, L"R", L"6"},
      {"size of a missing file", {L"Get File Size|R|" + r + L"none"}, L"R", L"0"},
      {"no size without a variable", {L"Get File Size||" + r + L"b.log"}, L"R", L"<undefined>"},
      {"version without version data", {L"Get File Version|" + r + L"a.txt|$R$"}, L"R", L"0.0.0.0"},
      {"an equal version is not newer",
       {L"Check File Version|R|" + r + L"a.txt|FALSE||0.0.0.0"}, L"R", L"FALSE"},
      {"an older version is not newer",
       {L"Check File Version|R|" + r + L"a.txt|FALSE||1.0"}, L"R", L"FALSE"},
      {"extract the name", {L"Set Variable|P|" + r + L"b.tar.gz", L"Extract Path|P|0"}, L"P", L"b.tar.gz"},
      {"extract the base name", {L"Set Variable|P|" + r + L"b.tar.gz", L"Extract Path|P|1"}, L"P", L"b.tar"},
      {"extract the extension", {L"Set Variable|P|" + r + L"b.tar.gz", L"Extract Path|P|2"}, L"P", L"gz"},
      {"extract the folder", {L"Set Variable|P|" + r + L"sub\\x.txt", L"Extract Path|P|3"}, L"P", r + L"sub\\"},
      {"extract the folder above", {L"Set Variable|P|" + r + L"sub\\x.txt", L"Extract Path|P|4"}, L"P", r},
      {"extract the drive", {L"Set Variable|P|C:\\data\\x.txt", L"Extract Path|P|5"}, L"P", L"C:\\"},
      {"convert a path that exists", {L"Set Variable|P|" + r + L"sub\\..\\a.txt", L"Convert Path|P|FALSE"}, L"P",
       r + L"a.txt"},
      {"convert a missing path", {L"Set Variable|P|" + r + L"none.txt", L"Convert Path|P|FALSE"}, L"P", L""},
      {"find the text files, folders too",
       {L"Find All Files|" + r + L"*.txt|TRUE|TRUE|FOUND"}, L"FOUND",
       r + L"junction|" + r + L"sub\\deep\\y.txt|" + r + L"sub\\deep|" + r + L"sub\\x.txt|" + r + L"sub|" + r +
           L"a.txt|" + r + L"lines.txt"},
      {"find in a missing folder", {L"Find All Files|" + r + L"none\\*.*|TRUE|TRUE|FOUND"}, L"FOUND", L""},
  });
}

TEST_F(FileCommands, LockedMeansInUseNotReadOnly) {
  Plant(L"readonly.txt", "r");
  // A read-only file cannot be opened for writing either, so a query that merely tried that would
  // report it as locked.
  ASSERT_TRUE(SetFileAttributesW((root + L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  Plant(L"held.txt", "h");
  // Shares reading only, which refuses writers for as long as the handle lives, to the end of the
  // test.
  TUniqueHandle held(CreateFileW((root + L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr));
  ASSERT_TRUE(held);
  RunFileCases({
      {"missing", {L"Is File Locked|" + root + L"none.txt|R"}, L"R", L"FALSE"},
      {"free", {L"Is File Locked|" + root + L"a.txt|R"}, L"R", L"FALSE"},
      {"read-only and free", {L"Is File Locked|" + root + L"readonly.txt|R"}, L"R", L"FALSE"},
      {"open elsewhere", {L"Is File Locked|" + root + L"held.txt|R"}, L"R", L"TRUE"},
  });
  // Windows does not delete a read-only file, so the attribute is taken off again.
  SetFileAttributesW((root + L"readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileCommands, TextFilesKeepTheirEncodingAndAreNeverOverwrittenUnread) {
  // Lengths are given because every second byte is zero: five characters of two bytes make 10,
  // after the two bytes of the little-endian mark.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("o\0l\0d\0\r\0\n\0", 10);
  Plant(L"utf16.txt", utf16);
  // E9 followed by a line break is not valid UTF-8, so this file can only be read as ANSI text.
  Plant(L"ansi.txt", "caf\xE9\r\n");
  // The mark announces UTF-8, but C3 needs a continuation byte and 28 is none.
  Plant(L"broken.txt", std::string(kBom) + "ok\xC3\x28\r\n");
  Plant(L"held.txt", "held\r\n");
  // Shares nothing, so not even a reader can open the file while this handle is open.
  TUniqueHandle held(CreateFileW((root + L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  // The rows depend on their order: the insertion at the top expects the new.txt that the first
  // row made.
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring file;
    std::string after;
  } cases[] = {
      {"a missing file is made with a byte-order mark", L"Write to Text File|" + root + L"new.txt|first|FALSE",
       L"new.txt", std::string(kBom) + "first\r\n"},
      {"appended", L"Write to Text File|" + root + L"lines.txt|four|FALSE", L"lines.txt",
       std::string(kBom) + "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {"inserted at the top", L"Write to Text File|" + root + L"new.txt|zero|TRUE", L"new.txt",
       std::string(kBom) + "zero\r\nfirst\r\n"},
      {"UTF-16 stays UTF-16", L"Write to Text File|" + root + L"utf16.txt|new|FALSE", L"utf16.txt",
       utf16 + std::string("n\0e\0w\0\r\0\n\0", 10)},
      {"ANSI stays ANSI", L"Write to Text File|" + root + L"ansi.txt|new|FALSE", L"ansi.txt", "caf\xE9\r\nnew\r\n"},
      {"undecodable stays untouched", L"Write to Text File|" + root + L"broken.txt|new|FALSE", L"broken.txt",
       std::string(kBom) + "ok\xC3\x28\r\n"},
      {"unreadable stays untouched", L"Write to Text File|" + root + L"held.txt|new|FALSE", L"held.txt",
       "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    // Content could not open the file while it is held, so the handle is released before the
    // comparison. The expected text in this row is therefore not used.
    if (c.file == L"held.txt") {
      held.Reset();
      EXPECT_EQ(Content(c.file), "held\r\n");
    } else {
      EXPECT_EQ(Content(c.file), c.after);
    }
  }
}

TEST_F(FileCommands, TextReadsGoLineByLineAndStartAgainAfterAWrite) {
  const std::wstring file = root + L"lines.txt";
  // Reads of one file continue where the last one stopped, giving one and then two. The write
  // resets that position, so the next read gives one again.
  ASSERT_EQ(RunTestScript({L"Read from Text File|" + file + L"|L|E", L"Set Variable|FIRST|$L$",
                           L"Read from Text File|" + file + L"|L|E", L"Set Variable|SECOND|$L$",
                           L"Write to Text File|" + file + L"|four|FALSE", L"Read from Text File|" + file + L"|L|E",
                           L"Set Variable|AGAIN|$L$", L"Read from Text File|#READALL\\" + file + L"|L|E"}),
            kExitNormal);
  EXPECT_EQ(GetVariable(L"FIRST"), L"one");
  EXPECT_EQ(GetVariable(L"SECOND"), L"two");
  EXPECT_EQ(GetVariable(L"AGAIN"), L"one");
  // The whole-file read starts at the current position as well. One had been consumed after the
  // write, so the text begins with two, and the lines are joined by the literal $NEWLINE$.
  EXPECT_EQ(GetVariable(L"L"), L"two$NEWLINE$three$NEWLINE$four");
  EXPECT_EQ(GetVariable(L"E"), L"TRUE");

  Plant(L"empty.txt", "");
  // At the end of a file only the end flag is set; the line variable is not cleared.
  RunFileCases({
      {"a missing file ends at once", {L"Read from Text File|" + root + L"none.txt|L|E"}, L"E", L"TRUE"},
      {"the line keeps its value at the end",
       {L"Set Variable|L|kept", L"Read from Text File|" + root + L"empty.txt|L|E"}, L"L", L"kept"},
  });
}

TEST_F(FileCommands, BinaryReadsAndWrites) {
  const std::wstring file = root + L"binary.bin";
  // Offsets count bytes: 0 with 11 covers the file, but the text ends at the zero byte and loses
  // its leading spaces, while 7 is the first byte after the zero. Offset 11 equals the size and
  // fails as a seek. Offset 8 with 4 bytes would need 12, which fails as a read and gives no
  // shortened text. Failures arrive as texts in the variable, and the run still ends normally.
  RunFileCases({
      {"up to the zero, trimmed", {L"Read from Binary File|" + file + L"|R|0|11"}, L"R", L"head"},
      {"from an offset", {L"Read from Binary File|" + file + L"|R|7|4"}, L"R", L"tail"},
      {"offset at the end", {L"Read from Binary File|" + file + L"|R|11|1"}, L"R", L"QUIL_SEEK_FAILED"},
      {"count zero", {L"Read from Binary File|" + file + L"|R|0|0"}, L"R", L"QUIL_READ_FAILED"},
      {"past the end", {L"Read from Binary File|" + file + L"|R|8|4"}, L"R", L"QUIL_READ_FAILED"},
      {"missing", {L"Read from Binary File|" + root + L"none|R|0|1"}, L"R", L"QUIL_OPEN_FAILED"},
  });
  ASSERT_EQ(RunTestScript({L"Write to Binary File|" + file + L"|HE|2|TRUE",
                           L"Write to Binary File|" + root + L"none.bin|x|0|FALSE"}),
            kExitNormal);
  // With TRUE a zero byte follows the text: H and E replace h and e at offset 2, the zero replaces
  // a, and d stays. The length is still 11.
  EXPECT_EQ(Content(L"binary.bin"), std::string("  HE\0d\0tail", 11));
  EXPECT_EQ(Content(L"none.bin"), kAbsent) << "a missing file is not created";
}

// Real deletes, and deletes aimed at roots: only in a throw-away prefix.
class DestructiveFileCommands : public vektest::TDestructive<FileCommands> {};

TEST_F(DestructiveFileCommands, RecursiveDeletesStayInsideTheTree) {
  TSeamScope<BindFileSystem> bind(&fs);
  // The pattern reaches into subfolders, so y.txt two levels down goes too, while b.log does not
  // match and stays.
  ASSERT_EQ(RunTestScript({L"Delete Files Recursive|" + root + L"*.txt"}), kExitNormal);
  EXPECT_EQ(Content(L"a.txt"), kAbsent);
  EXPECT_EQ(Content(L"sub\\deep\\y.txt"), kAbsent);
  EXPECT_EQ(Content(L"b.log"), "bravo!");
  EXPECT_EQ(Content(L"junction\\behind.txt"), "behind") << "deleted through a junction";

  // Removing the folder takes what the pattern had left, such as b.log, but still stops at the
  // junction.
  ASSERT_EQ(RunTestScript({L"Remove Directory|" + root}), kExitNormal);
  EXPECT_EQ(Content(L"b.log"), kAbsent);
  EXPECT_EQ(Content(L"junction\\behind.txt"), "behind") << "deleted through a junction";
  EXPECT_FALSE(IsExistingFolder(root + L"sub"));
}

// From a current folder on the drive each line names: "D:" alone is then that
// folder, and a check that resolves the path before it looks passes it.
TEST_F(DestructiveFileCommands, RecursiveDeletesRefuseEverySpellingOfARootAndEmptyFolders) {
  // Changes are listed and not carried out, so a line that is not refused shows up in the list
  // without deleting anything.
  fs.recordOnly = true;
  TSeamScope<BindFileSystem> bind(&fs);
  wchar_t previous[MAX_PATH * 2] = {};
  ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH * 2, previous));
  ASSERT_TRUE(SetCurrentDirectoryW((root + L"sub\\deep").c_str()));
  // Puts the current folder back on every way out of the test, a failed ASSERT included. Windows
  // does not remove a folder that is a process's current one, so the scratch tree could not go
  // otherwise.
  struct TRestoreFolder {
    const wchar_t* folder;
    ~TRestoreFolder() { SetCurrentDirectoryW(folder); }
  } restore{previous};
  const std::wstring d = root.substr(0, 2); // the drive of the current folder
  // The spellings fall into groups: a root without a drive, a drive with or without a slash, paths
  // that climb up with "..", relative patterns, device and volume prefixes, network shares, and
  // paths built with a variable that holds nothing. The last kind matters because $EMPTY$\*.txt
  // turns into \*.txt, the root of the current drive.
  const std::wstring cases[] = {
      L"Delete Files Recursive|\\*.*",
      L"Delete Files Recursive|$EMPTY$\\*.txt",
      L"Delete Files Recursive|*.*",
      L"Delete Files Recursive|" + d + L"\\*.*",
      L"Delete Files Recursive|" + d + L"\\*.txt",
      L"Delete Files Recursive|" + d + L"*.*",
      L"Delete Files Recursive|" + d + L"/*.*",
      L"Delete Files Recursive|" + d + L"\\windows\\..\\*.*",
      L"Delete Files Recursive|\\\\?\\" + d + L"\\*.*",
      L"Delete Files Recursive|$EMPTY$" + d + L"\\$EMPTY$*.*",
      L"Delete Files Recursive|..\\*.*",
      L"Remove Directory|",
      L"Remove Directory|$EMPTY$",
      L"Remove Directory|\\",
      L"Remove Directory|.",
      L"Remove Directory|" + d,
      L"Remove Directory|" + d + L"\\",
      L"Remove Directory|" + d + L"/",
      L"Remove Directory|" + d + L"/\\",
      L"Remove Directory|" + d + L"\\.",
      L"Remove Directory|" + d + L"\\..\\",
      L"Remove Directory|" + d + L"..",
      L"Remove Directory|" + d + L"\\windows\\..\\..\\",
      L"Remove Directory|$EMPTY$" + d + L"\\$EMPTY$",
      L"Remove Directory|" + d + L"$EMPTY$",
      L"Remove Directory|\\\\?\\" + d + L"\\",
      L"Remove Directory|\\\\?\\" + d,
      L"Remove Directory|\\\\.\\" + d + L"\\",
      L"Remove Directory|//?/" + d + L"/",
      L"Remove Directory|\\\\server\\share\\",
      L"Remove Directory|\\\\?\\UNC\\server\\share",
      L"Remove Directory|\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\",
  };
  for (const std::wstring& line : cases) {
    SCOPED_TRACE(line);
    // Cleared for each line, so that a recorded change belongs to the line named in the trace.
    fs.changes.clear();
    // The refusal is silent: the command does nothing and the script ends normally.
    ASSERT_EQ(RunTestScript({L"Set Variable|EMPTY|", line}), kExitNormal);
    EXPECT_TRUE(fs.changes.empty()) << "first change: " << (fs.changes.empty() ? std::wstring() : fs.changes[0]);
  }
}

TEST_F(DestructiveFileCommands, AFileThatStaysKeepsItsAttributesAndPermissions) {
  Plant(L"keep\\held.txt", "held");
  Plant(L"keep\\gone.txt", "gone");
  ASSERT_TRUE(SetFileAttributesW((root + L"keep\\held.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // The handle shares reading but not deletion, so held.txt cannot be deleted, and the folder
  // around it has to stay as well. Its neighbour gone.txt is free and must go.
  TUniqueHandle held(CreateFileW((root + L"keep\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  // Queries go to the real system, so the command works with true owners and permissions. Writes
  // are only noted and reported as successful, which leaves the permissions on disk as they were.
  struct TRecorder : ISecurityApi {
    std::vector<std::pair<std::wstring, SECURITY_INFORMATION>> writes;
    DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                           PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
      return RealSecurityApi().GetNamedSecurity(name, type, info, owner, dacl, descriptor);
    }
    DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE, SECURITY_INFORMATION info, PSID,
                           PACL) override {
      writes.emplace_back(name, info);
      return ERROR_SUCCESS;
    }
    BOOL LookupName(const wchar_t* s, const wchar_t* a, PSID sid, DWORD* n, wchar_t* d, DWORD* dn,
                    SID_NAME_USE* u) override {
      return RealSecurityApi().LookupName(s, a, sid, n, d, dn, u);
    }
    BOOL LookupSid(const wchar_t* s, PSID sid, wchar_t* n, DWORD* nn, wchar_t* d, DWORD* dn,
                   SID_NAME_USE* u) override {
      return RealSecurityApi().LookupSid(s, sid, n, nn, d, dn, u);
    }
  } security;
  // Declared after the recorder, so the binding ends before the recorder is destroyed.
  TSeamScope<BindSecurityApi> bindSecurity(&security);
  ASSERT_EQ(RunTestScript({L"Set Variable|NATIVE_OVERRIDE_PERMISSIONS|TRUE", L"Remove Directory|" + root + L"keep"}),
            kExitNormal);
  EXPECT_EQ(Content(L"keep\\gone.txt"), kAbsent);
  EXPECT_EQ(Content(L"keep\\held.txt"), "held");
  EXPECT_TRUE(IsExistingFolder(root + L"keep"));
  // The read-only attribute has to be present after the failed deletion, whatever was done to the
  // file in between.
  EXPECT_EQ(GetFileAttributesW((root + L"keep\\held.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const std::wstring heldPath = root + L"keep\\held.txt";
  bool restored = false;
  // Other writes may be in the list too. What counts is one for this very file that carries owner
  // and access list together.
  for (const auto& [name, info] : security.writes)
    if (name == heldPath && info == (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) restored = true;
  EXPECT_TRUE(restored) << "the loosened permissions of the file that stayed were not written back";
  // The handle goes first and then the read-only attribute, as either would keep the file from
  // being deleted.
  held.Reset();
  SetFileAttributesW(heldPath.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileCommands, AttributesAndRenames) {
  const std::wstring file = root + L"a.txt";
  // The first and third flags together stand for read-only and hidden. The mask in the check
  // leaves out other attributes that Windows may set by itself.
  ASSERT_EQ(RunTestScript({L"Set File Attributes|" + file + L"|TRUE|FALSE|TRUE|FALSE"}), kExitNormal);
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Flags given as FALSE remove the attributes again, and the rename follows in the same run. The
  // file must arrive under its new name with its content and without read-only.
  ASSERT_EQ(RunTestScript({L"Set File Attributes|" + file + L"|FALSE|FALSE|FALSE|FALSE",
                           L"Rename File/Folder|" + file + L"|" + root + L"renamed.txt"}),
            kExitNormal);
  EXPECT_EQ(Content(L"renamed.txt"), "alpha");
  EXPECT_EQ(GetFileAttributesW((root + L"renamed.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
