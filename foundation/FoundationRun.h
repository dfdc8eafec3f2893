#pragma once
// The foundation's part of a run: the run context, the variable store (with
// its own lock), what is queued for the package, the registry's bitness mode
// and view, and the message texts. An upper layer composes it into its own part of the run
// (script/ScriptRun.h), which bootstrap makes once per process and binds;
// the foundation's accessors (RunContext(), Variables(), OpRecords(), ...)
// answer from the bound run.
#include "foundation/EngineMessages.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"

struct TFoundationRun {
  TRunContext Context;
  TVariableManager Variables{false, true};
  TOperationQueues Queues;
  TRegistryRunState Registry;
  // The message texts of the loaded language.
  TMessageContext Messages;
};

// The bound run; without one (unit tests, a process that runs no script) the
// process's own.
TFoundationRun& FoundationRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TFoundationRun* BindFoundationRun(TFoundationRun* run);
