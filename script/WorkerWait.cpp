#include "script/WorkerWait.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/EngineMessages.h"
#include "foundation/RunContext.h"
#include "foundation/Taskbar.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"

namespace {

// A wait step sleeps at most this long, so a time-out and the cancel
// variable are seen promptly even when no message arrives.
constexpr DWORD kWaitStepMs = 100;

std::mutex abandonedLock;
// Never destroyed: destroying a worker joins it, and one that never ends
// must not hold up the end of the process.
std::vector<std::unique_ptr<TThread>>& Abandoned() {
  static auto* list = new std::vector<std::unique_ptr<TThread>>();
  return *list;
}

void SweepAbandoned() {
  std::lock_guard<std::mutex> hold(abandonedLock);
  auto& list = Abandoned();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& t) { return t->Ended(); }), list.end());
}

bool IsCancelled() { return TextToBool(GetVariable(L"QUIL_IsCancelled")); }

// Handles the messages that are waiting, then sleeps until the worker ends,
// a message arrives or the step is over.
void WaitStep(TThread& worker, DWORD stepMs) {
  if (RunContext().Silent) {
    Application::CheckSynchronize();
    WaitForSingleObject(worker.Handle(), stepMs);
    return;
  }
  Application::ProcessMessages();
  HANDLE handle = worker.Handle();
  MsgWaitForMultipleObjects(1, &handle, FALSE, stepMs, QS_ALLINPUT);
}

struct TWaitingMark {
  TWaitingMark() { RunContext().WaitingForWorker = true; }
  ~TWaitingMark() { RunContext().WaitingForWorker = false; }
};

} // namespace

TWorkerWaitEnd RunWorkerAndWait(std::unique_ptr<TThread>& worker, uint64_t timeoutMs) {
  SweepAbandoned();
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
      step = static_cast<DWORD>(std::min<uint64_t>(step, deadline - now));
    }
    WaitStep(*worker, step);
  }
  if (end != TWorkerWaitEnd::kFinished) {
    worker->Terminate();
    std::lock_guard<std::mutex> hold(abandonedLock);
    Abandoned().push_back(std::move(worker));
  }
  return end;
}

void HandleCancelledWait(const std::wstring& commandText) {
  if (!TextToBool(GetVariable(L"ABORTEDONERROR")) && !RunContext().Silent) {
    SetProgressMode(true, true, false);
    MessageBoxW(nullptr, EngineMessage(emSetupCancelled).c_str(), GetWizardCaption().c_str(), MB_OK | MB_ICONERROR);
    SetProgressMode(false, false, false);
  }
  if (TextToBool(GetVariable(L"ABORTONERROR"))) throw TNormalEnd{};
  SetVariableGuarded(L"ABORTEDONERROR", L"TRUE", commandText);
}

size_t AbandonedWorkerCount() {
  SweepAbandoned();
  std::lock_guard<std::mutex> hold(abandonedLock);
  return Abandoned().size();
}
