/*
 * Covers queries about the system: version, registry settings, memory, files, dates, environment,
 * processes, services and automation values. Where an answer depends on the machine, a fake source
 * for the version, registry or bitness is bound for the length of a scope, and the query then
 * reads from it. The remaining queries run against the real system and are checked by range or
 * shape. Text results come back through an output argument, often filled with old text first to
 * show that it is replaced.
 */
#include "system/SystemQueries.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/VariableManager.h"

namespace {

// Build numbers come from an injected version source: Wine only reports the
// version its prefix is set to.
TEST(SystemQueries, BuildPredicatesSwitchAboveTheirThreshold) {
  struct Case {
    const char* name;
    bool (*fn)();
    // The highest build that still answers false; the next one must answer true. IsTenTwoOrLater,
    // for example, is false for 10585 and true for 10586.
    uint32_t lastFalse;
  } cases[] = {
      {"TenTwo", IsTenTwoOrLater, 10585},         {"TenThree", IsTenThreeOrLater, 14392},
      {"TenFour", IsTenFourOrLater, 15062},       {"TenFive", IsTenFiveOrLater, 16298},
      {"TenSix", IsTenSixOrLater, 17133},         {"TenSeven", IsTenSevenOrLater, 17762},
      {"TenEight", IsTenEightOrLater, 18361},     {"TenNine", IsTenNineOrLater, 18362},
      {"TenTen", IsTenTenOrLater, 19040},         {"TenEleven", IsTenElevenOrLater, 19041},
      {"TenTwelve", IsTenTwelveOrLater, 19042},   {"TenThirteen", IsTenThirteenOrLater, 19043},
      {"ServerThirteen", IsServerThirteenOrLater, 20347},
      {"Eleven", IsElevenOrLater, 21999},         {"Windows11", IsWindows11, 21999},
      {"Eleven22", IsEleven22OrLater, 22620},     {"Eleven23", IsEleven23OrLater, 22630},
      {"Eleven24", IsEleven24OrLater, 26099},     {"Eleven25", IsEleven25OrLater, 26199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeVersionSource at(10, 0, c.lastFalse), above(10, 0, c.lastFalse + 1);
    {
      // This binding ends with its block, so the lower build is out of use before the higher one
      // is bound.
      TVersionBinding bind(&at);
      EXPECT_FALSE(c.fn());
    }
    TVersionBinding bind(&above);
    EXPECT_TRUE(c.fn());
  }
  TFakeVersionSource broken;
  // When the version cannot be read, the predicates answer false instead of guessing.
  broken.ok = false;
  TVersionBinding bind(&broken);
  EXPECT_FALSE(IsTenTwoOrLater());
  EXPECT_FALSE(IsServerWindows());
}

// The answer does not simply rise with the build number. It is true at 19045, false again at 22000
// and 22620, and true from 22621 on, so a plain comparison with one threshold would fail here. The
// mica query follows the Windows 11 predicate in all six rows.
TEST(SystemQueries, TenFourteenExcludesWindows11Builds) {
  struct Case {
    uint32_t build;
    bool tenFourteen, eleven;
  } cases[] = {{19044, false, false}, {19045, true, false}, {22000, false, true},
               {22620, false, true},  {22621, true, true},  {26100, true, true}};
  for (const Case& c : cases) {
    TFakeVersionSource v(10, 0, c.build);
    TVersionBinding bind(&v);
    EXPECT_EQ(c.tenFourteen, IsTenFourteenOrLater()) << c.build;
    EXPECT_EQ(c.eleven, IsElevenOrLater()) << c.build;
    std::wstring mica;
    QueryMicaAvailable(mica);
    EXPECT_EQ(c.eleven ? L"TRUE" : L"FALSE", mica);
  }
}

// Product type 1 is a workstation; 2 is a domain controller and 3 a server, and both count as
// server.
TEST(SystemQueries, ServerByProductType) {
  for (uint8_t type : {1, 2, 3}) {
    TFakeVersionSource v(10, 0, 17763);
    v.record.ProductType = type;
    TVersionBinding bind(&v);
    EXPECT_EQ(type != 1, IsServerWindows());
  }
}

TEST(SystemQueries, RegistryProbedSettings) {
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bind(&probe);
  const std::wstring nt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // The number after the first dot decides: 17031 is accepted and 16384 is not. A part that is no
  // plain number, or a text without a second part, counts as no update.
  struct Case {
    const wchar_t* lab;
    bool update1;
  } cases[] = {{L"9600.17031.amd64fre.winblue_gdr.140221-1952", true},
               {L"9600.16384.amd64fre", false},
               {L"9600.17030", false},
               {L"9600.x17031.y", false},
               {L"9600", false}};
  for (const Case& c : cases) {
    probe.SetText(L"64", nt, L"BuildLabEx", c.lab);
    EXPECT_EQ(c.update1, IsWindows81Update1()) << std::string(c.lab, c.lab + wcslen(c.lab));
  }
  // With the value gone altogether the answer is false as well.
  probe.texts.clear();
  EXPECT_FALSE(IsWindows81Update1());

  // The old text shows that a missing value empties the result and does not leave it untouched.
  std::wstring text = L"stale";
  GetInternetExplorerVersion(text);
  EXPECT_EQ(L"", text);
  probe.SetText(L"64", L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version", L"9.11.19041.0");
  GetInternetExplorerVersion(text);
  EXPECT_EQ(L"9.11.19041.0", text);

  const std::wstring theme = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // No value stands for the light theme. The registry value speaks of light, so 0 turns into TRUE
  // for dark and 1 into FALSE.
  QueryDarkMode(text);
  EXPECT_EQ(L"FALSE", text);
  probe.numbers[TFakeRegistryProbe::Slot(L"64", theme, L"AppsUseLightTheme")] = 0;
  QueryDarkMode(text);
  EXPECT_EQ(L"TRUE", text);
  probe.numbers[TFakeRegistryProbe::Slot(L"64", theme, L"AppsUseLightTheme")] = 1;
  QueryDarkMode(text);
  EXPECT_EQ(L"FALSE", text);
}

TEST(SystemQueries, CpuArchitectureWithArmHost) {
  std::wstring text;
  // Asked before the fakes are bound, so this is the answer for the real machine.
  GetCpuArchitecture(text);
#if defined(__x86_64__)
  EXPECT_EQ(L"AMD64", text);
#endif
  TFakeBitness bitness;
  TBitnessBinding bind(&bitness);
  TFakeVersionSource win10(10, 0, 19045), win11(10, 0, 22631);
  TVersionBinding v(&win10);
  EXPECT_EQ(L"X86", CpuArchitectureName(PROCESSOR_ARCHITECTURE_INTEL));
  EXPECT_EQ(L"IA64", CpuArchitectureName(PROCESSOR_ARCHITECTURE_IA64));
  EXPECT_EQ(L"UNKNOWN", CpuArchitectureName(77));
  // On an ARM64 host a 32-bit Intel answer is corrected to ARM64 on both versions, while an AMD64
  // answer is believed on Windows 10 and corrected on Windows 11.
  bitness.arm64 = true;
  EXPECT_EQ(L"ARM64", CpuArchitectureName(PROCESSOR_ARCHITECTURE_INTEL));
  EXPECT_EQ(L"AMD64", CpuArchitectureName(PROCESSOR_ARCHITECTURE_AMD64)); // x64 emulation needs Windows 11
  // Bound over the Windows 10 source while that one is still in scope; the newer binding is the
  // one that counts.
  TVersionBinding v11(&win11);
  EXPECT_EQ(L"ARM64", CpuArchitectureName(PROCESSOR_ARCHITECTURE_AMD64));
}

// Figures outside the known range give -1. Figure 0 is the load in percent, and figure 2 cannot
// exceed figure 1.
TEST(SystemQueries, MemoryFigures) {
  EXPECT_EQ(-1, GetMemoryStatusMB(7));
  EXPECT_EQ(-1, GetMemoryStatusMB(-1));
  int64_t load = GetMemoryStatusMB(0);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
  EXPECT_GT(GetMemoryStatusMB(1), 0);
  EXPECT_LE(GetMemoryStatusMB(2), GetMemoryStatusMB(1));
  const uint64_t mb = 1048576;
  struct Case {
    uint64_t bytes;
    int64_t mb;
  } cases[] = {{0, 0}, {mb / 2, 0}, {mb / 2 + 1, 1}, {mb + mb / 2, 2}, {2 * mb + mb / 2, 2}, {3 * mb - 1, 3}};
  for (const Case& c : cases) EXPECT_EQ(c.mb, BytesToMegabytesRounded(c.bytes)) << c.bytes;
}

// Version 5.1 comes before desktop composition, so the answer is false whatever the real desktop
// does.
TEST(SystemQueries, GlassNeedsVista) {
  TFakeVersionSource xp(5, 1, 2600);
  TVersionBinding bind(&xp);
  EXPECT_FALSE(IsGlassCompositionEnabled());
}

TEST(SystemQueries, FileSizeOnLongPaths) {
  TScratchFolder dir;
  ASSERT_TRUE(WriteTextFile(dir / L"f.bin", std::string(1234, 'x')));
  EXPECT_EQ(1234u, GetFileSizeLongPath(dir / L"f.bin"));
  // A path that already has the long-path prefix must be taken as it is; a second prefix would
  // make it invalid.
  EXPECT_EQ(1234u, GetFileSizeLongPath(L"\\\\?\\" + (dir / L"f.bin")));
  // A missing file gives 0, the same as an empty one, so callers cannot tell the two apart.
  EXPECT_EQ(0u, GetFileSizeLongPath(dir / L"missing"));
  std::wstring deep = dir.Path();
  // Adds 51 characters a round until the path is well past MAX_PATH. CreateDirectoryW makes one
  // level at a time, so it is called for each level, and needs the prefix once the path gets long.
  while (deep.size() < 300) {
    deep += L"\\" + std::wstring(50, L'd');
    CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr);
  }
  ASSERT_TRUE(WriteTextFile(L"\\\\?\\" + deep + L"\\f.bin", "abc"));
  EXPECT_EQ(3u, GetFileSizeLongPath(deep + L"\\f.bin"));
  // The deep folders are removed from their first level down through the prefixed path, as plain
  // paths would not reach the lower ones.
  RemoveTreePlain(L"\\\\?\\" + dir.Path() + L"\\" + std::wstring(50, L'd'));
  // Solid-state test: an answer, never a failure.
  (void)IsSolidStateDrive(dir.Path());
}

// The day of the week is given by the caller and not worked out from the date, with 0 for Sunday.
// The milliseconds are fixed at 7, which shows whether zzz pads to 007.
SYSTEMTIME Moment(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD dow) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wDayOfWeek = dow;
  t.wMilliseconds = 7;
  return t;
}

std::wstring Locale(LCTYPE type) {
  wchar_t buffer[64] = {};
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 64);
  // The returned length counts the closing zero, so one is taken off. A failed call returns 0 and
  // gives an empty text.
  return std::wstring(buffer, n > 0 ? n - 1 : 0);
}

