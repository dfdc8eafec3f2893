/*
 * Turns the stored parameters of one script line into the values a command body works with, and
 * writes its results back as variables. The typed reads all start from the raw text and expand it
 * before converting. Writes carry a phase text built from the flow's current command, so that name
 * must be set before a body stores a result.
 */
#include "script/CommandCall.h"

#include <optional>

#include "foundation/Errors.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/ScriptIndex.h"
#include "script/ScriptRoutines.h"

std::wstring TCall::Param(int n) const { return LineParam(Run.Script, Line, n); }

std::wstring_view TCall::ParamView(int n) const { return LineParamView(Run.Script, Line, n); }

std::wstring_view TCall::LineKey() const { return Run.Script.LineKeys.At(Line); }

std::wstring TCall::Expanded(int n) const { return ExpandVariables(Param(n)); }

std::wstring TCall::Path(int n) const { return ExpandPathVariables(Param(n)); }

bool TCall::Truth(int n) const { return TextToBool(Expanded(n)); }

// Variables are replaced before parsing, so a reference counts as the number it holds, and the
// error quotes the replaced text.
int64_t TCall::Number(int n, unsigned bits) const {
  std::wstring text = Expanded(n);
  std::optional<int64_t> value = ParseScriptInteger(text, bits);
  if (!value) throw EEngineError(L"'" + text + L"' is not a valid integer value");
  return *value;
}

std::wstring TCall::Phase() const { return Flow.CurrentCommand + L" Action"; }

// A missing variable is first created empty, so the guarded write that follows meets a defined
// one.
void TCall::SetResult(const std::wstring& param, const std::wstring& value) const {
  std::wstring name = VariableNameOf(param);
  std::wstring phase = Phase();
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", phase);
  SetVariableGuarded(name, value, phase);
}

void TCall::Assign(const std::wstring& param, const std::wstring& value) const {
  SetVariable(UpperCase(VariableNameOf(param)), value, Phase());
}
