// "Set Variable", "Localization Variable" and "Evaluate Expression".
#include <algorithm>

#include "bootstrap/ConditionEvaluator.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "script/InterpreterStandIns.h"
#include "script/ScriptRoutines.h"

namespace {

constexpr const wchar_t* kPersistMarker = L"$QUIL$QUIL$";
constexpr const wchar_t* kSetVariablePhase = L"Set Variable Action";
constexpr const wchar_t* kTricklePhase = L"Set Variable Trickle";
constexpr const wchar_t* kLocalizationPhase = L"Localization Variable Action";
constexpr int kDefaultWebTimeoutSeconds = 10;
constexpr int kProgressScaleMax = 100;

int webTimeoutSeconds = kDefaultWebTimeoutSeconds;

void RefreshProgressDisplay() {
  if (!ShownDialogWindow) return;
  int32_t progress = 0;
  // A PROGRESS that is not a whole number ("", "50%") leaves the bar alone rather than ending the install.
  if (!TryStrToInt(GetVariable(L"PROGRESS"), progress)) return;
  ReportProgress(GetVariable(L"PROGRESSTEXT"), progress, kProgressScaleMax, 0);
}

} // namespace

int WebMediaTimeoutSeconds() { return webTimeoutSeconds; }

void CmdSetVariable(TInterpreter& state) {
  std::wstring value = CurrentParam(2);
  if (!state.CurrentLanguage.empty()) value = LocalizedParam(value, CurrentLineKey(), 1);
  value = ExpandVariables(value);

  std::wstring name = CurrentParam(1);
  bool persist = false;
  size_t marker = name.find(kPersistMarker);
  if (marker != std::wstring::npos) {
    persist = name.substr(marker + std::wcslen(kPersistMarker)) == L"TRUE";
    name.resize(marker);
  }
  // The engine version is read-only.
  if (SameText(name, L"QK_VERSION")) return;
  name = VariableNameOf(name);
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", kSetVariablePhase);

  SetVariableGuarded(name, value, kSetVariablePhase);

  if (persist) {
    std::wstring upper = UpperCase(name);
    auto& names = state.PersistedNames;
    if (std::find(names.begin(), names.end(), upper) == names.end()) names.push_back(upper);
  }
  if (SameText(name, L"ABORT")) {
    SetVariableGuarded(L"QUIL_IsCancelled", value, kTricklePhase);
  } else if (SameText(name, L"QUIL_TIMEOUT")) {
    int32_t seconds = 0;
    webTimeoutSeconds = TryStrToInt(value, seconds) ? seconds : kDefaultWebTimeoutSeconds;
  } else if (SameText(name, L"PROGRESS") || SameText(name, L"PROGRESSTEXT")) {
    RefreshProgressDisplay();
  }
}

void CmdLocalizationVariable(TInterpreter& state) {
  std::wstring name = VariableNameOf(CurrentParam(1));
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", kLocalizationPhase);
  std::wstring value = CurrentParam(2);
  if (!state.CurrentLanguage.empty()) value = LocalizedParam(value, L"CODEGEAR$" + name + L"$CODEGEAR", 1);
  SetVariableGuarded(name, ExpandVariables(value), kLocalizationPhase);
}

void CmdEvaluateExpression(TInterpreter&) {
  std::wstring resultName = CurrentParam(2);
  // Inserted values are quoted with inner quotes doubled, so a typed value stays one operand.
  std::wstring answer = EvaluateCondition(ExpandVariablesQuoted(CurrentParam(1)));
  SetResultVariable(resultName, answer);
}
