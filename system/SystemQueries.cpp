/*
 * Answers questions about the running system (Windows build, processor, memory, drives, processes,
 * services, environment) and turns file times and automation values into text. Most functions
 * stand alone and keep no state; failures come back as an empty text, false, 0 or -1. Date and
 * time formatting is the larger part: a picture string is walked token by token and may pull in
 * further pictures from the DATEFORMAT and TIMEFORMAT variables. Those variables and the separator
 * variables are read at the time of the call, so they must be set beforehand.
 */
#include "system/SystemQueries.h"

#include <objbase.h>
#include <oleauto.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <memory>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "foundation/Registry.h"

namespace {

constexpr uint32_t kLastWindows10Build = 21999;
constexpr uint32_t kFirstWindows11Build = 22000, kLastEleven22H2Build = 22620;
constexpr DWORD kUpdate1Revision = 17030; // Windows 8.1 Update 1 builds above this revision
constexpr DWORD kExpandRoomChars = 0x41000;
constexpr uint64_t kMegabyte = 1048576;
constexpr DWORD kSeekPenaltyProperty = 7; // StorageDeviceSeekPenaltyProperty
constexpr DWORD kVolumeNameChars = 50;
constexpr const wchar_t* kNewlineMarker = L"$NEWLINE$";

bool BuildAbove(uint32_t n) { return OsBuildAbove(n); }

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::wstring ExeNameOf(const wchar_t* path) {
  std::wstring p = path;
  return p.substr(p.find_last_of(L"\\/") + 1);
}

// The ASCII letters only, as the process comparison wants.
bool SameAscii(const std::wstring& a, const std::wstring& b) {
  // Letters outside a to z must match exactly, so an accented letter in another case makes the
  // names differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x -= 32;
    if (y >= L'a' && y <= L'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// VISIT returns true to end the walk early. The snapshot is fixed when taken, so processes started
// later are not seen.
template <typename Visit>
void ForEachProcess(Visit visit) {
  TUniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.Get(), &entry)) return;
  do {
    if (visit(entry)) return;
  } while (Process32NextW(snapshot.Get(), &entry));
}

std::wstring LocaleText(LCTYPE type) {
  wchar_t buffer[128] = {};
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
  // The count includes the terminator: 0 means failure and 1 an empty value, and both give an
  // empty text.
  return n > 1 ? std::wstring(buffer, n - 1) : std::wstring();
}

// Fills up with zeros but never cuts: 7 at width 2 gives "07", 2024 at width 2 stays "2024".
std::wstring Padded(int value, int width) {
  std::wstring text = std::to_wstring(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), L'0');
  return text;
}

// C must be lower case, because only the text's characters are lowered before the comparison.
size_t RunLength(const std::wstring& f, size_t at, wchar_t c) {
  size_t n = 0;
  while (at + n < f.size() && towlower(f[at + n]) == c) ++n;
  return n;
}

// AT must not lie beyond the end of F, or the unsigned subtraction would wrap; the callers' loops
// keep it below the size.
bool StartsWithNoCase(const std::wstring& f, size_t at, const wchar_t* word) {
  size_t n = wcslen(word);
  return f.size() - at >= n && _wcsnicmp(f.c_str() + at, word, n) == 0;
}

std::wstring FormatPicture(const std::wstring& f, const SYSTEMTIME& t, wchar_t dateSep, wchar_t timeSep, int depth);

