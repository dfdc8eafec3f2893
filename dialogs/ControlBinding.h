#pragma once
// Control binding: what a dialog's controls show when it is about to be
// shown (the variable its Hint names, the role its Tag gives, the readme,
// licence and index texts, pictures, lists) and which handlers they get;
// and what is detached again when the dialog is left. The handlers live in
// ControlHandlers.
#include <functional>
#include <string>
#include <vector>

#include "dialogs/BindingState.h"
#include "dialogs/DialogWindow.h"


// Binds every control of the dialog and the form itself (last), runs the
// component texts and the rules, and calls the change handlers of the kept
// tree views and check lists. Installs the dialog's handler, key and shown
// hooks (the caption and cancel question hooks stay as the caller set them).
// Raises the rules' conversion errors.
void BindDialogControls(TDialogWindow& dialog, const TBindingContext& context);

// Detaches the handlers binding attached, gives a watched memo or rich edit
// its own window procedure back, refreshes the component texts and runs the
// rules. The read-to-the-end mark stays.
void UnbindDialogControls(TDialogWindow& dialog);

// Adds the scroll bars a memo's text needs.
void FitMemoScrollBars(TDialogWindow& dialog, int memo);

// Every "\\" becomes "\"; a leading "\\" (a UNC path) keeps both.
std::wstring CollapseBackslashes(const std::wstring& text);
// The deepest existing folder of a target path (with a trailing "\"), "" when none exists.
std::wstring DeepestExistingFolder(const std::wstring& targetDir);

