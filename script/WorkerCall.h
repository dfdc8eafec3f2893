#pragma once
// Runs one blocking system call on a worker thread through the engine's
// worker wait: the GUI keeps pumping (a silent run just waits) and the user
// may cancel. The call owns what it captures: a worker the wait gives up on
// runs on after the command has returned, so it captures by value.
#include <objbase.h>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/Application.h"
#include "script/WorkerWait.h"

namespace worker_call_detail {

template <typename Result>
struct TCall {
  std::function<Result()> Work;
  Result Value{};
};

template <typename Result>
class TCallWorker : public TThread {
public:
  explicit TCallWorker(std::shared_ptr<TCall<Result>> call) : call_(std::move(call)) {}
  ~TCallWorker() override {
    try {
      WaitFor();
    } catch (...) {
      // Raised again to the waiter already, or nobody waits any more.
    }
  }

protected:
  void Execute() override {
    // The system calls made here (WMI, the Task Scheduler) want COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    struct TLeave {
      HRESULT Com;
      ~TLeave() {
        if (SUCCEEDED(Com)) CoUninitialize();
      }
    } leave{com};
    call_->Value = call_->Work();
  }

private:
  std::shared_ptr<TCall<Result>> call_;
};

} // namespace worker_call_detail

// The call's result, or nothing when the user cancelled the wait (the caller
// then hands over to HandleCancelledWait). What the call raises is raised here.
template <typename Result>
std::optional<Result> RunOnWorker(std::function<Result()> work) {
  auto call = std::make_shared<worker_call_detail::TCall<Result>>();
  call->Work = std::move(work);
  std::unique_ptr<TThread> worker = std::make_unique<worker_call_detail::TCallWorker<Result>>(call);
  if (RunWorkerAndWait(worker) != TWorkerWaitEnd::kFinished) return std::nullopt;
  worker->WaitFor();
  return call->Value;
}
