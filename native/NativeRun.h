#pragma once
// The native engine's part of a run: its queue and results, its undo log,
// the shortcuts waiting to be pinned, the seams its operations and replay
// call through, and how long a service is waited for. The script's part of
// the run (script/ScriptRun.h) holds it; NativeEngine(), NativeUndoLog(),
// PinLists(), NativeUndo(), ReplaySystem(), ServiceManager(),
// ShortcutPinning() and ServiceWaitLimits() answer from the bound run.
#include "foundation/Seam.h"
#include "native/NativeWorker.h"
#include "native/Replay.h"
#include "native/ServiceOperations.h"
#include "native/Spooler.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"

struct TNativeRun {
  TNativeEngineState Engine;
  TNativeUndoLog UndoLog;
  TPinLists Pins;
  TServiceWaitLimits ServiceWaits;
  TSeam<INativeUndoRecorder> Undo{UndoLogRecorder()};
  TSeam<IReplaySystem> Replay{RealReplaySystem()};
  TSeam<IServiceManager> Services{RealServiceManager()};
  TSeam<IShortcutPinning> Pinning{SystemShortcutPinning()};
};

// The bound run's part; without one (unit tests) the process's own.
TNativeRun& NativeRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TNativeRun* BindNativeRun(TNativeRun* run);
