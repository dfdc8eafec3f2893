#pragma once
// Run-time binding of system functions. Only core system DLLs are imported
// statically; the rest are loaded by full path from the System folder, so a
// DLL planted beside the setup or in the current folder is never picked up.
#include <windows.h>

#include <string>

// The System folder with trailing backslash.
std::wstring SystemFolderPath();

// Loads System folder\name (kept loaded for the life of the process, like a
// static import would be); nullptr when it does not load.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Address of an export of an already loaded or System-folder DLL; nullptr when
// the DLL or the export is missing.
FARPROC SystemProcAddress(const wchar_t* dll, const char* function);

template <typename Fn>
Fn SystemProc(const wchar_t* dll, const char* function) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(SystemProcAddress(dll, function)));
}

// Raises EEngineError naming the export when it is missing.
[[noreturn]] void RaiseMissingSystemProc(const wchar_t* dll, const char* function);

// An export the caller cannot do without: a missing one ends the run.
template <typename Fn>
Fn RequiredSystemProc(const wchar_t* dll, const char* function) {
  Fn fn = SystemProc<Fn>(dll, function);
  if (!fn) RaiseMissingSystemProc(dll, function);
  return fn;
}

template <typename Fn>
Fn KernelProc(const char* function) {
  return SystemProc<Fn>(L"kernel32.dll", function);
}
