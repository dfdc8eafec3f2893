/*
 * These tests pin down an undo log kept as four parallel text files, where line n of the elements,
 * data, weight and bitness files together makes up one record. The format tests feed strings and
 * in-memory bytes straight to the escaping, reading and replay functions. The fixture tests
 * instead send requests through a log object to a temporary folder, then read the files back from
 * disk and compare. Requests describe how to undo a change that is about to happen, so what exists
 * on disk or in the registry when a request is recorded decides which record results. A run opens
 * with a start mark, and that shifts the indexes many tests expect by one.
 */
#include "native/UndoLog.h"

#include <gtest/gtest.h>

#include "foundation/Registry.h"
#include "native/NativeTestSupport.h"

namespace {

// Gives each test a log whose default base lies in a temporary tree. Members are destroyed in
// reverse order of declaration, so the log goes before the base string its provider reads and
// before the tree its files are in.
class UndoLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The base is a path prefix and not a file: the four names come from appending each entry of
    // kUndoSuffixes. Nothing here creates cache\rev, so the first record has to.
    base = tree.Path(L"cache\\rev\\{PRODUCT}");
    // The lambda captures the fixture and reads base when it is called, so a base changed later in
    // a test is what the next call returns.
    log.SetDefaultBaseProvider([this] { return base; });
  }

  // Raw bytes of one of the four files, still escaped and with any byte-order mark. The index runs
  // from 0 to 3: elements, data, weight, bitness.
  std::string File(int i) const { return tree.Read(std::wstring(L"cache\\rev\\{PRODUCT}") + kUndoSuffixes[i]); }
  TUndoLists OnDisk() const { return ReadNativeLogFiles(base); }
  // The last record on disk, as its four lines.
  std::vector<std::wstring> LastRecord() const {
    TUndoLists lists = OnDisk();
    // Without this check the subtraction below would wrap around on an empty log. Callers assert a
    // size of 4, or use at(), before they look at the fields.
    if (lists.Count() == 0) return {};
    size_t i = lists.Count() - 1;
    return {lists.Elements[i], lists.Data[i], lists.Weight[i], lists.Bitness[i]};
  }

  TTempTree tree;
  TTestKey key;
  std::wstring base;
  TNativeTestRun run;
  TNativeUndoLog log;
};

// The form a root takes inside a data line; for the current user on this machine it is
// "-2147483647|", with nothing after the bar.
std::wstring HkcuItem() { return RegistryRootItem(HKEY_CURRENT_USER, L""); }
std::wstring HkcuRoot() { return RegistryRootText(HKEY_CURRENT_USER); }

