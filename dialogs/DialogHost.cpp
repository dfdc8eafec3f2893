/*
 * Resets the dialog manager, then registers the dialogs in order; a form that cannot be made does
 * not stop the loop.
 */
#include "dialogs/DialogHost.h"

#include "dialogs/DialogManager.h"


void RegisterScriptDialogs(const std::wstring& supportDir, const std::vector<TScriptDialog>& dialogs, void (*step)()) {
  InitDialogManager(supportDir);
  for (const TScriptDialog& dialog : dialogs) {
    RegisterDialog(dialog.Key, dialog.FormFile);
    if (step) step();
  }
}
