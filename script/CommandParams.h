#pragma once
// How the file, program and script commands read their parameters: expanded
// (variables replaced), path-expanded (also "\\" collapsed), truths and
// integers; and the "assign" form of a result (the name inside "$...$",
// written unguarded).
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Errors.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"

inline std::wstring ExpandedParam(int n) { return ExpandVariables(CurrentParam(n)); }
inline std::wstring PathParam(int n) { return ExpandPathVariables(CurrentParam(n)); }
inline bool TruthParamOf(int n) { return TextToBool(ExpandVariables(CurrentParam(n))); }

// A parameter that must be a number; anything else ends the run with a runtime error.
inline int64_t NumberParam(int n, unsigned bits = 32) {
  std::wstring text = ExpandVariables(CurrentParam(n));
  std::optional<int64_t> value = ParseScriptInteger(text, bits);
  if (!value) throw EEngineError(L"'" + text + L"' is not a valid integer value");
  return *value;
}

inline std::wstring CommandPhase() { return Interpreter().CurrentCommand + L" Action"; }

inline void AssignResultVariable(const std::wstring& param, const std::wstring& value) {
  SetVariable(UpperCase(VariableNameOf(param)), value, CommandPhase());
}