// A root is written as its predefined handle value read as a signed 32-bit number:
// HKEY_CURRENT_USER is 0x80000001, which gives -2147483647. The computer name follows the bar and
// stays empty for the local machine.
TEST(UndoLogFormatTest, RootItemsAreSignedHandles) {
  struct Case {
    HKEY root;
    const wchar_t* computer;
    const wchar_t* item;
  } cases[] = {
      {HKEY_CLASSES_ROOT, L"", L"-2147483648|"},
      {HKEY_CURRENT_USER, L"", L"-2147483647|"},
      {HKEY_LOCAL_MACHINE, L"", L"-2147483646|"},
      {HKEY_USERS, L"\\\\server", L"-2147483645|\\\\server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.item));
    EXPECT_EQ(c.item, RegistryRootItem(c.root, c.computer));
  }
}

// A line is rewritten only if it holds a line end or already begins with a tab, the mark of an
// escaped line. Text such as "50%" therefore stays readable as it is, while "%25\n%0A" must come
// back exactly even though it contains what looks like escapes.
TEST(UndoLogFormatTest, EscapingKeepsEveryRecordOnOneLine) {
  struct Case {
    const wchar_t* name;
    std::wstring text;
    bool unchanged;
  } cases[] = {
      {L"plain", L"C:\\Program Files\\App\\a.dll", true},
      {L"percent in a plain line", L"%SystemRoot%\\bin;50%", true},
      {L"quoted comma text", L"\"a b\",c", true},
      {L"LF", L"line one\nline two", false},
      {L"CR LF", L"\"first\r\nsecond\",x", false},
      {L"lone CR", L"a\rb", false},
      {L"percent with a line end", L"%25\n%0A", false},
      {L"starts with the mark", L"\tx", false},
      {L"empty", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    std::wstring line = EscapeLogLine(c.text);
    EXPECT_EQ(c.unchanged, line == c.text);
    EXPECT_EQ(std::wstring::npos, line.find_first_of(L"\r\n"));
    // The round trip matters for unescaped lines too: a text starting with a tab, if written as it
    // stands, would be taken for an escaped one when read.
    EXPECT_EQ(c.text, UnescapeLogLine(line));
  }
}

// Six records as the engine writes them, one column per file.
struct TLogColumns {
  // Each row is one file and each column one record: the third is "Delete File", a.dll's path,
  // 1024, Win32. The last record's data, "2", is the zero-based index of that same Delete File
  // record, which it marks as replayed. The damage cases depend on these positions, so a changed
  // entry can move the line numbers they expect.
  std::vector<std::string> lines[4] = {
      {"Run Start", "Delete Folder", "Delete File", "Restore File", "Delete Registry", "Replayed"},
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", "C:\\app\\bin,C:\\app", "C:\\app\\bin\\a.dll",
       "C:\\app\\readme.txt,C:\\cache\\{P}.native.saved\\old1.tmp", "-2147483647|,Software\\Vek,Name,Software\\Vek",
       "2"},
      {"0", "2048", "1024", "1024", "1024", "0"},
      {"Win32", "Win32", "Win32", "Win32", "x64", "Win32"},
  };
  // The last line gets its line end as well; a line without one counts as not fully written.
  std::string File(int file, const char* end = "\r\n") const {
    std::string text;
    for (const std::string& line : lines[file]) text += line + end;
    return text;
  }
  // Each entry is optional, so a file that is missing can be told from one that is there but
  // empty.
  TUndoLogBytes Bytes() const { return {File(0), File(1), File(2), File(3)}; }
};

// Cuts the last line of FILE to its first KEEP bytes (no line end): an append cut off.
std::string CutLast(const std::string& text, size_t keep) {
  // Searching back from size - 3 steps over the final line end, which starts at size - 2, and
  // finds the one before it. The text therefore needs at least two lines. With the bitness column
  // and a KEEP of 3, the last line "Win32" becomes "Win".
  size_t start = text.rfind("\r\n", text.size() - 3) + 2;
  return text.substr(0, start + keep);
}

// Changes the first match only, and returns the text untouched if there is none. A case whose
// search text no longer occurs in the columns would thus hand the reader a whole log.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  size_t at = text.find(what);
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// LINE counts from 1, as the damage reports do. The line must exist, since the result of find is
// used without a check.
std::string DropLine(const std::string& text, size_t line) {
  size_t start = 0;
  for (size_t i = 1; i < line; ++i) start = text.find("\r\n", start) + 2;
  return text.substr(0, start) + text.substr(text.find("\r\n", start) + 2);
}

// An append fills the files one after the other, so an interruption can leave later files shorter
// than earlier ones, with at most one unfinished line. The reader then keeps the records complete
// in all four files and drops the tail. Line counts that no such order can produce, or content
// that does not fit, make it refuse the whole set.
TEST(UndoLogFormatTest, ReaderTellsAnInterruptedAppendFromDamage) {
  const TLogColumns logs;
  const TUndoLogBytes whole = logs.Bytes();
  // Copies the whole set and swaps a single file, so each case differs from a good log in one
  // place.
  auto with = [&](int file, const std::string& text) {
    TUndoLogBytes bytes = whole;
    bytes[file] = text;
    return bytes;
  };
  // The text lands after the final line end, so "C:\app\b" without an end of its own is a
  // half-written seventh line.
  auto longer = [&](int file, const std::string& text) { return whole[file].value() + text; };
  struct Case {
    const char* name;
    TUndoLogBytes files;
    size_t records;   // when whole
    bool cut;         // an interrupted append was cut off
    int damagedFile;  // -1: whole
    // Counted from 1; the cases without damage leave it at 0 and it is not compared for them.
    size_t damagedLine;
    // Set for a cleanly written kind the reader does not have, such as "Delete Widget". A kind
    // with a control character in it is ordinary damage instead.
    bool unknownKind;
  } cases[] = {
      {"whole", whole, 6, false, -1, 0, false},
      {"byte-order marks and LF line ends",
       {"\xEF\xBB\xBF" + logs.File(0, "\n"), logs.File(1), "\xEF\xBB\xBF" + logs.File(2), logs.File(3, "\n")}, 6,
       false, -1, 0, false},
      {"no files at all", {}, 0, false, -1, 0, false},
      // Interrupted appends: elements, data, weight, bitness are written in that order.
      {"the last record's bitness line not yet written", with(3, DropLine(logs.File(3), 6)), 5, true, -1, 0, false},
      {"data cut in the middle of its newest line",
       {longer(0, "Delete File\r\n"), longer(1, "C:\\app\\b"), logs.File(2), logs.File(3)}, 6, true, -1, 0, false},
      {"weight cut, data and elements whole",
       {longer(0, "Delete File\r\nDelete File\r\n"), longer(1, "a\r\nb\r\n"), longer(2, "10"), logs.File(3)}, 6,
       true, -1, 0, false},
      {"bitness cut in its newest line", with(3, CutLast(logs.File(3), 3)), 5, true, -1, 0, false},
      // Damage: nothing is read.
      {"5 5 4 5 lines: weight short of bitness", with(2, DropLine(logs.File(2), 6)), 0, false, 2, 6, false},
      {"data cut in the middle of a line, the rest gone",
       with(1, logs.File(1).substr(0, logs.File(1).find("readme"))), 0, false, 1, 4, false},
      {"two files cut short",
       {logs.File(0), DropLine(logs.File(1), 6) + "C:", logs.File(2), CutLast(logs.File(3), 2)}, 0, false, 3, 6,
       false},
      {"random bytes in the elements log", with(0, Replace(logs.File(0), "lete Fi", std::string("\xC3\x28\x00\xFF\x7F", 5))), 0,
       false, 0, 3, false},
      {"random bytes in the weight log", with(2, Replace(logs.File(2), "\r\n1024\r\n", "\r\n1\xE9\x02" "4\r\n")), 0,
       false, 2, 3, false},
      {"a weight that does not fit its kind", with(2, Replace(logs.File(2), "\r\n1024\r\n", "\r\n1824\r\n")), 0,
       false, 2, 3, false},
      {"random bytes with a line end in the weight log", with(2, Replace(logs.File(2), "2048", "20\r\n8")), 0, false,
       2, 2, false},
      {"one line removed from the elements log", with(0, DropLine(logs.File(0), 3)), 0, false, 1, 3, false},
      {"one line removed from the data log", with(1, DropLine(logs.File(1), 3)), 0, false, 1, 3, false},
      {"an unknown kind", with(0, Replace(logs.File(0), "Delete File", "Delete Widget")), 0, false, 0, 3, true},
      {"a kind with a control character", with(0, Replace(logs.File(0), "Delete File", "Delete\x01" "File")), 0,
       false, 0, 3, false},
      {"data that is no comma text the engine writes", with(1, Replace(logs.File(1), "C:\\app\\bin\\a.dll",
                                                                         "\"C:\\a.dll")),
       0, false, 1, 3, false},
      {"a broken escape", with(1, Replace(logs.File(1), "C:\\app\\bin\\a.dll", "\tC:\\%zz")), 0, false, 1, 3, false},
      {"a lone CR inside a line", with(3, Replace(logs.File(3), "x64", "x\r64")), 0, false, 3, 5, false},
      {"a registry record without its root", with(1, Replace(logs.File(1), "-2147483647|", "HKCU|")), 0, false, 1,
       5, false},
      {"a replayed mark of a later record", with(1, Replace(logs.File(1), "\r\n2\r\n", "\r\n9\r\n")), 0, false, 1, 6,
       false},
      {"a missing file", {logs.File(0), logs.File(1), logs.File(2), std::nullopt}, 0, false, 3, 1, false},
      {"a line beyond any bound", with(1, std::string(size_t(17) << 20, 'x')), 0, false, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TUndoLogRead read = ReadUndoLogs(c.files);
    if (c.damagedFile < 0) {
      // The streamed text is evaluated only when the assertion fails, so Damage is not
      // dereferenced while it is empty.
      ASSERT_FALSE(read.Damage.has_value()) << Narrow(DescribeUndoLogDamage(L"B", *read.Damage));
      EXPECT_EQ(c.records, read.Lists.Count());
      // Bitness is the last file written, so its list must have been trimmed to the same length as
      // the others.
      EXPECT_EQ(c.records, read.Lists.Bitness.size());
      EXPECT_EQ(c.cut, read.Cut);
      continue;
    }
    // An ASSERT, because the lines below dereference Damage.
    ASSERT_TRUE(read.Damage.has_value());
    EXPECT_EQ(c.damagedFile, read.Damage->File) << Narrow(read.Damage->What);
    EXPECT_EQ(c.damagedLine, read.Damage->Line) << Narrow(read.Damage->What);
    EXPECT_EQ(c.unknownKind, read.Damage->UnknownKind) << Narrow(read.Damage->What);
    // A damaged set yields no records at all, not even the good ones ahead of the damaged line.
    EXPECT_EQ(0u, read.Lists.Count());
  }
  // File index 2 has to come out as the weight log's name, built from the base passed in, and the
  // line number is printed as it stands.
  TUndoLogDamage damage{2, 7, L"not a weight", false};
  EXPECT_EQ(L"The undo log C:\\c\\{P}.native.weight.log is damaged at line 7: not a weight",
            DescribeUndoLogDamage(L"C:\\c\\{P}", damage));
}

// Walking back from the newest, 7 is a mark without a usable index and takes nothing out, 6 and 5
// count, 4 is a start mark, 3 takes out record 2, and 1 remains. The weights are 512 + 2048 + 1024
// = 3584. Starting at 4 leaves 6 and 5, which is 2560.
TEST(UndoLogFormatTest, ReplaySkipsMarksAndReplayedRecords) {
  TUndoLists lists;
  lists.Append(undo_action::kRunStart, L"{one}", 0, L"Win32");      // 0
  lists.Append(undo_action::kDeleteFile, L"a", 1024, L"Win32");     // 1
  lists.Append(undo_action::kDeleteFile, L"b", 1024, L"Win32");     // 2
  lists.Append(undo_action::kReplayed, L"2", 0, L"Win32");          // 3
  lists.Append(undo_action::kRunStart, L"{two}", 0, L"Win32");      // 4
  lists.Append(undo_action::kDeleteFolder, L"c", 2048, L"Win32");   // 5
  lists.Append(undo_action::kDeleteRegistry, L"d", 512, L"Win32");  // 6
  lists.Append(undo_action::kReplayed, L"junk", 0, L"Win32");       // 7
  struct Case {
    const char* name;
    // Index of the oldest record to consider; 8 equals the number of records and must give an
    // empty result.
    size_t from;
    std::vector<size_t> records;
    int64_t weight;
  } cases[] = {
      {"everything not yet replayed, newest first", 0, {6, 5, 1}, 3584},
      {"the second run only", 4, {6, 5}, 2560},
      {"past the end", 8, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> records = RecordsToReplay(lists, c.from);
    EXPECT_EQ(c.records, records);
    EXPECT_EQ(c.weight, SumWeights(lists, records));
  }
  // The fallback of 99 makes a missing run show up as a plain mismatch.
  EXPECT_EQ(4u, FindRunStart(lists, L"{two}").value_or(99));
  EXPECT_FALSE(FindRunStart(lists, L"{three}").has_value());
}

// Undoing has to remove C before B and B before A, so the keys that do not exist yet are listed
// from the deepest up.
TEST_F(UndoLogTest, RegistryWriteRecordsEveryMissingLevelDeepestFirst) {
  std::wstring deep = key.Sub(L"A\\B\\C");
  // The key is passed with a trailing backslash, which must not reach the record.
  log.Record(RegistryWriteRequest(HKEY_CURRENT_USER, L"", deep + L"\\", L"Name"));
  std::string data = File(1);
  std::string expected = Narrow(HkcuItem() + L"," + deep + L",Name," + deep + L"," + key.Sub(L"A\\B") + L"," +
                                key.Sub(L"A")) + "\r\n";
  // The run's start mark comes first, then the record.
  ASSERT_GE(data.size(), expected.size());
  // Compares only the end of the file, because the start mark's data line comes first and its text
  // is not fixed.
  EXPECT_EQ(expected, data.substr(data.size() - expected.size()));
  std::vector<std::wstring> record = LastRecord();
  ASSERT_EQ(4u, record.size());
  EXPECT_EQ(L"Delete Registry", record[0]);
  EXPECT_EQ(L"2048", record[2]);
  EXPECT_EQ(GetBitnessMode(), record[3]);
}

// Most requests here name things that do not exist, so they give the plain inverse and not a
// restore. Weights add up where one record does two jobs: unsharing a self-registering file is
// 102400 + 512 = 102912.
TEST_F(UndoLogTest, EachKindGetsItsInverseAndWeight) {
  std::wstring file = tree.Path(L"target\\new.dll");
  // Comma text that becomes a single item of the data line and is therefore quoted a second time.
  // The DSN case below spells out the result: the inner quotes around Vek Driver are doubled.
  std::wstring odbc = ListToCommaText({L"Vek Driver", L"C:\\d\\drv.dll", L""});
  std::wstring environment =
      ListToCommaText({HkcuRoot(), key.Sub(L"Env"), L"VEKPATH", L";C:\\x", L"1", L"FALSE", L"1"});
  std::wstring ini = ListToCommaText({tree.Path(L"a.ini"), L"S", L"K", L"added"});
  struct Case {
    TUndoRecord request;
    // The null case asks to delete the tree's root, which exists already. A folder the engine did
    // not make must not be removed on undo, so no record is written. The folder case before it
    // lists x\y and then x, without the trailing backslash.
    const wchar_t* action; // nullptr: no record
    std::wstring line;
    const wchar_t* weight;
  } cases[] = {
      {undo::TDeleteFile{file}, L"Delete File", ListToCommaText({file}), L"1024"},
      {undo::TUnregisterFile{file}, L"Unregister File", ListToCommaText({file}), L"102400"},
      {undo::TUnshareFile{file}, L"Unshare File", ListToCommaText({file}), L"512"},
      {undo::TUnshareSelfRegisteringFile{file}, L"Unshare Self Registering File", ListToCommaText({file}), L"102912"},
      {undo::TRemoveAssembly{L"Vek.Lib, Version=1.0.0.0"}, L"Remove Assembly", L"\"Vek.Lib, Version=1.0.0.0\"",
       L"102400"},
      {undo::TDeleteService{L"VekSvc"}, L"Delete Service", L"VekSvc", L"5120"},
      {undo::TDeleteOdbcDriver{L"Vek Driver", L"C:\\d\\drv.dll", L""}, L"Delete ODBC Driver",
       ListToCommaText({odbc}), L"10240"},
      {undo::TRemoveOdbcDsn{L"VekDsn", L"Vek Driver", true}, L"Remove ODBC DSN",
       L"\"VekDsn,\"\"Vek Driver\"\",TRUE\"", L"5120"},
      {undo::TDeleteEnvironment{HkcuRoot(), key.Sub(L"Env"), L"VEKPATH", L";C:\\x", L"1", false, L"1"},
       L"Delete Environment", ListToCommaText({environment}), L"1024"},
      {undo::TRemoveIniEntry{tree.Path(L"a.ini"), L"S", L"K", L"added"}, L"Remove INI Entry", ListToCommaText({ini}),
       L"10240"},
      {undo::TDeleteFolder{{tree.Path(L"x\\y\\")}}, L"Delete Folder",
       ListToCommaText({tree.Path(L"x\\y"), tree.Path(L"x")}), L"2048"},
      {undo::TDeleteFolder{{tree.Root()}}, nullptr, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(UndoKindOf(c.request).Operation + (L" " + ListToCommaText(UndoRecordItems(c.request)))));
    size_t before = OnDisk().Count();
    log.Record(c.request);
    TUndoLists after = OnDisk();
    if (!c.action) {
      EXPECT_EQ(before, after.Count());
      // The last record on disk still belongs to the previous case here, so there is nothing to
      // compare.
      continue;
    }
    std::vector<std::wstring> record = LastRecord();
    ASSERT_EQ(4u, record.size());
    EXPECT_EQ(c.action, record[0]);
    EXPECT_EQ(c.line, record[1]);
    EXPECT_EQ(c.weight, record[2]);
  }
}

// A record has to reach the disk before the change it undoes, or a crash in between would leave a
// change nobody can take back. A group holds its records back until Commit writes them together.
TEST_F(UndoLogTest, RecordsAreOnDiskBeforeTheChangeAndGroupsAtTheirCommit) {
  log.Record(undo::TDeleteFile{tree.Path(L"one.txt")});
  EXPECT_EQ(L"Delete File", LastRecord().at(0)) << "a record outside a group is written at once";
  // Two at this point: the start mark and one.txt.
  size_t count = OnDisk().Count();
  {
    TUndoGroup group(log);
    log.Record(undo::TDeleteFile{tree.Path(L"two.txt")});
    log.Record(undo::TDeleteFile{tree.Path(L"three.txt")});
    EXPECT_EQ(count, OnDisk().Count()) << "a group waits for its commit";
    group.Commit();
    EXPECT_EQ(count + 2, OnDisk().Count());
  }
  EXPECT_EQ(0u, log.Pending().Count());
}

// The variable turns logging off whatever the case of its letters. DropLast must then stay silent
// too, since there is no record to take back.
TEST_F(UndoLogTest, LoggingFalseRecordsNothing) {
  for (const wchar_t* value : {L"FALSE", L"false", L"False"}) {
    SCOPED_TRACE(Narrow(value));
    TScopedVariable logging(L"NATIVE_LOGGING", value);
    log.Record(undo::TDeleteFile{tree.Path(L"x.txt")});
    log.DropLast();
    EXPECT_EQ(0u, log.Pending().Count());
    EXPECT_FALSE(NativeLogsExistAt(base));
  }
}

// Flush alone must not create folders; here neither "nowhere" nor anything below it exists.
TEST_F(UndoLogTest, FlushWithNothingPendingCreatesNothing) {
  std::wstring distant = tree.Path(L"nowhere\\deeper\\{PC}");
  EXPECT_EQ(L"", log.Flush(distant));
  EXPECT_FALSE(IsExistingFolder(tree.Path(L"nowhere")));
}

// An installation that recorded nothing is still one: its folder gets the
// four files, empty, and the files of a set that holds records stay as they are.
TEST_F(UndoLogTest, FlushWithNothingPendingMakesTheFourFilesInAnExistingFolder) {
  // Unlike in the test before, the folder is there, and that alone makes Flush create the files.
  ASSERT_TRUE(ForceDirectoriesLong(tree.Path(L"cache")));
  std::wstring cache = tree.Path(L"cache\\{PC}");
  EXPECT_EQ(L"", log.Flush(cache));
  EXPECT_TRUE(NativeLogsExistAt(cache));
  EXPECT_EQ(0u, ReadNativeLogFiles(cache).Count());

  // This goes to the default base and not to the set just made, and it is written at once, so the
  // Flush below finds nothing pending.
  log.Record(undo::TDeleteFile{tree.Path(L"x.txt")});
  const size_t written = OnDisk().Count();
  ASSERT_GT(written, 0u);
  log.Flush(base);
  EXPECT_EQ(written, OnDisk().Count());
}

// The folder is made by the first record and not when the log is constructed. Two records result
// from one call: the start mark at index 0, which RunStart reports, and the file at index 1.
TEST_F(UndoLogTest, FirstRecordCreatesTheFolderAndMarksTheRunStart) {
  EXPECT_FALSE(log.RunCreatedFolder());
  log.Record(undo::TDeleteFile{tree.Path(L"x.txt")});
  EXPECT_TRUE(log.RunCreatedFolder());
  TUndoLists lists = OnDisk();
  ASSERT_EQ(2u, lists.Count());
  EXPECT_EQ(L"Run Start", lists.Elements[0]);
  EXPECT_EQ(0, log.RunStart());
}

// The failed record is on disk already, so DropLast appends a Replayed mark pointing at it and
// leaves its lines alone. Replay then finds only index 1, kept.txt.
TEST_F(UndoLogTest, DroppedRecordIsNeverReplayed) {
  log.Record(undo::TDeleteFile{tree.Path(L"kept.txt")});
  log.Record(undo::TDeleteFile{tree.Path(L"failed.txt")});
  log.DropLast();
  TUndoLists lists = OnDisk();
  std::vector<size_t> records = RecordsToReplay(lists, 0);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(ListToCommaText({tree.Path(L"kept.txt")}), lists.Data[records[0]]);
}

// Drop counts Record calls from 0 within the group, including those that made no record. Call 0 is
// the existing folder, so 2 means b.txt although b.txt is only the second record. Dropping call 0
// must leave a, b and c alone.
TEST_F(UndoLogTest, AGroupTakesBackExactlyTheRecordItIsTold) {
  // Record calls: a folder that exists already (no record made), then a, b, c.
  struct Case {
    const char* name;
    bool commitFirst;
    size_t dropped; // the Record call taken back
    const wchar_t* gone;
  } cases[] = {
      {"on disk already", true, 2, L"b.txt"},
      {"still pending", false, 2, L"b.txt"},
      {"the first file, pending", false, 1, L"a.txt"},
      {"a call that made no record", true, 0, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so the records read at the end are this case's only.
    base = tree.Path(L"cache" + std::to_wstring(n++) + L"\\{PRODUCT}");
    // Replacing the log forgets the previous case's run, so this one begins with its own start
    // mark.
    log = TNativeUndoLog([this] { return base; });
    {
      TUndoGroup group(log);
      log.Record(undo::TDeleteFolder{{tree.Root()}});
      for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) log.Record(undo::TDeleteFile{tree.Path(name)});
      // Decides whether Drop meets a record already on disk or one still pending.
      if (c.commitFirst) group.Commit();
      group.Drop(c.dropped);
      group.Commit();
    }
    TUndoLists lists = OnDisk();
    std::vector<std::wstring> replayed;
    // RecordsToReplay leaves out marks and dropped records, so both ways of dropping must give the
    // same list.
    for (size_t i : RecordsToReplay(lists, 0)) replayed.push_back(lists.Data[i]);
    std::vector<std::wstring> expected;
    // Newest first, the order in which replay returns them.
    for (const wchar_t* name : {L"c.txt", L"b.txt", L"a.txt"})
      if (!c.gone || std::wstring(name) != c.gone) expected.push_back(ListToCommaText({tree.Path(name)}));
    EXPECT_EQ(replayed, expected);
  }
}

// A raw line end in the data file would push all its later lines out of step with the other three
// files. Reading gives back the original text, line ends included.
TEST_F(UndoLogTest, LineBreaksInDataKeepTheFourFilesAligned) {
  std::wstring ini = ListToCommaText({tree.Path(L"a.ini"), L"S", L"K", L"first\r\nsecond"});
  log.Record(undo::TRemoveIniEntry{tree.Path(L"a.ini"), L"S", L"K", L"first\r\nsecond"});
  log.Record(undo::TDeleteFile{tree.Path(L"new\nline.txt")});
  TUndoLists lists = OnDisk();
  ASSERT_EQ(3u, lists.Count());
  EXPECT_EQ(ListToCommaText({ini}), lists.Data[1]);
  EXPECT_EQ(ListToCommaText({tree.Path(L"new\nline.txt")}), lists.Data[2]);
}

TEST_F(UndoLogTest, InterruptedAppendIsRepairedBeforeTheNextRecord) {
  log.Record(undo::TDeleteFile{tree.Path(L"a.txt")});
  // A crash while the next record went out: elements and half of data written.
  std::wstring stem = L"cache\\rev\\{PRODUCT}";
  tree.Write(stem + kUndoSuffixes[0], File(0) + "Delete File\r\n");
  // The open quote and the missing line end make this a half-written line. If the next append did
  // not cut it off first, b.txt's data would be joined to it.
  tree.Write(stem + kUndoSuffixes[1], File(1) + "\"C:\\hal");
  // A new object stands for the next run: it knows nothing of the earlier one and has to learn the
  // state from the files.
  TNativeUndoLog next;
  next.SetDefaultBaseProvider([this] { return base; });
  next.Record(undo::TDeleteFile{tree.Path(L"b.txt")});
  TUndoLists lists = OnDisk();
  ASSERT_EQ(4u, lists.Count()) << "run start, a.txt, the next run's start, b.txt";
  EXPECT_EQ(ListToCommaText({tree.Path(L"a.txt")}), lists.Data[1]);
  EXPECT_EQ(ListToCommaText({tree.Path(L"b.txt")}), lists.Data[3]);
  // The start mark and a.txt hold indexes 0 and 1; the unfinished record has been cut away and
  // uses no index.
  EXPECT_EQ(2, next.RunStart());
}

// Appending to files out of step would pair new data with the wrong kinds, and rewriting them
// would destroy what could still be examined. Recording must therefore fail, and loading and
// saving must leave each byte as it was.
TEST_F(UndoLogTest, DamagedLogsAreNeitherAppendedToNorRewritten) {
  std::wstring stem = L"cache\\rev\\{PRODUCT}";
  tree.Write(L"target\\old.txt", "old");
  log.Record(undo::TDeleteFile{tree.Path(L"target\\old.txt")});
  log.Record(undo::TDeleteFile{tree.Path(L"target\\new.txt")});
  log.Record(undo::TDeleteFolder{{tree.Path(L"target\\sub")}});
  log.CloseFiles();
  // The second record's line taken out of the elements log.
  std::string elements = File(0);
  size_t second = elements.find("\r\n") + 2;
  tree.Write(stem + kUndoSuffixes[0], elements.substr(0, second) + elements.substr(elements.find("\r\n", second) + 2));
  // Taken after the damage is done, as the reference for the comparison at the end.
  std::string before[4] = {File(0), File(1), File(2), File(3)};

  // Caught by hand because the message, with its file name and line, is checked as well as the
  // type.
  try {
    ReadNativeLogFiles(base);
    ADD_FAILURE() << "damaged logs were read";
  } catch (const ENativeLogDamaged& e) {
    EXPECT_NE(std::wstring::npos, e.Message().find(base + L".native.data.log is damaged at line 2"))
        << Narrow(e.Message());
  }
  TNativeUndoLog next;
  next.SetDefaultBaseProvider([this] { return base; });
  EXPECT_THROW(next.Record(undo::TDeleteFile{tree.Path(L"target\\third.txt")}), ENativeLogError);
  EXPECT_THROW(next.Verify(base), ENativeLogDamaged);
  // Save follows a Load of damaged files and so has no good content to write; it must not replace
  // them with an empty set.
  next.Load();
  next.Save();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], File(i)) << Narrow(kUndoSuffixes[i]);
}

// Reading checks each record's data and weight against its kind, so a writer and reader that
// disagree on one kind would make the whole log unreadable.
TEST_F(UndoLogTest, EveryKindTheEngineWritesReadsBackWhole) {
  tree.Write(L"old.txt", "old");
  std::wstring ini = tree.Path(L"old.ini");
  WritePrivateProfileStringW(L"S", L"K", L"old value", ini.c_str());
  DWORD code = 0;
  WriteRegistryString(HKEY_CURRENT_USER, key.Sub(L"V"), L"Plain", L"", code, L"old");
  // The length is given explicitly because the text contains a zero character, which would
  // otherwise end it after "a".
  WriteRegistryMultiString(HKEY_CURRENT_USER, key.Sub(L"V"), L"Multi", L"", code, std::wstring(L"a\0b", 3));
  const TUndoRecord cases[] = {
      RegistryWriteRequest(HKEY_CURRENT_USER, L"", key.Sub(L"New\\Deep"), L"N"),
      RegistryWriteRequest(HKEY_CURRENT_USER, L"", key.Sub(L"V"), L"Plain"),
      RegistryWriteRequest(HKEY_CURRENT_USER, L"", key.Sub(L"V"), L"Multi", L"APPEND", L"c"),
      undo::TDeleteFile{tree.Path(L"new, \"quoted\".txt")},
      undo::TDeleteFile{tree.Path(L"old.txt")},
      undo::TUnregisterFile{tree.Path(L"r.dll")},
      undo::TUnshareFile{tree.Path(L"s.dll")},
      undo::TUnshareSelfRegisteringFile{tree.Path(L"s.dll")},
      undo::TRemoveAssembly{L"Vek.Lib, Version=1.0.0.0"},
      undo::TDeleteService{L"Vek Svc"},
      undo::TRestoreServiceConfig{L"Vek Svc", {L"1", L"a,b", L""}},
      undo::TRestoreServiceConfig{L"Vek Svc", {}},
      undo::TUndoLockedReplace{tree.Path(L"t.dll"), L"restart", tree.Path(L"move.0")},
      undo::TDeleteOdbcDriver{L"Vek Driver", L"C:\\d\\drv.dll", L""},
      undo::TRemoveOdbcDsn{L"VekDsn", L"Vek Driver", false},
      undo::TDeleteEnvironment{HkcuRoot(), key.Sub(L"Env"), L"P", L";C:\\x", L"2", false, L"1"},
      undo::TRemoveIniEntry{ini, L"S", L"K", L""},
      undo::TRemoveIniEntry{ini, L"S", L"New", L"first\r\nsecond"},
      undo::TDeleteFolder{{tree.Path(L"a\\b\\c")}},
      undo::TDeleteIniFile{tree.Path(L"made.ini")},
      undo::TMoveFileBack{tree.Path(L"app\\m.txt"), tree.Path(L"docs\\m.txt"), std::nullopt},
      undo::TMoveFileBack{tree.Path(L"app\\m.txt"), tree.Path(L"docs\\m.txt"), tree.Path(L"move.1")},
  };
  for (const TUndoRecord& request : cases) log.Record(request);
  // Adds a mark for the last request, so a Replayed record is read back along with the rest.
  log.DropLast();
  TUndoLists lists = OnDisk();
  // The run's start mark, each record, and the mark of the one dropped.
  EXPECT_EQ(std::size(cases) + 2, lists.Count());
  // The start mark takes index 0, so the last request sits at the index equal to the number of
  // cases.
  EXPECT_EQ(L"Move File Back", lists.Elements[std::size(cases)]);
  EXPECT_EQ(L"Replayed", lists.Elements.back());
}

// The same requests that give a plain delete for something new give a restore when something is
// there already, and the old content is copied aside first. Additions that can be picked out
// again, such as an item in a multi-string or text appended to a variable, are undone by removing
// just that part.
TEST_F(UndoLogTest, OverwritesSaveTheOldContentAndRecordItsRestore) {
  tree.Write(L"target\\old.txt", "old bytes");
  std::wstring valueKey = key.Sub(L"Values");
  DWORD code = 0;
  WriteRegistryString(HKEY_CURRENT_USER, valueKey, L"Plain", L"", code, L"old text");
  WriteRegistryMultiString(HKEY_CURRENT_USER, valueKey, L"Multi", L"", code, std::wstring(L"a\0b", 3));
  std::wstring iniFile = tree.Path(L"old.ini");
  WritePrivateProfileStringW(L"S", L"K", L"old value", iniFile.c_str());
  WriteRegistryExpandString(HKEY_CURRENT_USER, key.Sub(L"Env"), L"VEKVAR", L"", code, L"%TEMP%\\old");

  // The checks after the loop find records by position: the case at index i is record i + 1,
  // behind the start mark. The order of these cases therefore has to stay as it is.
  struct Case {
    const char* name;
    TUndoRecord request;
    const wchar_t* action;
  } cases[] = {
      {"existing file", undo::TDeleteFile{tree.Path(L"target\\old.txt")}, L"Restore File"},
      {"existing value", RegistryWriteRequest(HKEY_CURRENT_USER, L"", valueKey, L"Plain"), L"Restore Registry"},
      {"APPEND to an existing plain string",
       RegistryWriteRequest(HKEY_CURRENT_USER, L"", valueKey, L"Plain", L"APPEND", L"x"), L"Restore Registry"},
      {"APPEND to an existing multi-string",
       RegistryWriteRequest(HKEY_CURRENT_USER, L"", valueKey, L"Multi", L"APPEND", L"c"), L"Remove Registry Item"},
      {"existing INI key", undo::TRemoveIniEntry{iniFile, L"S", L"K", L""}, L"Restore INI Entry"},
      {"missing INI key", undo::TRemoveIniEntry{iniFile, L"S", L"Other", L""}, L"Remove INI Entry"},
      {"replaced environment value",
       undo::TDeleteEnvironment{HkcuRoot(), key.Sub(L"Env"), L"VEKVAR", L"new", L"1", true, L"2"},
       L"Restore Environment"},
      {"appended environment value",
       undo::TDeleteEnvironment{HkcuRoot(), key.Sub(L"Env"), L"VEKVAR", L";new", L"2", false, L"1"},
       L"Delete Environment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Record(c.request);
    std::vector<std::wstring> record = LastRecord();
    ASSERT_EQ(4u, record.size());
    EXPECT_EQ(c.action, record[0]);
  }

  // The saved copies hold what was there.
  TUndoLists lists = OnDisk();
  // A restore record for a file holds the original path and then the path of the saved copy.
  std::vector<std::wstring> file = CommaTextToList(lists.Data[1]);
  ASSERT_EQ(2u, file.size());
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(file[1], bytes));
  EXPECT_EQ("old bytes", bytes);
  // Root, key, name and then the saved copy's path, hence index 3 below.
  std::vector<std::wstring> value = CommaTextToList(lists.Data[2]);
  ASSERT_EQ(4u, value.size());
  DWORD type = 0;
  std::string data;
  ASSERT_TRUE(ReadSavedRegistryValue(value[3], type, data));
  EXPECT_EQ(DWORD(REG_SZ), type);
  EXPECT_EQ(std::wstring(L"old text"), std::wstring(reinterpret_cast<const wchar_t*>(data.data())));
  // Record 5 is the fifth case, the existing INI key; its items are the file, section, key and
  // saved copy.
  std::vector<std::wstring> iniItems = CommaTextToList(lists.Data[5]);
  ASSERT_EQ(4u, iniItems.size());
  std::wstring text;
  ASSERT_TRUE(ReadSavedText(iniItems[3], text));
  EXPECT_EQ(L"old value", text);
}

TEST_F(UndoLogTest, SaveAndLoadCarryTheLogsWhole) {
  log.Record(undo::TDeleteFile{tree.Path(L"a.txt")});
  // The blank in the name makes the path quoted in comma text, so the quoting has to survive the
  // rewrite too.
  log.Record(undo::TDeleteFile{tree.Path(L"b c.txt")});
  log.Load();
  TUndoLists loaded = log.Loaded();
  ASSERT_EQ(3u, loaded.Count());
  log.Save();
  EXPECT_EQ("\xEF\xBB\xBF", File(0).substr(0, 3)) << "a file written whole starts with a byte-order mark";
  TUndoLists again = OnDisk();
  EXPECT_EQ(loaded.Elements, again.Elements);
  EXPECT_EQ(loaded.Data, again.Data);
  // Still the same run, so no second start mark is written: the three records loaded before plus
  // this one make four.
  log.Record(undo::TDeleteFile{tree.Path(L"d.txt")});
  EXPECT_EQ(4u, OnDisk().Count()) << "appends go on after a save";
}

// The second argument allows creation, but only where the folder exists and none of the four files
// does. Filling in one lost file would put an empty column beside full ones.
TEST_F(UndoLogTest, CheckCreatesAllFourOnlyWhenNoneExists) {
  std::wstring named = tree.Path(L"named\\logs");
  ForceDirectoriesLong(tree.Path(L"named"));
  // A name without a folder part is refused even though creation is allowed.
  EXPECT_FALSE(CheckNativeLogFiles(L"nofolder", true));
  EXPECT_FALSE(CheckNativeLogFiles(named, false));
  EXPECT_TRUE(CheckNativeLogFiles(named, true));
  EXPECT_TRUE(NativeLogsExistAt(named));
  DeleteFileW((named + kUndoSuffixes[2]).c_str());
  EXPECT_FALSE(CheckNativeLogFiles(named, true)) << "three of four are a damaged set, not created again";

  // Besides switching logging off, the variable can name a base to use instead of the default.
  // With one file gone the named set is passed over and the provider's base is returned.
  TScopedVariable logging(L"NATIVE_LOGGING", named);
  EXPECT_EQ(base, log.GetNativeLogBase()) << "an incomplete named set is not used";
  CheckNativeLogFiles(tree.Path(L"named\\other"), true);
  // Set over the earlier value, this time naming a complete set, which is then preferred to the
  // default base.
  TScopedVariable other(L"NATIVE_LOGGING", tree.Path(L"named\\other"));
  EXPECT_EQ(tree.Path(L"named\\other"), log.GetNativeLogBase());
}

} // namespace
