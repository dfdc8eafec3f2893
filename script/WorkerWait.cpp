/*
 * Runs a worker on its own thread while the calling thread loops in short steps, checking for the
 * worker's end, a cancel and a deadline, in that order. A worker that has to be given up is asked
 * to terminate and moved to the run's abandoned list, which is swept at the start of the next
 * wait. Another entry point hands its worker to the wait protocol declared elsewhere and turns the
 * outcome into true, false or TNormalEnd.
 */
#include "script/WorkerWait.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/InterpreterState.h"
#include "system/SetupLog.h"

namespace {

// A wait step sleeps at most this long, so a time-out and the cancel
// variable are seen promptly even when no message arrives.
constexpr DWORD kWaitStepMs = 100;

bool IsCancelled() { return TextToBool(GetVariable(L"QUIL_IsCancelled")); }

// Handles the messages that are waiting, then sleeps until the worker ends,
// a message arrives or the step is over.
void WaitStep(TThread& worker, DWORD stepMs) {
  if (RunContext().Silent) {
    Application::CheckSynchronize();
    WaitForSingleObject(worker.Handle(), stepMs);
    return;
  }
  // Messages go first because the wait below wakes for input that arrives after the queue was last
  // examined; one already seen but not handled would sit there for the whole step.
  Application::ProcessMessages();
  HANDLE handle = worker.Handle();
  MsgWaitForMultipleObjects(1, &handle, FALSE, stepMs, QS_ALLINPUT);
}

// A scope object, so the flag is cleared on each way out, including an exception from message
// handling.
struct TWaitingMark {
  TWaitingMark() { RunContext().WaitingForWorker = true; }
  ~TWaitingMark() { RunContext().WaitingForWorker = false; }
};

} // namespace

TAbandonedWorkers::~TAbandonedWorkers() {
  for (auto& worker : workers_)
    if (!worker->Ended()) (void)worker.release();
}

void TAbandonedWorkers::Add(std::unique_ptr<TThread> worker) {
  std::lock_guard<std::mutex> hold(lock_);
  workers_.push_back(std::move(worker));
}

size_t TAbandonedWorkers::Sweep() {
  std::lock_guard<std::mutex> hold(lock_);
  // Erasing destroys the thread object, which is done only once the thread has ended, so the lock
  // is not held for a running worker.
  std::erase_if(workers_, [](const auto& t) { return t->Ended(); });
  return workers_.size();
}

TWorkerWaitEnd RunWorkerAndWait(std::unique_ptr<TThread>& worker, uint64_t timeoutMs) {
  AbandonedWorkers().Sweep();
  TWaitingMark waiting;
  if (!worker->Start()) return TWorkerWaitEnd::kFinished;
  const uint64_t deadline = timeoutMs ? GetTickCount64() + timeoutMs : 0;
  TWorkerWaitEnd end = TWorkerWaitEnd::kFinished;
  while (!worker->Ended()) {
    if (IsCancelled()) {
      end = TWorkerWaitEnd::kCancelled;
      break;
    }
    DWORD step = kWaitStepMs;
    if (deadline) {
      uint64_t now = GetTickCount64();
      if (now >= deadline) {
        end = TWorkerWaitEnd::kTimedOut;
        break;
      }
      // The last step is shortened to what is left: with 250 ms allowed and 230 ms gone it sleeps
      // at most 20 ms, not 100.
      step = static_cast<DWORD>(std::min<uint64_t>(step, deadline - now));
    }
    WaitStep(*worker, step);
  }
  if (end != TWorkerWaitEnd::kFinished) {
    worker->Terminate();
    // From here the caller's pointer is empty, so it may use the worker again only after
    // kFinished.
    AbandonedWorkers().Add(std::move(worker));
  }
  return end;
}

void HandleCancelledWait(const std::wstring& commandText) {
  if (HandleCancel(commandText) == TWaitOutcome::kAbort) throw TNormalEnd{};
}

size_t AbandonedWorkerCount() { return AbandonedWorkers().Sweep(); }

bool RunCommandWorker(TWorker& worker, TWatchdogKind watchdog, const std::wstring& phase) {
  TWorkerWait wait;
  wait.Watchdog = watchdog;
  wait.PhaseText = phase;
  wait.Log = [](const std::wstring& line) { AppendInstallLogLine(line); };
  switch (RunWorkerAndWait(worker, wait)) {
  case TWaitOutcome::kFinished: return true;
  case TWaitOutcome::kCancelled: return false;
  case TWaitOutcome::kAbort: break;
  }
  throw TNormalEnd{};
}
