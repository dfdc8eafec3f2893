#include "system/SystemRun.h"

#include <atomic>

namespace {

std::atomic<TSystemRun*> boundRun{nullptr};

TSystemRun& ProcessRun() {
  static TSystemRun run;
  return run;
}

} // namespace

TSystemRun& SystemRun() {
  TSystemRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

TSystemRun* BindSystemRun(TSystemRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TDownloadState& DownloadState() { return SystemRun().Downloads; }
TGameExplorerState& GameExplorerState() { return SystemRun().GameExplorer; }
