// The archive library through the engine's wrappers, on real files.
#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "archive/ExtractExchange.h"

namespace {
// GoogleTest builds a new fixture for each test, so each one packs and extracts in a scratch
// folder of its own.
class ArchiveLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(BindBuildLibrary()) << "vek.lib missing beside the build"; }

  // Packs the sample tree with the given switches; returns the archive path.
  std::wstring Pack(const std::wstring& switches, const std::wstring& password = L"") {
    std::wstring source = scratch.MakeSampleTree(L"src");
    // Each Pack in a test writes to this same path, so an archive from an earlier call is replaced
    // and must be used before the next call.
    std::wstring archive = scratch / L"out.7z";
    // The source path ends with a backslash, so this packs what lies inside src; the entries are
    // named "a.txt" and not "src\a.txt".
    TStringList items{source + L"*"};
    std::wstring error;
    // An EXPECT, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a string.
    EXPECT_TRUE(CreateArchiveFiles(archive, password, switches, kArchiveKind7z, kCreateModeFresh, &items,
                                   nullptr, nullptr, nullptr, error))
        << std::string(error.begin(), error.end());
    return archive;
  }

  TScratch scratch;
};

// Written in the form ListTree gives: files only, sorted by character code and joined with "|".
const std::wstring kSampleTree = L"a.txt|empty.dat|sub\\b.bin|sub\\deeper\\\u00FCn\u00EF\u20AC.txt";

TEST_F(ArchiveLibraryTest, EveryLevelRoundTripsWithAndWithoutPassword) {
  // Five levels, each with and without a password, make ten round trips.
  for (const wchar_t* level : {L"0", L"1", L"2", L"3", L"4"}) {
    for (bool encrypt : {false, true}) {
      SCOPED_TRACE(std::wstring(level) + (encrypt ? L" encrypted" : L""));
      std::wstring password = encrypt ? L"s3cret \u00E4" : L"";
      std::wstring archive = Pack(BuildCompressionSwitches(level, encrypt), password);
      // Each round gets its own folder, from "x0" and "x0e" to "x4e", so files from an earlier
      // round cannot make a later one pass.
      std::wstring target = scratch / (std::wstring(L"x") + level + (encrypt ? L"e" : L""));
      std::wstring error;
      ASSERT_TRUE(ExtractArchiveItems(archive, password, target, true, true, error));
      EXPECT_EQ(ListTree(target), kSampleTree);
      EXPECT_EQ(ReadAll(target + L"\\sub\\b.bin"), ReadAll(scratch / L"src\\sub\\b.bin"));
      EXPECT_TRUE(TestArchiveFile(archive, password, error));
    }
  }
}

