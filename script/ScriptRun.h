#pragma once
// The whole run: the lower layers' parts (each defined by its layer) and the
// script's own: the script, the interpreter's state, the component model, the
// web media, the records of install operations, what commands remember
// between lines, the single-instance hold, the abandoned workers and the
// script's seams. Bootstrap makes one per process and binds it; the accessors
// (SetupScript(), Interpreter(), Components(), WebMedia(), ...) answer from
// the bound run.
#include "dialogs/DialogsRun.h"
#include "foundation/FoundationRun.h"
#include "foundation/Seam.h"
#include "native/NativeRun.h"
#include "script/Clipboard.h"
#include "script/CommandMemory.h"
#include "script/ComponentModel.h"
#include "script/InstallOperationRecords.h"
#include "script/InstalledProducts.h"
#include "script/InterpreterState.h"
#include "script/NativeEngineCalls.h"
#include "script/SetupScript.h"
#include "script/SingleInstance.h"
#include "script/WebMedia.h"
#include "script/WorkerWait.h"
#include "system/SystemRun.h"

// The script's platform seams: the real implementations are constants, the
// bindings are the run's.
struct TScriptSeams {
  TSeam<IInstalledProducts> InstalledProducts{RealInstalledProducts()};
  TSeam<IClipboard> Clipboard{SystemClipboard()};
  // Until the engine binds its own, "Apply Changes" asks a recording engine:
  // nothing is spooled and a native run counts as not done.
  TRecordingNativeEngine NativeStandIn;
  const TNativeEngineCalls NativeStandInCalls = NativeStandIn.Table();
  TSeam<const TNativeEngineCalls> NativeEngineCalls{NativeStandInCalls};

  TScriptSeams() = default;
  // The stand-in's calls point at this very object.
  TScriptSeams(const TScriptSeams&) = delete;
  TScriptSeams& operator=(const TScriptSeams&) = delete;
};

struct TScriptRun {
  TFoundationRun Foundation;
  TSystemRun System;
  TNativeRun Native;
  TDialogsRun Dialogs;
  TSetupScript Script;
  TInterpreter Interpreter;
  TComponentModel Components;
  TWebMediaContext WebMedia;
  TCompressChoices CompressChoices;
  TInstallOperationRecords InstallOperations;
  TCommandMemory CommandMemory;
  TSingleInstanceHold SingleInstance;
  TAbandonedWorkers AbandonedWorkers;
  TScriptSeams Seams;
};

// The bound run; without one (unit tests) the process's own.
TScriptRun& ScriptRun();
// Binds RUN and its lower layers' parts (nullptr: the process's own again) and
// returns the run bound before (nullptr: the process's own). RUN outlives the
// binding; bound before any worker starts.
TScriptRun* BindScriptRun(TScriptRun* run);
