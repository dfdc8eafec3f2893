/*
 * Starts a program under one of four identities and turns the outcome into a single 32-bit result.
 * RunAs picks the route from the user name: a marker leads to the elevated or the desktop-user
 * start, anything else to StartWithCredentials. The routes share the helpers for show state,
 * command line and environment block, and Finish runs the caller's wait and reads the exit code.
 * StartAsDesktopUser borrows the shell's token only when the engine runs at high integrity and the
 * shell at medium; in other cases it falls back to the plain start.
 */
#include "system/ProgramStart.h"

#include <objbase.h>
#include <shellapi.h>

#include "foundation/Handles.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VersionSource.h"

namespace {

constexpr DWORD kWaitSliceMs = 1000;
constexpr DWORD kHighIntegrity = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kMediumIntegrity = SECURITY_MANDATORY_MEDIUM_RID;
// The process owning a window of this class is taken for the desktop user's shell, whose token
// StartAsDesktopUser copies.
constexpr const wchar_t* kShellWindowClass = L"Progman";
// EnvironmentBlock yields wide characters, so the Unicode flag must go with it, or the block would
// be read as ANSI text.
constexpr DWORD kNewProcessFlags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE;

// Indexed by show type, so the order is fixed: type 3 gives SW_SHOWMINIMIZED.
constexpr int kShowStates[] = {SW_SHOW, SW_HIDE, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE};

// Privileges an unelevated program has no business holding.
constexpr const wchar_t* kPowerfulPrivileges[] = {
    L"SeCreateGlobalPrivilege",       L"SeBackupPrivilege",          L"SeCreatePagefilePrivilege",
    L"SeCreateSymbolicLinkPrivilege", L"SeDebugPrivilege",           L"SeImpersonatePrivilege",
    L"SeIncreaseBasePriorityPrivilege", L"SeIncreaseQuotaPrivilege", L"SeLoadDriverPrivilege",
    L"SeManageVolumePrivilege",       L"SeProfileSingleProcessPrivilege", L"SeRemoteShutdownPrivilege",
    L"SeRestorePrivilege",            L"SeSecurityPrivilege",        L"SeSystemEnvironmentPrivilege",
    L"SeSystemProfilePrivilege",      L"SeSystemtimePrivilege",      L"SeTakeOwnershipPrivilege",
};

using TCreateWithLogon = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                       LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using TCreateWithToken = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                       LPPROCESS_INFORMATION);
using TDuplicateTokenEx = BOOL(WINAPI*)(HANDLE, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE,
                                        PHANDLE);

void PumpThreadMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The exit code now (after the wait when asked to wait).
int32_t Finish(HANDLE process, bool wait, const TProcessWait& waitFor) {
  // The wait may return before the process has ended; the code read below is then 259
  // (STILL_ACTIVE).
  if (wait) waitFor(process);
  DWORD code = 0;
  // The unsigned code is taken as signed: 0xC0000005 comes back as -1073741819.
  return GetExitCodeProcess(process, &code) ? static_cast<int32_t>(code) : kStartFailed;
}

int32_t StartElevated(const TRunAsRequest& r, const TProcessWait& waitFor) {
  // The shell may use COM to carry out the verb, so COM is entered first. S_FALSE (already
  // entered) counts as success and needs its own CoUninitialize; a failure such as
  // RPC_E_CHANGED_MODE must not be balanced, which is what TLeave checks.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct TLeave {
    HRESULT Com;
    ~TLeave() {
      if (SUCCEEDED(Com)) CoUninitialize();
    }
  } leave{com};
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without SEE_MASK_NOCLOSEPROCESS, hProcess would stay null and there would be nothing to wait
  // for. The DDE flag makes the call finish its work before it returns, as this thread may pump no
  // messages afterwards.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_FLAG_DDEWAIT;
  info.lpVerb = L"runas";
  info.lpFile = r.ProgramPath.c_str();
  info.lpParameters = r.Parameters.empty() ? nullptr : r.Parameters.c_str();
  info.lpDirectory = r.WorkingFolder.empty() ? nullptr : r.WorkingFolder.c_str();
  info.nShow = ShowStateOf(r.ShowType, SW_SHOW);
  // A user who declines the elevation prompt ends up here too.
  if (!ShellExecuteExW(&info)) return kStartFailed;
  // The shell can succeed without handing back a process; that counts as started.
  if (!info.hProcess) return 0;
  TUniqueHandle process(info.hProcess);
  return r.Wait ? Finish(process.Get(), true, waitFor) : 0;
}

