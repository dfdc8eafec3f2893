#pragma once
// The dialogs' part of a run: the wizard dialogs and their manager, the pool
// window, what binding and the handlers keep between dialogs, the form
// settings from the script data, the movie panel's setup copy and the seams
// of the layer. The script's part of the run (script/ScriptRun.h) holds it;
// the accessors (DialogManager(), PoolWindow(), DialogSettings(),
// DesktopComposition(), ...) answer from the bound run.
#include <memory>

#include "dialogs/BindingState.h"
#include "dialogs/ControlHandlers.h"
#include "dialogs/DesktopComposition.h"
#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "dialogs/DialogWindow.h"
#include "dialogs/HtmlViewer.h"
#include "dialogs/MoviePanel.h"
#include "dialogs/PoolWindow.h"
#include "dialogs/Transitions.h"
#include "dialogs/TrayIcon.h"
#include "foundation/Seam.h"

struct TDialogsSeams {
  TSeam<IDesktopComposition> Composition{RealDesktopComposition()};
  TSeam<IHtmlActions> HtmlActions{ShellHtmlActions()};
  TSeam<IMovieControls> MovieControls{RealMovieControls()};
  TSeam<IStartPinOption> StartPinOption{ShortcutStartPinOption()};
  TSeam<INotifyIconShell> NotifyIconShell{ShellNotifyIcon()};
};

// Members go in reverse order: the windows (the manager's dialogs, then the
// pool) go first, while the seams and flags they call on are still there.
struct TDialogsRun {
  TDialogsSeams Seams;
  TDialogSettings Settings;
  TMoviePanelSettings MoviePanel;
  TDialogHostState Host;
  TBindingRunState Binding;
  THandlersRunState Handlers;
  TTransitionsRunState Transitions;
  TDialogWindowsState Windows;
  std::unique_ptr<TPoolWindow> Pool;
  TDialogManagerState Manager;
};

// The bound run's part; without one (unit tests) the process's own.
TDialogsRun& DialogsRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TDialogsRun* BindDialogsRun(TDialogsRun* run);
