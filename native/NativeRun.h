#pragma once
// The native engine's part of a run: its queue and results, its undo log and
// the shortcuts waiting to be pinned. The script's part of the run
// (script/ScriptRun.h) holds it; NativeEngine(), NativeUndoLog() and
// PinLists() answer from the bound run.
#include "native/NativeWorker.h"
#include "native/Spooler.h"
#include "native/UndoLog.h"

struct TNativeRun {
  TNativeEngineState Engine;
  TNativeUndoLog UndoLog;
  TPinLists Pins;
};

// The bound run's part; without one (unit tests) the process's own.
TNativeRun& NativeRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TNativeRun* BindNativeRun(TNativeRun* run);
