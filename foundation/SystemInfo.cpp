/*
 * Answers questions about the Windows version, the user's rights, folders, files, hardware figures
 * and two kinds of virtual machine by asking the system afresh at each call. Elevation and group
 * membership go through TokenInfo(), so a token source bound to the seam decides them, while the
 * account name comes straight from the process token. Version resources are read through one
 * helper, and folder lookups fall back from the registry to the shell. The virtual-machine probes
 * share per-thread state with an exception handler that steps over a faulting instruction.
 */
#include "foundation/SystemInfo.h"

#include <shlobj.h>

#include <memory>
#include <optional>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Seam.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VersionSource.h"
#include "foundation/Registry.h"
#include "foundation/TestHooks.h"

namespace {

constexpr DWORD kGroupsBufferBytes = 102400;
// Compared with the whole build number, whose high word 0x040A repeats version 4.10 on Windows 98;
// the low word is 2221.
constexpr DWORD kWin98Build = 0x40A08AD; // builds above are Second Edition
constexpr DWORD kWin98SeMinor = 11;
constexpr uint32_t kLastWindows10Build = 21999;
constexpr DWORD kRidAdministrators = 544, kRidUsers = 545, kRidGuests = 546, kRidPowerUsers = 547;
constexpr const wchar_t* kNtCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const wchar_t* kSetupKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup";
constexpr const wchar_t* kUserShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr int kCsidlProgramFiles = 38, kCsidlCommonFiles = 43;

// Ties a CSIDL number to the name of the registry value under kUserShellFolders that holds the
// folder, so 26 leads to "AppData".
struct TUserShellFolder {
  int Csidl;
  const wchar_t* Value;
};
constexpr TUserShellFolder kUserShellFolderNames[] = {
    {0, L"Desktop"},     {2, L"Programs"},   {5, L"Personal"},      {6, L"Favorites"},  {7, L"Startup"},
    {8, L"Recent"},      {9, L"SendTo"},     {11, L"Start Menu"},   {13, L"My Music"},  {14, L"My Video"},
    {19, L"NetHood"},    {21, L"Templates"}, {26, L"AppData"},      {27, L"PrintHood"}, {28, L"Local AppData"},
    {32, L"Cache"},      {33, L"Cookies"},   {39, L"My Pictures"}};

// Copies the SID out, because the pointer leads into a buffer that its caller soon frees. A null
// or invalid SID gives an empty vector.
std::vector<BYTE> SidBytes(PSID sid) {
  if (!sid || !IsValidSid(sid)) return {};
  const BYTE* p = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

// With threadFirst an impersonating thread's token is preferred; a thread without one falls
// through to the process token. The TRUE makes the access check use the process's own identity,
// not the impersonated one. The result is an empty handle when nothing opens.
TUniqueHandle OpenQueryToken(bool threadFirst) {
  TUniqueHandle token;
  if (threadFirst && OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Out())) return token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return token;
  return TUniqueHandle();
}

// Keeps no state: each read opens the token anew and closes it on return, so a single shared
// instance is enough.
class TRealTokenInfo final : public ITokenInfo {
public:
  bool ReadElevation(bool& elevated) override {
    TUniqueHandle token = OpenQueryToken(false);
    if (!token) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    elevated = elevation.TokenIsElevated != 0;
    return true;
  }
  // GROUPS is replaced only on success. Group attributes are not looked at, so a group that a
  // filtered token carries for denial only is listed too; IsElevatedAdministrator therefore asks
  // for elevation as well.
  bool ReadGroups(std::vector<std::vector<BYTE>>& groups) override {
    TUniqueHandle token = OpenQueryToken(true);
    if (!token) return false;
    std::vector<BYTE> buffer(kGroupsBufferBytes);
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenGroups, buffer.data(), kGroupsBufferBytes, &size)) return false;
    auto* list = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    groups.clear();
    for (DWORD i = 0; i < list->GroupCount; ++i) groups.push_back(SidBytes(list->Groups[i].Sid));
    return true;
  }
};

TRealTokenInfo realTokenInfo;

// Both calls count the terminating null, hence the cut to n - 1 at the end. If either call fails,
// the text comes back unexpanded.
std::wstring ExpandEnvironment(const std::wstring& text) {
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  if (n == 0) return text;
  out.resize(n - 1);
  return out;
}

