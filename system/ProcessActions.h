#pragma once
// Acting on processes, windows, services and the computer's shut-down, and
// starting a process through WMI. Everything goes through one seam: tests
// must not end real programs, reboot the prefix or reach remote machines.
#include <windows.h>

#include <string>

// Outcome of a service query: Error 0 and the service's current state
// (SERVICE_STOPPED..SERVICE_PAUSED), or the system error that stopped it.
struct TServiceQuery {
  DWORD Error = 0;
  DWORD State = 0;
};

// How long an ended process or a closed window is waited for.
inline constexpr DWORD kProcessEndWaitMs = 3141;
inline constexpr DWORD kWindowCloseWaitMs = 5000;

class IProcessActions {
public:
  virtual ~IProcessActions() = default;
  // Id of the first process whose executable has this file name (ASCII case-blind); 0 when none.
  virtual DWORD FindProcessId(const std::wstring& exeName) = 0;
  virtual bool SetTokenPrivilege(const std::wstring& privilege, bool enable) = 0;
  // Ends the process through its own ExitProcess and waits (bounded); true
  // only when the process has ended.
  virtual bool TerminateProcessById(DWORD processId, UINT exitCode) = 0;
  // The first top-level window of another process whose class contains
  // classText and whose title contains titleText (case-sensitive; an empty
  // text matches all, both empty match nothing); nullptr when none.
  virtual HWND FindMatchingWindow(const std::wstring& classText, const std::wstring& titleText) = 0;
  virtual void AskWindowToClose(HWND window) = 0;
  // Waits (bounded, keeping this thread's windows alive) until the window
  // is gone; false when it is still there.
  virtual bool WaitForWindowToClose(HWND window, DWORD timeoutMs) = 0;
  virtual TServiceQuery QueryService(const std::wstring& computer, const std::wstring& service) = 0;
  // Enables the shut-down privilege and calls ExitWindowsEx.
  virtual bool RebootSystem(UINT flags) = 0;
  // Starts the command line on the machine ("" = this one) through
  // Win32_Process.Create; the error text, empty on success. Call it on a
  // thread that may enter COM.
  virtual std::wstring StartProcessViaWmi(const std::wstring& commandLine, const std::wstring& machine,
                                          const std::wstring& user, const std::wstring& password) = 0;
};

IProcessActions& ProcessActions();
IProcessActions* BindProcessActions(IProcessActions* replacement);
// The production implementation, which a run binds at its start.
IProcessActions& RealProcessActions();
