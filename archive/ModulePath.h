#pragma once
// The full path of a loaded module, however long. GetModuleFileNameW cuts a
// path that does not fit its buffer and still succeeds; the cut path names
// an ancestor folder, and a file looked up beside it would come from there.
// The engine and the helper programs share this one loop.
#include <windows.h>

#include <string>

// Empty when the module is not loaded.
inline std::wstring ModuleFilePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