// With encrypted headers a wrong password already stops the opening. With plain headers the
// archive opens, and the error comes only when the data is read, as #1004.
TEST_F(ArchiveLibraryTest, WrongOrMissingPasswordIsReported) {
  struct Case {
    bool headers;
    const wchar_t* given;
    std::wstring extractText;
  } cases[] = {
      {true, L"wrong", kCannotOpenArchiveText},
      {true, L"", kCannotOpenArchiveText},
      {false, L"wrong", L"#1004"},
      {false, L"", L"#1004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    std::wstring archive = Pack(BuildCompressionSwitches(L"1", c.headers), L"right");
    std::wstring error;
    EXPECT_FALSE(ExtractArchiveItems(archive, c.given, scratch / L"x", true, true, error));
    EXPECT_EQ(error, c.extractText);
    EXPECT_FALSE(TestArchiveFile(archive, c.given, error));
    // For encrypted headers the test call reports #1003 where extraction gives the cannot-open
    // text, so the two calls need separate expectations.
    EXPECT_EQ(error, c.headers ? L"#1003" : L"#1004");
  }
}

TEST_F(ArchiveLibraryTest, MissingDamagedAndForeignArchivesFail) {
  std::wstring error;
  EXPECT_FALSE(ExtractArchiveItems(scratch / L"none.7z", L"", scratch / L"x", true, true, error));
  EXPECT_EQ(error, L"#1002");

  // The name ends in .7z but the content does not, so this fails at opening, unlike the missing
  // file above with its #1002.
  WriteAll(scratch / L"text.7z", "this is not an archive at all");
  EXPECT_FALSE(ExtractArchiveItems(scratch / L"text.7z", L"", scratch / L"x", true, true, error));
  EXPECT_EQ(error, kCannotOpenArchiveText);

  std::wstring archive = Pack(BuildCompressionSwitches(L"1", false));
  std::string bytes = ReadAll(archive);
  // Flips bits in bytes 100 to 139. A 7z file starts with a 32-byte signature header, which stays
  // whole, so the archive still opens and the damage is found only when the data is checked. XOR
  // with a value other than zero changes each byte for certain.
  for (size_t i = 100; i < 140; ++i)
    bytes[i] ^= 0x5A;
  WriteAll(archive, bytes);
  EXPECT_FALSE(TestArchiveFile(archive, L"", error));
  EXPECT_EQ(error, L"#1006");
  EXPECT_FALSE(ExtractArchiveItems(archive, L"", scratch / L"bad", true, true, error));
  EXPECT_EQ(error, L"#1006");
  // A file that failed its check is not left behind.
  EXPECT_FALSE(FileExists(scratch / L"bad\\sub\\b.bin"));
}

TEST_F(ArchiveLibraryTest, ItemListsPathFlagAndOverwriteFlag) {
  std::wstring archive = Pack(BuildCompressionSwitches(L"2", false));
  std::wstring error;
  // Two rules in one list: a folder name takes in what lies below it, and names match without
  // regard to case, so "A.TXT" finds a.txt.
  TStringList items{L"sub\\deeper", L"A.TXT"};
  ASSERT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"some", true, true, error, &items));
  EXPECT_EQ(ListTree(scratch / L"some"), L"a.txt|sub\\deeper\\\u00FCn\u00EF\u20AC.txt");

  // The first flag after the target is off: folders are dropped and sub\b.bin arrives as b.bin.
  ASSERT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"flat", false, true, error));
  EXPECT_EQ(ListTree(scratch / L"flat"), L"a.txt|b.bin|empty.dat|\u00FCn\u00EF\u20AC.txt");

  WriteAll(scratch / L"flat\\a.txt", "mine");
  // With overwriting off, an existing file is kept and the call still succeeds. The next call
  // differs only in that flag and brings the packed text back.
  ASSERT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"flat", false, false, error));
  EXPECT_EQ(ReadAll(scratch / L"flat\\a.txt"), "mine");
  ASSERT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"flat", false, true, error));
  EXPECT_EQ(ReadAll(scratch / L"flat\\a.txt"), "alpha\r\n");

  // An item list that matches nothing is an error, not an empty success.
  TStringList none{L"nothing\\here"};
  EXPECT_FALSE(ExtractArchiveItems(archive, L"", scratch / L"none", true, true, error, &none));
  EXPECT_EQ(error, L"#1010");
}

