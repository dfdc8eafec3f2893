/*
 * Resolves which TNativeRun serves the engine: the one bound through BindNativeRun, or a
 * process-wide fallback when none is bound. The accessors look the run up on each call and return
 * one of its parts or a seam's current target, so a reference taken before a rebinding still
 * points into the earlier run.
 */
#include "native/NativeRun.h"

#include <atomic>

namespace {

std::atomic<TNativeRun*> boundRun{nullptr};

TNativeRun& ProcessRun() {
  static TNativeRun run;
  return run;
}

} // namespace

TNativeRun& NativeRun() {
  TNativeRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

// The release half pairs with the acquire load in NativeRun(), so a thread that sees the new
// pointer also sees what was written to the run before binding.
TNativeRun* BindNativeRun(TNativeRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TNativeEngineState& NativeEngine() { return NativeRun().Engine; }
TNativeUndoLog& NativeUndoLog() { return NativeRun().UndoLog; }
TPinLists& PinLists() { return NativeRun().Pins; }
TServiceWaitLimits& ServiceWaitLimits() { return NativeRun().ServiceWaits; }

INativeUndoRecorder& NativeUndo() { return NativeRun().Undo.Get(); }
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder) { return NativeRun().Undo.Bind(recorder); }
IReplaySystem& ReplaySystem() { return NativeRun().Replay.Get(); }
IReplaySystem* BindReplaySystem(IReplaySystem* replacement) { return NativeRun().Replay.Bind(replacement); }
IServiceManager& ServiceManager() { return NativeRun().Services.Get(); }
IServiceManager* BindServiceManager(IServiceManager* replacement) { return NativeRun().Services.Bind(replacement); }
IShortcutPinning& ShortcutPinning() { return NativeRun().Pinning.Get(); }
IShortcutPinning* BindShortcutPinning(IShortcutPinning* pinning) { return NativeRun().Pinning.Bind(pinning); }
