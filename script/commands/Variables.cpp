// "Set Variable", "Localization Variable" and "Evaluate Expression".
#include <algorithm>

#include "script/ConditionEvaluator.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "dialogs/DialogHost.h"
#include "script/ScriptRoutines.h"

namespace {

// Made once: a text built per call costs a heap allocation, which dominates
// the most frequent command.
const std::wstring kPersistMarker = L"$QUIL$QUIL$";
const std::wstring kSetVariablePhase = L"Set Variable Action";
const std::wstring kTricklePhase = L"Set Variable Trickle";
const std::wstring kReadOnlyName = L"QK_VERSION";
const std::wstring kAbortName = L"ABORT";
const std::wstring kCancelledName = L"QUIL_IsCancelled";
const std::wstring kTimeoutName = L"QUIL_TIMEOUT";
const std::wstring kProgressName = L"PROGRESS";
const std::wstring kProgressTextName = L"PROGRESSTEXT";
constexpr const wchar_t* kLocalizationPhase = L"Localization Variable Action";
constexpr int kProgressScaleMax = 100;

void RefreshProgressDisplay() {
  if (!DialogHost().ShownWindow) return;
  int32_t progress = 0;
  // A PROGRESS that is not a whole number ("", "50%") leaves the bar alone rather than ending the install.
  if (!TryStrToInt(GetVariable(L"PROGRESS"), progress)) return;
  ReportProgress(GetVariable(L"PROGRESSTEXT"), progress, kProgressScaleMax, 0);
}

} // namespace

namespace {

void CmdSetVariable(const TCall& call) {
  // The parameters are read in place: copies of them were the most frequent allocations of a run.
  std::wstring value = call.Run.Interpreter.CurrentLanguage.empty()
                           ? ExpandVariables(call.ParamView(2))
                           : ExpandVariables(LocalizedParam(call.Param(2), call.LineKey(), 1));

  std::wstring_view nameParam = call.ParamView(1);
  bool persist = false;
  size_t marker = nameParam.find(kPersistMarker);
  if (marker != std::wstring_view::npos) {
    persist = nameParam.substr(marker + kPersistMarker.size()) == L"TRUE";
    nameParam = nameParam.substr(0, marker);
  }
  std::wstring name(nameParam);
  // The engine version is read-only.
  if (SameText(name, kReadOnlyName)) return;
  name = VariableNameOf(name);
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", kSetVariablePhase);

  SetVariableGuarded(name, value, kSetVariablePhase);

  if (persist) {
    std::wstring upper = UpperCase(name);
    auto& names = call.Run.Interpreter.PersistedNames;
    if (std::find(names.begin(), names.end(), upper) == names.end()) names.push_back(upper);
  }
  if (SameText(name, kAbortName)) {
    SetVariableGuarded(kCancelledName, value, kTricklePhase);
  } else if (SameText(name, kTimeoutName)) {
    int32_t seconds = 0;
    call.Run.Interpreter.WebTimeoutSeconds = TryStrToInt(value, seconds) ? seconds : kDefaultWebTimeoutSeconds;
  } else if (SameText(name, kProgressName) || SameText(name, kProgressTextName)) {
    RefreshProgressDisplay();
  }
}

void CmdLocalizationVariable(const TCall& call) {
  std::wstring name = VariableNameOf(call.Param(1));
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", kLocalizationPhase);
  std::wstring value = call.Param(2);
  if (!call.Run.Interpreter.CurrentLanguage.empty())
    value = LocalizedParam(value, L"CODEGEAR$" + name + L"$CODEGEAR", 1);
  SetVariableGuarded(name, ExpandVariables(value), kLocalizationPhase);
}

void CmdEvaluateExpression(const TCall& call) {
  std::wstring resultName = call.Param(2);
  // Inserted values are quoted with inner quotes doubled, so a typed value stays one operand.
  std::wstring answer = EvaluateCondition(ExpandVariablesQuoted(call.Param(1)));
  call.SetResult(resultName, answer);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Set Variable", CmdSetVariable, {Required(1, TResultForm::kBeforePersistMarker)}, TCheckRule::kPersistedName},
    {L"Localization Variable", CmdLocalizationVariable, {Required(1)}},
    {L"Evaluate Expression", CmdEvaluateExpression, {Required(2)}, TCheckRule::kExpression},
};

const TCommandFamily kFamily(kCommands);

} // namespace
