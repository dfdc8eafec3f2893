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

void BindSystemRun(TSystemRun* run) { boundRun.store(run, std::memory_order_release); }

TDownloadState& DownloadState() { return SystemRun().Downloads; }
TGameExplorerState& GameExplorerState() { return SystemRun().GameExplorer; }
