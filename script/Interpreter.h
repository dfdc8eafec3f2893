#pragma once
// The script interpreter: the main loop over the script's lines and the
// dispatcher over the command names (its run state: script/InterpreterState.h).
#include <string>
#include <string_view>
#include <vector>

#include "script/InterpreterState.h"
#include "script/Preamble.h"
#include "script/SetupScript.h"

struct TCommandDescriptor;
class TCall;

// The interpreter: preamble, then the main loop. MsiPath becomes MSIFILE.
// TRUE, except FALSE when the check fails or another run holds the
// single-instance marker while ReturnOnCheckError is set. Without it a failed
// check raises TRunEnd (314), as does the end after the setup media vanished.
bool RunSetupScript(const std::wstring& msiPath, bool returnOnCheckError, TLineCallback lineCallback = {});

// The main loop alone (after the preamble, or from tests): runs the lines
// from the current Position, then the normal end or the runtime-error handler.
void RunMainLoop(TInterpreter& state);

// ---- the dispatcher ---------------------------------------------------------

// Every command name of the command families (script/CommandRegistry.h), sorted.
const std::vector<std::wstring>& KnownCommandNames();
// TRUE when the name's body is part of this build.
bool IsCommandAvailable(const std::wstring& name);
// Runs the body of the call's line, whose descriptor COMMAND is (nullptr: the
// name matches nothing, and the line does nothing); a command whose body is not
// part of this build ends the run.
void DispatchCommand(const TCall& call, const TCommandDescriptor* command);

// The flow-control scans the main loop runs before the next line.
void SkipToElseScan(TFlow& flow);
void SkipToEndScan(TFlow& flow);
// The condition of If, Else If, While and Until for the current line.
bool EvaluateLineCondition(std::wstring_view variable, std::wstring_view op, std::wstring_view value,
                           std::wstring_view negate);
