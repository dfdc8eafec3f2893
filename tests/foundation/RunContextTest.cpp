/*
 * Drives two bound runs one after the other and compares what each leaves visible. The first fills
 * the run context and the variables and ends with its block; the second makes the same define and
 * set calls and must get other results.
 */
#include "foundation/RunContext.h"

#include <gtest/gtest.h>

#include "fakes/FreshRun.h"
#include "foundation/FoundationRun.h"
#include "foundation/VariableManager.h"

using TBoundRun = TFreshRun<TFoundationRun, BindFoundationRun>;

// Runs made one after another in one process: a run's switches and
// command-line overrides must not reach the next.
TEST(RunContext, ANewRunForgetsTheLastRunAndItsOverrides) {
  {
    TBoundRun first;
    TRunContext& run = RunContext();
    run.SupportDir = L"C:\\support\\";
    run.UpdateSwitch = true;
    run.Silent = true;
    run.SilentOverrides = {L"NAME", L"cmd"};
    run.FixedOverrides = {L"FIXED", L"cmd"};
    run.ExitCode = kExitRuntimeError;
    run.SingleInstanceFound = true;
    run.WaitingForWorker = true;
    Variables().Define(L"NAME", L"cmd");
    Variables().Define(L"FIXED", L"cmd");
    // Both names stand in an override list, so the script's assignment is dropped and the defined
    // value cmd stays.
    SetVariable(L"NAME", L"script", L"Set Variable");
    SetVariable(L"FIXED", L"script", L"Set Variable");
    EXPECT_EQ(GetVariable(L"NAME"), L"cmd");
    EXPECT_EQ(GetVariable(L"FIXED"), L"cmd");
  }

  TBoundRun second;
  TRunContext& run = RunContext();
  // The same calls as in the first run, but no override list names these variables now, so the
  // script's assignment wins.
  Variables().Define(L"NAME", L"cmd");
  Variables().Define(L"FIXED", L"cmd");
  SetVariable(L"NAME", L"script", L"Set Variable");
  SetVariable(L"FIXED", L"script", L"Set Variable");
  EXPECT_EQ(GetVariable(L"NAME"), L"script");
  EXPECT_EQ(GetVariable(L"FIXED"), L"script");
  EXPECT_EQ(run.SupportDir, L"");
  EXPECT_FALSE(run.UpdateSwitch);
  EXPECT_FALSE(run.Silent);
  EXPECT_EQ(run.ExitCode, kExitNormal);
  EXPECT_FALSE(run.SingleInstanceFound);
  EXPECT_FALSE(run.WaitingForWorker);
}
