/*
 * Decides which run the script layer works on. ScriptRun reads one atomic pointer and falls back
 * to a process-wide run. The accessors go through it anew on every call, so a rebind shows at the
 * next call, while references taken earlier still point into the old run.
 */
#include "script/ScriptRun.h"

#include <atomic>

namespace {

std::atomic<TScriptRun*> boundRun{nullptr};

// Unbound, each lower layer answers from its own part, not from this one's.
TScriptRun& ProcessRun() {
  // Built on first use, so a process that binds its run before any access never makes this one.
  static TScriptRun run;
  return run;
}

} // namespace

TScriptRun& ScriptRun() {
  TScriptRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

TScriptRun* BindScriptRun(TScriptRun* run) {
  // The layers are switched one after another, not in one step: a thread running meanwhile could
  // see the new run here and an old part below.
  TScriptRun* previous = boundRun.exchange(run, std::memory_order_acq_rel);
  BindFoundationRun(run ? &run->Foundation : nullptr);
  BindSystemRun(run ? &run->System : nullptr);
  BindNativeRun(run ? &run->Native : nullptr);
  BindDialogsRun(run ? &run->Dialogs : nullptr);
  return previous;
}

TSetupScript& SetupScript() { return ScriptRun().Script; }
TInterpreter& Interpreter() { return ScriptRun().Interpreter; }
TComponentModel& Components() { return ScriptRun().Components; }
TWebMediaContext& WebMedia() { return ScriptRun().WebMedia; }
TCompressChoices& CompressChoices() { return ScriptRun().CompressChoices; }
TInstallOperationRecords& InstallOperationRecords() { return ScriptRun().InstallOperations; }
TCommandMemory& CommandMemory() { return ScriptRun().CommandMemory; }
TSingleInstanceHold& SingleInstanceHold() { return ScriptRun().SingleInstance; }
TAbandonedWorkers& AbandonedWorkers() { return ScriptRun().AbandonedWorkers; }

IInstalledProducts& InstalledProducts() { return ScriptRun().Seams.InstalledProducts.Get(); }
// The replacement goes to the run bound at this moment; other runs keep their own.
IInstalledProducts* BindInstalledProducts(IInstalledProducts* replacement) {
  return ScriptRun().Seams.InstalledProducts.Bind(replacement);
}
IClipboard& Clipboard() { return ScriptRun().Seams.Clipboard.Get(); }
IClipboard* BindClipboard(IClipboard* clipboard) { return ScriptRun().Seams.Clipboard.Bind(clipboard); }
const TNativeEngineCalls& NativeEngineCalls() { return ScriptRun().Seams.NativeEngineCalls.Get(); }
const TNativeEngineCalls* BindNativeEngineCalls(const TNativeEngineCalls* calls) {
  return ScriptRun().Seams.NativeEngineCalls.Bind(calls);
}
