// The engine's archive wrappers against a fake library, and the text rules
// they share with the library.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "system/ArchiveLibrary.h"
#include "archive/ArchiveText.h"
#include "system/ExtractRoutes.h"
#include "system/SystemRun.h"
#include "fakes/FreshRun.h"

namespace {
// Expected switch texts, compared character by character, so the order of the switches and the
// closing blank count. Levels 1 and 2 differ only in m1mf, levels 3 and 4 only in m1d.
const std::wstring kL1 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=23 -m1mf=hc4 -m1fb=64 ";
const std::wstring kL2 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=23 -m1mf=bt4 -m1fb=64 ";
// Shared end of levels 3 and 4. It begins with m1fb, because in those levels m1mf comes directly
// before it.
const std::wstring kTail =
    L"-m1fb=64 -m2=LZMA2 -m2d=20 -m2mf=bt4 -m2fb=64 -m3=LZMA2 -m3d=20 -m3mf=bt4 -m3fb=64 -mb0:1 -mb0s1:2 -mb0s2:3 ";
const std::wstring kL3 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=25 -m1mf=bt4 " + kTail;
const std::wstring kL4 = L"-ms=on -mhc=on -m0=BCJ2 -m1=LZMA2 -m1d=26 -m1mf=bt4 " + kTail;
const std::wstring kL0 = L"-ms=off -mhc=off -m0=None -m0=Copy ";

// The mmt value follows the processor count, with "off" for a single one. Level 3 caps it at 3 and
// level 4 at 2, so 16 processors give -mmt=3 and -mmt=2. Numbers above 4 and a text that is no
// number are handled as level 4.
TEST(CompressionSwitches, LevelTextsForEachProcessorCount) {
  struct Case {
    const wchar_t* level;
    unsigned cpus;
    bool he;
    std::wstring expected;
  } cases[] = {
      {L"0", 1, false, L"-slp -ssw -mhe=off -mmt=off " + kL0},
      {L"0", 4, true, L"-slp -ssw -mhe=on -mmt=4 " + kL0},
      {L"1", 2, false, L"-slp -ssw -mhe=off -mmt=2 " + kL1},
      {L"2", 8, false, L"-slp -ssw -mhe=off -mmt=8 " + kL2},
      {L"3", 1, false, L"-slp -ssw -mhe=off -mmt=off " + kL3},
      {L"3", 2, true, L"-slp -ssw -mhe=on -mmt=2 " + kL3},
      {L"3", 3, false, L"-slp -ssw -mhe=off -mmt=3 " + kL3},
      {L"3", 16, false, L"-slp -ssw -mhe=off -mmt=3 " + kL3},
      {L"4", 1, false, L"-slp -ssw -mhe=off -mmt=off " + kL4},
      {L"4", 16, true, L"-slp -ssw -mhe=on -mmt=2 " + kL4},
      {L"9", 4, false, L"-slp -ssw -mhe=off -mmt=2 " + kL4},
      {L"14", 4, false, L"-slp -ssw -mhe=off -mmt=2 " + kL4},
      {L"15", 4, false, L"-slp -ssw -mhe=off -mmt=2 " + kL4},
      {L"x", 4, false, L"-slp -ssw -mhe=off -mmt=2 " + kL4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.level) + L"/" + std::to_wstring(c.cpus));
    EXPECT_EQ(BuildCompressionSwitches(c.level, c.he, c.cpus), c.expected);
  }
}