// Walks the picture once, each token adding its text and moving on by its length. "hh:mm am/pm" at
// 15:05 gives "03:05 pm": the marker makes 15 into 3, and "mm" means minutes because it follows
// the hour. DEPTH counts the nested pictures entered so far.
std::wstring FormatPictureImpl(const std::wstring& f, const SYSTEMTIME& t, wchar_t dateSep, wchar_t timeSep,
                               int depth) {
  std::wstring out;
  bool afterHour = false;
  bool twelveHour = false;
  // The marker usually stands after the hour, so the whole picture is searched before the first
  // hour is written.
  for (size_t i = 0; i < f.size(); ++i)
    if (StartsWithNoCase(f, i, L"am/pm") || StartsWithNoCase(f, i, L"a/p") || StartsWithNoCase(f, i, L"ampm"))
      twelveHour = true;
  for (size_t i = 0; i < f.size();) {
    wchar_t c = f[i], lc = static_cast<wchar_t>(towlower(c));
    // Quoted text is copied as it stands, and an unclosed quote runs to the end. It leaves
    // afterHour alone, so "hh'h'mm" at 09:05 gives "09h05".
    if (c == L'"' || c == L'\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::wstring::npos) end = f.size();
      out += f.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // The markers must be tested before the switch, which would copy the "a" and read the "m" as a
    // month. The case of the marker's first letter decides the case of the output.
    if (StartsWithNoCase(f, i, L"am/pm")) {
      out += t.wHour < 12 ? (iswupper(f[i]) ? L"AM" : L"am") : (iswupper(f[i]) ? L"PM" : L"pm");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(f, i, L"a/p")) {
      out += t.wHour < 12 ? (iswupper(f[i]) ? L"A" : L"a") : (iswupper(f[i]) ? L"P" : L"p");
      i += 3;
      continue;
    }
    if (StartsWithNoCase(f, i, L"ampm")) {
      // Unlike the two markers above, this one uses the morning and afternoon texts of the user's
      // locale.
      out += t.wHour < 12 ? LocaleText(LOCALE_S1159) : LocaleText(LOCALE_S2359);
      i += 4;
      continue;
    }
    size_t n = 1;
    switch (lc) {
      case L'y':
        n = RunLength(f, i, L'y');
        // One or two letters give the last two digits, three or more the full year: 2024 becomes
        // "24" or "2024".
        out += n <= 2 ? Padded(t.wYear % 100, 2) : Padded(t.wYear, 4);
        break;
      case L'm':
        n = std::min<size_t>(RunLength(f, i, L'm'), 4);
        // "m" is ambiguous: right after an hour one or two letters are minutes, elsewhere the
        // month number. Three or four letters always name the month.
        if (afterHour && n <= 2) {
          out += Padded(t.wMinute, static_cast<int>(n));
        } else if (n <= 2) {
          out += Padded(t.wMonth, static_cast<int>(n));
        } else {
          // The locale constants for month names are consecutive and wMonth starts at 1, so March
          // adds 2 to the first.
          out += LocaleText((n == 3 ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1) + t.wMonth - 1);
        }
        break;
      case L'd':
        // At most six letters form one token: up to two are the day number, three and four the
        // weekday name, five the DATEFORMAT picture, six the locale's long date.
        n = std::min<size_t>(RunLength(f, i, L'd'), 6);
        if (n <= 2) {
          out += Padded(t.wDay, static_cast<int>(n));
        } else if (n <= 4) {
          // LOCALE_SDAYNAME1 is Monday; SYSTEMTIME counts from Sunday.
          int day = (t.wDayOfWeek + 6) % 7;
          // Wednesday is 3 in SYSTEMTIME; (3 + 6) % 7 is 2, the third name counted from Monday.
          out += LocaleText((n == 3 ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1) + day);
        } else if (depth < 2) {
          // DATEFORMAT may itself contain "ddddd". The depth limit ends such a recursion: at depth
          // 2 the token adds nothing.
          out += FormatPicture(n == 5 ? GetVariable(L"DATEFORMAT") : LocaleText(LOCALE_SLONGDATE), t, dateSep, timeSep,
                               depth + 1);
        }
        break;
      case L'h': {
        n = std::min<size_t>(RunLength(f, i, L'h'), 2);
        int hour = t.wHour;
        // On the twelve-hour clock 0 and 12 both become 12, and 13 becomes 1.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += Padded(hour, static_cast<int>(n));
        afterHour = true;
        i += n;
        continue;
      }
      case L'n':
        n = std::min<size_t>(RunLength(f, i, L'n'), 2);
        out += Padded(t.wMinute, static_cast<int>(n));
        break;
      case L's':
        n = std::min<size_t>(RunLength(f, i, L's'), 2);
        out += Padded(t.wSecond, static_cast<int>(n));
        break;
      case L'z':
        n = RunLength(f, i, L'z');
        // Seven milliseconds give "7" for one or two letters and "007" from three letters on.
        out += n >= 3 ? Padded(t.wMilliseconds, 3) : std::to_wstring(t.wMilliseconds);
        break;
      case L't':
        n = std::min<size_t>(RunLength(f, i, L't'), 2);
        // Takes the TIMEFORMAT picture, under the same depth limit as the nested date, since that
        // picture may contain "t" again.
        if (depth < 2) out += FormatPicture(GetVariable(L"TIMEFORMAT"), t, dateSep, timeSep, depth + 1);
        break;
      case L'/':
        out += dateSep;
        break;
      case L':':
        out += timeSep;
        break;
      default:
        out += c;
    }
    // Only spaces and colons may stand between an hour and its minutes here; any other token makes
    // a following "mm" the month again.
    if (lc != L'h' && lc != L' ' && lc != L':') afterHour = false;
    i += n;
  }
  return out;
}

std::wstring FormatPicture(const std::wstring& f, const SYSTEMTIME& t, wchar_t dateSep, wchar_t timeSep, int depth) {
  return FormatPictureImpl(f, t, dateSep, timeSep, depth);
}

} // namespace

