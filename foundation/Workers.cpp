#include "foundation/Workers.h"

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <exception>
#include <memory>

#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/ProgressArithmetic.h"
#include "foundation/RunContext.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"

namespace {

constexpr const wchar_t* kThreadSentinel = L"$QUIL$";
constexpr const wchar_t* kKeepTextSentinel = L"$IGNORE$";
constexpr int64_t kKeepNumbers = -1;
// The range of a report whose position is a percentage already.
constexpr int64_t kPercentRange = 100;
// How often a waiting loop looks at the cancel flag and its watchdog when no
// message wakes it: well under the cancel latency a user notices.
constexpr UINT kWaitPollMs = 50;

std::atomic<bool> lastWaitKilled{false};

// The names a report writes, made once: a report runs many times a second.
const std::wstring kLastReportTick = L"QUIL_LastDelegateTick";
const std::wstring kThreadText = L"QUIL_thProgressText";
const std::wstring kThreadProgress = L"QUIL_thProgress";
const std::wstring kThreadMax = L"QUIL_thMax";
const std::wstring kThreadMin = L"QUIL_thMin";
const std::wstring kProgress = L"PROGRESS";
const std::wstring kProgressText = L"PROGRESSTEXT";

void Write(const std::wstring& name, const std::wstring& value) { Variables().Define(name, value); }


bool ReadInt64(const std::wstring& name, int64_t& value) { return ParseInt64(Variables().GetItem(name), value); }

bool CancelFlagSet() { return TextToBool(GetVariable(L"QUIL_IsCancelled")); }

// Clears WaitingForWorker however the wait ends.
class TWaitingFlag {
public:
  TWaitingFlag() { RunContext().WaitingForWorker = true; }
  ~TWaitingFlag() { RunContext().WaitingForWorker = false; }
  TWaitingFlag(const TWaitingFlag&) = delete;
  TWaitingFlag& operator=(const TWaitingFlag&) = delete;
};

// A thread timer that wakes the pump step while the loop waits.
class TPollTimer {
public:
  TPollTimer() : id_(SetTimer(nullptr, 0, kWaitPollMs, nullptr)) {}
  ~TPollTimer() {
    if (id_) KillTimer(nullptr, id_);
  }
  TPollTimer(const TPollTimer&) = delete;
  TPollTimer& operator=(const TPollTimer&) = delete;

private:
  UINT_PTR id_;
};

void ShowCancelledBox() {
  SetProgressMode(true, true, false);
  UserDialogs().ShowMessageBox(WizardWindow(), EngineMessage(emSetupCancelled), GetWizardCaption(),
                           MB_OK | MB_ICONSTOP);
  SetProgressMode(false, false, false);
}

} // namespace

void TWatchdog::Arm(uint64_t now, const std::wstring& lastReportTick) {
  if (armed_ || kind_ == TWatchdogKind::kNone) return;
  armed_ = true;
  due_ = now + kIntervalMs;
  activeTick_ = lastReportTick;
}

TWatchdog::TStep TWatchdog::Tick(uint64_t now, const std::wstring& lastReportTick) {
  if (!armed_ || now < due_) return TStep::kIdle;
  if (kind_ == TWatchdogKind::kRearming && lastReportTick != activeTick_) {
    activeTick_ = lastReportTick;
    due_ = now + kIntervalMs;
    return TStep::kRearmed;
  }
  armed_ = false;
  return TStep::kExpired;
}

TWorker::TWorker() : cancelEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!cancelEvent_) RaiseLastSystemError(L"Cannot create the cancel signal of a worker");
}

TWorker::~TWorker() {
  // The thread may still wait on our signal: it must be over before the signal goes.
  RequestCancel();
  try {
    WaitFor();
  } catch (...) {
    // What escaped Execute is nobody's concern any more.
  }
}

void TWorker::RequestCancel() {
  // Not Terminate(): a worker asked to stop before it began still runs
  // Execute, which sees the cancel at its first look and leaves its results consistent.
  cancelled_.store(true, std::memory_order_release);
  SetEvent(cancelEvent_.Get());
}

bool TWorker::SleepOrCancel(DWORD milliseconds) {
  THoldsNothing idle(*this);
  return WaitForSingleObject(cancelEvent_.Get(), milliseconds) == WAIT_OBJECT_0;
}

DWORD TWorker::WaitOrCancel(HANDLE handle, DWORD milliseconds) {
  THoldsNothing idle(*this);
  HANDLE handles[2] = {handle, cancelEvent_.Get()};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
  if (r == WAIT_OBJECT_0 + 1) return WAIT_ABANDONED;
  return r;
}

void TWorker::CancelAndJoin() noexcept {
  RequestCancel();
  try {
    WaitFor();
  } catch (...) {
  }
}

