#pragma once
// Hooks into the wizard dialogs that the interpreter reads before they land:
// the dialog shown without waiting and the progress display.
#include <windows.h>

#include <string>

// The window of the dialog shown without waiting; nullptr when none.
extern HWND ShownDialogWindow;
// Reports progress to the shown dialog (text, position, range).
void ReportProgress(const std::wstring& text, int progress, int maximum, int minimum);