// The quotes keep a path with spaces together as the program name: C:\My App\a.exe with /s becomes
// "C:\My App\a.exe" /s.
std::wstring CommandLineOf(const TRunAsRequest& r) { return L"\"" + r.ProgramPath + L"\" " + r.Parameters; }

STARTUPINFOW StartupInfo(int32_t showType, int fallback) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Without this flag wShowWindow would be ignored.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(ShowStateOf(showType, fallback));
  return startup;
}

int32_t StartPlain(const TRunAsRequest& r, const TProcessWait& waitFor) {
  // CreateProcessW may write into the command line, so it gets a local, writable buffer.
  std::wstring commandLine = CommandLineOf(r);
  std::vector<wchar_t> block = EnvironmentBlock(r.Environment);
  STARTUPINFOW startup = StartupInfo(r.ShowType, SW_HIDE);
  PROCESS_INFORMATION info{};
  // With a null application name, the program is taken from the quoted start of the command line.
  // A null block passes on the engine's environment; a given block replaces it whole.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, kNewProcessFlags,
                      block.empty() ? nullptr : block.data(), nullptr, &startup, &info))
    return kStartFailed;
  TUniqueHandle process(info.hProcess), thread(info.hThread);
  return Finish(process.Get(), r.Wait, waitFor);
}

int32_t StartWithLogon(const TRunAsRequest& r, const TProcessWait& waitFor) {
  auto createWithLogon = SystemProc<TCreateWithLogon>(L"advapi32.dll", "CreateProcessWithLogonW");
  if (!createWithLogon) return kStartNoLogonCall;
  std::wstring commandLine = CommandLineOf(r);
  std::vector<wchar_t> block = EnvironmentBlock(r.Environment);
  STARTUPINFOW startup = StartupInfo(r.ShowType, SW_SHOWNORMAL);
  PROCESS_INFORMATION info{};
  // LOGON_WITH_PROFILE loads the user's registry hive, so HKEY_CURRENT_USER in the new program is
  // that user's.
  if (!createWithLogon(r.UserName.c_str(), r.Domain.c_str(), r.Password.c_str(), LOGON_WITH_PROFILE, nullptr,
                       commandLine.data(), kNewProcessFlags, block.empty() ? nullptr : block.data(), nullptr, &startup,
                       &info))
    return kStartFailed;
  TUniqueHandle process(info.hProcess), thread(info.hThread);
  return Finish(process.Get(), r.Wait, waitFor);
}

int32_t StartWithCredentials(const TRunAsRequest& r, const TProcessWait& waitFor) {
  return r.UserName.empty() ? StartPlain(r, waitFor) : StartWithLogon(r, waitFor);
}

// The last sub-authority of the process token's integrity SID.
bool ProcessIntegrityLevel(DWORD processId, DWORD& level) {
  if (!OsVersionAtLeast(6, 0)) return false;
  TUniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  TUniqueHandle token;
  if (!process || !OpenProcessToken(process.Get(), TOKEN_QUERY, token.Out())) return false;
  DWORD size = 0;
  // This call is expected to fail: it only reports the size that the label and its SID need.
  GetTokenInformation(token.Get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer.data(), size, &size)) return false;
  // The SID lies inside buffer, so buffer must outlive its use.
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count == 0) return false;
  // In S-1-16-12288 the only sub-authority, at index 0, is 12288, which is
  // SECURITY_MANDATORY_HIGH_RID.
  level = *GetSidSubAuthority(sid, count - 1);
  return true;
}

bool SetOwnPrivilege(const wchar_t* name, DWORD attributes) {
  TUniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Out())) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = attributes;
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  // AdjustTokenPrivileges returns success even when the token does not hold the privilege; only
  // the last error, ERROR_NOT_ALL_ASSIGNED, tells.
  return AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

void RemovePowerfulPrivileges(HANDLE token) {
  for (const wchar_t* name : kPowerfulPrivileges) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
    // A name this system does not know is skipped, so the rest of the list is still worked
    // through.
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) continue;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
}

