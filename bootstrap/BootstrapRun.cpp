#include "bootstrap/BootstrapRun.h"

#include <atomic>

namespace {

std::atomic<TBootstrapRun*> boundRun{nullptr};

} // namespace

TBootstrapRun* BindBootstrapRun(TBootstrapRun* run) {
  TBootstrapRun* previous = boundRun.exchange(run, std::memory_order_acq_rel);
  BindScriptRun(run ? &run->Script : nullptr);
  return previous;
}

TStartupWindowsState& StartupWindowsState() {
  TBootstrapRun* run = boundRun.load(std::memory_order_acquire);
  if (run) return run->StartupWindows;
  // Unbound (unit tests), the script layer answers from its own run: only
  // the windows need one here.
  static TStartupWindowsState own;
  return own;
}