bool IsServerWindows() {
  TOsVersionRecord v;
  // Domain controllers have a product type of their own and count as servers too. An unreadable
  // version gives false.
  return ReadOsVersion(v) && v.ProductType != VER_NT_WORKSTATION;
}

bool IsWindows11() { return BuildAbove(kLastWindows10Build); }
bool IsElevenOrLater() { return BuildAbove(kLastWindows10Build); }

bool IsWindows81Update1() {
  std::wstring lab;
  // The label's fields are separated by dots. In a label starting "9600.17031.", the field between
  // the first two dots is 17031, which is above the limit.
  if (!RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"BuildLabEx",
                                KEY_READ, lab))
    return false;
  size_t first = lab.find(L'.');
  if (first == std::wstring::npos) return false;
  size_t second = lab.find(L'.', first + 1);
  std::wstring field = lab.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
  // Nine digits at most keep the number within 32 bits, and with the digit check below std::stoul
  // has no reason to throw.
  if (field.empty() || field.size() > 9) return false;
  for (wchar_t c : field)
    if (c < L'0' || c > L'9') return false;
  return std::stoul(field) > kUpdate1Revision;
}

// The limits sit one below the first build that counts: 10585 admits 10586. Only a build number is
// passed on, so IsServerThirteenOrLater does not itself ask for a server edition.
bool IsTenTwoOrLater() { return BuildAbove(10585); }
bool IsTenThreeOrLater() { return BuildAbove(14392); }
bool IsTenFourOrLater() { return BuildAbove(15062); }
bool IsTenFiveOrLater() { return BuildAbove(16298); }
bool IsTenSixOrLater() { return BuildAbove(17133); }
bool IsTenSevenOrLater() { return BuildAbove(17762); }
bool IsTenEightOrLater() { return BuildAbove(18361); }
bool IsTenNineOrLater() { return BuildAbove(18362); }
bool IsTenTenOrLater() { return BuildAbove(19040); }
bool IsTenElevenOrLater() { return BuildAbove(19041); }
bool IsTenTwelveOrLater() { return BuildAbove(19042); }
bool IsTenThirteenOrLater() { return BuildAbove(19043); }
bool IsServerThirteenOrLater() { return BuildAbove(20347); }
bool IsEleven22OrLater() { return BuildAbove(22620); }
bool IsEleven23OrLater() { return BuildAbove(22630); }
bool IsEleven24OrLater() { return BuildAbove(26099); }
bool IsEleven25OrLater() { return BuildAbove(26199); }

bool IsTenFourteenOrLater() {
  TOsVersionRecord v;
  if (!ReadOsVersion(v) || v.Build <= 19044) return false;
  // Windows 11 21H2/22H2 builds are not Windows 10 22H2.
  return v.Build < kFirstWindows11Build || v.Build > kLastEleven22H2Build;
}

std::wstring CpuArchitectureName(WORD processorArchitecture) {
  std::wstring name;
  switch (processorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: name = L"X86"; break;
    case PROCESSOR_ARCHITECTURE_IA64: name = L"IA64"; break;
    case PROCESSOR_ARCHITECTURE_AMD64: name = L"AMD64"; break;
    case 12: name = L"ARM64"; break; // PROCESSOR_ARCHITECTURE_ARM64
    default: name = L"UNKNOWN";
  }
  // Under emulation an ARM64 machine can present itself as X86 or AMD64, so both answers are
  // checked against the real machine.
  if (name == L"X86" && IsArm64Machine(false)) name = L"ARM64";
  if (name == L"AMD64" && IsArm64Machine(true)) name = L"ARM64";
  return name;
}