// Exception codes of the back-door probes on hardware without the back door.
// Per thread, not the run's: the exception handler that reads them has no context.
thread_local int probeSkipBytes = 0;
// Set by ProbeHandler and read by RunGuardedProbe once the probe has returned.
thread_local bool probeFaulted = false;

// Acts only while probeSkipBytes is not 0, that is, on a thread inside a guarded probe, and only
// on the three codes such an instruction can raise. Everything else is passed on to the next
// handler.
LONG CALLBACK ProbeHandler(EXCEPTION_POINTERS* info) {
  if (probeSkipBytes == 0) return EXCEPTION_CONTINUE_SEARCH;
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_PRIV_INSTRUCTION && code != EXCEPTION_ILLEGAL_INSTRUCTION &&
      code != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  probeFaulted = true;
#if defined(_M_X64) || defined(__x86_64__)
  // The saved instruction pointer still stands on the faulting instruction. Without moving it by
  // the exact length, execution would resume there and fault again, or land in the middle of an
  // instruction.
  info->ContextRecord->Rip += probeSkipBytes;
#else
  info->ContextRecord->Eip += probeSkipBytes;
#endif
  // Disarms the handler, so that a second fault in the same probe is not swallowed.
  probeSkipBytes = 0;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Runs a probe whose faulting instruction is `length` bytes long; false when it faulted.
template <typename Probe>
bool RunGuardedProbe(int length, Probe probe) {
  // The 1 puts the handler ahead of those already registered. The order matters: the handler is in
  // place before probeSkipBytes arms it, and it is disarmed again before it is removed.
  PVOID handler = AddVectoredExceptionHandler(1, ProbeHandler);
  if (!handler) return false;
  probeFaulted = false;
  probeSkipBytes = length;
  probe();
  probeSkipBytes = 0;
  RemoveVectoredExceptionHandler(handler);
  return !probeFaulted;
}

} // namespace

TTokenInfoSeam::TTokenInfoSeam() : TSeam(realTokenInfo) {}
ITokenInfo& TokenInfo() { return TokenInfoSeam().Get(); }
ITokenInfo* BindTokenInfo(ITokenInfo* replacement) { return TokenInfoSeam().Bind(replacement); }

// Two subauthorities, the built-in domain 32 and RID, make up the SID: 544 gives S-1-5-32-544. The
// bytes are copied before FreeSid releases the original; an empty vector means it could not be
// made.
std::vector<BYTE> BuiltinGroupSid(DWORD rid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid)) return {};
  std::vector<BYTE> bytes = SidBytes(sid);
  FreeSid(sid);
  return bytes;
}

std::wstring GetComputerNameText() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(buffer, &size) ? std::wstring(buffer, size) : std::wstring();
}

// Outside the NT family there is no token to ask, so the user name comes from GetUserNameW and the
// domain is empty.
std::wstring GetProcessUserOrDomain(bool userName) {
  if (!IsWindowsNtFamily()) {
    if (!userName) return {};
    wchar_t buffer[257] = {};
    DWORD size = 257;
    return GetUserNameW(buffer, &size) ? std::wstring(buffer) : std::wstring();
  }
  TUniqueHandle token = OpenQueryToken(false);
  if (!token) return {};
  DWORD needed = 0;
  // This call is meant to fail: it only reports the size needed.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  if (!needed) return {};
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed)) return {};
  // The SID lies inside BUFFER, which must therefore live until the last lookup.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use;
  // Asked without buffers, the lookup reports sizes that include the terminating null. The
  // successful second call reports lengths without it, so the resizing below drops the null from
  // both strings.
  LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
  if (!nameSize) return {};
  std::wstring name(nameSize, L'\0'), domain(domainSize, L'\0');
  if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) return {};
  name.resize(nameSize);
  domain.resize(domainSize);
  return userName ? name : domain;
}

// Both texts are cleared first, and one value found is enough for true; the caller must expect the
// other to be empty.
bool GetRegisteredOwnerInfo(std::wstring& owner, std::wstring& organisation) {
  const wchar_t* key = IsWindowsNtFamily() ? kNtCurrentVersion : kCurrentVersion;
  REGSAM access = KEY_READ | RegistryViewFlag();
  owner.clear();
  organisation.clear();
  bool gotOwner = RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, key, L"RegisteredOwner", access, owner);
  bool gotOrganisation =
      RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, key, L"RegisteredOrganization", access, organisation);
  return gotOwner || gotOrganisation;
}

