/*
 * Answers the foundation's accessors from one run object. Each accessor looks the run up afresh
 * through FoundationRun(), which takes the bound run or else the process's own, and returns a
 * reference to one of its members. A reference kept across a rebinding therefore still points into
 * the earlier run.
 */
#include "foundation/FoundationRun.h"

#include <atomic>

namespace {

std::atomic<TFoundationRun*> boundRun{nullptr};

// Made on the first lookup that finds nothing bound; the static's initialisation lets concurrent
// first callers share one object.
TFoundationRun& ProcessRun() {
  // Never destroyed: windows and upper layers' state that end with the
  // process may still reach it on their way out.
  static TFoundationRun* const run = new TFoundationRun;
  return *run;
}

} // namespace

TFoundationRun& FoundationRun() {
  // Pairs with the release half of the exchange in BindFoundationRun, so a thread that sees the
  // pointer also sees the run's construction.
  TFoundationRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

// Handing the result back later restores the earlier binding, null included.
TFoundationRun* BindFoundationRun(TFoundationRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TRunContext& RunContext() { return FoundationRun().Context; }
TVariableManager& Variables() { return FoundationRun().Variables; }
TOperationQueues& OperationQueues() { return FoundationRun().Queues; }
TRegistryRunState& RegistryRunState() { return FoundationRun().Registry; }
TMessageContext& MessageContext() { return FoundationRun().Messages; }
TMessageTexts& MessageTexts() { return FoundationRun().MessageTexts; }
Application::TState& Application::State() { return FoundationRun().App; }
TTaskbarRunState& TaskbarRunState() { return FoundationRun().Taskbar; }
TWizardWindow& WizardWindowState() { return FoundationRun().Wizard; }
TWaitRecord& WaitRecord() { return FoundationRun().Waits; }

TBitnessSeam& BitnessSeam() { return FoundationRun().Bitness; }
TVersionSourceSeam& VersionSourceSeam() { return FoundationRun().VersionSource; }
TTokenInfoSeam& TokenInfoSeam() { return FoundationRun().TokenInfo; }
TFileSystemSeam& FileSystemSeam() { return FoundationRun().FileSystem; }
TFileSecuritySeam& FileSecuritySeam() { return FoundationRun().FileSecurity; }
TRegistryProbeSeam& RegistryProbeSeam() { return FoundationRun().RegistryProbe; }
TLanguageSystemSeam& LanguageSystemSeam() { return FoundationRun().LanguageSystem; }
TUserDialogsSeam& UserDialogsSeam() { return FoundationRun().UserDialogs; }