// The slash and colon in a picture are placeholders for the separators passed in, which is why
// yyyy/mm/dd comes out with hyphens and hh:nn:ss with dots. Quoted text is copied without its
// quotes, and the am/pm mark keeps the letter case of the picture. Month and day names are fetched
// from the user's locale so the test holds in other languages.
TEST(SystemQueries, DateTimePictures) {
  SYSTEMTIME t = Moment(2024, 5, 17, 13, 45, 30, 5); // a Friday
  struct Case {
    const wchar_t* format;
    std::wstring expected;
  } cases[] = {
      {L"yyyy/mm/dd", L"2024-05-17"},
      {L"d/m/yy", L"17-5-24"},
      {L"hh:nn:ss", L"13.45.30"},
      {L"hh:mm", L"13.45"}, // m after h is minutes
      {L"h:nn am/pm", L"1.45 pm"},
      {L"h:nn AM/PM", L"1.45 PM"},
      {L"hh:nn:ss.zzz", L"13.45.30.007"},
      {L"'yyyy' yyyy", L"yyyy 2024"},
      {L"dd mmm yyyy", L"17 " + Locale(LOCALE_SABBREVMONTHNAME5) + L" 2024"},
      {L"dddd", Locale(LOCALE_SDAYNAME5)},
      {L"mmmm", Locale(LOCALE_SMONTHNAME5)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, FormatDateTimeText(c.format, t, L'-', L'.'))
        << std::string(c.format, c.format + wcslen(c.format));
  // Hour 0 on the twelve-hour clock is written as 12, with am.
  EXPECT_EQ(L"12.05 am", FormatDateTimeText(L"h:nn am/pm", Moment(2024, 1, 1, 0, 5, 0, 1), L'-', L'.'));
}

TEST(SystemQueries, FileDateTimeUsesTheScriptSettings) {
  TScratchFolder dir;
  ASSERT_TRUE(WriteTextFile(dir / L"f.txt", "x"));
  SYSTEMTIME local = Moment(2024, 5, 17, 13, 45, 30, 5), utc{};
  // File times are stored in UTC. The local moment is converted first, so the formatter has to
  // convert back to show 13.45.30 in whatever time zone the test runs.
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  FILETIME ft{};
  SystemTimeToFileTime(&utc, &ft);
  HANDLE h = CreateFileW((dir / L"f.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  // The handle was opened without sharing, so it is closed before the file is queried.
  CloseHandle(h);
  // The formatter takes its pictures and separators from these script variables, so they must be
  // set before the calls below.
  SetVariable(L"DATESEPARATOR", L"-", L"test");
  SetVariable(L"TIMESEPARATOR", L".", L"test");
  SetVariable(L"DATEFORMAT", L"yyyy/mm/dd", L"test");
  SetVariable(L"TIMEFORMAT", L"hh:nn:ss", L"test");
  std::wstring text;
  // True asks for the date and false for the time of the same file.
  FormatFileDateTime(dir / L"f.txt", true, text);
  EXPECT_EQ(L"2024-05-17", text);
  FormatFileDateTime(dir / L"f.txt", false, text);
  EXPECT_EQ(L"13.45.30", text);
  FormatFileDateTime(dir / L"missing.txt", true, text);
  EXPECT_EQ(L"", text);
  // No picture: the user's locale format, not an empty text.
  SetVariable(L"DATEFORMAT", L"", L"test");
  FormatFileDateTime(dir / L"f.txt", true, text);
  // The layout depends on the user's locale, so only the day is looked for.
  EXPECT_NE(std::wstring::npos, text.find(L"17"));
}

TEST(SystemQueries, EnvironmentAndGuids) {
  SetEnvironmentVariableW(L"VEK_QUERY_TEST", L"v1");
  std::wstring block;
  GetEnvironmentBlockText(block);
  EXPECT_NE(std::wstring::npos, block.find(L"VEK_QUERY_TEST=v1"));
  // The system separates environment entries with zero characters. The text form puts $NEWLINE$ in
  // their place, so it can be kept in an ordinary string.
  EXPECT_NE(std::wstring::npos, block.find(L"$NEWLINE$"));
  EXPECT_EQ(std::wstring::npos, block.find(L'\0'));
  std::wstring expanded;
  ExpandEnvironmentText(L"[%VEK_QUERY_TEST%]", expanded);
  EXPECT_EQ(L"[v1]", expanded);
  // A null value removes the variable from the test process.
  SetEnvironmentVariableW(L"VEK_QUERY_TEST", nullptr);

  std::wstring a, b;
  NewGuidText(a);
  NewGuidText(b);
  // 32 hex digits, four hyphens and two braces make 38. With the brace at index 0 and eight digits
  // after it, the first hyphen is at 9.
  ASSERT_EQ(38u, a.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(L'{', a.front());
  EXPECT_EQ(L'}', a.back());
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(L'-', a[i]);
  for (wchar_t c : a) EXPECT_FALSE(c >= L'a' && c <= L'z');
  EXPECT_EQ(38u, NewGuidTextUpper().size());
}

TEST(SystemQueries, ProcessesAndServices) {
  std::wstring self = ThisExePath();
  std::wstring name = self.substr(self.find_last_of(L'\\') + 1);
  // The test's own executable is the one process certain to be running. The upper-case name shows
  // that letter case does not matter.
  EXPECT_TRUE(IsProcessRunning(name));
  std::wstring upper = name;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(IsProcessRunning(upper));
  EXPECT_NE(0u, FindProcessIdByName(upper));
  EXPECT_FALSE(IsProcessRunning(L"vek-no-such-process.exe"));
  EXPECT_EQ(0u, FindProcessIdByName(L"vek-no-such-process.exe"));
  // An unknown service gives -1, which lies outside the range of real states.
  EXPECT_EQ(-1, GetServiceState(L"", L"VekNoSuchService"));
  // A remote manager is not checked: Wine's OpenSCManagerW ignores the machine name.
  int state = GetServiceState(L"", L"RpcSs");
  // Windows numbers the service states from 1 for stopped to 7 for paused. The exact state is left
  // open, since it depends on the machine.
  EXPECT_GE(state, 1);
  EXPECT_LE(state, 7);
}

TEST(SystemQueries, AutomationValuesAsText) {
  std::wstring text = L"stale";
  VARIANT v;
  VariantInit(&v);
  VariantToCommaText(v, text);
  EXPECT_EQ(L"", text);
  V_VT(&v) = VT_I4;
  V_I4(&v) = 42;
  VariantToCommaText(v, text);
  EXPECT_EQ(L"42", text);
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = VARIANT_TRUE;
  VariantToCommaText(v, text);
  EXPECT_EQ(L"True", text);

  // Items of mixed types are converted one by one and joined with commas. The string is not quoted
  // although it holds a space.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  VARIANT* items = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&items));
  V_VT(&items[0]) = VT_I4;
  V_I4(&items[0]) = 1;
  V_VT(&items[1]) = VT_BSTR;
  V_BSTR(&items[1]) = SysAllocString(L"a b");
  V_VT(&items[2]) = VT_I2;
  V_I2(&items[2]) = -3;
  // An array must be unlocked before it can be destroyed, and VariantClear below destroys it.
  SafeArrayUnaccessData(array);
  VARIANT list;
  VariantInit(&list);
  V_VT(&list) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&list) = array;
  VariantToCommaText(list, text);
  EXPECT_EQ(L"1,a b,-3", text);
  // The variant owns the array once V_ARRAY is set, so this frees the array along with its string,
  // and leaves the variant empty for the next use.
  VariantClear(&list);

  // Here the elements are plain numbers and not variants, so they have to be read by the array's
  // own element type.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
  LONG* data = nullptr;
  SafeArrayAccessData(numbers, reinterpret_cast<void**>(&data));
  data[0] = 7;
  data[1] = 8;
  SafeArrayUnaccessData(numbers);
  V_VT(&list) = VT_ARRAY | VT_I4;
  V_ARRAY(&list) = numbers;
  VariantToCommaText(list, text);
  EXPECT_EQ(L"7,8", text);
  VariantClear(&list);

  VARIANT null;
  VariantInit(&null);
  V_VT(&null) = VT_NULL;
  // A null field becomes an empty text. Other values, like the boolean still held in v, are
  // converted as above.
  FieldValueToText(null, text);
  EXPECT_EQ(L"", text);
  FieldValueToText(v, text);
  EXPECT_EQ(L"True", text);
}

} // namespace