// A file comes out with the attributes and the time it was packed with,
// whether it is made new or written over one that was there.
TEST_F(ArchiveLibraryTest, ExtractedFilesKeepAttributesAndTime) {
  // Only these two bits are compared later, because Windows may set others, such as the archive
  // bit, by itself.
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  std::wstring source = scratch / L"attr\\";
  CreateDirectoryW(source.c_str(), nullptr);
  WriteAll(source + L"plain.txt", "plain");
  WriteAll(source + L"marked.txt", "marked");
  FILETIME packedTime{0x12345600, 0x01D00000}; // 2014, an even second: it survives any time format
  for (const wchar_t* name : {L"plain.txt", L"marked.txt"}) {
    // The time is set after the contents are written, since writing would move it again. The right
    // to write attributes is enough for SetFileTime.
    HANDLE h = CreateFileW((source + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &packedTime));
    CloseHandle(h);
  }
  ASSERT_TRUE(SetFileAttributesW((source + L"marked.txt").c_str(), kept));
  std::wstring archive = scratch / L"attr.7z", error;
  TStringList items{source + L"*"};
  ASSERT_TRUE(CreateArchiveFiles(archive, L"", BuildCompressionSwitches(L"1", false), kArchiveKind7z,
                                 kCreateModeFresh, &items, nullptr, nullptr, nullptr, error));
  std::wstring over = scratch / L"over\\";
  CreateDirectoryW(over.c_str(), nullptr);
  // Both old files start without the read-only and hidden bits, so marked.txt has to get them from
  // the archive and not from the file it replaces.
  WriteAll(over + L"plain.txt", "old");
  WriteAll(over + L"marked.txt", "old");
  struct Case {
    const char* name;
    std::wstring target;
  } cases[] = {{"made new", scratch / L"fresh\\"}, {"written over", over}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ExtractArchiveItems(archive, L"", c.target, true, true, error)) << std::string(error.begin(), error.end());
    EXPECT_EQ(ReadAll(c.target + L"marked.txt"), "marked");
    EXPECT_EQ(ReadAll(c.target + L"plain.txt"), "plain");
    EXPECT_EQ(kept, GetFileAttributesW((c.target + L"marked.txt").c_str()) & kept);
    EXPECT_EQ(0u, GetFileAttributesW((c.target + L"plain.txt").c_str()) & kept);
    for (const wchar_t* name : {L"plain.txt", L"marked.txt"}) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      ASSERT_TRUE(GetFileAttributesExW((c.target + name).c_str(), GetFileExInfoStandard, &data));
      // Both halves are compared, so the time must match to the last 100-nanosecond unit.
      EXPECT_EQ(packedTime.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime);
      EXPECT_EQ(packedTime.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
    }
  }
  for (const std::wstring& folder : {source, over, scratch / L"fresh\\"})
    SetFileAttributesW((folder + L"marked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ArchiveLibraryTest, ListDeleteAndUpdate) {
  std::wstring archive = Pack(BuildCompressionSwitches(L"1", true), L"pw");
  TStringList names, attributes, sizes, packed, dates;
  std::wstring error;
  ASSERT_TRUE(ListArchiveEntries(archive, L"pw", error, &names, &attributes, &sizes, &packed, &dates));
  ASSERT_EQ(names.size(), 6u); // four files, two folders
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == L"sub\\b.bin") {
      EXPECT_EQ(sizes[i], L"100000");
    }
    // Dates pass through DOS time: whole even seconds.
    size_t colon = dates[i].find_last_of(L':');
    ASSERT_NE(colon, std::wstring::npos) << dates[i];
    // Reads the second character after the last colon, the last digit of the seconds: for ":58"
    // that is 8, and 8 % 2 is 0.
    EXPECT_EQ((dates[i][colon + 2] - L'0') % 2, 0) << dates[i];
  }
  // The names list still holds six entries from the listing above. A failed listing must empty it,
  // so that a caller does not take old names for new ones.
  EXPECT_FALSE(ListArchiveEntries(archive, L"nope", error, &names));
  EXPECT_EQ(error, L"#1003");
  EXPECT_TRUE(names.empty());

  // Naming the folder removes everything below it and the folder entries too: of six entries, two
  // files remain.
  ASSERT_TRUE(DeleteArchiveItems(archive, L"pw", error, {L"sub"}));
  ASSERT_TRUE(ListArchiveEntries(archive, L"pw", error, &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TStringList{L"a.txt", L"empty.dat"}));

  // Add mode keeps what is there and replaces a same-named entry.
  WriteAll(scratch / L"a.txt", "replaced");
  WriteAll(scratch / L"new.txt", "new");
  // new.txt is in both lists, and the skip pattern wins: it is missing from the tree extracted
  // below, while a.txt carries its new text.
  TStringList add{scratch / L"a.txt", scratch / L"new.txt"}, skip{L"new.*"};
  ASSERT_TRUE(CreateArchiveFiles(archive, L"pw", BuildCompressionSwitches(L"1", true), kArchiveKind7z,
                                 kCreateModeAdd, &add, &skip, nullptr, nullptr, error));
  ASSERT_TRUE(ExtractArchiveItems(archive, L"pw", scratch / L"upd", true, true, error));
  EXPECT_EQ(ListTree(scratch / L"upd"), L"a.txt|empty.dat");
  EXPECT_EQ(ReadAll(scratch / L"upd\\a.txt"), "replaced");
}