bool IsProcessElevated() {
  bool elevated = false;
  return TokenInfo().ReadElevation(elevated) && elevated;
}

// Compares binary SIDs for an exact match. Windows outside the NT family has no such groups, and
// there the answer is true for every RID; the Users, Power Users and Guests queries turn that into
// false, while the Administrators query keeps it.
bool IsBuiltinGroupMember(DWORD rid) {
  if (!IsWindowsNtFamily()) return true;
  std::vector<std::vector<BYTE>> groups;
  if (!TokenInfo().ReadGroups(groups)) return false;
  std::vector<BYTE> wanted = BuiltinGroupSid(rid);
  for (const auto& g : groups)
    if (g == wanted) return true;
  return false;
}

bool IsAdministratorsMember() { return IsBuiltinGroupMember(kRidAdministrators); }
bool IsUsersMember() { return IsWindowsNtFamily() && IsBuiltinGroupMember(kRidUsers); }
bool IsPowerUsersMember() { return IsWindowsNtFamily() && IsBuiltinGroupMember(kRidPowerUsers); }
bool IsGuestsMember() { return IsWindowsNtFamily() && IsBuiltinGroupMember(kRidGuests); }

// From version 6.0 on, membership alone is not enough, since an administrator's filtered token
// still lists the group; the process must be elevated too. Before 6.0 membership decides.
bool IsElevatedAdministrator() {
  if (!IsWindowsNtFamily()) return true;
  if (!IsAdministratorsMember()) return false;
  return !OsVersionAtLeast(6, 0) || IsProcessElevated();
}

// A test hook value overrides the real state: "1" means yes and any other value no. Unlike
// IsElevatedAdministrator, this is false outside the NT family.
bool IsAdminUser() {
  if (std::optional<std::wstring> answer = TestHookValue(kTestHookAdmin)) return *answer == L"1";
  return IsWindowsNtFamily() && IsElevatedAdministrator();
}

bool GetOsVersionInfo(bool& isNt, DWORD& major, DWORD& minor, DWORD& servicePack) {
  TOsVersionRecord v;
  isNt = false;
  major = minor = servicePack = 0;
  if (!ReadOsVersion(v)) return false;
  isNt = v.PlatformId == VER_PLATFORM_WIN32_NT;
  major = v.Major;
  minor = v.Minor;
  if (v.PlatformId == VER_PLATFORM_WIN32_WINDOWS && v.Major == 4 && v.Minor == 10 && v.Build > kWin98Build)
    minor = kWin98SeMinor;
  // Counts down so that "Service Pack 10" is found as 10 before its "1" could match. Text without
  // a number from 1 to 10 leaves servicePack at 0.
  for (DWORD n = 10; n >= 1; --n)
    if (v.CsdVersion.find(std::to_wstring(n)) != std::wstring::npos) {
      servicePack = n;
      break;
    }
  return true;
}

bool IsWindows11Build() { return OsBuildAbove(kLastWindows10Build); }
bool IsArm64Host(bool requireWindows11) { return IsArm64Machine(requireWindows11); }
bool IsWow64Host(bool strict) { return IsWow64(strict); }

namespace {

// Reads a file's version resource and looks one value up in it, through
// version.dll loaded from the system folder. False when any step fails.
bool QueryVersionValue(const std::wstring& file, const wchar_t* subBlock, std::vector<BYTE>& data, void*& value,
                       UINT& length) {
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  auto sizeFn = SystemProc<SizeFn>(L"version.dll", "GetFileVersionInfoSizeW");
  auto infoFn = SystemProc<InfoFn>(L"version.dll", "GetFileVersionInfoW");
  auto queryFn = SystemProc<QueryFn>(L"version.dll", "VerQueryValueW");
  if (!sizeFn || !infoFn || !queryFn) return false;
  DWORD handle = 0, size = sizeFn(file.c_str(), &handle);
  if (!size) return false;
  // VALUE will point into DATA, so the caller must keep DATA alive and unchanged for as long as it
  // reads VALUE.
  data.assign(size, 0);
  if (!infoFn(file.c_str(), 0, size, data.data())) return false;
  value = nullptr;
  length = 0;
  return queryFn(data.data(), subBlock, &value, &length) != FALSE;
}

} // namespace