bool TWorker::Report(const std::wstring& text, int64_t progress, int64_t maximum, int64_t minimum) {
  ReportProgress(text, progress, maximum, minimum);
  return CancelRequested();
}

void ReportProgress(const std::wstring& text, int64_t progress, int64_t maximum, int64_t minimum) {
  try {
    Write(kLastReportTick, std::to_wstring(GetTickCount64()));
    const std::wstring* shown = &text;
    std::wstring threadText;
    if (text == kThreadSentinel) {
      threadText = Variables().GetItem(kThreadText);
      shown = &threadText;
      if (!ReadInt64(kThreadProgress, progress) || !ReadInt64(kThreadMax, maximum) || !ReadInt64(kThreadMin, minimum))
        return;
    }
    if (progress != kKeepNumbers) {
      Write(kThreadMax, std::to_wstring(maximum));
      Write(kThreadMin, std::to_wstring(minimum));
      Write(kThreadProgress, std::to_wstring(progress));
      // An empty range keeps the percentage; the text still goes out.
      if (std::optional<int64_t> percent = ProgressPercent(progress, maximum, minimum))
        Write(kProgress, std::to_wstring(*percent));
    }
    if (*shown != kKeepTextSentinel) {
      Write(kThreadText, *shown);
      Write(kProgressText, *shown);
    }
  } catch (...) {
    // A report never ends the work it reports on; the writes made so far stay.
  }
}

TWaitOutcome RunWorkerAndWait(TWorker& worker, const TWorkerWait& wait) {
  auto now = [&wait] { return wait.Clock ? wait.Clock() : GetTickCount64(); };
  auto log = [&wait](const std::wstring& line) {
    if (wait.Log) wait.Log(line);
  };
  lastWaitKilled = false;
  TWatchdog watchdog(wait.Watchdog);
  bool killed = false, reportedHeldWorker = false;
  {
    TWaitingFlag waiting;
    if (!worker.Start()) RaiseLastSystemError(L"Cannot start a worker thread");
    bool silent = RunContext().Silent;
    std::unique_ptr<TPollTimer> poll;
    if (!silent) poll = std::make_unique<TPollTimer>();
    while (!worker.Ended()) {
      if (CancelFlagSet() && !worker.CancelRequested()) {
        // The activity tick is taken once, when the cancel is first seen.
        watchdog.Arm(now(), Variables().GetItem(kLastReportTick));
        if (watchdog.Armed()) Write(L"QUIL_LastActiveTick", watchdog.ActiveTick());
        worker.RequestCancel();
      }
      switch (watchdog.Tick(now(), Variables().GetItem(kLastReportTick))) {
      case TWatchdog::TStep::kRearmed:
        Write(L"QUIL_LastActiveTick", watchdog.ActiveTick());
        break;
      case TWatchdog::TStep::kExpired:
        if (worker.HoldsNothing()) {
          log(L"A cancelled worker did not stop within " + std::to_wstring(TWatchdog::kIntervalMs) +
              L" ms; ended by force while it waited");
          worker.Kill();
          killed = true;
        } else {
          // Ending it now could leave a lock held that the GUI thread needs next.
          if (!reportedHeldWorker)
            log(L"A cancelled worker did not stop within " + std::to_wstring(TWatchdog::kIntervalMs) +
                L" ms; it is busy, so the wait goes on");
          reportedHeldWorker = true;
          watchdog.Arm(now(), Variables().GetItem(kLastReportTick));
        }
        break;
      case TWatchdog::TStep::kIdle: break;
      }
      if (killed) break;
      if (wait.Watchdog == TWatchdogKind::kKillAtOnce) {
        // A worker of this kind reports nothing itself: the display shows the script's state.
        int64_t position = 0;
        if (!ParseInt64(GetVariable(L"PROGRESS"), position)) position = 0;
        ReportProgress(GetVariable(L"PROGRESSTEXT"), position, kPercentRange, 0);
      }
      if (worker.Ended()) break;
      PumpOrWaitForThread(&worker);
    }
    watchdog.Disarm();
  }
  lastWaitKilled = killed;
  if (!CancelFlagSet()) {
    if (std::exception_ptr fatal = worker.FatalException()) std::rethrow_exception(fatal);
    return TWaitOutcome::kFinished;
  }
  return HandleCancel(wait.PhaseText);
}

TWaitOutcome HandleCancel(const std::wstring& phaseText) {
  if (!TextToBool(GetVariable(L"ABORTEDONERROR")) && !RunContext().Silent) ShowCancelledBox();
  if (TextToBool(GetVariable(L"ABORTONERROR"))) return TWaitOutcome::kAbort;
  SetVariableGuarded(L"ABORTEDONERROR", L"TRUE", phaseText);
  return TWaitOutcome::kCancelled;
}

bool LastWaitKilledWorker() { return lastWaitKilled; }
