#pragma once
// What the interpreter and the start-up ask of the wizard dialogs: the dialog
// shown without waiting and the dialog registration.
#include <windows.h>

#include <string>
#include <vector>

// The dialog host's state for a run.
struct TDialogHostState {
  // The window of the dialog shown without waiting; nullptr when none.
  HWND ShownWindow = nullptr;
};
TDialogHostState& DialogHost();

// One dialog of the script: its key (the line index as text) and its form file.
struct TScriptDialog {
  std::wstring Key;
  std::wstring FormFile;
};
// Starts the dialog manager and registers every dialog; calls step() after each.
void RegisterScriptDialogs(const std::wstring& supportDir, const std::vector<TScriptDialog>& dialogs, void (*step)());
