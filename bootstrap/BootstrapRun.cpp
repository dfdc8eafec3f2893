#include "bootstrap/BootstrapRun.h"

#include <atomic>

namespace {

std::atomic<TBootstrapRun*> boundRun{nullptr};

// Unbound, the script layer answers from its own run, not from this one's.
TBootstrapRun& ProcessRun() {
  static TBootstrapRun run;
  return run;
}

} // namespace

TBootstrapRun& BootstrapRun() {
  TBootstrapRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

TBootstrapRun* BindBootstrapRun(TBootstrapRun* run) {
  TBootstrapRun* previous = boundRun.exchange(run, std::memory_order_acq_rel);
  BindScriptRun(run ? &run->Script : nullptr);
  return previous;
}

TStartupWindowsState& StartupWindowsState() { return BootstrapRun().StartupWindows; }
