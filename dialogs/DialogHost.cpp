// Script dialogs are not registered here yet.
#include "dialogs/DialogHost.h"

TDialogHostState& DialogHost() {
  static TDialogHostState state;
  return state;
}

void RegisterScriptDialogs(const std::wstring&, void (*)()) {}
