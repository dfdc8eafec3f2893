#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/PlatformFakes.h"
#include "fakes/RestartManagerFakes.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "system/RestartManager.h"

namespace {

std::wstring RunThread(TRestartThread& worker) {
  EXPECT_TRUE(worker.Start());
  worker.WaitFor();
  return worker.Result;
}

TEST(RestartManager, ShutdownAndRestartCalls) {
  struct Case {
    const char* Name;
    DWORD Start, Register, Shutdown;
    bool Force;
    std::wstring Result;
    std::vector<std::wstring> Calls;
    ULONG Flags;
  } cases[] = {
      {"closed: the session stays open for the restart", 0, 0, 0, false, L"3735928559",
       {L"load", L"start", L"register 3735928559", L"shutdown 3735928559"}, 0x10},
      {"forced", 0, 0, 0, true, L"3735928559",
       {L"load", L"start", L"register 3735928559", L"shutdown 3735928559"}, 0x1},
      {"no session", ERROR_SEM_TIMEOUT, 0, 0, false, L"ERROR", {L"load", L"start"}, 0},
      {"files not taken: the session ends", 0, ERROR_BAD_ARGUMENTS, 0, false, L"ERROR",
       {L"load", L"start", L"register 3735928559", L"end 3735928559"}, 0},
      {"a failed shutdown restarts what it closed and leaves no session", 0, 0, ERROR_ACCESS_DENIED, false, L"ERROR",
       {L"load", L"start", L"register 3735928559", L"shutdown 3735928559", L"restart 3735928559", L"end 3735928559"},
       0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeRestartManager fake;
    fake.startResult = c.Start;
    fake.registerResult = c.Register;
    fake.shutdownResult = c.Shutdown;
    TRestartManagerBinding bind(&fake);
    TRestartThread worker;
    worker.ShutdownMode = true;
    worker.FileList = L"C:\\App\\a.dll\r\nC:\\App\\b.exe";
    worker.ForceShutdown = c.Force;
    EXPECT_EQ(RunThread(worker), c.Result);
    EXPECT_EQ(fake.calls, c.Calls);
    EXPECT_EQ(fake.shutdownFlags, c.Flags);
    EXPECT_TRUE(fake.progressGiven);
    if (c.Start == 0) { EXPECT_EQ(fake.registered, (std::vector<std::wstring>{L"C:\\App\\a.dll", L"C:\\App\\b.exe"})); }
  }
}

TEST(RestartManager, RestartTakesTheSessionFromTheVariable) {
  struct Case {
    const char* Name;
    std::wstring Value;
    std::vector<std::wstring> Calls;
  } cases[] = {
      {"a session number", L"3735928559", {L"load", L"restart 3735928559", L"end 3735928559"}},
      {"a small number", L"7", {L"load", L"restart 7", L"end 7"}},
      {"the error text", L"ERROR", {L"load"}},
      {"empty", L"", {L"load"}},
      {"too large for a session", L"4294967296", {L"load"}},
      {"a sign", L"-7", {L"load"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeRestartManager fake;
    TRestartManagerBinding bind(&fake);
    SetVariable(L"RMSESSION", c.Value, L"Test");
    TRestartThread worker;
    worker.ShutdownMode = false;
    worker.ResultName = L"RMSESSION";
    RunThread(worker);
    EXPECT_EQ(fake.calls, c.Calls);
  }
  DeleteVariable(L"RMSESSION");
}

// A 32-bit engine acting natively on 64-bit Windows means the 64-bit system
// folder, which it reaches as "sysnative".
TEST(RestartManager, FileListPaths) {
  const std::wstring windows = WindowsFolder();
  const std::wstring list = windows + L"System32\\drv.dll\r\nC:\\App\\$X$.exe\n\r\n" + windows + L"system32x\\k.dll";
  SetVariable(L"X", L"tool", L"Test");
  struct Case {
    const char* Name;
    bool Wow64;
    const wchar_t* Mode;
    std::vector<std::wstring> Expected;
  } cases[] = {
      {"native engine", false, L"x64",
       {windows + L"System32\\drv.dll", L"C:\\App\\tool.exe", windows + L"system32x\\k.dll"}},
      {"32-bit engine in 64-bit mode", true, L"x64",
       {windows + L"sysnative\\drv.dll", L"C:\\App\\tool.exe", windows + L"system32x\\k.dll"}},
      {"32-bit engine in 32-bit mode", true, kBitnessWin32,
       {windows + L"System32\\drv.dll", L"C:\\App\\tool.exe", windows + L"system32x\\k.dll"}},
  };
  const std::wstring mode = GetBitnessMode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeBitness bitness;
    bitness.wow64 = c.Wow64;
    TBitnessBinding bind(&bitness);
    SetBitnessMode(c.Mode);
    EXPECT_EQ(RestartFileList(list), c.Expected);
  }
  SetBitnessMode(mode);
  DeleteVariable(L"X");
}

// Wine's Restart Manager answers success with session 0xdeadbeef and closes
// nothing; whatever it answers, a shutdown gives a number or "ERROR", and
// the restart of that number ends the session.
TEST(RestartManagerReal, ShutdownThenRestart) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  TRestartThread shutdown;
  shutdown.ShutdownMode = true;
  shutdown.FileList = std::wstring(temp) + L"vek-rm-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
  const std::wstring result = RunThread(shutdown);
  ASSERT_FALSE(result.empty());
  if (result == kRestartError) return;
  EXPECT_EQ(result.find_first_not_of(L"0123456789"), std::wstring::npos) << result;
  SetVariable(L"RMREAL", result, L"Test");
  TRestartThread restart;
  restart.ShutdownMode = false;
  restart.ResultName = L"RMREAL";
  RunThread(restart);
  DeleteVariable(L"RMREAL");
}

} // namespace
