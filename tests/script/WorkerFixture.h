#pragma once
#include <windows.h>

#include "script/WorkerWait.h"

// A worker that a wait gave up on ends by itself once what held it is over;
// waits for that with a bound of five seconds.
inline bool WaitForAbandonedWorkers() {
  constexpr int kSteps = 500;
  constexpr DWORD kStepMs = 10;
  for (int i = 0; i < kSteps && AbandonedWorkerCount() != 0; ++i) Sleep(kStepMs);
  return AbandonedWorkerCount() == 0;
}
