#include "foundation/RunContext.h"

#include <gtest/gtest.h>

#include "foundation/VariableManager.h"

// Tests run one after another in one process: a run's switches and
// command-line overrides must not reach the next.
TEST(RunContext, ResetForgetsTheRunAndItsOverrides) {
  TRunContext& run = RunContext();
  run.SupportDir = L"C:\\support\\";
  run.UpdateSwitch = true;
  run.Silent = true;
  run.SilentOverrides = {L"NAME", L"cmd"};
  run.FixedOverrides = {L"FIXED", L"cmd"};
  run.ExitCode = kExitRuntimeError;
  run.SingleInstanceFound = true;
  run.WaitingForWorker = true;
  ClearVariables();
  Variables().Define(L"NAME", L"cmd");
  Variables().Define(L"FIXED", L"cmd");
  SetVariable(L"NAME", L"script", L"Set Variable");
  SetVariable(L"FIXED", L"script", L"Set Variable");
  EXPECT_EQ(GetVariable(L"NAME"), L"cmd");
  EXPECT_EQ(GetVariable(L"FIXED"), L"cmd");

  run.Reset();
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
  ClearVariables();
}
