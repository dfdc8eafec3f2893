#include "foundation/Workers.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cwchar>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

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

// The names a report writes, hashed once: a report runs many times a second.
// Constant once made: every run's store hashes a name the same way.
struct TReportNames {
  TVariableManager::TPreparedName LastReportTick, ThreadText, ThreadProgress, ThreadMax, ThreadMin, Progress,
      ProgressText;
};

const TReportNames& ReportNames() {
  static const TReportNames names = [] {
    TVariableManager& store = Variables();
    return TReportNames{store.Prepare(L"QUIL_LastDelegateTick"), store.Prepare(L"QUIL_thProgressText"),
                        store.Prepare(L"QUIL_thProgress"),       store.Prepare(L"QUIL_thMax"),
                        store.Prepare(L"QUIL_thMin"),            store.Prepare(L"PROGRESS"),
                        store.Prepare(L"PROGRESSTEXT")};
  }();
  return names;
}

const std::wstring& LastReportTickName() { return ReportNames().LastReportTick.Name; }

// The decimal text of a number on the stack: wide printf and a heap block per
// number were most of what a report cost.
class TDecimal {
public:
  explicit TDecimal(int64_t value) {
    char narrow[kMaxChars];
    size_ = static_cast<size_t>(std::to_chars(narrow, narrow + kMaxChars, value).ptr - narrow);
    for (size_t i = 0; i < size_; ++i) text_[i] = static_cast<wchar_t>(narrow[i]);
  }
  std::wstring_view View() const { return {text_, size_}; }

private:
  // A sign and 19 digits.
  static constexpr size_t kMaxChars = 20;
  wchar_t text_[kMaxChars];
  size_t size_;
};

void Write(const std::wstring& name, const std::wstring& value) { Variables().Define(name, value); }

// The store's value of NAME as a number; the caller holds the lock.
bool ReadHeldInt64(const TVariableManager::TPreparedName& name, int64_t& value) {
  const std::wstring* text = Variables().FindHeld(name);
  return text && ParseInt64(*text, value);
}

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
    const TReportNames& names = ReportNames();
    TVariableManager& store = Variables();
    const TDecimal tick(static_cast<int64_t>(GetTickCount64()));
    // One hold for the whole report: a reader never sees half of one.
    TVariableLock hold(store);
    store.DefineHeld(names.LastReportTick, tick.View());
    std::wstring_view shown = text;
    std::wstring threadText;
    if (text == kThreadSentinel) {
      if (const std::wstring* stored = store.FindHeld(names.ThreadText)) threadText = *stored;
      shown = threadText;
      if (!ReadHeldInt64(names.ThreadProgress, progress) || !ReadHeldInt64(names.ThreadMax, maximum) ||
          !ReadHeldInt64(names.ThreadMin, minimum))
        return;
    }
    if (progress != kKeepNumbers) {
      store.DefineHeld(names.ThreadMax, TDecimal(maximum).View());
      store.DefineHeld(names.ThreadMin, TDecimal(minimum).View());
      store.DefineHeld(names.ThreadProgress, TDecimal(progress).View());
      // An empty range keeps the percentage; the text still goes out.
      if (std::optional<int64_t> percent = ProgressPercent(progress, maximum, minimum))
        store.DefineHeld(names.Progress, TDecimal(*percent).View());
    }
    if (shown != kKeepTextSentinel) {
      store.DefineHeld(names.ThreadText, shown);
      store.DefineHeld(names.ProgressText, shown);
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
  WaitRecord().LastKilled = false;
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
        watchdog.Arm(now(), Variables().GetItem(LastReportTickName()));
        if (watchdog.Armed()) Write(L"QUIL_LastActiveTick", watchdog.ActiveTick());
        worker.RequestCancel();
      }
      switch (watchdog.Tick(now(), Variables().GetItem(LastReportTickName()))) {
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
          watchdog.Arm(now(), Variables().GetItem(LastReportTickName()));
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
  WaitRecord().LastKilled = killed;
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

bool LastWaitKilledWorker() { return WaitRecord().LastKilled; }
