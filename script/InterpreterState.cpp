/*
 * Supplies the run state's helpers: rebuilding the loop name set, an error text and
 * parameter-to-name conversion.
 */
#include "script/InterpreterState.h"

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"

void TFlow::RestoreForEachNames() {
  ForEachNames.clear();
  for (const TForEachEntry& entry : ForEachState) ForEachNames.insert(UpperCase(entry.Name));
}

ECommandNotAvailable::ECommandNotAvailable(const std::wstring& command)
    : EEngineError(L"The command \"" + command + L"\" is not available in this build of the engine.") {}

std::wstring VariableNameOf(const std::wstring& param) {
  std::wstring name = StripVariableDollars(param);
  // When stripping leaves nothing, the parameter's own text is the name.
  return name.empty() ? param : name;
}
