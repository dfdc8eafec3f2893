/*
 * Answers the dialog layer's accessors out of one TDialogsRun: the bound one, or a process-wide
 * one while nothing is bound. The run is looked up anew at each call, so a reference taken before
 * BindDialogsRun still points into the earlier run. The Bind functions for the seams swap a
 * service inside the current run, so a replacement belongs to that run and not to the process.
 */
#include "dialogs/DialogsRun.h"

#include <atomic>

namespace {

std::atomic<TDialogsRun*> boundRun{nullptr};

// Built at the first call that finds nothing bound.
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
TDialogManagerState& DialogManager() { return DialogsRun().Manager; }
TDialogWindowsState& DialogWindows() { return DialogsRun().Windows; }
TBindingRunState& BindingRun() { return DialogsRun().Binding; }
THandlersRunState& HandlersRun() { return DialogsRun().Handlers; }
TTransitionsRunState& TransitionsRun() { return DialogsRun().Transitions; }

// Made on first use. After ReleasePoolWindow the next call makes a new window, so a reference must
// not be kept across a release.
TPoolWindow& PoolWindow() {
  std::unique_ptr<TPoolWindow>& pool = DialogsRun().Pool;
  if (!pool) pool = std::make_unique<TPoolWindow>();
  return *pool;
}
void ReleasePoolWindow() { DialogsRun().Pool.reset(); }

IDesktopComposition& DesktopComposition() { return DialogsRun().Seams.Composition.Get(); }
IDesktopComposition* BindDesktopComposition(IDesktopComposition* replacement) {
  return DialogsRun().Seams.Composition.Bind(replacement);
}
IHtmlActions& HtmlActions() { return DialogsRun().Seams.HtmlActions.Get(); }
IHtmlActions* BindHtmlActions(IHtmlActions* actions) { return DialogsRun().Seams.HtmlActions.Bind(actions); }
IMovieControls& MovieControls() { return DialogsRun().Seams.MovieControls.Get(); }
IMovieControls* BindMovieControls(IMovieControls* replacement) { return DialogsRun().Seams.MovieControls.Bind(replacement); }
IStartPinOption& StartPinOption() { return DialogsRun().Seams.StartPinOption.Get(); }
IStartPinOption* BindStartPinOption(IStartPinOption* option) { return DialogsRun().Seams.StartPinOption.Bind(option); }
INotifyIconShell& NotifyIconShell() { return DialogsRun().Seams.NotifyIconShell.Get(); }
INotifyIconShell* BindNotifyIconShell(INotifyIconShell* shell) { return DialogsRun().Seams.NotifyIconShell.Bind(shell); }
