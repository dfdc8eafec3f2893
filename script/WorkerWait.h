#pragma once
// The script side of the worker protocol: a command's wait, with the end of
// the script when a cancel meets ABORTONERROR.
#include <string>

#include "foundation/Workers.h"

// Runs the worker and waits; TRUE when it ended without a cancel. A cancel
// with ABORTONERROR true ends the script (raises TNormalEnd); otherwise
// ABORTEDONERROR is set with PHASE and the result is FALSE.
bool RunCommandWorker(TWorker& worker, TWatchdogKind watchdog, const std::wstring& phase);
