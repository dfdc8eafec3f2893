// "Terminate Install" and "Terminate with Exit Code".
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"

namespace {

// Ends the script by throwing TNormalEnd, so neither handler returns normally; one of them first
// stores an exit code.
void CmdTerminateInstall(const TCall&) { throw TNormalEnd{}; }

void CmdTerminateWithExitCode(const TCall& call) {
  int32_t code = 0;
  // Text that is no number becomes 0, which still counts as a code set by the script.
  if (!TryStrToInt(ExpandVariables(call.Param(1)), code)) code = 0;
  RunContext().ExitCode = code;
  call.Run.Interpreter.ExitCodeSetByScript = true;
  throw TNormalEnd{};
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Terminate Install", CmdTerminateInstall},
    {L"Terminate with Exit Code", CmdTerminateWithExitCode},
};

const TCommandFamily kFamily(kCommands);

} // namespace