void GetCpuArchitecture(std::wstring& text) {
  using NativeInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  // The function is looked up at run time; where the kernel library lacks it, the processor is
  // taken as Intel, still subject to the ARM64 check.
  auto fn = KernelProc<NativeInfoFn>("GetNativeSystemInfo");
  if (!fn) {
    text = CpuArchitectureName(PROCESSOR_ARCHITECTURE_INTEL);
    return;
  }
  SYSTEM_INFO info{};
  fn(&info);
  text = CpuArchitectureName(info.wProcessorArchitecture);
}

int64_t BytesToMegabytesRounded(uint64_t bytes) {
  uint64_t whole = bytes / kMegabyte, rest = bytes % kMegabyte, half = kMegabyte / 2;
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  return static_cast<int64_t>(whole);
}

// KIND is an index into the value list: 0 is the load in percent, then total and available
// physical memory, page file and virtual memory. Both branches must fill the list in this order.
// Gives -1 for another KIND or a failed query.
int64_t GetMemoryStatusMB(int kind) {
  if (kind < 0 || kind > 6) return -1;
  uint64_t values[7] = {};
  using StatusExFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
  if (auto fn = KernelProc<StatusExFn>("GlobalMemoryStatusEx")) {
    MEMORYSTATUSEX s{};
    s.dwLength = sizeof(s);
    if (!fn(&s)) return -1;
    uint64_t v[7] = {s.dwMemoryLoad,     s.ullTotalPhys,    s.ullAvailPhys,   s.ullTotalPageFile,
                     s.ullAvailPageFile, s.ullTotalVirtual, s.ullAvailVirtual};
    std::copy(v, v + 7, values);
  } else {
    MEMORYSTATUS s{};
    s.dwLength = sizeof(s);
    GlobalMemoryStatus(&s);
    uint64_t v[7] = {s.dwMemoryLoad,     s.dwTotalPhys,    s.dwAvailPhys,   s.dwTotalPageFile,
                     s.dwAvailPageFile, s.dwTotalVirtual, s.dwAvailVirtual};
    std::copy(v, v + 7, values);
  }
  // The load is a percentage, not bytes, so it skips the rounding to megabytes.
  return kind == 0 ? static_cast<int64_t>(values[0]) : BytesToMegabytesRounded(values[kind]);
}

void GetInternetExplorerVersion(std::wstring& text) {
  text.clear();
  if (!RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"Version", KEY_READ,
                                text))
    text.clear();
}

void QueryDarkMode(std::wstring& text) {
  // Dark needs a value that was read and is 0; a missing value counts as light.
  DWORD light = 1;
  bool dark = RegistryProbe().ReadNumber(HKEY_CURRENT_USER,
                                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                         L"AppsUseLightTheme", KEY_READ, light) &&
              light == 0;
  text = dark ? L"TRUE" : L"FALSE";
}

void QueryMicaAvailable(std::wstring& text) { text = IsWindows11() ? L"TRUE" : L"FALSE"; }

bool IsGlassCompositionEnabled() {
  if (!OsVersionAtLeast(6, 0)) return false;
  // Looked up at run time, so the program does not depend on dwmapi.dll to start.
  auto fn = SystemProc<HRESULT(WINAPI*)(BOOL*)>(L"dwmapi.dll", "DwmIsCompositionEnabled");
  BOOL enabled = FALSE;
  return fn && SUCCEEDED(fn(&enabled)) && enabled;
}

