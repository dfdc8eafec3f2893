// "Get System Settings" and "Get OS or SP Level".
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "system/IisAdministration.h"
#include "system/SystemQueries.h"
#include "system/Wmi.h"

namespace {

// Answers numbered questions about the machine and names the Windows release, each as text stored
// in the variable that parameter 1 names. SettingAnswer takes the number through the lookup tables
// first, then the numeric ranges, then the switch, and the first match answers. Version questions
// all start from a fresh OsVersion, while the browser file version and the interface language are
// read once and kept for the process. A new setting needs a place in one of those stages and a
// higher kLastSetting, because the command handler turns away larger numbers before any lookup.
constexpr int kLastSetting = 130;
constexpr uint64_t kBytesPerMegabyte = 1024 * 1024;
constexpr DWORD kMuiLanguageId = 4; // MUI_LANGUAGE_ID: entries as hexadecimal ids

const wchar_t* const kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t* const kIisKey = L"SOFTWARE\\Microsoft\\INetStp";

// ---- versions ----------------------------------------------------------------

struct TOsVersion {
  bool Known = false;
  bool IsNt = false;
  DWORD Major = 0, Minor = 0, ServicePack = 0;
};

TOsVersion OsVersion() {
  TOsVersion v;
  // IsNt is false by default, so false alone does not prove an old system; setting 17 and
  // ReleaseName therefore test Known as well.
  v.Known = GetOsVersionInfo(v.IsNt, v.Major, v.Minor, v.ServicePack);
  return v;
}

// Major decides before minor, so 10.0 passes a test for 6.4 although its minor number is lower.
bool AtLeast(const TOsVersion& v, DWORD major, DWORD minor) {
  return v.Major > major || (v.Major == major && v.Minor >= minor);
}

// Windows 10 reports 10.0; the 6.4 of the tables stands for it.
bool AboveTenZero(const TOsVersion& v) { return v.Major > 10 || (v.Major == 10 && v.Minor >= 1); }

enum class TCheck : uint8_t { kNone, kUpdate1, kPredicate };

struct TVersionSetting {
  int Setting;
  DWORD Major;
  // -1 asks for a server at 6.0 with service pack 1 or anything later, -2 to -5 for a server from
  // 6.1 to 6.4 on, and -6 to -8 for a server from 6.4 on that also passes Predicate.
  int MinorCode; // 0 or more: a minor number; below 0: a server rule
  TCheck Check = TCheck::kNone;
  // Called without a null test in rows marked kPredicate and in rows with a MinorCode of -6 or
  // lower, so those rows must supply one.
  bool (*Predicate)() = nullptr;
};

const TVersionSetting kVersionSettings[] = {
    {19, 4, 0},
    {20, 4, 10},
    {21, 4, 11},
    {22, 4, 90},
    {23, 4, 0},
    {24, 5, 0},
    {25, 5, 1},
    {26, 5, 2},
    {69, 6, 0},
    {76, 6, -1},
    {79, 6, 1},
    {81, 6, -2},
    {87, 6, 2},
    {88, 6, -3},
    {92, 6, 3},
    {93, 6, -4},
    {95, 6, 3, TCheck::kUpdate1},
    {97, 6, -4, TCheck::kUpdate1},
    {98, 6, 4, TCheck::kUpdate1},
    {99, 6, -5},
    {100, 6, 4, TCheck::kPredicate, IsTenTwoOrLater},
    {101, 6, 4, TCheck::kPredicate, IsTenThreeOrLater},
    {102, 6, 4, TCheck::kPredicate, IsTenFourOrLater},
    {103, 6, 4, TCheck::kPredicate, IsTenFiveOrLater},
    {110, 6, 4, TCheck::kPredicate, IsTenSixOrLater},
    {112, 6, 4, TCheck::kPredicate, IsTenSevenOrLater},
    {113, 6, 4, TCheck::kPredicate, IsTenEightOrLater},
    {114, 6, -6, TCheck::kNone, IsTenSevenOrLater},
    {115, 6, 4, TCheck::kPredicate, IsTenNineOrLater},
    {116, 6, 4, TCheck::kPredicate, IsTenTenOrLater},
    {119, 6, 4, TCheck::kPredicate, IsTenElevenOrLater},
    {120, 6, 4, TCheck::kPredicate, IsTenTwelveOrLater},
    {121, 6, -7, TCheck::kNone, IsServerThirteenOrLater},
    {122, 6, 4, TCheck::kPredicate, IsElevenOrLater},
    {124, 6, 4, TCheck::kPredicate, IsTenThirteenOrLater},
    {125, 6, 4, TCheck::kPredicate, IsTenFourteenOrLater},
    {126, 6, 4, TCheck::kPredicate, IsEleven22OrLater},
    {127, 6, 4, TCheck::kPredicate, IsEleven23OrLater},
    {128, 6, 4, TCheck::kPredicate, IsEleven24OrLater},
    {129, 6, -8, TCheck::kNone, IsEleven24OrLater},
    {130, 6, 4, TCheck::kPredicate, IsEleven25OrLater},
};

const TVersionSetting* FindVersionSetting(int setting) {
  for (const auto& row : kVersionSettings)
    if (row.Setting == setting) return &row;
  return nullptr;
}

// Works in two steps: the version number and server rule give a first answer, then the Check
// column can only turn TRUE into FALSE, never the reverse.
bool VersionAnswer(const TVersionSetting& row) {
  const TOsVersion v = OsVersion();
  bool answer = false;
  if (row.MinorCode >= 0) {
    answer = v.Major > row.Major || (v.Major == row.Major && v.Minor >= static_cast<DWORD>(row.MinorCode));
    // Version 5.2 is shared with a workstation release, which ReleaseName calls XP, so the number
    // alone is not enough. The server condition also holds for later versions: a 10.0 workstation
    // gets FALSE here.
    if (row.Setting == 26) answer = answer && IsServerWindows();
  } else if (row.MinorCode == -1) {
    // Only 6.0 itself needs the service pack: a 6.0 server without one fails, while a 6.1 server
    // without one passes.
    answer = (v.Major > 6 || (v.Major == 6 && v.Minor > 0) || (v.Major == 6 && v.ServicePack >= 1)) &&
             IsServerWindows();
  } else {
    // -2..-5: at least 6.1..6.4; -6..-8: 6.4 and the row's build predicate.
    static const DWORD minors[] = {1, 2, 3, 4};
    // Code -2 gives index 0 and so minor 1; code -5 gives index 3 and so minor 4. Lower codes must
    // not reach the array, which has four entries, and take 4 directly.
    const DWORD minor = row.MinorCode >= -5 ? minors[-row.MinorCode - 2] : 4;
    answer = AtLeast(v, 6, minor) && IsServerWindows();
    if (row.MinorCode <= -6) answer = answer && row.Predicate();
  }
  // The update matters only on 6.3. From 6.4 on, 10.0 included, the system counts as newer and
  // passes without it.
  if (answer && row.Check == TCheck::kUpdate1 && !IsWindows81Update1() && !AtLeast(v, 6, 4)) answer = false;
  // A failed build predicate is overruled when the version is above 10.0, so 10.1 or 11.0 would
  // pass every kPredicate row.
  if (answer && row.Check == TCheck::kPredicate && !row.Predicate() && !AboveTenZero(v)) answer = false;
  return answer;
}

// ---- Internet Explorer and IIS -------------------------------------------------

struct TFourPartVersion {
  uint32_t Parts[4] = {};
};

bool NotBelow(const TFourPartVersion& have, const TFourPartVersion& want) {
  for (int i = 0; i < 4; ++i)
    if (have.Parts[i] != want.Parts[i]) return have.Parts[i] > want.Parts[i];
  return true;
}

struct TIeFileRow {
  int Setting;
  TFourPartVersion Version;
};

// Each row is a minimum, not an exact match, so a newer file answers TRUE for the older rows too.
const TIeFileRow kIeFileVersions[] = {
    {37, {{6, 0, 2800, 1106}}}, {38, {{6, 0, 2600, 0}}},    {39, {{5, 5, 4807, 2300}}},
    {40, {{5, 5, 4522, 1800}}}, {41, {{5, 5, 4134, 100}}},  {42, {{5, 0, 3502, 5400}}},
    {43, {{5, 0, 3314, 2100}}}, {44, {{5, 0, 2919, 6307}}}, {45, {{5, 0, 2014, 213}}},
    {46, {{4, 72, 3612, 1707}}}, {47, {{4, 72, 3110, 3}}},   {48, {{4, 72, 2106, 7}}},
    {49, {{4, 71, 1712, 5}}},   {50, {{4, 70, 1300, 0}}},   {51, {{4, 70, 1215, 0}}},
    {52, {{4, 70, 1155, 0}}},
};

const TIeFileRow kIeRegistryVersions[] = {
    {72, {{7, 0, 5730, 11}}},  {78, {{8, 0, 6001, 18702}}}, {85, {{9, 0, 8112, 16421}}},
    {86, {{9, 10, 8102, 0}}}, {94, {{9, 11, 9431, 0}}},
};

struct TIisRow {
  int Setting;
  DWORD Major, Minor;
};

const TIisRow kIisVersions[] = {
    {53, 6, 0}, {54, 5, 1}, {55, 5, 0}, {56, 4, 0}, {57, 3, 0}, {58, 2, 0}, {73, 7, 0}, {80, 7, 5}, {89, 8, 0},
};

template <typename Row, size_t N>
const Row* FindRow(const Row (&rows)[N], int setting) {
  for (const Row& row : rows)
    if (row.Setting == setting) return &row;
  return nullptr;
}

// Sixteen settings compare the same system file, which does not change
// while the setup runs: its version is read once.
std::optional<TFourPartVersion> BrowserFileVersion() {
  // A failed read is cached as well, so the file is not tried again and IeFileAnswer keeps giving
  // FALSE.
  static const std::optional<TFourPartVersion> version = []() -> std::optional<TFourPartVersion> {
    TFileVersion file;
    if (!GetFileVersionNumbers(L"shdocvw.dll", file)) return std::nullopt;
    return TFourPartVersion{{file.Major, file.Minor, file.Release, file.Build}};
  }();
  return version;
}

std::wstring IeFileAnswer(const TFourPartVersion& want) {
  std::optional<TFourPartVersion> have = BrowserFileVersion();
  return BoolToText(have && NotBelow(*have, want));
}

// The browser's registry version as four numbers; empty when a part is not
// a plain number (a damaged value must not end the setup). A missing value
// reads as 0.0.0.0.
std::optional<TFourPartVersion> IeRegistryVersion() {
  std::wstring text;
  GetInternetExplorerVersion(text);
  TFourPartVersion version;
  if (text.empty()) return version;
  size_t start = 0;
  // After a trailing dot, start equals the text's length; substr still accepts that and yields an
  // empty part, so "8." is rejected below. Text after a fourth dot is ignored.
  for (int part = 0; part < 4 && start <= text.size(); ++part) {
    size_t dot = text.find(L'.', start);
    std::wstring digits = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    // Nine digits at most keep the value under 999999999, which fits 32 bits, and the digit check
    // leaves std::stoul no reason to throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
      return std::nullopt;
    version.Parts[part] = static_cast<uint32_t>(std::stoul(digits));
    // Parts that are not given stay 0, so "9.11" is compared as 9.11.0.0.
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return version;
}

std::wstring IeRegistryAnswer(const TFourPartVersion& want) {
  std::optional<TFourPartVersion> have = IeRegistryVersion();
  // Damaged text gives an empty result, distinct from FALSE, which a missing value gets by
  // comparing as 0.0.0.0.
  if (!have) return {};
  return BoolToText(NotBelow(*have, want));
}

std::wstring IisAnswer(const TIisRow& row) {
  DWORD major = 0, minor = 0;
  IRegistryProbe& probe = RegistryProbe();
  if (!probe.ReadNumber(HKEY_LOCAL_MACHINE, kIisKey, L"MajorVersion", KEY_READ, major) ||
      !probe.ReadNumber(HKEY_LOCAL_MACHINE, kIisKey, L"MinorVersion", KEY_READ, minor))
    return BoolToText(false);
  // Folds the pair into one number: an installed 7.5 becomes 75, which meets 7.0 (70) but not 8.0
  // (80). This orders correctly while minor stays below 10. Widening to 64 bits first keeps a
  // large registry value from wrapping.
  return BoolToText(uint64_t(major) * 10 + minor >= uint64_t(row.Major) * 10 + row.Minor);
}

// ---- the rest ------------------------------------------------------------------

struct TUiLanguage {
  std::wstring Name;
  DWORD Id = 0;
};

// Both language settings read the version resource of one system file, which
// does not change while the setup runs: it is read once.
const TUiLanguage& OsUiLanguage() {
  static const TUiLanguage language = [] {
    TUiLanguage l;
    GetOsUiLanguage(l.Name, l.Id);
    return l;
  }();
  return language;
}

std::wstring MachineValue(const wchar_t* key, const wchar_t* value) {
  std::wstring text;
  // A 32-bit process on 64-bit Windows is otherwise redirected to the 32-bit branch of SOFTWARE,
  // where these values may be absent or differ.
  REGSAM access = KEY_READ | (IsWow64(false) ? KEY_WOW64_64KEY : 0);
  if (!RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, key, value, access, text)) return {};
  return text;
}

uint64_t TotalPhysicalBytes() {
  uint64_t physical = 0, pageFile = 0, virtualMemory = 0;
  GetMemoryStatusValues(true, physical, pageFile, virtualMemory);
  return physical;
}

bool ScreenAtLeast(int wantWidth, int wantHeight) {
  int width = 0, height = 0;
  GetScreenSize(width, height);
  // Either orientation will do: a 1200 by 1600 portrait screen fails 1280 by 1024 as it stands but
  // passes with the sides swapped.
  return (width >= wantWidth && height >= wantHeight) || (width >= wantHeight && height >= wantWidth);
}

// The order is the rule: an account can be in several groups, and the most powerful one must be
// asked first, or an administrator who is also in Users would be reported as USER.
std::wstring GroupLevel() {
  if (IsAdministratorsMember()) return L"ADMIN";
  if (IsPowerUsersMember()) return L"POWER";
  if (IsUsersMember()) return L"USER";
  if (IsGuestsMember()) return L"GUEST";
  return L"ERROR";
}

LANGID FirstPreferredUiLanguage() {
  const LANGID fallback = GetSystemDefaultUILanguage();
  // GetSystemPreferredUILanguages exists from version 6.0 on; older systems have only the default
  // language.
  if (!AtLeast(OsVersion(), 6, 0)) return fallback;
  ULONG count = 0, size = 0;
  // With no buffer, the first call only reports the needed length in characters, which sizes the
  // buffer for the second.
  if (!GetSystemPreferredUILanguages(kMuiLanguageId, &count, nullptr, &size) || size == 0) return fallback;
  std::wstring buffer(size, L'\0');
  if (!GetSystemPreferredUILanguages(kMuiLanguageId, &count, buffer.data(), &size)) return fallback;
  wchar_t* end = nullptr;
  // The buffer holds a list of null-separated ids, and parsing stops at the first null, so only
  // the top choice is read. The digits are hexadecimal: "0409" becomes 1033.
  unsigned long id = wcstoul(buffer.c_str(), &end, 16);
  if (end == buffer.c_str()) return fallback;
  return static_cast<LANGID>(id);
}

bool NoVirtualMachine() {
  return !IsRunningInVMware() && !IsRunningInVirtualPC() &&
         BaseBoardText().find(L"microsoft") == std::wstring::npos;
}

bool IsHyperVGuest() {
  const std::wstring board = BaseBoardText();
  // A Microsoft board alone is not enough: one that also names surface is physical hardware, and
  // Virtual PC has its own setting, 71. The search is case-sensitive, so it matches only
  // lower-case board text.
  return board.find(L"microsoft") != std::wstring::npos && board.find(L"surface") == std::wstring::npos &&
         !IsRunningInVirtualPC();
}

std::wstring SolidStateTarget() {
  std::wstring target = ExpandPathVariables(GetVariable(L"TARGETDIR"));
  // The empty test must come first, since back() on an empty string is undefined. An empty target
  // stays empty and answers FALSE without a drive query.
  if (!target.empty() && target.back() != L'\\') target += L'\\';
  return BoolToText(!target.empty() && IsSolidStateDrive(target));
}

// The account IIS gives new sites on the host IISHOST names; empty without IIS.
std::wstring AnonymousWebUser() {
  // The host has to be set before the account is queried.
  SetIisHost(GetVariable(L"IISHOST"));
  std::wstring user;
  GetAnonymousWebUser(user);
  return user;
}

// The answer of one setting; empty for a number outside the table.
std::wstring SettingAnswer(int setting) {
  if (const TVersionSetting* row = FindVersionSetting(setting)) return BoolToText(VersionAnswer(*row));
  if (const TIeFileRow* row = FindRow(kIeFileVersions, setting)) return IeFileAnswer(row->Version);
  if (const TIeFileRow* row = FindRow(kIeRegistryVersions, setting)) return IeRegistryAnswer(row->Version);
  if (const TIisRow* row = FindRow(kIisVersions, setting)) return IisAnswer(*row);
  if (setting >= 1 && setting <= 7) {
    // Doubles from 32 MB and takes off 2: setting 1 asks for 30 MB and setting 7 for 2046 MB, so a
    // machine reporting slightly less than its nominal size still passes.
    const uint64_t megabytes = (uint64_t(32) << (setting - 1)) - 2;
    return BoolToText(TotalPhysicalBytes() >= megabytes * kBytesPerMegabyte);
  }
  if (setting >= 8 && setting <= 12) {
    static const int sizes[][2] = {{800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440}};
    return BoolToText(ScreenAtLeast(sizes[setting - 8][0], sizes[setting - 8][1]));
  }
  if (setting >= 13 && setting <= 16) {
    uint64_t colours = 0;
    int bits = 0;
    GetDisplayColourCount(colours, bits);
    static const int wanted[] = {8, 16, 24, 32};
    return BoolToText(bits >= wanted[setting - 13]);
  }
  // Setting 27 means service pack 1 and setting 32 service pack 6, whatever the Windows version.
  if (setting >= 27 && setting <= 32) return BoolToText(OsVersion().ServicePack >= DWORD(setting - 26));

  // Declared ahead of the switch because C++ forbids a jump to a case label past an initialised
  // local; case 91 has its own braces for the same reason.
  std::wstring name, organisation;
  int width = 0, height = 0;
  switch (setting) {
  case 0: return BoolToText(IsAdministratorsMember());
  case 17: return BoolToText(OsVersion().Known && !OsVersion().IsNt);
  case 18: return BoolToText(OsVersion().IsNt);
  case 33: return std::to_wstring(OsUiLanguage().Id);
  case 34: return OsUiLanguage().Name;
  case 35: GetRegisteredOwnerInfo(name, organisation); return name;
  case 36: GetRegisteredOwnerInfo(name, organisation); return organisation;
  case 59: return AnonymousWebUser();
  case 60: return GetProcessUserOrDomain(true);
  case 61: return GetComputerNameText();
  case 62: return GetProcessUserOrDomain(false);
  case 63: return GroupLevel();
  case 64: return std::to_wstring(GetScreenDpi());
  // ARM64 machines are left out here and have their own setting, 123.
  case 65: return BoolToText(IsWow64(true) && !IsArm64Machine(true));
  case 66: return BoolToText(GetSystemMetrics(SM_TABLETPC) != 0);
  case 67: return BoolToText(GetSystemMetrics(SM_MEDIACENTER) != 0);
  case 68: return BoolToText(IsServerWindows());
  case 70: return BoolToText(IsRunningInVMware());
  case 71: return BoolToText(IsRunningInVirtualPC());
  case 74: return BoolToText(NoVirtualMachine());
  case 75: GetCpuArchitecture(name); return name;
  case 77: return BoolToText(IsProcessElevated());
  case 82: GetScreenSize(width, height); return std::to_wstring(width);
  case 83: GetScreenSize(width, height); return std::to_wstring(height);
  case 84: return std::to_wstring(GetMemoryStatusMB(1));
  case 90: return BoolToText(IsHyperVGuest());
  case 91: {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // Counts logical processors, not cores or sockets, and only those in the current processor
    // group.
    return std::to_wstring(info.dwNumberOfProcessors);
  }
  case 96: return SolidStateTarget();
  case 104: return std::to_wstring(GetSystemDefaultUILanguage());
  case 105: return LcidToLanguageName(GetSystemDefaultUILanguage());
  case 106: return std::to_wstring(FirstPreferredUiLanguage());
  case 107: return LcidToLanguageName(FirstPreferredUiLanguage());
  case 108: return std::to_wstring(GetUserDefaultUILanguage());
  case 109: return LcidToLanguageName(GetUserDefaultUILanguage());
  case 111: return BoolToText(IsArm64Machine(false));
  case 117: return MachineValue(kCurrentVersionKey, L"EditionID");
  case 118: return MachineValue(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
  case 123: return BoolToText(IsArm64Machine(true));
  default: return {};
  }
}

void CmdGetSystemSettings(const TCall& call) {
  // Both objects live until the handler returns, so the queries and the storing of the result run
  // while they are in force.
  TRegistryViewSelected view;
  TGuiRedirectionOff redirection;
  const int setting = DecimalParamOrRaise(call.Param(2));
  // A number outside 0 to 130 raises no error; the variable simply receives empty text.
  std::wstring answer = setting >= 0 && setting <= kLastSetting ? SettingAnswer(setting) : std::wstring();
  call.SetResult(call.Param(1), answer);
}

// ---- Get OS or SP Level ----------------------------------------------------------

struct TReleaseName {
  const wchar_t* Name;
  bool (*Predicate)();
};

// Newest first: the first that holds names the release.
const TReleaseName kWorkstationReleases[] = {
    {L"ELEVEN25", IsEleven25OrLater},       {L"ELEVEN24", IsEleven24OrLater},
    {L"ELEVEN23", IsEleven23OrLater},       {L"ELEVEN22", IsEleven22OrLater},
    {L"ELEVEN", IsElevenOrLater},           {L"TENFOURTEEN", IsTenFourteenOrLater},
    {L"TENTHIRTEEN", IsTenThirteenOrLater}, {L"TENTWELVE", IsTenTwelveOrLater},
    {L"TENELEVEN", IsTenElevenOrLater},     {L"TENTEN", IsTenTenOrLater},
    {L"TENNINE", IsTenNineOrLater},         {L"TENEIGHT", IsTenEightOrLater},
    {L"TENSEVEN", IsTenSevenOrLater},       {L"TENSIX", IsTenSixOrLater},
    {L"TENFIVE", IsTenFiveOrLater},         {L"TENFOUR", IsTenFourOrLater},
    {L"TENTHREE", IsTenThreeOrLater},       {L"TENTWO", IsTenTwoOrLater},
};

// Newest first here as well: a later server also meets the older "or later" tests, so a row placed
// too low would never be reached.
const TReleaseName kServerReleases[] = {
    {L"SERVERFOURTEEN", IsEleven24OrLater},
    {L"SERVERTHIRTEEN", IsServerThirteenOrLater},
    {L"SERVERELEVEN", IsTenSevenOrLater},
};

// The fallback names the base release, such as TEN, when no later one holds.
template <size_t N>
std::wstring FirstRelease(const TReleaseName (&releases)[N], const wchar_t* otherwise) {
  for (const auto& release : releases)
    if (release.Predicate()) return release.Name;
  return otherwise;
}

std::wstring ReleaseName() {
  const TOsVersion v = OsVersion();
  if (!v.Known) return L"UNKNOWN";
  const bool server = IsServerWindows();
  if (!v.IsNt) {
    if (v.Major != 4) return L"UNKNOWN";
    switch (v.Minor) {
    case 0: return L"95";
    case 10: return L"98";
    case 11: return L"98SE";
    case 90: return L"ME";
    default: return L"UNKNOWN";
    }
  }
  if (v.Major == 4 && v.Minor == 0) return L"NT4";
  if (v.Major == 5 && v.Minor == 0) return L"2000";
  if (v.Major == 5 && v.Minor == 1) return L"XP";
  if (v.Major == 5 && v.Minor == 2) return server ? L"2003" : L"XP";
  // A 6.0 server counts as 2008 only from service pack 1 on, the same condition as setting 76;
  // without it the name is VISTA.
  if (v.Major == 6 && v.Minor == 0) return server && v.ServicePack >= 1 ? L"2008" : L"VISTA";
  if (v.Major == 6 && v.Minor == 1) return server ? L"2008R2" : L"SEVEN";
  if (v.Major == 6 && v.Minor == 2) return server ? L"SERVER8" : L"METRO";
  if (v.Major == 6 && v.Minor == 3) {
    const bool update1 = IsWindows81Update1();
    if (server) return update1 ? L"SERVER8R2U1" : L"SERVER8R2";
    return update1 ? L"METROR2U1" : L"METROR2";
  }
  // Both numbers mean the same generation, and only the predicates can tell its releases apart. A
  // version above 10.0 falls through to UNKNOWN, although the numbered settings accept it.
  if ((v.Major == 6 && v.Minor == 4) || (v.Major == 10 && v.Minor == 0))
    return server ? FirstRelease(kServerReleases, L"SERVERTEN") : FirstRelease(kWorkstationReleases, L"TEN");
  return L"UNKNOWN";
}

void CmdGetOsOrSpLevel(const TCall& call) {
  TRegistryViewSelected view;
  TGuiRedirectionOff redirection;
  // Any parameter 2 that TextToBool does not take as true gives the service pack number, "0" when
  // there is none.
  std::wstring answer = TextToBool(call.Param(2)) ? ReleaseName() : std::to_wstring(OsVersion().ServicePack);
  call.SetResult(call.Param(1), answer);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Get System Settings", CmdGetSystemSettings, {Required(1)}},
    {L"Get OS or SP Level", CmdGetOsOrSpLevel, {Required(1)}},
};

// Nothing else here refers to this object; constructing it is what hands over the table, so it
// must stay.
const TCommandFamily kFamily(kCommands);

} // namespace
