/*
 * Stands in for the Restart Manager: a test sets the results, runs the code that uses the binding,
 * then reads the log. All methods append to the one list, so the order from load to release can be
 * compared as a whole. Entries that carry a number show the session the caller passed, not the one
 * handed out.
 */
#pragma once
// Records the Restart Manager's calls; each answers as the test sets (Wine's
// answer success to everything and do nothing).
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/RestartManager.h"

class TFakeRestartManager : public IRestartManagerApi {
public:
  bool loads = true;
  DWORD startResult = ERROR_SUCCESS, registerResult = ERROR_SUCCESS, shutdownResult = ERROR_SUCCESS;
  // Above 2147483647, so the log reads "register 3735928559" only if the caller keeps the number
  // unsigned.
  DWORD session = 3735928559u;
  std::vector<std::wstring> calls;
  std::vector<std::wstring> registered;
  ULONG shutdownFlags = 0;
  bool progressGiven = true;

  bool Load() override {
    calls.push_back(L"load");
    return loads;
  }
  void Release() override { calls.push_back(L"release"); }
  DWORD StartSession(DWORD& out) override {
    calls.push_back(L"start");
    // On failure the caller's variable keeps whatever it held before.
    if (startResult == ERROR_SUCCESS) out = session;
    return startResult;
  }
  DWORD RegisterFiles(DWORD s, const std::vector<std::wstring>& files) override {
    calls.push_back(L"register " + std::to_wstring(s));
    registered = files;
    return registerResult;
  }
  DWORD Shutdown(DWORD s, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) override {
    calls.push_back(L"shutdown " + std::to_wstring(s));
    shutdownFlags = flags;
    // Sticky: one null callback, here or in Restart, leaves it false for good.
    progressGiven = progressGiven && progress != nullptr;
    // Runs the caller's callback before Shutdown returns.
    if (progress) progress(50);
    return shutdownResult;
  }
  DWORD Restart(DWORD s, RM_WRITE_STATUS_CALLBACK progress) override {
    calls.push_back(L"restart " + std::to_wstring(s));
    progressGiven = progressGiven && progress != nullptr;
    return ERROR_SUCCESS;
  }
  DWORD EndSession(DWORD s) override {
    calls.push_back(L"end " + std::to_wstring(s));
    return ERROR_SUCCESS;
  }
};

using TRestartManagerBinding = TSeamScope<BindRestartManagerApi>;
