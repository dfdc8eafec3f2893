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

TNativeRun* BindNativeRun(TNativeRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TNativeEngineState& NativeEngine() { return NativeRun().Engine; }
TNativeUndoLog& NativeUndoLog() { return NativeRun().UndoLog; }
TPinLists& PinLists() { return NativeRun().Pins; }
