// Least working stand-ins for start-up steps whose parts have not landed yet.
// None of these is the feature itself.
#include "bootstrap/StandIns.h"

#include <windows.h>


void ShowStartupWindows() {}
void SetStartupProgress(int, int) {}
void StepStartupProgress() {}
void ReloadStartupLogo(const std::wstring&) {}
void CloseStartupWindows() {}
void* StartupOwnerWindow() { return nullptr; }

void RegisterScriptDialogs(const std::wstring&, void (*)()) {}

