// "Terminate Install" and "Terminate with Exit Code".
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"

namespace {

void CmdTerminateInstall(TInterpreter&) { throw TNormalEnd{}; }

void CmdTerminateWithExitCode(TInterpreter& state) {
  int32_t code = 0;
  if (!TryStrToInt(ExpandVariables(CurrentParam(1)), code)) code = 0;
  RunContext().ExitCode = code;
  state.ExitCodeSetByScript = true;
  throw TNormalEnd{};
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Terminate Install", CmdTerminateInstall},
    {L"Terminate with Exit Code", CmdTerminateWithExitCode},
};

const TCommandFamily kFamily(kCommands);

} // namespace
