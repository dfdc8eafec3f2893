#pragma once
// The interpreter's hand-over to the native engine: the current line's
// operation run now or queued for "Apply Changes", the delayed install, and
// the rollback after a failure.
#include <string>
#include <string_view>
#include <vector>

// Runs (or queues, when DELAYUNTIL_APPLYCHANGES is true) COMMAND for the line
// whose key is LINEKEY (1-based number LINENUMBER) with the items its body
// PREPARED. FALSE: the operation failed or was aborted; the rollback has run
// and the script ends normally.
bool RunNativeCommandNow(const std::wstring& command, const std::vector<std::wstring>& prepared,
                         std::wstring_view lineKey, int lineNumber);

// Makes sure the setup's data folder holds its data marker before an install
// reads from it: extracts deferred offline data, and in a maintenance run
// asks the user for the original sources (a folder or its "data" subfolder).
// FALSE with LASTERROR set when they cannot be found.
bool AcquireNativeSources();

// "Apply Changes" runs the queue; FALSE after a failure (rolled back).
bool RunDelayedNativeInstall();

// The rollback when the native engine runs and rollback is wanted.
void RunNativeRollback();

// The native engine's answers to "Apply Changes" (script/NativeEngineCalls.h).
struct TNativeEngineCalls;
const TNativeEngineCalls& RealNativeEngineCalls();
