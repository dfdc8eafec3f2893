/*
 * Drives TRestartThread, which closes the programs that hold listed files and later starts them
 * again, and checks the order of its Restart Manager calls. Shutdown mode returns the session
 * number as text or an error text; restart mode reads that text from a variable and ends the
 * session. Most of this runs against a fake that is bound in place of the real interface. The last
 * test runs both modes against the real one, carrying the session from the first thread to the
 * second.
 */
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

// Waits for the thread to end before reading Result, so the worker is no longer writing it.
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
    // The fake's session number lies above the signed 32-bit range: 3735928559 printed as a signed
    // value would be -559038737, so these cases also hold the conversion to unsigned.
    std::wstring Result;
    std::vector<std::wstring> Calls;
    // The flags the fake received with the shutdown call, 0 where the run ends before it. Forcing
    // replaces 0x10 by 0x1 and does not add to it.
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
    // Declared after the fake, so it is undone first and the binding never points to a destroyed
    // object.
    TRestartManagerBinding bind(&fake);
    TRestartThread worker;
    worker.ShutdownMode = true;
    worker.FileList = L"C:\\App\\a.dll\r\nC:\\App\\b.exe";
    worker.ForceShutdown = c.Force;
    EXPECT_EQ(RunThread(worker), c.Result);
    EXPECT_EQ(fake.calls, c.Calls);
    EXPECT_EQ(fake.shutdownFlags, c.Flags);
    EXPECT_TRUE(fake.progressGiven);
    // Without a session the files are never registered, so there is no list to compare.
    if (c.Start == 0) { EXPECT_EQ(fake.registered, (std::vector<std::wstring>{L"C:\\App\\a.dll", L"C:\\App\\b.exe"})); }
  }
}

TEST(RestartManager, RestartTakesTheSessionFromTheVariable) {
  struct Case {
    const char* Name;
    // Only a plain decimal number that fits 32 bits reaches the restart and end calls. 4294967296
    // is one more than the largest DWORD and would wrap to session 0 if it were cut down. For the
    // refused texts the library is loaded and nothing else is called.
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
    // In restart mode this names the variable that the session is read from.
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
  // The mixed line ends leave an empty line after the second path, which must not become an item.
  // $X$ is replaced by the variable's value, and system32x checks that only the whole folder name
  // System32 is redirected, in whatever case it is written.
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
  // The mode outlives a single case, so it is saved here and put back after the loop for the tests
  // that follow.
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

// Passes every call on to the real Restart Manager and notes the session
// calls with their answers.
class TNotingRestartManager : public IRestartManagerApi {
public:
  // Keeps only a reference, so the real interface has to outlive this object.
  explicit TNotingRestartManager(IRestartManagerApi& real) : real_(real) {}
  std::vector<std::wstring> calls;
  bool Load() override { return real_.Load(); }
  void Release() override { real_.Release(); }
  DWORD StartSession(DWORD& session) override { return real_.StartSession(session); }
  DWORD RegisterFiles(DWORD session, const std::vector<std::wstring>& files) override {
    return real_.RegisterFiles(session, files);
  }
  DWORD Shutdown(DWORD session, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) override {
    return real_.Shutdown(session, flags, progress);
  }
  DWORD Restart(DWORD session, RM_WRITE_STATUS_CALLBACK progress) override {
    // The real call is an argument of Note, so it has finished before its answer is noted and
    // passed on.
    return Note(L"restart", session, real_.Restart(session, progress));
  }
  DWORD EndSession(DWORD session) override { return Note(L"end", session, real_.EndSession(session)); }

private:
  // Writes one entry per call, such as "end 7: 0" for session 7 and answer 0, and returns the
  // answer unchanged.
  DWORD Note(const wchar_t* what, DWORD session, DWORD answer) {
    calls.push_back(std::wstring(what) + L" " + std::to_wstring(session) + L": " + std::to_wstring(answer));
    return answer;
  }
  IRestartManagerApi& real_;
};

// The real Restart Manager with a file nobody holds: there is nothing to
// close, so the shutdown succeeds and leaves the session's number (Wine's
// answers 0xdeadbeef and closes nothing; Windows its own session), and the
// restart mode ends exactly that session.
TEST(RestartManagerReal, ShutdownThenRestart) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // No fake is bound yet, so this thread talks to the real Restart Manager.
  TRestartThread shutdown;
  shutdown.ShutdownMode = true;
  shutdown.FileList = std::wstring(temp) + L"vek-rm-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
  const std::wstring result = RunThread(shutdown);
  ASSERT_NE(result, kRestartError) << "the Restart Manager was not reached or refused a file nobody holds";
  ASSERT_FALSE(result.empty());
  // Only digits may go on: the restart mode takes no other text as a session, and the call count
  // below would then fail for a less obvious reason.
  ASSERT_EQ(result.find_first_not_of(L"0123456789"), std::wstring::npos) << result;
  // The real interface is fetched before the binding on the next line; fetched after it, the
  // noting object would be handed itself.
  TNotingRestartManager noting(RestartManagerApi());
  TRestartManagerBinding bind(&noting);
  SetVariable(L"RMREAL", result, L"Test");
  TRestartThread restart;
  restart.ShutdownMode = false;
  restart.ResultName = L"RMREAL";
  RunThread(restart);
  DeleteVariable(L"RMREAL");
  ASSERT_EQ(noting.calls.size(), 2u);
  // Only the start is compared, because the answer to the restart may differ between systems.
  // Ending the session has to answer 0.
  EXPECT_EQ(noting.calls[0].rfind(L"restart " + result + L": ", 0), 0u) << noting.calls[0];
  EXPECT_EQ(noting.calls[1], L"end " + result + L": 0");
}

} // namespace
