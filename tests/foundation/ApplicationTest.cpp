#include "foundation/Application.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fakes/FreshRun.h"
#include "foundation/Errors.h"
#include "foundation/FoundationRun.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"

namespace {

// A worker that hands its finished flag to the GUI thread, as every worker does.
class FlagWorker : public TThread {
public:
  explicit FlagWorker(DWORD delayMs) : delayMs_(delayMs) {}
  bool finished = false;

protected:
  void Execute() override {
    Sleep(delayMs_);
    Synchronize([this] { finished = true; });
    Application::WakeMainThread();
  }

private:
  DWORD delayMs_;
};

class PumpTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    Application::Initialize();
    RunContext().Silent = GetParam();
  }
  TFreshRun<TFoundationRun, BindFoundationRun> run_;
};

TEST_P(PumpTest, WaitLoopEndsWhenWorkerHandsOverItsFlag) {
  FlagWorker worker(50);
  ASSERT_TRUE(worker.Start());
  while (!worker.finished) PumpOrWaitForThread(&worker);
  worker.WaitFor();
  EXPECT_TRUE(worker.Ended());
}

INSTANTIATE_TEST_SUITE_P(SilentAndShown, PumpTest, ::testing::Values(false, true));

TEST(Pump, SilentWaitWithoutThreadOrWithEndedThreadReturnsAtOnce) {
  TFreshRun<TFoundationRun, BindFoundationRun> run;
  Application::Initialize();
  RunContext().Silent = true;
  // A silent wait never pumps: a message queued before it is still there after it.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
  PumpOrWaitForThread(nullptr);
  FlagWorker worker(0);
  ASSERT_TRUE(worker.Start());
  // One call waits for the end and serves the worker's hand-over on the way.
  PumpOrWaitForThread(&worker);
  EXPECT_TRUE(worker.finished);
  EXPECT_TRUE(worker.Ended());
  PumpOrWaitForThread(&worker);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
}

TEST(Pump, HandOverRaisesInTheWorker) {
  Application::Initialize();
  struct Raiser : TThread {
    bool caught = false;
    void Execute() override {
      try {
        Synchronize([] { throw std::runtime_error("x"); });
      } catch (const std::runtime_error&) {
        caught = true;
      }
    }
  } worker;
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(worker.caught);
}

// Bound of the waits below; reached only when the code under test is broken.
constexpr DWORD kBoundMs = 30000;

// A worker whose Execute raises: nothing escapes the thread, the waiter gets it.
class RaisingWorker : public TThread {
public:
  explicit RaisingWorker(int kind) : kind_(kind) {}

protected:
  void Execute() override {
    if (kind_ == 0) throw std::runtime_error("disk gone");
    if (kind_ == 1) throw EEngineError(L"archive damaged");
    throw 42;
  }

private:
  int kind_;
};

TEST_P(PumpTest, WhatEscapesExecuteReachesTheWaiter) {
  struct Case {
    const char* name;
    int kind;
    const char* text; // nullptr: not a std::exception
  } cases[] = {{"runtime error", 0, "disk gone"}, {"engine error", 1, "archive damaged"}, {"not an exception", 2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RaisingWorker worker(c.kind);
    ASSERT_TRUE(worker.Start());
    // The loop every wait uses: the end of Execute must wake a pump that sleeps.
    while (!worker.Ended()) PumpOrWaitForThread(&worker);
    EXPECT_TRUE(worker.FatalException());
    try {
      worker.WaitFor();
      ADD_FAILURE() << "WaitFor did not raise what escaped Execute";
    } catch (const std::exception& e) {
      ASSERT_NE(c.text, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.text);
    } catch (int value) {
      EXPECT_EQ(c.text, nullptr);
      EXPECT_EQ(value, 42);
    }
  }
}

// Runs until asked to stop; its owner's flags outlive it.
class StoppableWorker : public TThread {
public:
  StoppableWorker(HANDLE started, std::atomic<bool>* stopped) : started_(started), stopped_(stopped) {}

protected:
  void Execute() override {
    std::atomic<bool>* stopped = stopped_;
    SetEvent(started_);
    while (!Terminated()) Sleep(1);
    *stopped = true;
  }

private:
  HANDLE started_;
  std::atomic<bool>* stopped_;
};

TEST(Worker, DestructionAsksTheThreadToStopAndJoinsIt) {
  Application::Initialize();
  struct Case {
    const char* name;
    bool suspended; // never resumed: Execute must not run at all
  } cases[] = {{"running", false}, {"never resumed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(started, nullptr);
    std::atomic<bool> stopped{false};
    auto worker = std::make_unique<StoppableWorker>(started, &stopped);
    ASSERT_TRUE(worker->Start(c.suspended));
    if (!c.suspended) {
      ASSERT_EQ(WaitForSingleObject(started, kBoundMs), WAIT_OBJECT_0) << "the worker never started";
    }
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker->Handle(), GetCurrentProcess(), &thread, SYNCHRONIZE,
                                FALSE, 0));
    worker.reset();
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the thread outlived its object";
    EXPECT_EQ(stopped.load(), !c.suspended);
    EXPECT_EQ(WaitForSingleObject(started, 0), c.suspended ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(started);
  }
}

TEST(Pump, AFailedWaitIsNotTakenForTheEnd) {
  Application::Initialize();
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0xDEAD0));
  EXPECT_THROW(Application::WaitServingHandOvers(bogus), EEngineError);
}

} // namespace