// Ties the two halves together: what BuildCompressionSwitches writes, ParseArchiveSwitches has to
// accept. A switch added to the builder alone would make the parse fail here.
TEST(CompressionSwitches, GeneratedTextsParseForTheWriter) {
  for (const wchar_t* level : {L"0", L"1", L"2", L"3", L"4"}) {
    TArchiveSwitches parsed;
    ASSERT_TRUE(ParseArchiveSwitches(BuildCompressionSwitches(level, true, 4), parsed)) << level;
    EXPECT_TRUE(parsed.ShareWrite);
    EXPECT_TRUE(parsed.LargePages);
  }
  TArchiveSwitches parsed;
  ASSERT_TRUE(ParseArchiveSwitches(kL0, parsed));
  // The later "-m0" wins.
  ASSERT_EQ(parsed.Properties.size(), 3u);
  // kL0 has four -m switches but yields three properties, as both -m0 share one entry. "s" and
  // "hc" come before it, which puts it at index 2, stored without the leading "-m".
  EXPECT_EQ(parsed.Properties[2], (std::pair<std::wstring, std::wstring>{L"0", L"Copy"}));
  // Without an equals sign the whole rest is the name, colon included. As parsed still held three
  // properties from kL0, finding this one at index 0 also shows that a parse starts with an empty
  // list.
  ASSERT_TRUE(ParseArchiveSwitches(L"-mb0s1:2", parsed));
  EXPECT_EQ(parsed.Properties[0].first, L"b0s1:2");
  // Refused in turn: an unknown switch, a missing dash, an -m without a name, an -m with a value
  // but no name, and a bare dash.
  for (const wchar_t* bad : {L"-x", L"mx=9", L"-m", L"-m=3", L"-"})
    EXPECT_FALSE(ParseArchiveSwitches(bad, parsed)) << bad;
}