// Goes from the path to its mount point, the volume, the physical disks under the volume, and each
// disk's seek penalty. One disk that reports no penalty is enough for true, also when the volume
// spans several. Failures on the way to the disk list give false.
bool IsSolidStateDrive(const std::wstring& path) {
  std::vector<wchar_t> mount(path.size() + MAX_PATH + 1);
  if (!GetVolumePathNameW(path.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) return false;
  wchar_t volume[kVolumeNameChars] = {};
  if (!GetVolumeNameForVolumeMountPointW(mount.data(), volume, kVolumeNameChars)) return false;
  // With the trailing backslash CreateFileW would open the volume's root folder instead of the
  // volume device.
  std::wstring device = StripTrailingBackslash(volume);
  TUniqueHandle handle(CreateFileW(device.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  if (!handle) return false;
  // There is room for one extent, the usual case. A volume with more fails with ERROR_MORE_DATA
  // but still reports the count, which sizes the second attempt.
  std::vector<BYTE> buffer(sizeof(VOLUME_DISK_EXTENTS));
  DWORD returned = 0;
  if (!DeviceIoControl(handle.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    if (GetLastError() != ERROR_MORE_DATA) return false;
    DWORD count = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer.data())->NumberOfDiskExtents;
    // The header takes 8 bytes with its padding and each extent 24, so two extents need 56.
    buffer.assign(8 + 24 * static_cast<size_t>(count), 0);
    if (!DeviceIoControl(handle.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
      return false;
  }
  auto* extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer.data());
  for (DWORD i = 0; i < extents->NumberOfDiskExtents; ++i) {
    std::wstring drive = L"\\\\.\\PhysicalDrive" + std::to_wstring(extents->Extents[i].DiskNumber);
    // Access 0 suffices for asking about the device and needs no administrator rights.
    TUniqueHandle disk(CreateFileW(drive.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    // A disk that cannot be opened is passed over, as another one may still answer.
    if (!disk) continue;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(kSeekPenaltyProperty);
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    if (DeviceIoControl(disk.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &penalty, sizeof(penalty),
                        &returned, nullptr) &&
        !penalty.IncursSeekPenalty)
      return true;
  }
  return false;
}

// Reads the size from the directory entry, so the file itself is not opened. A missing file gives
// 0, the same as an empty one.
uint64_t GetFileSizeLongPath(const std::wstring& path) {
  auto sizeOf = [](const std::wstring& p, uint64_t& size) {
    WIN32_FIND_DATAW data;
    if (!TUniqueFind(FindFirstFileW(p.c_str(), &data))) return false;
    // The size comes in two halves: high 1 and low 5 make 4294967301.
    size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
  };
  uint64_t size = 0;
  bool prefixed = path.rfind(kLongPathPrefix, 0) == 0;
  if (sizeOf(prefixed ? path : kLongPathPrefix + path, size)) return size;
  // A network path needs the UNC form of the prefix in place of its two leading backslashes, so it
  // gets this second attempt.
  if (!prefixed && path.rfind(L"\\\\", 0) == 0 && sizeOf(kLongUncPrefix + path.substr(2), size)) return size;
  return 0;
}

std::wstring FormatDateTimeText(const std::wstring& format, const SYSTEMTIME& time, wchar_t dateSeparator,
                                wchar_t timeSeparator) {
  // Starts at depth 0, which leaves room for two levels of nested pictures.
  return FormatPicture(format, time, dateSeparator, timeSeparator, 0);
}

// Gives the last write time in local time, as a date or a time. Folders work too, because
// FILE_FLAG_BACKUP_SEMANTICS lets them be opened. TEXT stays empty on failure.
void FormatFileDateTime(const std::wstring& path, bool dateFlag, std::wstring& text) {
  text.clear();
  // Opening the file (not its directory entry) follows links to the target.
  TUniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return;
  FILETIME written{};
  SYSTEMTIME utc{}, local{};
  // This conversion applies the daylight-saving rule of the file's own date, not the one in force
  // today.
  if (!GetFileTime(file.Get(), nullptr, nullptr, &written) || !FileTimeToSystemTime(&written, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return;
  std::wstring dateSep = GetVariable(L"DATESEPARATOR"), timeSep = GetVariable(L"TIMESEPARATOR");
  // Only the first character of a separator is used; an unset variable falls back to the user's
  // locale.
  wchar_t ds = dateSep.empty() ? LocaleText(LOCALE_SDATE).c_str()[0] : dateSep[0];
  wchar_t ts = timeSep.empty() ? LocaleText(LOCALE_STIME).c_str()[0] : timeSep[0];
  std::wstring format = GetVariable(dateFlag ? L"DATEFORMAT" : L"TIMEFORMAT");
  if (format.empty()) {
    // No picture set: the user's own locale format.
    wchar_t buffer[128] = {};
    int n = dateFlag ? GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, buffer, 128)
                     : GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &local, nullptr, buffer, 128);
    if (n > 1) text.assign(buffer, n - 1);
    return;
  }
  text = FormatDateTimeText(format, local, ds, ts);
}

void GetEnvironmentBlockText(std::wstring& text) {
  text.clear();
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return;
  // The block is a row of terminated strings closed by an empty one, so each step skips the text
  // and its terminator.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    if (!text.empty()) text += kNewlineMarker;
    text += entry;
  }
  FreeEnvironmentStringsW(block);
}

void ExpandEnvironmentText(const std::wstring& text, std::wstring& expanded) {
  std::vector<wchar_t> buffer(kExpandRoomChars);
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), kExpandRoomChars);
  // N counts the terminator, hence n - 1. A value above the buffer size is the room needed, not a
  // result, so too long an expansion gives an empty text.
  expanded = n && n <= kExpandRoomChars ? std::wstring(buffer.data(), n - 1) : std::wstring();
}

void NewGuidText(std::wstring& text) {
  text.clear();
  GUID guid{};
  if (CoCreateGuid(&guid) != S_OK) return;
  wchar_t buffer[40] = {};
  // The text with braces and terminator takes 39 characters, so the buffer holds it.
  if (StringFromGUID2(guid, buffer, 40) > 0) text = UpperCase(buffer);
}

std::wstring NewGuidTextUpper() {
  std::wstring text;
  NewGuidText(text);
  return UpperCase(text);
}

bool IsProcessRunning(const std::wstring& name) { return FindProcessIdByName(name) != 0; }

// NAME is compared with the file name including its extension, and the first match in the snapshot
// wins. 0 means not found, which IsProcessRunning relies on.
DWORD FindProcessIdByName(const std::wstring& name) {
  DWORD found = 0;
  ForEachProcess([&](const PROCESSENTRY32W& e) {
    if (!SameAscii(ExeNameOf(e.szExeFile), name)) return false;
    found = e.th32ProcessID;
    return true;
  });
  return found;
}

// Gives the Windows state code, such as 1 for stopped and 4 for running, or -1 when the service is
// missing or cannot be queried. An empty COMPUTER means the local machine. The service handle is
// released before the manager's, in reverse order of declaration.
int GetServiceState(const std::wstring& computer, const std::wstring& serviceName) {
  TUniqueService manager(OpenSCManagerW(computer.empty() ? nullptr : computer.c_str(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return -1;
  TUniqueService service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return -1;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.Get(), &status)) return -1;
  return static_cast<int>(status.dwCurrentState);
}

// A single value is converted to text directly; an array is flattened and each element goes
// through this same function, joined by commas. What cannot be converted leaves its place empty.
void VariantToCommaText(const VARIANT& value, std::wstring& text) {
  text.clear();
  if (V_VT(&value) & VT_ARRAY) {
    SAFEARRAY* array = (V_VT(&value) & VT_BYREF) ? *V_ARRAYREF(&value) : V_ARRAY(&value);
    if (!array) return;
    // The mask removes the array and by-reference bits, leaving the type of the elements.
    VARTYPE elementType = V_VT(&value) & VT_TYPEMASK;
    UINT dims = SafeArrayGetDim(array);
    LONG count = 1;
    for (UINT d = 1; d <= dims; ++d) {
      // The starting bounds make an empty dimension, so a failed bounds call gives no elements.
      // Bounds 0 to 1 and 0 to 2 multiply to 6.
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(array, d, &lower);
      SafeArrayGetUBound(array, d, &upper);
      count *= upper - lower + 1;
    }
    if (count <= 0) return;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return;
    ULONG elementSize = SafeArrayGetElemsize(array);
    for (LONG i = 0; i < count; ++i) {
      VARIANT element;
      VariantInit(&element);
      BYTE* at = static_cast<BYTE*>(data) + static_cast<size_t>(i) * elementSize;
      if (elementType == VT_VARIANT) {
        VariantCopy(&element, reinterpret_cast<VARIANT*>(at));
      } else {
        // A plain element is referred to where it lies in the array, not copied. It must therefore
        // not be cleared, while the VARIANT copied above must be.
        V_VT(&element) = static_cast<VARTYPE>(elementType | VT_BYREF);
        V_BYREF(&element) = at;
      }
      std::wstring part;
      VariantToCommaText(element, part);
      if (elementType == VT_VARIANT) VariantClear(&element);
      // The comma depends on the position, not on the text, so an empty middle element still
      // shows: "1,,3".
      if (i) text += L",";
      text += part;
    }
    SafeArrayUnaccessData(array);
    return;
  }
  VARIANT converted;
  VariantInit(&converted);
  // VARIANT_ALPHABOOL writes booleans as words instead of -1 and 0. Taking the length from the
  // BSTR keeps embedded null characters.
  if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
    text.assign(V_BSTR(&converted), SysStringLen(V_BSTR(&converted)));
  VariantClear(&converted);
}

void FieldValueToText(const VARIANT& value, std::wstring& text) {
  // A database null has no text form, so it is answered here as empty without trying a conversion.
  if (V_VT(&value) == VT_NULL) {
    text.clear();
    return;
  }
  VariantToCommaText(value, text);
}
