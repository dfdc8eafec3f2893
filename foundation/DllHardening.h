#pragma once
// Process safety set up first thing at start: where DLLs may be loaded from,
// no system or run-time error boxes, and the crash guard that turns an
// unhandled exception into a logged runtime error with a cleaned-up end.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The runtime-error exit code, which a crashed run ends with.
inline constexpr int kCrashExitCode = 11;

// Common system DLLs loaded from the System folder first where the loader's
// search cannot be limited to it.
extern const wchar_t* const kPreloadedSystemDlls[13];

// The kernel32 calls the hardening makes; an empty function means kernel32
// does not offer it.
struct TDllSearchApi {
  std::function<bool(DWORD)> SetDefaultDllDirectories;
  std::function<bool(const wchar_t*)> SetDllDirectoryW;
  std::function<bool(DWORD)> SetSearchPathMode;
  std::function<void(const std::wstring& fullPath)> LoadSystemDll;
};
TDllSearchApi RealDllSearchApi();

// Limits the DLL search to the System folder where Windows allows that,
// otherwise takes the current folder out of the search and preloads the
// common system DLLs. Safe search mode is made permanent in both cases.
void HardenDllSearch();
void HardenDllSearchWith(const TDllSearchApi& api, const std::wstring& systemFolder);

// No critical-error, GP-fault or alignment boxes, no run-time abort box; an
// unhandled exception goes to the crash guard.
void ApplyProcessErrorSettings();

// Both, in order: the call to make first thing at process start.
void InitializeProcessSafety();

// What the crash guard does before it ends the process with kCrashExitCode.
// Each hook runs on its own thread with a time limit, so a hook that waits
// for a lock the crashed thread held cannot keep the process alive.
struct TCrashGuardHooks {
  // Writes one line to the setup log when one is open.
  std::function<void(const std::wstring& line)> Log;
  // Cleans what the normal end cleans (support folder, marker files...).
  std::function<void()> Cleanup;
};
// Installs (or replaces) the hooks; the guard itself is installed by
// ApplyProcessErrorSettings and by this call.
void InstallCrashGuard(TCrashGuardHooks hooks);
// The log line the guard writes for a structured exception.
std::wstring CrashLogLine(DWORD exceptionCode, const void* address);
