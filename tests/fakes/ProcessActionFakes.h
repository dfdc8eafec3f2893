#pragma once
// A recording stand-in for the process, window, service and reboot actions:
// tests must not end real programs, reboot the prefix or reach other machines.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/ProcessActions.h"

class TFakeProcessActions : public IProcessActions {
public:
  static constexpr DWORD kReleaseBoundMs = 10000;
  // Running processes by executable name; a name maps to its ids, first found first.
  std::map<std::wstring, std::vector<DWORD>> processes;
  bool privilegeGranted = true;
  bool terminateEnds = true;       // the process ends within the wait
  bool terminateSucceeds = true;   // the remote thread could be started
  std::vector<std::wstring> privileges;
  std::vector<DWORD> terminated;

  // Top-level windows of other processes, in Z order.
  struct TWindow {
    std::wstring className, title;
    bool closes = true; // goes away when asked
    bool open = true;
  };
  std::vector<TWindow> windows;
  std::vector<std::wstring> closeRequests; // titles, in order
  int waits = 0;

  TServiceQuery service;
  std::vector<std::wstring> serviceQueries; // "computer|service"

  bool rebootSucceeds = true;
  std::vector<UINT> reboots;

  std::wstring wmiError;
  // When set, a WMI start holds its worker until the event is set (at most ten seconds).
  HANDLE release = nullptr;
  struct TWmiCall {
    std::wstring commandLine, machine, user, password;
  };
  std::vector<TWmiCall> wmiCalls;

  DWORD FindProcessId(const std::wstring& exeName) override {
    auto it = processes.find(exeName);
    return it == processes.end() || it->second.empty() ? 0 : it->second.front();
  }
  bool SetTokenPrivilege(const std::wstring& privilege, bool) override {
    privileges.push_back(privilege);
    return privilegeGranted;
  }
  bool TerminateProcessById(DWORD processId, UINT) override {
    terminated.push_back(processId);
    if (!terminateSucceeds) return false;
    if (!terminateEnds) return false;
    for (auto& [name, ids] : processes)
      for (auto it = ids.begin(); it != ids.end(); ++it)
        if (*it == processId) {
          ids.erase(it);
          return true;
        }
    return true;
  }
  HWND FindMatchingWindow(const std::wstring& classText, const std::wstring& titleText) override {
    if (classText.empty() && titleText.empty()) return nullptr;
    for (size_t i = 0; i < windows.size(); ++i) {
      const TWindow& w = windows[i];
      if (!w.open) continue;
      if (!classText.empty() && w.className.find(classText) == std::wstring::npos) continue;
      if (!titleText.empty() && w.title.find(titleText) == std::wstring::npos) continue;
      return reinterpret_cast<HWND>(i + 1);
    }
    return nullptr;
  }
  void AskWindowToClose(HWND window) override {
    TWindow& w = windows[reinterpret_cast<size_t>(window) - 1];
    closeRequests.push_back(w.title);
    if (w.closes) w.open = false;
  }
  bool WaitForWindowToClose(HWND window, DWORD) override {
    ++waits;
    return !windows[reinterpret_cast<size_t>(window) - 1].open;
  }
  TServiceQuery QueryService(const std::wstring& computer, const std::wstring& name) override {
    serviceQueries.push_back(computer + L"|" + name);
    return service;
  }
  bool RebootSystem(UINT flags) override {
    reboots.push_back(flags);
    return rebootSucceeds;
  }
  std::wstring StartProcessViaWmi(const std::wstring& commandLine, const std::wstring& machine,
                                  const std::wstring& user, const std::wstring& password) override {
    wmiCalls.push_back({commandLine, machine, user, password});
    if (release) WaitForSingleObject(release, kReleaseBoundMs);
    return wmiError;
  }
};

using TProcessActionsBinding = TSeamScope<BindProcessActions>;
