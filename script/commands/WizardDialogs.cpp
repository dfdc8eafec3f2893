// The wizard's dialogs: "Display Dialog", "Wizard Loop" and "Hide Dialog".
// The dialogs were registered at start-up under their line's index; a line
// binds its dialog to the variables and shows it, waiting for the user or not.
#include <algorithm>

#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandRegistry.h"
#include "script/DialogFeatures.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"

namespace {

constexpr wchar_t kDisplayDialog[] = L"Display Dialog";
constexpr wchar_t kHideDialog[] = L"Hide Dialog";
constexpr wchar_t kWindowHandle[] = L"WINDOWHANDLE";
constexpr int kDirectionNext = 1;
constexpr int kDirectionBack = -1;
constexpr int kDirectionLeave = 0;
// A result that leaves the Wizard Loop's direction as it was.
constexpr int kDirectionKept = 2;

struct TResultRow {
  int Code;
  const wchar_t* Text;
  int Direction;
};
// What a dialog's result stores and where a Wizard Loop goes next.
constexpr TResultRow kResults[] = {
    {0, L"NOTMODAL", kDirectionKept},
    {kDialogResultCancel, L"CANCEL", kDirectionLeave},
    {kDialogResultNext, L"NEXT", kDirectionNext},
    {kDialogResultBack, L"BACK", kDirectionBack},
};

// The active language's text for a dialog's control: the first entry of the
// line-aligned tables whose dialog and component match, without regard to case.
bool DialogTranslation(const std::wstring& dialogKey, const std::wstring& component, std::wstring& text) {
  if (Interpreter().CurrentLanguage.empty()) return false;
  const TSetupScript& script = SetupScript();
  int count = std::min({script.TranslationMap.Count(), script.TranslationKeys.Count(), script.TranslationText.Count()});
  for (int i = 0; i < count; ++i) {
    if (SameText(script.TranslationMap[i], dialogKey) && SameText(script.TranslationKeys[i], component)) {
      text = script.TranslationText[i];
      return true;
    }
  }
  return false;
}

void SetWindowHandleVariable(HWND window, const wchar_t* phase) {
  DialogHost().ShownWindow = window;
  SetVariable(kWindowHandle, std::to_wstring(reinterpret_cast<uintptr_t>(window)), phase);
}

void CmdDisplayDialog(TInterpreter& state) {
  std::wstring condition = CurrentParam(4);
  if (!condition.empty() && TextToBool(GetVariable(VariableNameOf(condition))) == TextToBool(CurrentParam(6))) return;
  DialogManager().Hooks.Translation = DialogTranslation;
  DialogManager().Hooks.Language = [] { return Interpreter().CurrentLanguage; };
  BindFeatureSource(&ScriptFeatureSource());
  std::wstring name = std::to_wstring(state.Position - 1);
  state.LastShownDialog = name;
  if (!state.BoundDialog.empty()) {
    UnbindDialog(state.BoundDialog);
    state.BoundDialog.clear();
  }
  BindDialog(name);
  bool waiting = state.InWizardLoop || TextToBool(ExpandVariables(CurrentParam(3)));
  TShowResult shown;
  if (waiting) {
    SetWindowHandleVariable(nullptr, kDisplayDialog);
    state.BoundDialog = name;
    shown = ShowDialog(name, true);
  } else {
    shown = ShowDialog(name, false);
    SetWindowHandleVariable(shown.Window, kDisplayDialog);
    // A silent run shows nothing and every line stores Next.
    if (!RunContext().Silent) shown.Code = 0;
  }
  const TResultRow* row = nullptr;
  for (const TResultRow& r : kResults)
    if (r.Code == shown.Code) row = &r;
  std::wstring result = shown.Code == kDialogResultCustom ? UpperCase(shown.Control) : row ? row->Text : L"";
  if (!CurrentParam(2).empty()) SetResultVariable(CurrentParam(2), result);
  // A custom action keeps the direction the user last took.
  if (state.InWizardLoop && row && row->Direction != kDirectionKept) state.WizardDirection = row->Direction;
}

void CmdWizardLoop(TInterpreter& state) {
  state.InWizardLoop = true;
  state.WizardDirection = kDirectionNext;
}

void CmdHideDialog(TInterpreter& state) {
  HideDialog(state.LastShownDialog);
  if (!state.LastShownDialog.empty()) {
    state.BoundDialog = state.LastShownDialog;
    state.LastShownDialog.clear();
  }
  SetWindowHandleVariable(nullptr, kHideDialog);
}

constexpr TCommandDescriptor kCommands[] = {
    {kDisplayDialog, CmdDisplayDialog, {Optional(2)}, TCheckRule::kDialog, TBlockRole::kNone, true},
    {L"Wizard Loop", CmdWizardLoop, {}, TCheckRule::kNone, TBlockRole::kOpensWizardLoop},
    {kHideDialog, CmdHideDialog},
};

const TCommandFamily kFamily(kCommands);

} // namespace
