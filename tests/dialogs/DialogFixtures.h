#pragma once
// The dialog tests' fixture files, copied beside the test executable.
#include <windows.h>

#include <string>

inline std::wstring DialogFixturePath(const std::wstring& name) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"dialogs\\fixtures\\" + name;
}