// The result is 1 + done * 100 / total, held to at most 100: 50 of 200 gives 26. A total of 0
// gives 100. In the last case done * 100 would not fit into 64 bits, so the calculation has to
// avoid that product; half of the maximum rounds down to 49 and reads 50.
TEST(ArchiveText, ProgressPercentNeverDividesByZero) {
  struct Case {
    uint64_t done, total;
    int percent;
  } cases[] = {{0, 0, 100}, {5, 0, 100}, {0, 200, 1}, {50, 200, 26}, {199, 200, 100}, {300, 200, 100},
               {UINT64_MAX / 2, UINT64_MAX, 50}};
  for (const auto& c : cases)
    EXPECT_EQ(ArchiveProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// What counts is the part before the first dot, with its trailing blanks removed and case ignored:
// "Con .txt" is a device, "x.aux" is not. COM and LPT need exactly one digit after them, so
// "COM10" and "LPT" are ordinary names. A leading blank makes an ordinary name as well.
TEST(ArchiveText, DeviceNames) {
  struct Case {
    const wchar_t* name;
    bool device;
  } cases[] = {
      {L"NUL", true},        {L"nul", true},         {L"aux.txt", true},     {L"Con .txt", true},
      {L"prn.tar.gz", true}, {L"nul.", true},        {L"NUL . .", true},     {L"CoM1", true},
      {L"lpt9.log", true},   {L"COM0", true},        {L"com\u00B9", true},   {L"CONOUT$", true},
      {L"conin$.x", true},   {L"console.txt", false}, {L"COM10", false},     {L"LPT", false},
      {L"nul_", false},      {L"auxiliary", false},  {L" aux", false},       {L"", false},
      {L".nul", false},      {L"COMA", false},       {L"x.aux", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedDeviceName(c.name), c.device) << c.name;
  // A path is checked component by component, with either slash as separator, so a device name
  // used as a folder counts too.
  EXPECT_TRUE(NamesReservedDevice(L"sub/deeper\\AUX.h"));
  EXPECT_TRUE(NamesReservedDevice(L"CON/inside.txt"));
  EXPECT_FALSE(NamesReservedDevice(L"sub/console/x.txt"));
  EXPECT_FALSE(NamesReservedDevice(L""));
}

// Components "." and ".." are dropped, not resolved: "dir/./sub/../f" keeps "sub". Characters that
// Windows forbids in names become underscores, which turns a drive "C:" into a plain folder "C_".
// A trailing dot or blank is replaced too, one underscore each. When nothing remains the result is
// empty, and callers must expect that.
TEST(ArchiveText, StoredPathsCannotLeaveTheTarget) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* safe;
  } cases[] = {
      {L"a\\b.txt", L"a\\b.txt"},        {L"../../evil.exe", L"evil.exe"},
      {L"C:\\Windows\\x.dll", L"C_\\Windows\\x.dll"}, {L"\\\\server\\share\\f", L"server\\share\\f"},
      {L"dir/./sub/../f", L"dir\\sub\\f"}, {L"trail. ", L"trail__"},
      {L"a:b*c?.txt", L"a_b_c_.txt"},    {L"..", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SafeRelativePath(c.stored), c.safe) << c.stored;
}

// An item without wildcards names an entry or a whole folder, so "sub" takes "sub\x.txt" but not
// "subway.txt". A pattern without a folder also finds entries in subfolders, as "*.dll" does. Case
// and outer slashes do not matter, and an empty item selects nothing.
TEST(ArchiveText, ItemsSelectEntriesAndTheirFolders) {
  struct Case {
    const wchar_t* item;
    const wchar_t* path;
    bool match;
  } cases[] = {
      {L"*", L"a\\b\\c.txt", true},    {L"sub", L"sub\\x.txt", true},  {L"sub", L"subway.txt", false},
      {L"SUB\\*.TXT", L"sub\\x.txt", true}, {L"*.dll", L"bin\\x.dll", true}, {L"b?.txt", L"b1.txt", true},
      {L"b?.txt", L"b12.txt", false},  {L"/sub/", L"sub\\x", true},     {L"", L"x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ArchiveItemMatches(c.item, c.path), c.match) << c.item << L" ~ " << c.path;
}

TEST(ArchiveText, Utf8CodecRoundTripsAndRefusesBrokenText) {
  std::wstring text = L"pfad \u00FC\u20AC \U0001F600";
  std::string bytes;
  std::wstring back;
  ASSERT_TRUE(ArchiveUtf8(text, bytes));
  ASSERT_TRUE(ArchiveWide(bytes, back));
  EXPECT_EQ(back, text);

  struct Case {
    const char* name;
    std::string bytes;
  } broken[] = {
      {"lone continuation byte", "a\x80z"},
      {"truncated sequence", "\xC3"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ArchiveWide(c.bytes, back));
    std::vector<std::wstring> lines;
    // One broken line after a good one makes the whole split fail, not just that line.
    EXPECT_FALSE(SplitUtf8Lines("ok\r\n" + c.bytes + "\r\n", lines));
  }
  EXPECT_FALSE(ArchiveUtf8(std::wstring(1, wchar_t(0xD800)), bytes)) << "a lone surrogate has no UTF-8 form";

  std::vector<std::wstring> lines;
  // The byte order mark is dropped, CR LF and a bare LF both end a line, and the final line break
  // adds no empty line.
  ASSERT_TRUE(SplitUtf8Lines("\xEF\xBB\xBFone\r\ntwo\n", lines));
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"two"}));
}

// ---- Fake library ----

struct TFakeState {
  // One entry per create call, in call order, so the length of the list is also the number of
  // attempts.
  std::vector<std::wstring> switches;
  std::vector<uint32_t> retries;
  std::vector<std::vector<std::wstring>> itemLists;
  // Starts at a value that no test expects, so a flag that was never passed cannot look like a 0
  // or a 1.
  uint32_t pathFlag = 99;
  int failures = 0; // calls that fail before one succeeds
  // Out of memory is the default because it is the failure the wrappers try again after.
  uint32_t code = kArchiveErrOutOfMemory;
} g_fake;

// Keeps the switches and the first file list of each call. The items are copied into strings
// because the list belongs to the caller and need not outlive the call.
int32_t VEKAPI FakeCreate(const wchar_t*, uint32_t, const TSZW_TARGETFILES* first, const TSZW_TARGETFILES*,
                          uint32_t, const wchar_t* switches, const wchar_t*, TArchiveProgressProc,
                          TArchiveErrorProc, uint32_t) {
  g_fake.switches.push_back(switches);
  std::vector<std::wstring> items;
  for (uint32_t i = 0; i < first->Count; ++i)
    items.push_back(first->Items[i]);
  g_fake.itemLists.push_back(items);
  // Counts down on each call: with failures = 1 the first call returns 0 and the second 1. The
  // counter then goes below zero, and later calls go on succeeding.
  return g_fake.failures-- > 0 ? 0 : 1;
}
int32_t VEKAPI FakeExtract(const wchar_t*, uint32_t retry, const wchar_t*, const TSZW_TARGETFILES* items,
                           uint32_t pathFlag, const wchar_t*, TArchivePasswordProc, TArchiveProgressProc,
                           TArchiveErrorProc, TArchiveOverwriteProc) {
  g_fake.retries.push_back(retry);
  g_fake.pathFlag = pathFlag;
  std::vector<std::wstring> list;
  for (uint32_t i = 0; i < items->Count; ++i)
    list.push_back(items->Items[i]);
  g_fake.itemLists.push_back(list);
  return g_fake.failures-- > 0 ? 0 : 1;
}
uint32_t VEKAPI FakeLastError() { return g_fake.code; }

class FakeLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_fake = TFakeState();
    exports.CreateArchive = FakeCreate;
    exports.ExtractArchive = FakeExtract;
    exports.GetLastArchiveError = FakeLastError;
    // The address of the member is handed over. The two-thread test later replaces a function in
    // exports without calling this again, and relies on the change being seen through this
    // pointer.
    SetArchiveExports(&exports);
    // A fixed count keeps the thread switch in the expected texts independent of the machine.
    SetArchiveProcessorCount(4);
    SetExtractionChildProcess(false);
  }
  TFreshRun<TSystemRun, BindSystemRun> run;
  TArchiveExports exports;
};

