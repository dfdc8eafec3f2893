#pragma once
// The dialog tests' fixture files, copied beside the test executable.
#include <windows.h>

#include <string>

#include "archive/ModulePath.h"

inline std::wstring DialogFixturePath(const std::wstring& name) {
  std::wstring self = ModuleFilePath(nullptr);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"dialogs\\fixtures\\" + name;
}