int32_t StartAsDesktopUser(const TRunAsRequest& r, const TProcessWait& waitFor) {
  // UserName holds the marker here; left in place, it would make StartWithCredentials try to log
  // on under it.
  TRunAsRequest plain = r;
  plain.UserName.clear();
  plain.Domain.clear();
  plain.Password.clear();
  if (!OsVersionAtLeast(6, 0)) return StartWithCredentials(plain, waitFor);
  DWORD shellId = 0;
  HWND shell = FindWindowW(kShellWindowClass, nullptr);
  if (shell) GetWindowThreadProcessId(shell, &shellId);
  DWORD shellLevel = 0, ownLevel = 0;
  // Both levels must match exactly. If no shell is found, a level cannot be read or the shell
  // itself runs high, the plain start follows.
  const bool differ = shellId != 0 && ProcessIntegrityLevel(shellId, shellLevel) &&
                      ProcessIntegrityLevel(GetCurrentProcessId(), ownLevel) && ownLevel == kHighIntegrity &&
                      shellLevel == kMediumIntegrity;
  // The debug privilege lets the engine open the shell process with full access. Past this point
  // nothing falls back to the plain start, which would run the program at the engine's high level.
  if (!differ || !SetOwnPrivilege(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED)) return StartWithCredentials(plain, waitFor);

  TUniqueHandle shellProcess(OpenProcess(PROCESS_ALL_ACCESS, FALSE, shellId));
  if (!shellProcess) return kStartShellProcessFailed;
  TUniqueHandle shellToken;
  if (!OpenProcessToken(shellProcess.Get(), TOKEN_READ | TOKEN_QUERY_SOURCE | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                        shellToken.Out()))
    return kStartShellTokenFailed;
  auto duplicate = SystemProc<TDuplicateTokenEx>(L"advapi32.dll", "DuplicateTokenEx");
  TUniqueHandle token;
  // CreateProcessWithTokenW needs a primary token, and working on a copy leaves the shell's own
  // token untouched by the removal below.
  if (!duplicate ||
      !duplicate(shellToken.Get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, token.Out()))
    return kStartTokenCopyFailed;
  // Must come before the start, because the new process takes its privileges from this token when
  // it is created.
  RemovePowerfulPrivileges(token.Get());
  auto createWithToken = SystemProc<TCreateWithToken>(L"advapi32.dll", "CreateProcessWithTokenW");
  if (!createWithToken) return 0;
  std::wstring commandLine = CommandLineOf(r);
  std::vector<wchar_t> block = EnvironmentBlock(r.Environment);
  STARTUPINFOW startup = StartupInfo(r.ShowType, SW_SHOWNORMAL);
  PROCESS_INFORMATION info{};
  if (!createWithToken(token.Get(), 0, nullptr, commandLine.data(), kNewProcessFlags,
                       block.empty() ? nullptr : block.data(), nullptr, &startup, &info))
    return kStartFailed;
  TUniqueHandle process(info.hProcess), thread(info.hThread);
  return Finish(process.Get(), r.Wait, waitFor);
}

} // namespace

void WaitHandlingMessages(HANDLE process) {
  for (;;) {
    PumpThreadMessages();
    // Returns as soon as the process ends: one that lasts 2.5 seconds takes two time-outs and a
    // third, shorter wait.
    DWORD r = WaitForSingleObject(process, kWaitSliceMs);
    // A failed wait ends the loop too, or an invalid handle would keep it going for ever.
    if (r != WAIT_TIMEOUT) return;
  }
}

int ShowStateOf(int32_t showType, int fallback) {
  return showType >= 0 && showType < static_cast<int32_t>(std::size(kShowStates)) ? kShowStates[showType] : fallback;
}

// For A=1, CR LF, B=2 the block holds A=1, a zero, B=2 and two zeros, nine characters in all.
std::vector<wchar_t> EnvironmentBlock(const std::wstring& lines) {
  std::vector<wchar_t> block;
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find(L"\r\n", start);
    if (end == std::wstring::npos) end = lines.size();
    // An empty line would end the block early.
    if (end > start) {
      block.insert(block.end(), lines.begin() + static_cast<ptrdiff_t>(start), lines.begin() + static_cast<ptrdiff_t>(end));
      block.push_back(L'\0');
    }
    // After the last line this lands beyond the text's size, which ends the loop.
    start = end + 2;
  }
  // No variables leave the vector empty, which the callers turn into a null block.
  if (!block.empty()) block.push_back(L'\0');
  return block;
}

int32_t RunAs(const TRunAsRequest& request, const TProcessWait& wait) {
  // The markers are compared exactly, case included, before the name can be taken for a user.
  if (request.UserName == kElevatedUserMarker) return StartElevated(request, wait);
  if (request.UserName == kUnelevatedUserMarker) return StartAsDesktopUser(request, wait);
  return StartWithCredentials(request, wait);
}
