#pragma once
// The one protocol every long command follows: start a worker, wait for it
// while the GUI thread stays alive, ask it to stop on a cancel, and force an
// end only as the last resort. Workers report progress into the variable
// store and poll their cancel flag at every report and inside their waits.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Application.h"
#include "foundation/Handles.h"

// How a watchdog treats a worker after a cancel.
enum class TWatchdogKind : uint8_t {
  // The worker reports progress: while it keeps reporting it is left alone.
  kRearming,
  // The worker reports nothing of its own: it gets one interval to end.
  kKillAtOnce,
  // No watchdog: a cancel only asks the worker to stop.
  kNone,
};

// A watchdog's bookkeeping, free of windows and clocks: the caller feeds it
// the tick count and the worker's last report tick.
class TWatchdog {
public:
  static constexpr uint64_t kIntervalMs = 5000;

  enum class TStep : uint8_t {
    kIdle,    // not armed, or not yet due
    kRearmed, // the worker reported since the last look: another interval
    kExpired, // no sign of life for a whole interval
  };

  explicit TWatchdog(TWatchdogKind kind) : kind_(kind) {}
  // Arms once per cancel; arming again while armed changes nothing, so a
  // waiting loop that sees the cancel at every step never postpones it.
  void Arm(uint64_t now, const std::wstring& lastReportTick);
  void Disarm() { armed_ = false; }
  bool Armed() const { return armed_; }
  uint64_t Due() const { return due_; }
  // The report tick taken when armed or last re-armed (QUIL_LastActiveTick).
  const std::wstring& ActiveTick() const { return activeTick_; }
  TStep Tick(uint64_t now, const std::wstring& lastReportTick);

private:
  TWatchdogKind kind_;
  bool armed_ = false;
  uint64_t due_ = 0;
  std::wstring activeTick_;
};

// A worker thread that can be cancelled. Execute polls CancelRequested (or
// reports progress, which polls it) and waits only through the waits below,
// which end early on a cancel.
class TWorker : public TThread {
public:
  TWorker();
  ~TWorker() override;

  void RequestCancel();
  // For a derived destructor, while its members still live: asks the worker to
  // stop and joins it; what escaped Execute was raised to the waiter already.
  void CancelAndJoin() noexcept;
  bool CancelRequested() const { return cancelled_.load(std::memory_order_acquire); }
  // The worker is inside a wait that holds no lock, heap or loader state:
  // the only place where a forced end cannot hang the GUI thread.
  bool HoldsNothing() const { return holdsNothing_.load(std::memory_order_acquire) > 0; }

protected:
  // Marks a stretch where the worker holds nothing (no lock, no heap or
  // loader state): a watchdog may end it there by force.
  class THoldsNothing {
  public:
    explicit THoldsNothing(TWorker& worker) : count_(worker.holdsNothing_) { count_.fetch_add(1); }
    ~THoldsNothing() { count_.fetch_sub(1); }
    THoldsNothing(const THoldsNothing&) = delete;
    THoldsNothing& operator=(const THoldsNothing&) = delete;

  private:
    std::atomic<int>& count_;
  };

  // Sleeps up to MILLISECONDS; TRUE when a cancel ended the wait first.
  bool SleepOrCancel(DWORD milliseconds);
  // Waits for HANDLE (a child process, say); WAIT_OBJECT_0 when it is
  // signalled, WAIT_TIMEOUT, or WAIT_ABANDONED when a cancel came first.
  DWORD WaitOrCancel(HANDLE handle, DWORD milliseconds);
  // The progress report of a worker; TRUE when the worker should stop.
  bool Report(const std::wstring& text, int64_t progress, int64_t maximum, int64_t minimum);

private:
  TUniqueHandle cancelEvent_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> holdsNothing_{0};
};

// The progress entry point: writes the report's tick, position, range and
// text into the store, each write under the store's lock. "$QUIL$" as the
// text takes text, position and range from the thread variables; "$IGNORE$"
// keeps the present text; a position of -1 keeps the numbers. Never raises.
void ReportProgress(const std::wstring& text, int64_t progress, int64_t maximum, int64_t minimum);

// How one command waits.
struct TWorkerWait {
  TWatchdogKind Watchdog = TWatchdogKind::kRearming;
  // Text of ABORTEDONERROR when a cancel ends the wait.
  std::wstring PhaseText;
  // A forced end and a worker that cannot be ended are written here.
  std::function<void(const std::wstring&)> Log;
  // Overrides the clock (tests).
  std::function<uint64_t()> Clock;
};

enum class TWaitOutcome : uint8_t {
  kFinished,  // no cancel
  kCancelled, // cancelled; ABORTEDONERROR is set and the run goes on
  kAbort,     // cancelled with ABORTONERROR true: the caller ends the script
};

// Starts the worker and waits for its end as the GUI thread's step allows
// (in a silent run blocking on the thread), then runs the cancel handling:
// the "Setup cancelled" box unless ABORTEDONERROR is set or the run is
// silent, then ABORTEDONERROR or the abort. Raises when the worker cannot
// start. What escaped the worker's Execute is raised again afterwards.
TWaitOutcome RunWorkerAndWait(TWorker& worker, const TWorkerWait& wait);

// The end of a cancelled wait: the "Setup cancelled" box unless ABORTEDONERROR
// is set or the run is silent; then kAbort when ABORTONERROR is true, else
// ABORTEDONERROR becomes "TRUE" with PHASETEXT and the result is kCancelled.
TWaitOutcome HandleCancel(const std::wstring& phaseText);

// The last wait's forced end, for the logs of tests and the benchmark; kept
// in the run (foundation/FoundationRun.h).
struct TWaitRecord {
  std::atomic<bool> LastKilled{false};
};
TWaitRecord& WaitRecord();
bool LastWaitKilledWorker();
