#pragma once
// What the interpreter and the start-up ask of the wizard dialogs: the dialog
// shown without waiting and the dialog registration.
#include <windows.h>

#include <string>

// The dialog host's state for a run.
struct TDialogHostState {
  // The window of the dialog shown without waiting; nullptr when none.
  HWND ShownWindow = nullptr;

  void Reset() { *this = TDialogHostState(); }
};
TDialogHostState& DialogHost();
// Registers one dialog per enabled "Display Dialog" line; calls step() after each.
void RegisterScriptDialogs(const std::wstring& supportDir, void (*step)());
