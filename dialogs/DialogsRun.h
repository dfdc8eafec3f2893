#pragma once
// The dialogs' part of a run: the dialog shown without waiting, the form
// settings from the script data and the movie panel's setup copy. The
// script's part of the run (script/ScriptRun.h) holds it; DialogHost(),
// DialogSettings() and MoviePanelSettings() answer from the bound run.
#include "dialogs/DialogHost.h"
#include "dialogs/DialogWindow.h"
#include "dialogs/MoviePanel.h"

struct TDialogsRun {
  TDialogHostState Host;
  TDialogSettings Settings;
  TMoviePanelSettings MoviePanel;
};

// The bound run's part; without one (unit tests) the process's own.
TDialogsRun& DialogsRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TDialogsRun* BindDialogsRun(TDialogsRun* run);
