/*
 * Checks the watchdog that limits the wait for a cancelled worker, the progress reports workers
 * send, and the loop that waits for them. A cancel is the QUIL_IsCancelled variable. The waiting
 * loop sees it, asks the worker to stop and arms the watchdog, which compares the clock and the
 * tick of the last report. When time runs out, a worker marked as holding nothing is ended by
 * force, while a busy one is waited for. Most of this is steered through variables, so the waiting
 * tests bind a fresh run before they set them; the split of file filters is checked alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/FreshRun.h"
#include "foundation/FoundationRun.h"
#include "foundation/RunContext.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"

namespace {

using TStep = TWatchdog::TStep;
using TBoundRun = TFreshRun<TFoundationRun, BindFoundationRun>;

// One event fed to a watchdog: arm it, or let it look at the report tick.
struct TWatchdogEvent {
  bool arm;
  uint64_t now;
  // The watchdog only asks whether this text differs from the one it took before.
  const wchar_t* reportTick;
  // Compared only for a look; for an arming event it is ignored.
  TStep expected;
};

struct TWatchdogCase {
  const char* name;
  TWatchdogKind kind;
  std::vector<TWatchdogEvent> events;
};

TEST(Watchdog, StateMachineWithFakeTicks) {
  // The interval is 5000 ms. Armed at 1000, the first kind is idle at 5999, expires at 6000 and
  // does not fire again at 20000. The re-arming kind finds a new tick at 5000 and moves its limit
  // to 10000; there the tick has changed from 2 to 3, so the limit becomes 15000, where the tick
  // is still 3 and it expires.
  const TWatchdogCase cases[] = {
      {"not armed never fires", TWatchdogKind::kKillAtOnce, {{false, 100000, L"1", TStep::kIdle}}},
      {"kill-at-once fires after one interval",
       TWatchdogKind::kKillAtOnce,
       {{true, 1000, L"1", TStep::kIdle},
        {false, 5999, L"2", TStep::kIdle},
        {false, 6000, L"2", TStep::kExpired},
        {false, 20000, L"2", TStep::kIdle}}},
      {"kill-at-once ignores reports", TWatchdogKind::kKillAtOnce,
       {{true, 0, L"1", TStep::kIdle}, {false, 5000, L"9", TStep::kExpired}}},
      {"re-arming spares a worker that reported",
       TWatchdogKind::kRearming,
       {{true, 0, L"1", TStep::kIdle},
        {false, 5000, L"2", TStep::kRearmed},
        {false, 9999, L"3", TStep::kIdle},
        {false, 10000, L"3", TStep::kRearmed},
        {false, 15000, L"3", TStep::kExpired}}},
      {"re-arming fires when nothing came since the cancel", TWatchdogKind::kRearming,
       {{true, 0, L"7", TStep::kIdle}, {false, 5000, L"7", TStep::kExpired}}},
      // The waiting loop sees the cancel at every step: arming again must not
      // postpone the watchdog or take a newer activity tick.
      {"arming again while armed changes nothing",
       TWatchdogKind::kRearming,
       {{true, 0, L"1", TStep::kIdle},
        {true, 4000, L"1", TStep::kIdle},
        {true, 4900, L"1", TStep::kIdle},
        {false, 5000, L"1", TStep::kExpired}}},
      {"kill-at-once armed again still fires on time",
       TWatchdogKind::kKillAtOnce,
       {{true, 0, L"1", TStep::kIdle}, {true, 4999, L"1", TStep::kIdle}, {false, 5000, L"1", TStep::kExpired}}},
      {"no watchdog never arms", TWatchdogKind::kNone,
       {{true, 0, L"1", TStep::kIdle}, {false, 60000, L"1", TStep::kIdle}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One watchdog takes the events of a case in order, so each result depends on the events
    // before it.
    TWatchdog dog(c.kind);
    for (size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      const auto& e = c.events[i];
      if (e.arm)
        dog.Arm(e.now, e.reportTick);
      else
        EXPECT_EQ(dog.Tick(e.now, e.reportTick), e.expected);
    }
  }
}

TEST(Watchdog, ActiveTickIsTakenOnceAndOnRearm) {
  TWatchdog dog(TWatchdogKind::kRearming);
  dog.Arm(0, L"100");
  // Armed already, so neither the later time nor the newer tick is taken.
  dog.Arm(10, L"200");
  EXPECT_EQ(dog.ActiveTick(), L"100");
  EXPECT_EQ(dog.Tick(5000, L"300"), TStep::kRearmed);
  EXPECT_EQ(dog.ActiveTick(), L"300");
  // The look at 5000 found a new tick, so the next limit is 5000 + 5000.
  EXPECT_EQ(dog.Due(), 10000u);
}

// GetVariable gives an empty text for an undefined name as well; the marker keeps the two apart in
// the checks.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

struct TReportCase {
  const char* name;
  std::vector<std::pair<const wchar_t*, const wchar_t*>> before;
  // Two texts are special: $IGNORE$ keeps the present text, and $QUIL$ takes text and numbers from
  // the QUIL_th variables in place of the arguments.
  const wchar_t* text;
  // In the order of ReportProgress's own arguments. A progress of -1 means that only the text is
  // new.
  int64_t progress, maximum, minimum;
  // Only the variables named here are compared; a case says nothing about others.
  std::vector<std::pair<const wchar_t*, const wchar_t*>> after;
};

TEST(ReportProgress, WritesThreadVariablesAndPercent) {
  // The percent is the way from the minimum divided by the range, cut to a whole number: 150 in
  // 100..300 gives 50 of 200, so 25, and 1 of 9 gives 11. In the reversed range both differences
  // are negative and 5 still gives 50. From INT64_MIN to INT64_MAX the range itself does not fit
  // into a signed 64-bit number. An empty range has no percent, so the old one stays.
  const TReportCase cases[] = {
      {"a percentage range is taken as it is",
       {},
       L"Copying",
       42, 100, 0,
       {{L"PROGRESS", L"42"}, {L"PROGRESSTEXT", L"Copying"}, {L"QUIL_thMax", L"100"}, {L"QUIL_thProgress", L"42"}}},
      {"the position counts from the minimum",
       {},
       L"x",
       150, 300, 100,
       {{L"PROGRESS", L"25"}, {L"QUIL_thMin", L"100"}}},
      {"a percentage range with a minimum counts from it too", {}, L"x", 75, 100, 50, {{L"PROGRESS", L"50"}}},
      {"a position past the maximum stops at 100", {}, L"x", 15, 10, 0, {{L"PROGRESS", L"100"}}},
      {"a position below the minimum stops at 0", {}, L"x", 5, 20, 10, {{L"PROGRESS", L"0"}}},
      {"a reversed range still gives 0..100", {}, L"x", 5, 0, 10, {{L"PROGRESS", L"50"}}},
      {"64-bit positions", {}, L"x", 6000000000, 12000000000, 0, {{L"PROGRESS", L"50"}, {L"QUIL_thMax", L"12000000000"}}},
      {"the widest numbers keep every digit",
       {},
       L"x",
       INT64_MIN, INT64_MAX, INT64_MIN,
       {{L"PROGRESS", L"0"}, {L"QUIL_thMin", L"-9223372036854775808"}, {L"QUIL_thMax", L"9223372036854775807"},
        {L"QUIL_thProgress", L"-9223372036854775808"}}},
      {"shorter values replace longer ones whole",
       {{L"PROGRESSTEXT", L"a much longer text"}, {L"QUIL_thMax", L"123456789012"}, {L"PROGRESS", L"100"}},
       L"ab",
       1, 9, 0,
       {{L"PROGRESSTEXT", L"ab"}, {L"QUIL_thProgressText", L"ab"}, {L"QUIL_thMax", L"9"}, {L"PROGRESS", L"11"}}},
      {"-1 keeps the numbers",
       {{L"PROGRESS", L"7"}, {L"QUIL_thProgress", L"7"}},
       L"y",
       -1, 0, 0,
       {{L"PROGRESS", L"7"}, {L"QUIL_thProgress", L"7"}, {L"PROGRESSTEXT", L"y"}}},
      {"$IGNORE$ keeps the text", {{L"PROGRESSTEXT", L"old"}}, L"$IGNORE$", 3, 100, 0,
       {{L"PROGRESSTEXT", L"old"}, {L"PROGRESS", L"3"}}},
      {"$QUIL$ reads the thread variables",
       {{L"QUIL_thProgressText", L"thread"}, {L"QUIL_thProgress", L"30"}, {L"QUIL_thMax", L"60"}, {L"QUIL_thMin", L"0"}},
       L"$QUIL$",
       0, 0, 0,
       {{L"PROGRESS", L"50"}, {L"PROGRESSTEXT", L"thread"}}},
      {"$QUIL$ with a damaged thread variable changes only the tick",
       {{L"QUIL_thProgress", L"many"}, {L"PROGRESS", L"1"}, {L"PROGRESSTEXT", L"old"}},
       L"$QUIL$",
       0, 0, 0,
       {{L"PROGRESS", L"1"}, {L"PROGRESSTEXT", L"old"}}},
      {"an empty range keeps the percent but takes the text",
       {{L"PROGRESS", L"1"}, {L"PROGRESSTEXT", L"old"}},
       L"new",
       5, 10, 10,
       {{L"QUIL_thProgress", L"5"}, {L"PROGRESS", L"1"}, {L"PROGRESSTEXT", L"new"}, {L"QUIL_thProgressText", L"new"}}},
      {"an empty range with $IGNORE$ keeps the text",
       {{L"PROGRESSTEXT", L"old"}},
       L"$IGNORE$",
       5, 10, 10,
       {{L"PROGRESSTEXT", L"old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This test binds no run of its own, so it has to empty the store before each case, and once
    // more at the end for the tests that follow.
    ClearVariables();
    for (const auto& [name, value] : c.before) Variables().Define(name, value);
    ReportProgress(c.text, c.progress, c.maximum, c.minimum);
    // The tick is written in every case, even when nothing else changes, because it is the sign of
    // life the watchdog looks at.
    EXPECT_NE(Var(L"QUIL_LastDelegateTick"), L"<undefined>");
    EXPECT_EQ(Var(L"QUIL_LastDelegateTick").find_first_not_of(L"0123456789"), std::wstring::npos);
    for (const auto& [name, value] : c.after) EXPECT_EQ(Var(name), value) << "variable " << testing::PrintToString(std::wstring(name));
  }
  ClearVariables();
}

// Records the boxes instead of showing them.
class TRecordingDialogs : public IUserDialogs {
public:
  std::vector<std::wstring> Boxes;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT type) override {
    Boxes.push_back(text);
    // Masked, because the type also carries the buttons and other flags.
    EXPECT_EQ(type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
    return IDOK;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

// Ends when asked, politely.
class TPoliteWorker : public TWorker {
public:
  // Atomic because the worker's thread writes it.
  std::atomic<bool> sawCancel{false};
  // Stops the thread here and not in the base class: by the time a base destructor runs, the
  // members Execute uses are already gone.
  ~TPoliteWorker() override {
    RequestCancel();
    WaitFor();
  }

protected:
  void Execute() override {
    // Without a cancel this would run far beyond any test's bound.
    sawCancel = SleepOrCancel(INFINITE);
  }
};

struct TCancelCase {
  const char* name;
  bool silent;
  bool cancelled;
  const wchar_t* abortOnError;
  const wchar_t* abortedOnError;
  TWaitOutcome outcome;
  // How many boxes the case must show. A silent run shows none, and neither does a cancel after
  // ABORTEDONERROR is already TRUE.
  size_t boxes;
  const wchar_t* abortedAfter;
};

TEST(RunWorkerAndWait, CancelHandling) {
  // ABORTONERROR picks the outcome. When it is TRUE the wait ends with kAbort and ABORTEDONERROR
  // stays FALSE; otherwise the wait ends with kCancelled and ABORTEDONERROR is TRUE afterwards.
  const TCancelCase cases[] = {
      {"cancel, go on", false, true, L"FALSE", L"FALSE", TWaitOutcome::kCancelled, 1, L"TRUE"},
      {"second cancel shows nothing", false, true, L"FALSE", L"TRUE", TWaitOutcome::kCancelled, 0, L"TRUE"},
      {"cancel with ABORTONERROR ends the script", false, true, L"TRUE", L"FALSE", TWaitOutcome::kAbort, 1, L"FALSE"},
      {"silent cancel shows no box", true, true, L"FALSE", L"FALSE", TWaitOutcome::kCancelled, 0, L"TRUE"},
      {"silent abort", true, true, L"TRUE", L"FALSE", TWaitOutcome::kAbort, 0, L"FALSE"},
  };
  TRecordingDialogs dialogs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBoundRun run;
    TSeamScope<BindUserDialogs> bind(&dialogs);
    RunContext().Silent = c.silent;
    dialogs.Boxes.clear();
    // Set before the wait begins, so the loop finds the cancel already there and no timing is
    // involved.
    Variables().Define(L"QUIL_IsCancelled", c.cancelled ? L"TRUE" : L"FALSE");
    Variables().Define(L"ABORTONERROR", c.abortOnError);
    Variables().Define(L"ABORTEDONERROR", c.abortedOnError);
    TPoliteWorker worker;
    TWorkerWait wait;
    wait.Watchdog = TWatchdogKind::kKillAtOnce;
    wait.PhaseText = L"Cancel at Test Time";
    EXPECT_EQ(RunWorkerAndWait(worker, wait), c.outcome);
    // The worker saw the request and ended by itself, which the next check confirms from the side
    // of the wait.
    EXPECT_TRUE(worker.sawCancel);
    EXPECT_FALSE(LastWaitKilledWorker());
    EXPECT_FALSE(RunContext().WaitingForWorker);
    // Stops the test on a wrong count, since the first box is read next.
    ASSERT_EQ(dialogs.Boxes.size(), c.boxes);
    if (c.boxes) { EXPECT_EQ(dialogs.Boxes[0], L"Setup cancelled"); }
    EXPECT_EQ(Var(L"ABORTEDONERROR"), c.abortedAfter);
  }
}

class TQuickWorker : public TWorker {
public:
  ~TQuickWorker() override { WaitFor(); }
  // A plain bool is enough: it is read only after the wait for the thread has finished.
  bool ran = false;

protected:
  void Execute() override {
    ran = true;
    Report(L"done", 100, 100, 0);
  }
};

class TFailingWorker : public TWorker {
public:
  ~TFailingWorker() override {
    // WaitFor may throw the worker's error. A destructor is noexcept by default, so an exception
    // that left it would end the process.
    try {
      WaitFor();
    } catch (...) {
    }
  }

protected:
  // The type is declared further down, which is allowed because member function bodies are
  // compiled once the class is complete.
  void Execute() override { throw EEngineErrorForTest(); }
  struct EEngineErrorForTest {};
};

TEST(RunWorkerAndWait, WithoutCancelTheWorkerRunsToItsEnd) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "shown");
    TBoundRun run;
    RunContext().Silent = silent;
    TQuickWorker worker;
    EXPECT_EQ(RunWorkerAndWait(worker, {}), TWaitOutcome::kFinished);
    EXPECT_TRUE(worker.ran);
    EXPECT_EQ(Var(L"PROGRESSTEXT"), L"done");
    TFailingWorker failing;
    // The error was thrown on the worker's thread and reaches the caller of the wait.
    EXPECT_ANY_THROW(RunWorkerAndWait(failing, {}));
    // The flag must be cleared on the way out through an exception too, not only after a normal
    // end.
    EXPECT_FALSE(RunContext().WaitingForWorker);
  }
}

// A fake clock that moves on a quarter interval at every look, so the
// watchdog's intervals pass in a few loop steps whatever the machine's speed.
std::function<uint64_t()> FastClock(std::shared_ptr<std::atomic<uint64_t>> time) {
  // fetch_add gives the value before the addition, so the quarter is added again to return the new
  // time. With 5000 ms a look moves the clock by 1250, and four looks make one interval. The
  // lambda holds its own reference to the counter.
  return [time] { return time->fetch_add(TWatchdog::kIntervalMs / 4) + TWatchdog::kIntervalMs / 4; };
}

// Ignores the cancel while it sits in a wait that holds nothing.
class TStuckWorker : public TWorker {
public:
  // Set once the worker sits in its wait: a thread started late under load
  // would otherwise still count as busy when the watchdog expires.
  std::atomic<bool> Waiting{false};
  // Nothing ever sets this event, so the wait in Execute cannot end by itself.
  TStuckWorker() : never_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TStuckWorker() override { WaitFor(); }

protected:
  void Execute() override {
    // Marks the worker as holding nothing while it is in scope, which is the condition for ending
    // it by force. It has to come before Waiting is set, because the test's clock starts to move
    // on that flag.
    THoldsNothing idle(*this);
    Waiting = true;
    WaitForSingleObject(never_.Get(), INFINITE);
  }

private:
  TUniqueHandle never_;
};

// Ignores the cancel while busy (it might hold a lock): never to be killed.
class TBusyWorker : public TWorker {
public:
  std::atomic<bool> release{false};
  ~TBusyWorker() override { WaitFor(); }

protected:
  void Execute() override {
    // This one report does not help the worker: no other follows, and the watchdog of its test
    // ignores reports.
    Report(L"busy", 1, 100, 0);
    while (!release) SwitchToThread();
  }
};

// Keeps reporting long after the cancel, until the fake clock has passed many intervals.
class TReportingWorker : public TWorker {
public:
  explicit TReportingWorker(std::shared_ptr<std::atomic<uint64_t>> time) : time_(std::move(time)) {}
  ~TReportingWorker() override { WaitFor(); }

protected:
  void Execute() override {
    // Eight intervals are 40000 ms of fake time, long enough for the watchdog to run out several
    // times if reports did not count.
    while (*time_ < 8 * TWatchdog::kIntervalMs) {
      Report(L"still here", 1, 100, 0);
      Sleep(1);
    }
  }

private:
  // Shared with the test's clock, which moves it on while this worker reads it.
  std::shared_ptr<std::atomic<uint64_t>> time_;
};

struct WatchdogWait : testing::Test {
  TBoundRun run;
  TRecordingDialogs dialogs;
  TSeamScope<BindUserDialogs> bind{&dialogs};
  std::vector<std::wstring> log;
  std::shared_ptr<std::atomic<uint64_t>> time = std::make_shared<std::atomic<uint64_t>>(0);
  TWorkerWait wait;

  void SetUp() override {
    RunContext().Silent = false;
    // The cancel is there from the start, so the watchdog can be armed as soon as the loop begins.
    Variables().Define(L"QUIL_IsCancelled", L"TRUE");
    // A worker that never reports leaves this tick unchanged, which the re-arming watchdog takes
    // as no sign of life.
    Variables().Define(L"QUIL_LastDelegateTick", L"0");
    Variables().Define(L"ABORTONERROR", L"FALSE");
    Variables().Define(L"ABORTEDONERROR", L"FALSE");
    wait.Clock = FastClock(time);
    wait.Log = [this](const std::wstring& line) { log.push_back(line); };
  }
};

TEST_F(WatchdogWait, AWorkerThatHoldsNothingIsEndedByForceAndLogged) {
  // The worker never reports, so the re-arming kind finds the same tick at its first limit and
  // expires just as the other does.
  for (TWatchdogKind kind : {TWatchdogKind::kKillAtOnce, TWatchdogKind::kRearming}) {
    log.clear();
    wait.Watchdog = kind;
    TStuckWorker worker;
    // The fake time stands still until the worker waits.
    wait.Clock = [&worker, fast = FastClock(time), time = time] { return worker.Waiting ? fast() : time->load(); };
    EXPECT_EQ(RunWorkerAndWait(worker, wait), TWaitOutcome::kCancelled);
    // Tells a forced end from a polite one; the outcome is kCancelled for both.
    EXPECT_TRUE(LastWaitKilledWorker());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(L"ended by force"), std::wstring::npos);
    // The wait has set it to TRUE. Put back, so the second kind starts from the same state as the
    // first.
    Variables().Define(L"ABORTEDONERROR", L"FALSE");
  }
}

TEST_F(WatchdogWait, ABusyWorkerIsNeverKilled) {
  // This kind pays no heed to reports, so only being busy can spare the worker.
  wait.Watchdog = TWatchdogKind::kKillAtOnce;
  TBusyWorker worker;
  // The log line is the sign that the watchdog ran out: only then may the worker end.
  wait.Log = [this, &worker](const std::wstring& line) {
    log.push_back(line);
    worker.release = true;
  };
  EXPECT_EQ(RunWorkerAndWait(worker, wait), TWaitOutcome::kCancelled);
  EXPECT_FALSE(LastWaitKilledWorker());
  // Exactly one line: the watchdog runs out once and does not repeat the message while the wait
  // goes on.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(L"wait goes on"), std::wstring::npos);
}

TEST_F(WatchdogWait, AReportingWorkerIsNeverKilled) {
  wait.Watchdog = TWatchdogKind::kRearming;
  // Time moves only after a new report, so every interval sees one.
  auto lastTick = std::make_shared<std::wstring>();
  wait.Clock = [this, lastTick] {
    // Starts as "0" and is compared with an empty text at first, so the first look already moves
    // the clock. At 1250 ms a step, 32 steps bring it to the 40000 at which the worker ends.
    std::wstring tick = Variables().GetItem(L"QUIL_LastDelegateTick");
    if (tick != *lastTick) {
      *lastTick = tick;
      *time += TWatchdog::kIntervalMs / 4;
    }
    return time->load();
  };
  TReportingWorker worker(time);
  EXPECT_EQ(RunWorkerAndWait(worker, wait), TWaitOutcome::kCancelled);
  EXPECT_FALSE(LastWaitKilledWorker());
  // No line at all means the watchdog never ran out; it was re-armed each time its limit came.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Var(L"PROGRESSTEXT"), L"still here");
}

TEST(UserDialogs, FileFilterPairs) {
  // Descriptions and patterns alternate between the bars. A description left without a pattern is
  // dropped, and when no full pair remains the result is the single entry for all files, never an
  // empty list.
  struct Case {
    const char* name;
    const wchar_t* filter;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
  } cases[] = {
      {"empty means all files", L"", {{L"All files (*.*)", L"*.*"}}},
      {"pairs", L"Text|*.txt|Logs|*.log", {{L"Text", L"*.txt"}, {L"Logs", L"*.log"}}},
      {"a description without pattern is dropped", L"Text|*.txt|Odd", {{L"Text", L"*.txt"}}},
      {"a lone description gives all files", L"Odd", {{L"All files (*.*)", L"*.*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitFileFilter(c.filter), c.pairs);
  }
}

} // namespace
