#include "foundation/Application.h"

#include <gtest/gtest.h>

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
  void TearDown() override { RunContext().Reset(); }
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
  RunContext().Silent = true;
  PumpOrWaitForThread(nullptr);
  FlagWorker worker(0);
  worker.Start();
  while (!worker.finished) PumpOrWaitForThread(&worker);
  PumpOrWaitForThread(&worker);
  RunContext().Reset();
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
