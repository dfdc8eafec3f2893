/*
 * Finds exports at run time, taking a module already loaded under the given name first and loading
 * it from the System folder only otherwise.
 */
#include "foundation/SystemLibrary.h"

#include <cstring>

#include "foundation/Errors.h"

std::wstring SystemFolderPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // For a buffer too small the call returns the size needed, which also counts as failure.
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(buffer, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  std::wstring folder = SystemFolderPath();
  if (folder.empty()) return nullptr;
  // A missing DLL must not raise a "cannot find" box.
  UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
  // With a full path, this flag makes the search for the DLL's own dependencies start in its
  // folder.
  HMODULE module = LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(oldMode);
  return module;
}

FARPROC SystemProcAddress(const wchar_t* dll, const char* function) {
  HMODULE module = GetModuleHandleW(dll);
  if (!module) module = LoadSystemLibrary(dll);
  return module ? GetProcAddress(module, function) : nullptr;
}

void RaiseMissingSystemProc(const wchar_t* dll, const char* function) {
  throw EEngineError(L"Cannot find the function " + std::wstring(function, function + strlen(function)) + L" in " + dll);
}
