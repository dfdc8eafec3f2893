#include "script/InterpreterState.h"

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/ScriptIndex.h"

void TInterpreter::ResetFlow() {
  IfDepth = 0;
  SkipToElse = SkipToEnd = EndPending = ElseIfFromSkip = false;
  InWizardLoop = JustLeftWizardLoop = false;
  WizardDirection = 0;
}

void TInterpreter::Reset() { *this = TInterpreter(); }

void TInterpreter::RestoreForEachNames() {
  ForEachNames.clear();
  for (const TForEachEntry& entry : ForEachState) ForEachNames.insert(UpperCase(entry.Name));
}

ECommandNotAvailable::ECommandNotAvailable(const std::wstring& command)
    : EEngineError(L"The command \"" + command + L"\" is not available in this build of the engine.") {}

// ---- helpers for bodies ------------------------------------------------------

std::wstring_view CurrentLineKey() { return SetupScript().LineKeys.At(Interpreter().Position - 1); }

std::wstring CurrentParam(int n) { return LineParam(SetupScript(), Interpreter().Position - 1, n); }

std::wstring_view CurrentParamView(int n) { return LineParamView(SetupScript(), Interpreter().Position - 1, n); }

std::wstring VariableNameOf(const std::wstring& param) {
  std::wstring name = StripVariableDollars(param);
  return name.empty() ? param : name;
}

void SetResultVariable(const std::wstring& param, const std::wstring& value) {
  std::wstring name = VariableNameOf(param);
  std::wstring phase = Interpreter().CurrentCommand + L" Action";
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", phase);
  SetVariableGuarded(name, value, phase);
}