bool GetOsUiLanguage(std::wstring& name, DWORD& id) {
  std::vector<BYTE> data;
  void* value = nullptr;
  UINT length = 0;
  if (!QueryVersionValue(SystemFolderPath() + L"winver.exe", L"\\VarFileInfo\\Translation", data, value, length) ||
      length < sizeof(DWORD))
    return false;
  // An entry of the translation table holds the language in its low word and the code page in its
  // high word; only the first entry is used.
  id = LOWORD(*static_cast<DWORD*>(value));
  wchar_t buffer[128] = {};
  DWORD n = VerLanguageNameW(id, buffer, 128);
  name.assign(buffer, n);
  return true;
}

bool GetFileVersionNumbers(const std::wstring& file, TFileVersion& version) {
  version = TFileVersion();
  std::vector<BYTE> data;
  void* value = nullptr;
  UINT length = 0;
  if (!QueryVersionValue(file, L"\\", data, value, length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  version.High = fixed->dwFileVersionMS;
  version.Low = fixed->dwFileVersionLS;
  // Each half packs two 16-bit numbers: a High of 0x000A0002 gives Major 10 and Minor 2.
  version.Major = HIWORD(version.High);
  version.Minor = LOWORD(version.High);
  version.Release = HIWORD(version.Low);
  version.Build = LOWORD(version.Low);
  return true;
}

// Rebuilds the path from its root, asking the file system for the long name of each element in
// turn. If one element is not found, the whole path is returned as given, less quotes and trailing
// backslash, never half expanded. So is a path with neither a drive nor a server.
std::wstring ExpandLongPathName(const std::wstring& path) {
  std::wstring given = StripTrailingBackslash(StripQuotes(path));
  size_t pos;
  std::wstring result;
  if (given.size() >= 2 && given[1] == L':') {
    result = given.substr(0, 2);
    pos = 2;
  } else if (given.rfind(L"\\\\", 0) == 0) {
    // \\server\share stays as given.
    size_t share = given.find(L'\\', 2);
    // For \\srv\pub\DOCUME~1 the first search stops at 5 and this one at 9, so the result starts
    // as \\srv\pub and expansion begins with DOCUME~1.
    share = share == std::wstring::npos ? given.size() : given.find(L'\\', share + 1);
    if (share == std::wstring::npos) share = given.size();
    result = given.substr(0, share);
    pos = share;
  } else {
    return given;
  }
  while (pos < given.size()) {
    size_t start = given[pos] == L'\\' ? pos + 1 : pos;
    size_t end = given.find(L'\\', start);
    if (end == std::wstring::npos) end = given.size();
    std::wstring element = given.substr(start, end - start);
    // Doubled backslashes give an empty element, which is dropped.
    if (!element.empty()) {
      WIN32_FIND_DATAW data;
      if (!TUniqueFind(FindFirstFileW((result + L"\\" + element).c_str(), &data))) return given;
      result += L"\\";
      result += data.cFileName;
    }
    pos = end;
  }
  return result;
}

std::wstring GetShortPathText(const std::wstring& path) {
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (!n) return path;
  std::wstring out(n, L'\0');
  n = GetShortPathNameW(path.c_str(), out.data(), n);
  // On success the count excludes the null and is below the buffer size. A larger one means the
  // name grew between the calls, and the path is returned unchanged.
  if (!n || n >= out.size()) return path;
  out.resize(n);
  return out;
}

bool GetDisplayColourCount(uint64_t& count, int& bits) {
  HDC dc = GetDC(nullptr);
  if (!dc) return false;
  bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(nullptr, dc);
  // Shifting a 64-bit value by 64 or more is undefined, hence the cap. 24 bits give 16777216
  // colours.
  count = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits);
  return true;
}

void GetScreenSize(int& width, int& height) {
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
}

void GetMemoryStatusValues(bool total, uint64_t& physical, uint64_t& pageFile, uint64_t& virtualMemory) {
  // The extended form: the plain one caps every figure at 4 GB.
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the length is set beforehand; on failure all three figures
  // stay 0.
  status.dwLength = sizeof(status);
  physical = pageFile = virtualMemory = 0;
  if (!GlobalMemoryStatusEx(&status)) return;
  physical = total ? status.ullTotalPhys : status.ullAvailPhys;
  pageFile = total ? status.ullTotalPageFile : status.ullAvailPageFile;
  virtualMemory = total ? status.ullTotalVirtual : status.ullAvailVirtual;
}

std::wstring GetFirstCdRomDrive() {
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) == DRIVE_CDROM) return root;
  }
  return {};
}

