#pragma once
// The run as bootstrap makes it: the script's run and the start-up windows.
// WinMain makes one per process and binds it; StartupWindowsState() and every
// lower accessor answer from the bound run.
#include "bootstrap/StartupWindows.h"
#include "script/ScriptRun.h"

struct TBootstrapRun {
  TScriptRun Script;
  TStartupWindowsState StartupWindows;
};

// Binds RUN and its script run (nullptr: the process's own again) and returns
// the run bound before (nullptr: the process's own). RUN outlives the
// binding; bound before any worker starts.
TBootstrapRun* BindBootstrapRun(TBootstrapRun* run);
