#pragma once
// A stand-in for the installer calls of a package run. Wine's installer never
// answers busy, never honours a cancel, sends no error or files-in-use
// messages and never takes the session route of old systems: this one does
// what each test asks and records what the run handed to it.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Utf8Text.h"
#include "system/MsiApi.h"

struct TFakeInstaller {
  INSTALLUI_HANDLERW handler = nullptr;
  INSTALLUI_HANDLER_RECORD recordHandler = nullptr;
  LPVOID context = nullptr, recordContext = nullptr;
  // One entry per installer call: the command line, or "DoAction INSTALL" for the session route.
  std::vector<std::wstring> commandLines;
  std::vector<UINT> results{ERROR_SUCCESS}; // one per call; the last repeats
  std::function<void()> during;
  std::wstring propertiesFile;
  std::string propertiesSeen;
  bool propertiesExisted = false;
  INSTALLSTATE productState = INSTALLSTATE_UNKNOWN;
  // The session route: the properties set on the opened package, and the mode it reports afterwards.
  std::vector<std::pair<std::wstring, std::wstring>> sessionProperties;
  std::vector<MSIRUNMODE> modesSet;
  int openSessions = 0;

  int Send(UINT type, const std::wstring& text) { return handler(context, type, text.c_str()); }

  UINT Call(const std::wstring& what) {
    commandLines.push_back(what);
    if (!propertiesFile.empty()) propertiesExisted = ReadWholeFile(propertiesFile, propertiesSeen);
    if (during) during();
    size_t call = std::min(commandLines.size(), results.size()) - 1;
    return results[call];
  }

  // The current fake; one test at a time binds it.
  static TFakeInstaller*& Current() {
    static TFakeInstaller* current = nullptr;
    return current;
  }

  static constexpr MSIHANDLE kSession = 0x5E55;

  static UINT WINAPI InstallProduct(LPCWSTR, LPCWSTR commandLine) { return Current()->Call(commandLine); }
  static INSTALLUI_HANDLERW WINAPI SetExternalUI(INSTALLUI_HANDLERW handler, DWORD, LPVOID context) {
    Current()->handler = handler;
    Current()->context = context;
    return nullptr;
  }
  static UINT WINAPI SetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD, LPVOID context,
                                         PINSTALLUI_HANDLER_RECORD) {
    Current()->recordHandler = handler;
    Current()->recordContext = context;
    return ERROR_SUCCESS;
  }
  static INSTALLUILEVEL WINAPI SetInternalUI(INSTALLUILEVEL, HWND*) { return INSTALLUILEVEL_DEFAULT; }
  static INSTALLSTATE WINAPI QueryProductState(LPCWSTR) { return Current()->productState; }
  static UINT WINAPI OpenPackage(LPCWSTR, MSIHANDLE* handle) {
    ++Current()->openSessions;
    *handle = kSession;
    return ERROR_SUCCESS;
  }
  static UINT WINAPI SetProperty(MSIHANDLE handle, LPCWSTR name, LPCWSTR value) {
    if (handle != kSession) return ERROR_INVALID_HANDLE;
    Current()->sessionProperties.emplace_back(name, value ? value : L"");
    return ERROR_SUCCESS;
  }
  static UINT WINAPI DoAction(MSIHANDLE handle, LPCWSTR action) {
    if (handle != kSession) return ERROR_INVALID_HANDLE;
    return Current()->Call(L"DoAction " + std::wstring(action));
  }
  static BOOL WINAPI GetMode(MSIHANDLE handle, MSIRUNMODE mode) {
    const auto& set = Current()->modesSet;
    return handle == kSession && std::find(set.begin(), set.end(), mode) != set.end();
  }
  static UINT WINAPI CloseHandle(MSIHANDLE handle) {
    if (handle == kSession) {
      --Current()->openSessions;
      return ERROR_SUCCESS;
    }
    return RealMsiApi().CloseHandle ? RealMsiApi().CloseHandle(handle) : ERROR_INVALID_HANDLE;
  }

  // The real table with the run's installer calls replaced by this fake's.
  TMsiApi Table() {
    Current() = this;
    TMsiApi api = RealMsiApi();
    api.InstallProduct = &InstallProduct;
    api.SetExternalUI = &SetExternalUI;
    api.SetExternalUIRecord = &SetExternalUIRecord;
    api.SetInternalUI = &SetInternalUI;
    api.QueryProductState = &QueryProductState;
    api.OpenPackage = &OpenPackage;
    api.SetProperty = &SetProperty;
    api.DoAction = &DoAction;
    api.GetMode = &GetMode;
    api.CloseHandle = &CloseHandle;
    return api;
  }
};
