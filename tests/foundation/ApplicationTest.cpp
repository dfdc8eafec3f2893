#include "foundation/Application.h"

#include <gtest/gtest.h>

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
    SilentFlag = GetParam();
  }
  void TearDown() override { SilentFlag = false; }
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
  Application::Initialize();
  struct TSilent {
    TSilent() { SilentFlag = true; }
    ~TSilent() { SilentFlag = false; }
  } silent;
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

} // namespace
