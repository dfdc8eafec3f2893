#include "dialogs/ControlHandlers.h"

bool RunControlHandler(TDialogWindow&, int, const std::wstring&) { return false; }
void BrowseTargetFolder(TDialogWindow&, const std::wstring&) {}
void BrowseFolderVariable(TDialogWindow&, const std::wstring&, const std::wstring&) {}
std::wstring BrowsedTargetValue(const std::wstring& folder, const std::wstring&, const std::wstring&) { return folder; }
void RefreshBoundControls(TDialogWindow&) {}
void RefreshComponentTexts(TDialogWindow&) {}
void FormKeyDown(TDialogWindow&, WPARAM, int) {}
bool WatchReadToEnd(TDialogWindow&, int, UINT) { return false; }
std::wstring& SelectedComponent(TDialogWindow&) {
  static std::wstring none;
  return none;
}
