// Script dialogs are not registered here yet; progress goes into the store,
// where the shown dialog's refresh picks it up.
#include "dialogs/DialogHost.h"

#include "foundation/Workers.h"

TDialogHostState& DialogHost() {
  static TDialogHostState state;
  return state;
}

void ReportProgress(const std::wstring& text, int progress, int maximum, int minimum) {
  ReportProgress64(text, progress, maximum, minimum);
}

void RegisterScriptDialogs(const std::wstring&, void (*)()) {}
