// This build shows no wizard dialog: nothing is registered and progress has
// no display to go to.
#include "dialogs/DialogHost.h"

TDialogHostState& DialogHost() {
  static TDialogHostState state;
  return state;
}

void ReportProgress(const std::wstring&, int, int, int) {}

void RegisterScriptDialogs(const std::wstring&, void (*)()) {}
