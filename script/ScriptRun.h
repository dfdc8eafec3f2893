#pragma once
// The whole run: the lower layers' parts (each defined by its layer) and the
// script's own: the script, the interpreter's state, the component model, the
// web media and the records of install operations. Bootstrap makes one per
// process and binds it; the accessors (SetupScript(), Interpreter(),
// Components(), WebMedia(), ...) answer from the bound run.
#include "dialogs/DialogsRun.h"
#include "foundation/FoundationRun.h"
#include "native/NativeRun.h"
#include "script/ComponentModel.h"
#include "script/InstallOperationRecords.h"
#include "script/InterpreterState.h"
#include "script/SetupScript.h"
#include "script/WebMedia.h"
#include "system/SystemRun.h"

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
};

// The bound run; without one (unit tests) the process's own.
TScriptRun& ScriptRun();
// Binds RUN and its lower layers' parts (nullptr: the process's own again) and
// returns the run bound before (nullptr: the process's own). RUN outlives the
// binding; bound before any worker starts.
TScriptRun* BindScriptRun(TScriptRun* run);