// After out of memory the wrapper tries one level lower, then two levels lower, then level 1: from
// 4 that is 3, 2, 1, and from 2 it is 1, 0, 1. Level 1 and switches that match no known level get
// no second attempt.
TEST_F(FakeLibraryTest, OutOfMemoryRetriesStepDownFromARecognisedLevel) {
  struct Case {
    std::wstring switches;
    std::vector<std::wstring> levels; // levels of the calls after the first
  } cases[] = {
      {BuildCompressionSwitches(L"4", true), {L"3", L"2", L"1"}},
      {BuildCompressionSwitches(L"3", false), {L"2", L"1", L"1"}},
      {BuildCompressionSwitches(L"2", true), {L"1", L"0", L"1"}},
      {L"-mx=9", {}},
      {BuildCompressionSwitches(L"1", false), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    g_fake = TFakeState();
    // More failures than the longest chain of four calls, so each case runs until the wrapper
    // gives up.
    g_fake.failures = 100;
    std::wstring error;
    EXPECT_FALSE(CreateArchiveFiles(L"a.7z", L"", c.switches, 0, 0, nullptr, nullptr, nullptr, nullptr, error));
    EXPECT_EQ(error, L"#1018");
    ASSERT_EQ(g_fake.switches.size(), c.levels.size() + 1);
    // Header encryption has to survive each step down; a retry that lost it would write an archive
    // with readable names.
    bool he = c.switches.find(L"-mhe=on") != std::wstring::npos;
    for (size_t i = 0; i < c.levels.size(); ++i)
      EXPECT_EQ(g_fake.switches[i + 1], BuildCompressionSwitches(c.levels[i], he));
  }
  // Another failure code stops the retries; a success on a retry clears the text.
  g_fake = TFakeState();
  // Level 4 fails once and the retry at level 3 succeeds.
  g_fake.failures = 1;
  std::wstring error;
  EXPECT_TRUE(CreateArchiveFiles(L"a.7z", L"", BuildCompressionSwitches(L"4", false), 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, error));
  EXPECT_EQ(error, L"");
  g_fake = TFakeState();
  g_fake.failures = 5;
  g_fake.code = kArchiveErrNotFound;
  EXPECT_FALSE(CreateArchiveFiles(L"a.7z", L"", BuildCompressionSwitches(L"4", false), 0, 0, nullptr, nullptr,
                                  nullptr, nullptr, error));
  EXPECT_EQ(g_fake.switches.size(), 1u);
}

// A closing "*.*" becomes "*". Paths that differ only in case are one entry, and the later
// spelling stays: "C:\b.TXT" replaces "c:\B.txt".
TEST_F(FakeLibraryTest, CreateListsLoseDuplicatesAndStarDotStar) {
  TStringList first{L"C:\\a\\*.*", L"c:\\B.txt", L"C:\\b.TXT"};
  std::wstring error;
  ASSERT_TRUE(CreateArchiveFiles(L"a.7z", L"", L"", 0, 0, &first, nullptr, nullptr, nullptr, error));
  EXPECT_EQ(g_fake.itemLists[0], (std::vector<std::wstring>{L"C:\\a\\*", L"C:\\b.TXT"}));
}

TEST_F(FakeLibraryTest, ExtractionRetriesThenLeavesItToTheChild) {
  std::wstring error;
  // No list: the made "*" list, retried with flag 0; path flag inverted.
  g_fake.failures = 1;
  EXPECT_TRUE(ExtractArchiveItems(L"a.7z", L"", L"C:\\t", true, false, error));
  EXPECT_EQ(g_fake.retries, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(g_fake.itemLists[0], (std::vector<std::wstring>{L"*"}));
  EXPECT_EQ(g_fake.pathFlag, 0u);

  g_fake = TFakeState();
  g_fake.failures = 1;
  TStringList items{L"x.txt"};
  EXPECT_TRUE(ExtractArchiveItems(L"a.7z", L"", L"C:\\t", false, false, error, &items));
  // With the caller's own list the second attempt keeps flag 1; only the made "*" list changes to
  // 0.
  EXPECT_EQ(g_fake.retries, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(g_fake.pathFlag, 1u);

  // Twice out of memory inside a child: no further child, the code stays.
  g_fake = TFakeState();
  // Two failures use up both attempts made inside the process, which is the point where a child
  // would take over.
  g_fake.failures = 2;
  SetExtractionChildProcess(true);
  EXPECT_FALSE(ExtractArchiveItems(L"a.7z", L"", L"C:\\t", true, false, error));
  EXPECT_EQ(error, L"#1018");

  // In the engine the child is started; one that cannot start reads as 1016.
  g_fake = TFakeState();
  g_fake.failures = 2;
  SetExtractionChildProcess(false);
  ExtractEnvironment().ChildProgram = L"C:\\no\\such\\program.exe";
  EXPECT_FALSE(ExtractArchiveItems(L"a.7z", L"", L"C:\\t", true, false, error));
  EXPECT_EQ(error, L"#1016");

  // "Cannot open" reads as the text the web-media retry looks for.
  g_fake = TFakeState();
  // A second attempt would succeed with this count, so the false result also shows that this code
  // is not retried.
  g_fake.failures = 1;
  g_fake.code = kArchiveErrCannotOpen;
  EXPECT_FALSE(ExtractArchiveItems(L"a.7z", L"", L"C:\\t", true, false, error));
  EXPECT_EQ(error, L"The archive cannot be opened: unsupported archive or incorrect password");
}

TEST_F(FakeLibraryTest, MissingLibraryIsAnErrorTextNotACrash) {
  // Takes the fake away, so the wrapper has to look for the real library and report by name what
  // it did not find.
  SetArchiveExports(nullptr);
  std::wstring error;
  // The test program has no vek.lib beside it.
  EXPECT_FALSE(TestArchiveFile(L"a.7z", L"", error));
  EXPECT_NE(error.find(L"vek.lib"), std::wstring::npos);
}

TEST(PasswordHolder, GivesThePasswordOnceAndNeverOverflows) {
  // Longer than the permitted size and filled with a marker, so that a write past the limit shows
  // up instead of damaging other memory.
  std::vector<wchar_t> buffer(kArchivePasswordChars + 8, L'#');
  PrimeArchivePassword(L"secret");
  ASSERT_EQ(HeldPasswordCallback(buffer.data()), 1);
  EXPECT_EQ(std::wstring(buffer.data()), L"secret");
  EXPECT_EQ(HeldPasswordCallback(buffer.data()), 0);

  PrimeArchivePassword(std::wstring(kArchivePasswordChars * 2, L'x'));
  std::fill(buffer.begin(), buffer.end(), L'#');
  ASSERT_EQ(HeldPasswordCallback(buffer.data()), 1);
  // An overlong password is cut to leave room for the terminator within kArchivePasswordChars.
  EXPECT_EQ(std::wstring(buffer.data()).size(), kArchivePasswordChars - 1);
  EXPECT_EQ(buffer[kArchivePasswordChars], L'#');

  PrimeArchivePassword(L"");
  // An empty password counts as none: the callback answers 0 and does not hand out an empty text.
  EXPECT_EQ(HeldPasswordCallback(buffer.data()), 0);
}

// Two extractions on two threads with their own password and overwrite
// answer. The library asks the first one's callbacks only after the second
// one was primed and asked: each must still hear its own.
constexpr DWORD kOtherThreadWaitMs = 10000;
HANDLE g_firstInside = nullptr, g_secondDone = nullptr;
// The callbacks carry no context argument, so each thread keeps its role and what it heard in
// thread-local variables.
thread_local bool tFirst = false;
thread_local std::wstring tHeardPassword;
thread_local int32_t tHeardOverwrite = -1;

int32_t VEKAPI InterleavedExtract(const wchar_t*, uint32_t, const wchar_t*, const TSZW_TARGETFILES*, uint32_t,
                                  const wchar_t*, TArchivePasswordProc password, TArchiveProgressProc,
                                  TArchiveErrorProc, TArchiveOverwriteProc overwrite) {
  if (tFirst) {
    SetEvent(g_firstInside);
    // Holds the first call inside the library until the second has asked both callbacks. The time
    // limit turns a missing second call into a failed extraction instead of a hang.
    if (WaitForSingleObject(g_secondDone, kOtherThreadWaitMs) != WAIT_OBJECT_0) return 0;
  }
  std::vector<wchar_t> buffer(kArchivePasswordChars, L'\0');
  tHeardPassword = password(buffer.data()) ? buffer.data() : L"<none>";
  tHeardOverwrite = overwrite(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Signalled only after both questions, otherwise the first thread could ask too early and shared
  // state would go unnoticed.
  if (!tFirst) SetEvent(g_secondDone);
  return 1;
}

TEST_F(FakeLibraryTest, EachThreadHearsItsOwnPasswordAndOverwriteAnswer) {
  exports.ExtractArchive = InterleavedExtract;
  // Manual-reset events stay signalled, so it does not matter whether the waiting side arrives
  // before or after the signal.
  g_firstInside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_secondDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(g_firstInside && g_secondDone);
  struct THeard {
    bool ok = false;
    std::wstring password;
    int32_t overwrite = -1;
  } first, second;
  auto extract = [](bool isFirst, const wchar_t* password, bool overwrite, THeard& heard) {
    tFirst = isFirst;
    std::wstring error;
    heard.ok = ExtractArchiveItems(L"a.7z", password, L"C:\\t", true, overwrite, error);
    // Copied out while still on the worker thread, because its thread-local values end with it.
    heard.password = tHeardPassword;
    heard.overwrite = tHeardOverwrite;
  };
  std::thread one(extract, true, L"first secret", true, std::ref(first));
  ASSERT_EQ(WaitForSingleObject(g_firstInside, kOtherThreadWaitMs), WAIT_OBJECT_0) << "the first call never began";
  // Started only once the first call is inside the library, so the second password is set after
  // the first one.
  std::thread two(extract, false, L"second secret", false, std::ref(second));
  two.join();
  one.join();
  CloseHandle(g_firstInside);
  CloseHandle(g_secondDone);
  EXPECT_TRUE(first.ok) << "the second call never ended";
  EXPECT_EQ(first.password, L"first secret");
  EXPECT_EQ(first.overwrite, kOverwriteAnswerOverwrite);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.password, L"second secret");
  EXPECT_EQ(second.overwrite, kOverwriteAnswerSkip);
}
} // namespace