TEST_F(ArchiveLibraryTest, BadSwitchesKindsAndSourcesAreRefused) {
  scratch.MakeSampleTree(L"src");
  TStringList items{scratch / L"src\\*"};
  std::wstring error;
  // The unknown switch -zz is refused although a well-formed one stands before it.
  EXPECT_FALSE(CreateArchiveFiles(scratch / L"a.7z", L"", L"-ms=on -zz", 0, 0, &items, nullptr, nullptr,
                                  nullptr, error));
  EXPECT_EQ(error, L"#1009");
  // Kind 5 is refused with the same code as a bad switch.
  EXPECT_FALSE(CreateArchiveFiles(scratch / L"a.7z", L"", L"", 5, 0, &items, nullptr, nullptr, nullptr, error));
  EXPECT_EQ(error, L"#1009");
  TStringList missing{scratch / L"nothing-here.txt"};
  // A source that does not exist gives #1002, the code that a missing archive gives on extraction.
  EXPECT_FALSE(CreateArchiveFiles(scratch / L"a.7z", L"", L"", 0, 0, &missing, nullptr, nullptr, nullptr, error));
  EXPECT_EQ(error, L"#1002");
  // None of the three refused calls may leave an archive behind, not even an empty one.
  EXPECT_FALSE(FileExists(scratch / L"a.7z"));
}

// Callbacks run on the calling thread; a stop answer ends the operation.
DWORD g_callerThread = 0;
// The progress callback has no parameter for the caller's own data, so it reports through globals.
// The test sets the thread id and the count before it starts the extraction.
int g_calls = 0;
bool g_wrongThread = false;
int32_t VEKAPI CountingProgress(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_calls;
  // The |= keeps a single call from a wrong thread on record, whatever calls follow.
  g_wrongThread |= GetCurrentThreadId() != g_callerThread;
  return 1;
}
// Zero means stop; CountingProgress goes on by returning 1.
int32_t VEKAPI StoppingProgress(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
// Fills the whole promised buffer; the library must cut it and not overrun.
int32_t VEKAPI LongPassword(wchar_t* buffer) {
  // Writes kArchivePasswordChars - 1 letters and puts the terminator in the last place, so the
  // buffer is full to its end.
  for (size_t i = 0; i < kArchivePasswordChars - 1; ++i)
    buffer[i] = L'p';
  buffer[kArchivePasswordChars - 1] = 0;
  return 1;
}

TEST_F(ArchiveLibraryTest, CallbacksRunOnTheCallingThreadAndCanStop) {
  std::wstring archive = Pack(BuildCompressionSwitches(L"3", false));
  g_callerThread = GetCurrentThreadId();
  g_calls = 0;
  std::wstring error;
  ASSERT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"x", true, true, error, nullptr, CountingProgress));
  EXPECT_GT(g_calls, 0);
  EXPECT_FALSE(g_wrongThread);
  EXPECT_FALSE(ExtractArchiveItems(archive, L"", scratch / L"y", true, true, error, nullptr, StoppingProgress));
  // A stop by the callback has its own code, #1008, so a caller can tell it from a damaged
  // archive.
  EXPECT_EQ(error, L"#1008");
}

TEST_F(ArchiveLibraryTest, PasswordCallbackFillsAFixedBuffer) {
  // As many letters as LongPassword writes. If one were lost on the way, the password would not
  // match and the extraction would fail.
  std::wstring longPassword(kArchivePasswordChars - 1, L'p');
  std::wstring archive = Pack(BuildCompressionSwitches(L"1", true), longPassword);
  std::wstring error;
  // The password argument is empty, so the right one can come only from the callback.
  EXPECT_TRUE(ExtractArchiveItems(archive, L"", scratch / L"x", true, true, error, nullptr, nullptr, nullptr,
                                  nullptr, LongPassword));
}

// Only the read-only query: granting the right would change the account.
TEST_F(ArchiveLibraryTest, LockMemoryQueryReadsThePolicy) {
  auto check = ArchiveExports().CheckLockMemoryPrivilege;
  ASSERT_NE(check, nullptr);
  int32_t state = check();
  // Which state comes back depends on the account and policy of the machine, so each of the four
  // known values passes and only something else fails.
  EXPECT_TRUE(state == kLockLarge || state == kLockSmall || state == kLockPendingLarge || state == kLockPendingSmall)
      << "state " << state;
}
} // namespace
