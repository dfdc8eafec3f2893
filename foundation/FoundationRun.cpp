#include "foundation/FoundationRun.h"

#include <atomic>

namespace {

std::atomic<TFoundationRun*> boundRun{nullptr};

TFoundationRun& ProcessRun() {
  static TFoundationRun run;
  return run;
}

} // namespace

TFoundationRun& FoundationRun() {
  TFoundationRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

TFoundationRun* BindFoundationRun(TFoundationRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

TRunContext& RunContext() { return FoundationRun().Context; }
TVariableManager& Variables() { return FoundationRun().Variables; }
TOperationQueues& OperationQueues() { return FoundationRun().Queues; }
TRegistryRunState& RegistryRunState() { return FoundationRun().Registry; }
TMessageContext& MessageContext() { return FoundationRun().Messages; }
