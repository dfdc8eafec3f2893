/*
 * Carries out the engine's actions on other processes, windows, services and the system: ending a
 * process, finding and closing a window, reading a service's state, restarting Windows and
 * starting a program through WMI. Closing a window takes three steps for the caller: find it, ask
 * it to close, wait until it is gone. The object behind RealProcessActions keeps no state between
 * calls. Failures come back as false, null, an error code or, for WMI, a message text.
 */
#include "system/ProcessActions.h"

#include <oleauto.h>
#include <wbemcli.h>

#include "foundation/Application.h"
#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "system/ComText.h"
#include "system/SystemQueries.h"

namespace {

constexpr size_t kWindowTextChars = 260;
constexpr DWORD kWindowPollMs = 50;
// WBEM_FLAG_CONNECT_USE_MAX_WAIT: the connection gives up after two minutes.
constexpr LONG kWmiConnectFlags = 0x80;
// ExitProcess lies at the same address in every process of one bitness.
constexpr const char* kExitProcessName = "ExitProcess";

// Reads at most 259 characters, so longer titles are compared only by their beginning. A failed
// call gives an empty text.
std::wstring WindowText(HWND window, bool className) {
  wchar_t buffer[kWindowTextChars] = {};
  int n = className ? GetClassNameW(window, buffer, kWindowTextChars)
                    : GetWindowTextW(window, buffer, kWindowTextChars);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Clears its VARIANT on destruction, which frees a string it holds. Copying is barred because two
// copies would free the same string.
class TVariant {
public:
  TVariant() { VariantInit(&value_); }
  ~TVariant() { VariantClear(&value_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  VARIANT* Get() { return &value_; }

private:
  VARIANT value_;
};

class TRealProcessActions : public IProcessActions {
public:
  DWORD FindProcessId(const std::wstring& exeName) override { return FindProcessIdByName(exeName); }

  bool SetTokenPrivilege(const std::wstring& privilege, bool enable) override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
    TUniqueHandle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, privilege.c_str(), &privileges.Privileges[0].Luid)) return false;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold it.
    SetLastError(ERROR_SUCCESS);
    if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
    return GetLastError() == ERROR_SUCCESS;
  }

  // Ends the process from inside: a new thread in it runs ExitProcess, so its DLLs get their
  // normal detach calls, which TerminateProcess would skip. The handle needs the thread and memory
  // rights for CreateRemoteThread and SYNCHRONIZE for the wait.
  bool TerminateProcessById(DWORD processId, UINT exitCode) override {
    TUniqueHandle process(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                          PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                                      FALSE, processId));
    if (!process) return false;
    DWORD running = 0;
    if (!GetExitCodeProcess(process.Get(), &running)) return false;
    // ExitProcess takes a single argument, so it can serve as the start routine, with the exit
    // code passed as the thread's parameter.
    auto exitProcess = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), kExitProcessName)));
    if (!exitProcess) return false;
    TUniqueHandle thread(CreateRemoteThread(process.Get(), nullptr, 0, exitProcess,
                                            reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(exitCode)), 0, nullptr));
    if (!thread) return false;
    // Waits for the process itself, not the thread: true means it has ended within the time limit.
    return WaitForSingleObject(process.Get(), kProcessEndWaitMs) == WAIT_OBJECT_0;
  }

  HWND FindMatchingWindow(const std::wstring& classText, const std::wstring& titleText) override {
    // With no text given every foreign window would match, so nothing is searched.
    if (classText.empty() && titleText.empty()) return nullptr;
    const DWORD self = GetCurrentProcessId();
    for (HWND window = GetWindow(GetDesktopWindow(), GW_CHILD); window; window = GetWindow(window, GW_HWNDNEXT)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      // The engine's own windows are never asked to close.
      if (owner == self) continue;
      // Each text given must occur somewhere in the window's own, with the same letter case:
      // "Notepad" finds the class "Notepad++", "notepad" does not. When both are given, both must
      // match.
      if (!classText.empty() && WindowText(window, true).find(classText) == std::wstring::npos) continue;
      if (!titleText.empty() && WindowText(window, false).find(titleText) == std::wstring::npos) continue;
      return window;
    }
    return nullptr;
  }

  void AskWindowToClose(HWND window) override {
    // WM_CANCELMODE goes first so that an open menu or a mouse capture is ended before the close
    // request. Both are posted, so a hung window cannot hold up the caller.
    PostMessageW(window, WM_CANCELMODE, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }

  // A timeout of 0 only tests whether the window still exists. The 64-bit tick count keeps the
  // deadline from wrapping.
  bool WaitForWindowToClose(HWND window, DWORD timeoutMs) override {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (IsWindow(window)) {
      if (GetTickCount64() >= deadline) return false;
      // With no handles to wait for, this sleeps up to 50 ms but wakes early when a message
      // arrives. On the GUI thread the messages are then handled, so the setup's windows stay
      // alive during the wait.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kWindowPollMs, QS_ALLINPUT);
      if (Application::IsGuiThread()) Application::ProcessMessages();
    }
    return true;
  }

  TServiceQuery QueryService(const std::wstring& computer, const std::wstring& service) override {
    TServiceQuery result;
    TUniqueService manager(OpenSCManagerW(computer.empty() ? nullptr : computer.c_str(), nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
      result.Error = GetLastError();
      return result;
    }
    TUniqueService handle(OpenServiceW(manager.Get(), service.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    // If OpenServiceW failed, the status is not queried, so GetLastError still tells why the
    // service could not be opened. State is filled in only on success.
    if (!handle || !QueryServiceStatus(handle.Get(), &status)) {
      result.Error = GetLastError();
      return result;
    }
    result.State = status.dwCurrentState;
    return result;
  }

  bool RebootSystem(UINT flags) override {
    // ExitWindowsEx needs this privilege. The result is not checked here, because without the
    // privilege the call below fails and reports it. True means only that the shutdown has begun.
    SetTokenPrivilege(SE_SHUTDOWN_NAME, true);
    return ExitWindowsEx(flags, 0) != FALSE;
  }

  // Returns an empty text on success, otherwise a message naming the step that failed. COM must
  // already be initialised on the calling thread, or the first step fails.
  std::wstring StartProcessViaWmi(const std::wstring& commandLine, const std::wstring& machine,
                                  const std::wstring& user, const std::wstring& password) override {
    TComPtr<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                                  locator.OutVoid());
    if (FAILED(hr)) return HresultMessage(L"WMI is not available", hr);
    // Machine PC1 gives \\PC1\root\CIMV2; an empty machine gives \\.\root\CIMV2, the local one.
    TBstr resource(L"\\\\" + (machine.empty() ? std::wstring(L".") : machine) + L"\\root\\CIMV2");
    TBstr userText(user), passwordText(password);
    TComPtr<IWbemServices> services;
    // Without a user both name and password are null and the current logon is used; a password
    // alone is ignored.
    hr = locator->ConnectServer(resource.Get(), user.empty() ? nullptr : userText.Get(),
                                user.empty() ? nullptr : passwordText.Get(), nullptr, kWmiConnectFlags, nullptr,
                                nullptr, services.Out());
    if (FAILED(hr)) return HresultMessage(L"Cannot connect to WMI", hr);
    // Lets WMI act with the caller's identity when it carries out the calls made through this
    // proxy.
    hr = CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                           RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DEFAULT);
    if (FAILED(hr)) return HresultMessage(L"Cannot set the WMI impersonation", hr);

    TBstr className(L"Win32_Process"), methodName(L"Create");
    TComPtr<IWbemClassObject> processClass, inSignature, inParams, outParams;
    hr = services->GetObject(className.Get(), 0, nullptr, processClass.Out(), nullptr);
    // Each step runs only if the one before succeeded, so no null interface is used and the first
    // failure is the one reported.
    if (SUCCEEDED(hr)) hr = processClass->GetMethod(methodName.Get(), 0, inSignature.Out(), nullptr);
    if (SUCCEEDED(hr)) hr = inSignature->SpawnInstance(0, inParams.Out());
    if (FAILED(hr)) return HresultMessage(L"Cannot prepare Win32_Process.Create", hr);
    TVariant line;
    V_VT(line.Get()) = VT_BSTR;
    // The variant owns this string and frees it on every return below.
    V_BSTR(line.Get()) = SysAllocStringLen(commandLine.data(), static_cast<UINT>(commandLine.size()));
    hr = inParams->Put(L"CommandLine", 0, line.Get(), 0);
    if (FAILED(hr)) return HresultMessage(L"Cannot prepare Win32_Process.Create", hr);
    hr = services->ExecMethod(className.Get(), methodName.Get(), 0, nullptr, inParams.Get(), outParams.Out(), nullptr);
    if (FAILED(hr)) return HresultMessage(L"Win32_Process.Create failed", hr);
    // The method reports its own failures in ReturnValue, not in the HRESULT.
    TVariant returned;
    if (!outParams || FAILED(outParams->Get(L"ReturnValue", 0, returned.Get(), nullptr, nullptr)))
      return L"Win32_Process.Create returned no result";
    // Converted in place, so V_I4 below reads a valid field whatever number type WMI delivered. A
    // code of 2 ends as "Win32_Process.Create returned 2".
    if (FAILED(VariantChangeType(returned.Get(), returned.Get(), 0, VT_I4))) return L"Win32_Process.Create returned no result";
    LONG code = V_I4(returned.Get());
    if (code != 0) return L"Win32_Process.Create returned " + std::to_wstring(code);
    return L"";
  }
};

TRealProcessActions realProcessActions;

} // namespace

IProcessActions& RealProcessActions() { return realProcessActions; }