std::wstring GetBootDir() {
  std::wstring dir;
  return RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, kSetupKey, L"BootDir", KEY_READ, dir) ? dir : std::wstring();
}

std::wstring GetShellFolderPath(int csidl) {
  using FolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  auto fn = SystemProc<FolderPathFn>(L"shfolder.dll", "SHGetFolderPathW");
  if (!fn) return {};
  wchar_t buffer[MAX_PATH + 1] = {};
  HRESULT hr = fn(nullptr, csidl, nullptr, 0, buffer);
  // A folder that does not exist can yield S_FALSE, which is no failure code, so an empty buffer
  // is tested as well.
  if (hr == E_FAIL || hr == E_INVALIDARG || FAILED(hr) || !buffer[0]) return {};
  return AddTrailingBackslash(GetShortPathText(buffer));
}

// Tries the sources in order: the user's registry entry, the machine's entry for the two program
// folders, the shell's item list, and last GetShellFolderPath. An empty registry value counts as
// missing.
std::wstring GetSpecialFolderPath(int csidl) {
  std::wstring path;
  for (const TUserShellFolder& f : kUserShellFolderNames) {
    if (f.Csidl != csidl) continue;
    REGSAM access = KEY_READ | (IsWow64(false) ? KEY_WOW64_64KEY : 0);
    if (RegistryProbe().ReadText(HKEY_CURRENT_USER, kUserShellFolders, f.Value, access, path) && !path.empty()) {
      // These values often hold variables, such as %USERPROFILE%, that must be expanded before
      // use.
      if (path.find(L'%') != std::wstring::npos) path = ExpandEnvironment(path);
      return AddTrailingBackslash(path);
    }
  }
  if (csidl == kCsidlProgramFiles || csidl == kCsidlCommonFiles) {
    const wchar_t* value = csidl == kCsidlProgramFiles ? L"ProgramFilesDir" : L"CommonFilesDir";
    if (RegistryProbe().ReadText(HKEY_LOCAL_MACHINE, kCurrentVersionKey, value, KEY_READ | RegistryViewFlag(), path) &&
        !path.empty())
      return AddTrailingBackslash(path);
  }
  TCoTaskMemory<ITEMIDLIST> pidl;
  if (SHGetSpecialFolderLocation(nullptr, csidl, pidl.Out()) == S_OK && pidl) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListW(pidl.Get(), buffer)) path = buffer;
    pidl.Reset();
    // A path with a question mark, or one that cannot be found, is swapped for its short form;
    // GetShortPathText hands it back unchanged if there is none.
    if (!path.empty() && IsWindowsNtFamily() &&
        (path.find(L'?') != std::wstring::npos || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES))
      path = GetShortPathText(path);
  }
  if (!path.empty()) return AddTrailingBackslash(path);
  return GetShellFolderPath(csidl);
}

bool IsRunningInVMware() {
  constexpr uint32_t kMagic = 0x564D5868; // "VMXh"
  constexpr uint32_t kGetVersion = 10;
  constexpr uint16_t kPort = 0x5658;
  uint32_t ebx = 0;
  bool completed = RunGuardedProbe(1, [&] {
    uint32_t eax = kMagic, ecx = kGetVersion, edx = kPort;
    ebx = 0;
    // "in eax, dx" is one byte (0xED); it faults outside the virtual machine.
    asm volatile("inl %%dx, %%eax" : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx) : : "memory");
  });
  // Surviving the instruction is not enough: the reply must also have put the magic number in ebx,
  // which was 0 before.
  return completed && ebx == kMagic;
}

bool IsRunningInVirtualPC() {
  uint32_t ebx = 0;
  // The 4 is the length of the byte sequence below; the two must change together.
  bool completed = RunGuardedProbe(4, [&] {
    uint32_t eax = 1;
    ebx = 0;
    // Virtual PC's back-door instruction, an invalid opcode elsewhere.
    asm volatile(".byte 0x0F, 0x3F, 0x07, 0x0B" : "+a"(eax), "+b"(ebx) : : "memory");
  });
  // Here ebx must still be 0 after the instruction ran without a fault.
  return completed && ebx == 0;
}
