#pragma once
// How a command waits for its worker thread: the engine is marked as
// waiting, the GUI keeps pumping (a silent run blocks on the worker), and
// the user's cancel stops the wait. A worker the wait gives up on is kept
// until it ends by itself.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Application.h"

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

// Abandoned workers that have not ended yet (tests).
size_t AbandonedWorkerCount();
