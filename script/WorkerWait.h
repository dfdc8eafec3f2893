#pragma once
// How a command waits for its worker thread: the engine is marked as
// waiting, the GUI keeps pumping (a silent run blocks on the worker), and
// the user's cancel stops the wait. A worker the wait gives up on is kept
// until it ends by itself.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Application.h"
#include "foundation/Workers.h"

enum class TWorkerWaitEnd : uint8_t { kFinished, kCancelled, kTimedOut };

// Starts the worker and waits until it ends or the run is cancelled; with a
// time-out (milliseconds, 0: none) also until that much time has passed. A
// worker that has not ended is asked to terminate and handed to the list of
// abandoned workers: the caller's pointer is then empty.
TWorkerWaitEnd RunWorkerAndWait(std::unique_ptr<TThread>& worker, uint64_t timeoutMs = 0);

// The end of a cancelled wait: the "Setup cancelled" message (unless the run
// is silent or already aborted), then the end of the run when ABORTONERROR is
// true; otherwise ABORTEDONERROR becomes "TRUE" with this command text.
void HandleCancelledWait(const std::wstring& commandText);

// Workers a wait gave up on, kept by the run until they end by themselves.
class TAbandonedWorkers {
public:
  TAbandonedWorkers() = default;
  // One still running is left to the process: freeing it would join it, and
  // a worker that never ends must not hold up the end of its run.
  ~TAbandonedWorkers();
  TAbandonedWorkers(const TAbandonedWorkers&) = delete;
  TAbandonedWorkers& operator=(const TAbandonedWorkers&) = delete;

  void Add(std::unique_ptr<TThread> worker);
  // Frees the ones that have ended; returns how many are still running.
  size_t Sweep();

private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TThread>> workers_;
};
// The bound run's.
TAbandonedWorkers& AbandonedWorkers();

// Abandoned workers that have not ended yet (tests).
size_t AbandonedWorkerCount();

// The cancellable form: runs the worker under the protocol of
// foundation/Workers.h; TRUE when it ended without a cancel. A cancel with
// ABORTONERROR true ends the script (raises TNormalEnd); otherwise
// ABORTEDONERROR is set with PHASE and the result is FALSE.
bool RunCommandWorker(TWorker& worker, TWatchdogKind watchdog, const std::wstring& phase);
