#pragma once
// The system layer's part of a run: the downloader's settings and the Game
// Explorer helper. The script's part of the run (script/ScriptRun.h) holds it;
// DownloadState() and GameExplorerState() answer from the bound run.
#include "system/GameExplorer.h"
#include "system/WebDownload.h"

struct TSystemRun {
  TDownloadState Downloads;
  TGameExplorerState GameExplorer;
};

// The bound run's part; without one (unit tests) the process's own.
TSystemRun& SystemRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TSystemRun* BindSystemRun(TSystemRun* run);
