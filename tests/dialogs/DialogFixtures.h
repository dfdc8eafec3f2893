#pragma once
// The dialog tests' fixture files, copied beside the test executable, and a
// test's own run.
#include <windows.h>

#include <string>

#include "archive/ModulePath.h"
#include "dialogs/DialogsRun.h"
#include "fakes/FreshRun.h"
#include "foundation/FoundationRun.h"

inline std::wstring DialogFixturePath(const std::wstring& name) {
  std::wstring self = ModuleFilePath(nullptr);
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"dialogs\\fixtures\\" + name;
}

// A test's own run of the dialogs and the foundation below them; bind seam
// fakes after it.
struct TDialogsTestRun {
  TFreshRun<TFoundationRun, BindFoundationRun> Foundation;
  TFreshRun<TDialogsRun, BindDialogsRun> Dialogs;
};
