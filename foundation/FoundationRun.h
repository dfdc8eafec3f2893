#pragma once
// The foundation's part of a run: the run context, the variable store (with
// its own lock), what is queued for the package, the registry's bitness mode
// and view, the message texts, the application window with its hand-over
// queue, the taskbar button, and the bound platform seams. An upper layer
// composes it into its own part of the run (script/ScriptRun.h), which
// bootstrap makes once per process and binds; the foundation's accessors
// (RunContext(), Variables(), OpRecords(), FileSystem(), ...) answer from the
// bound run.
#include "foundation/Application.h"
#include "foundation/Bitness.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/SystemInfo.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "foundation/Workers.h"

struct TFoundationRun {
  TRunContext Context;
  TVariableManager Variables{false, true};
  TOperationQueues Queues;
  TRegistryRunState Registry;
  // The caption and language choice, and the message texts of the loaded language.
  TMessageContext Messages;
  TMessageTexts MessageTexts;
  Application::TState App;
  TTaskbarRunState Taskbar;
  TWizardWindow Wizard;
  TWaitRecord Waits;

  // Each made bound to the real implementation; tests bind fakes after
  // binding the run.
  TBitnessSeam Bitness;
  TVersionSourceSeam VersionSource;
  TTokenInfoSeam TokenInfo;
  TFileSystemSeam FileSystem;
  TFileSecuritySeam FileSecurity;
  TRegistryProbeSeam RegistryProbe;
  TLanguageSystemSeam LanguageSystem;
  TUserDialogsSeam UserDialogs;
};

// The bound run; without one (unit tests, a process that runs no script) the
// process's own.
TFoundationRun& FoundationRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TFoundationRun* BindFoundationRun(TFoundationRun* run);
