// Cancel latency of the worker protocol and the cost of one progress report.
//   cancel_latency [--smoke]
// Runs a one-line script "Sleep 60000" with windows and cancels it from a
// second thread once the wait has begun, as the wizard's Cancel would; then
// a worker that reports progress every 10 ms, cancelled the same way. Prints
// the time from the cancel to the end of each wait and whether a watchdog had
// to end the worker by force (the run fails when one did), then the cost of
// one progress report.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "foundation/Application.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"

namespace {

using bench::Clock;
using bench::Milliseconds;
constexpr DWORD kReportEveryMs = 10;
// The wait runs this long before the cancel comes.
constexpr DWORD kCancelAfterMs = 300;
constexpr int kRounds = 3;
constexpr int kReports = 1000000;
constexpr int kSmokeReports = 10000;

void ResetRun() {
  ClearVariables();
  // What the last round's end left: the run goes on, nothing waits.
  RunContext().ExitCode = kExitNormal;
  RunContext().WaitingForWorker = false;
  RunContext().Silent = false;
  Variables().Define(L"SILENT", L"FALSE");
  Variables().Define(L"QUIL_IsCancelled", L"FALSE");
  Variables().Define(L"ABORTONERROR", L"FALSE");
  // The "Setup cancelled" box would wait for a user: it shows only once per run, so say it was shown.
  Variables().Define(L"ABORTEDONERROR", L"TRUE");
}

// Cancels from another thread once a wait has begun; returns the moment of the cancel.
std::thread CancelLater(Clock::time_point& cancelledAt) {
  return std::thread([&cancelledAt] {
    while (!RunContext().WaitingForWorker) Sleep(1);
    Sleep(kCancelAfterMs);
    cancelledAt = Clock::now();
    Variables().Define(L"QUIL_IsCancelled", L"TRUE");
    // The Cancel button's click is a message: it wakes the waiting loop.
    Application::WakeMainThread();
  });
}

void LoadSleepScript() {
  auto store = bench::StartScript();
  bench::AddLine(*store, L"Sleep", {L"60000"});
}

class TReportingWorker : public TWorker {
public:
  ~TReportingWorker() override {
    RequestCancel();
    WaitFor();
  }

protected:
  void Execute() override {
    for (int64_t step = 0;; ++step) {
      ULONGLONG until = GetTickCount64() + kReportEveryMs;
      while (GetTickCount64() < until) YieldProcessor();
      if (Report(L"Working", step % 100, 100, 0)) return;
    }
  }
};

bool SleepRound(double& ms) {
  ResetRun();
  LoadSleepScript();
  Clock::time_point cancelledAt;
  std::thread canceller = CancelLater(cancelledAt);
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  Clock::time_point ended = Clock::now();
  canceller.join();
  ms = Milliseconds(ended - cancelledAt);
  return !LastWaitKilledWorker() && GetVariable(L"QUIL_IsCancelled") == L"TRUE";
}

bool BusyRound(double& ms) {
  ResetRun();
  Clock::time_point cancelledAt;
  std::thread canceller = CancelLater(cancelledAt);
  TReportingWorker worker;
  TWorkerWait wait;
  wait.Watchdog = TWatchdogKind::kRearming;
  wait.PhaseText = L"Cancel at Bench Time";
  TWaitOutcome outcome = RunWorkerAndWait(worker, wait);
  Clock::time_point ended = Clock::now();
  canceller.join();
  ms = Milliseconds(ended - cancelledAt);
  return outcome == TWaitOutcome::kCancelled && !LastWaitKilledWorker();
}

} // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  Application::Initialize();
  int rounds = smoke ? 1 : kRounds;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    double ms = 0;
    bool clean = SleepRound(ms);
    ok = ok && clean;
    std::printf("cancel of a 60 s Sleep: %.1f ms from the cancel to the end of the wait%s\n", ms,
                clean ? "" : " (FORCED END)");
    clean = BusyRound(ms);
    ok = ok && clean;
    std::printf("cancel of a worker reporting every %lu ms: %.1f ms%s\n", kReportEveryMs, ms,
                clean ? "" : " (FORCED END)");
  }
  ResetRun();
  int reports = smoke ? kSmokeReports : kReports;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < reports; ++i) ReportProgress(L"Copying files", i % 100, 100, 0);
  double ns = Milliseconds(Clock::now() - start) * 1e6 / reports;
  std::printf("one progress report: %.0f ns (%d reports)\n", ns, reports);
  return ok ? 0 : 1;
}
