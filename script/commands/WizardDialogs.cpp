// The wizard's dialogs: "Display Dialog", "Wizard Loop" and "Hide Dialog".
// "Display Dialog" shows the line's form file from the support folder on its
// own; "Wizard Loop" and "Hide Dialog" are not part of this build: the
// dispatcher reports them as not available.
#include <memory>

#include "dialogs/DialogHost.h"
#include "dialogs/DialogWindow.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"

namespace {

constexpr wchar_t kFormExtension[] = L".dfm";
constexpr wchar_t kRulesExtension[] = L".vekf";
constexpr wchar_t kNotModal[] = L"NOTMODAL";
constexpr int kCancelQuestion = 40;

// The dialog shown without waiting stays up until the next one is shown.
std::unique_ptr<TDialogWindow>& ShownWithoutWaiting() {
  static std::unique_ptr<TDialogWindow> dialog;
  return dialog;
}

std::wstring ResultText(const TDialogWindow& dialog) {
  switch (dialog.Result) {
  case kDialogResultNext:
    return L"NEXT";
  case kDialogResultBack:
    return L"BACK";
  case kDialogResultCancel:
    return L"CANCEL";
  case kDialogResultCustom:
    return UpperCase(dialog.CustomControl);
  default:
    return {};
  }
}

// The navigation roles of clickable controls by their Tag.
void ClickRole(TDialogWindow& dialog, int component, const std::wstring& handler) {
  bool click = handler.size() > 5 && handler.compare(handler.size() - 5, 5, L"Click") == 0;
  if (!click && handler != L"Shape1MouseUp") return;
  TFormModel& form = dialog.Form();
  switch (form.Integer(component, L"Tag")) {
  case 1:
    dialog.Result = kDialogResultNext;
    break;
  case 2:
    dialog.Result = kDialogResultBack;
    break;
  case 3:
    if (MessageBoxW(dialog.Handle(), EngineMessage(kCancelQuestion).c_str(), dialog.Hooks.Caption.c_str(),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
      SetVariableGuarded(L"QUIL_IsCancelled", L"TRUE", L"Display Dialog");
      form.Set(component, L"Enabled", L"False");
      dialog.Result = kDialogResultCancel;
    }
    break;
  case 5:
    dialog.Result = kDialogResultCustom;
    dialog.CustomControl = form.At(component).Name;
    break;
  default:
    break;
  }
}

void CmdDisplayDialog(TInterpreter&) {
  ShownWithoutWaiting().reset();
  DialogHost().ShownWindow = nullptr;
  if (RunContext().Silent) {
    SetResultVariable(CurrentParam(2), L"NEXT");
    return;
  }
  TDialogSettings& settings = DialogSettings();
  settings.Rounding = GetCompilerVariable(L"#ROUNDING#");
  settings.EnableComposer = GetCompilerVariable(L"#ENABLE_COMPOSER#");
  settings.NoErase = GetCompilerVariable(L"#NO_ERASE#");
  settings.ForceDoubleBuffer = GetCompilerVariable(L"#FORCE_DOUBLEBUFFER#");
  std::wstring file = RunContext().SupportDir + CurrentParam(1) + kFormExtension;
  auto dialog = std::make_unique<TDialogWindow>(file);
  if (IsExistingFile(file + kRulesExtension)) dialog->Rules.Lines = ReadRulesFile(file + kRulesExtension);
  dialog->Hooks.Caption = dialog->Form().Get(0, L"Caption");
  dialog->Hooks.Handler = ClickRole;
  if (!TextToBool(ExpandVariables(CurrentParam(3)))) {
    dialog->Show();
    dialog->RunRules();
    SetResultVariable(CurrentParam(2), kNotModal);
    DialogHost().ShownWindow = dialog->Handle();
    ShownWithoutWaiting() = std::move(dialog);
    return;
  }
  dialog->Result = kDialogResultWaiting;
  dialog->CanClose = false;
  dialog->Show();
  dialog->RunRules();
  while (dialog->Result == kDialogResultWaiting && IsWindow(dialog->Handle())) Application::HandleMessage();
  dialog->Hide();
  SetResultVariable(CurrentParam(2), ResultText(*dialog));
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Display Dialog", CmdDisplayDialog, {Optional(2)}, TCheckRule::kDialog, TBlockRole::kNone, true},
    {L"Wizard Loop", nullptr, {}, TCheckRule::kNone, TBlockRole::kOpensWizardLoop},
    {L"Hide Dialog"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
