// The wizard's dialogs: "Display Dialog", "Wizard Loop" and "Hide Dialog".
// The dialogs were registered at start-up under their line's index; a line
// binds its dialog to the variables and shows it, waiting for the user or not.
#include <algorithm>

#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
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

void CmdDisplayDialog(const TCall& call) {
  std::wstring condition = call.Param(4);
  if (!condition.empty() && TextToBool(GetVariable(VariableNameOf(condition))) == TextToBool(call.Param(6))) return;
  DialogManager().Hooks.Translation = DialogTranslation;
  DialogManager().Hooks.Language = [] { return Interpreter().CurrentLanguage; };
  BindFeatureSource(&ScriptFeatureSource());
  std::wstring name = std::to_wstring(call.Line);
  call.Run.Interpreter.LastShownDialog = name;
  if (!call.Run.Interpreter.BoundDialog.empty()) {
    UnbindDialog(call.Run.Interpreter.BoundDialog);
    call.Run.Interpreter.BoundDialog.clear();
  }
  BindDialog(name);
  bool waiting = call.Flow.InWizardLoop || TextToBool(ExpandVariables(call.Param(3)));
  TShowResult shown;
  if (waiting) {
    SetWindowHandleVariable(nullptr, kDisplayDialog);
    call.Run.Interpreter.BoundDialog = name;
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
  if (!call.Param(2).empty()) call.SetResult(call.Param(2), result);
  // A custom action keeps the direction the user last took.
  if (call.Flow.InWizardLoop && row && row->Direction != kDirectionKept) call.Flow.WizardDirection = row->Direction;
}

void CmdWizardLoop(const TCall& call) {
  call.Flow.InWizardLoop = true;
  call.Flow.WizardDirection = kDirectionNext;
}

void CmdHideDialog(const TCall& call) {
  HideDialog(call.Run.Interpreter.LastShownDialog);
  if (!call.Run.Interpreter.LastShownDialog.empty()) {
    call.Run.Interpreter.BoundDialog = call.Run.Interpreter.LastShownDialog;
    call.Run.Interpreter.LastShownDialog.clear();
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
