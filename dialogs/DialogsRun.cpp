#include "dialogs/DialogsRun.h"

#include <atomic>

namespace {

std::atomic<TDialogsRun*> boundRun{nullptr};

TDialogsRun& ProcessRun() {
  static TDialogsRun run;
  return run;
}

} // namespace

TDialogsRun& DialogsRun() {
  TDialogsRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

TDialogsRun* BindDialogsRun(TDialogsRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TDialogHostState& DialogHost() { return DialogsRun().Host; }
TDialogSettings& DialogSettings() { return DialogsRun().Settings; }
TMoviePanelSettings& MoviePanelSettings() { return DialogsRun().MoviePanel; }
