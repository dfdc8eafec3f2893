/*
 * Runs short scripts around a Sleep command and checks the exit code and two variables left
 * behind. Cancellation is simulated by setting QUIL_IsCancelled before the Sleep, so an hour's
 * wait has to return without delay.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"

namespace {

// The marker text keeps a variable that was never set apart from one that holds an empty text.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

struct TSleepCase {
  const char* name;
  std::vector<std::wstring> lines;
  int exitCode;
  // ABORTEDONERROR after the run. The scripts first set it to FALSE, so TRUE can only come from
  // the cancelled Sleep.
  const wchar_t* aborted;
  const wchar_t* after; // AFTER, set by the line behind the Sleep
};

TEST(SleepCommand, CancelEndsTheWaitCooperatively) {
  const TSleepCase cases[] = {
      {"a short sleep", {L"Set Variable|ABORTEDONERROR|FALSE", L"Sleep|5", L"Set Variable|AFTER|yes"}, kExitNormal,
       L"FALSE", L"yes"},
      // Cancelled before it began: an hour's sleep ends at once and the run goes on.
      {"cancelled, go on",
       {L"Set Variable|ABORTONERROR|FALSE", L"Set Variable|ABORTEDONERROR|FALSE", L"Set Variable|QUIL_IsCancelled|TRUE",
        L"Sleep|3600000", L"Set Variable|AFTER|yes"},
       kExitNormal, L"TRUE", L"yes"},
      {"cancelled with ABORTONERROR ends the script",
       {L"Set Variable|ABORTONERROR|TRUE", L"Set Variable|ABORTEDONERROR|FALSE", L"Set Variable|QUIL_IsCancelled|TRUE",
        L"Sleep|3600000", L"Set Variable|AFTER|yes"},
       kExitNormal, L"FALSE", L"<undefined>"},
      {"a negative time does not wait", {L"Set Variable|ABORTEDONERROR|FALSE", L"Sleep|-5", L"Set Variable|AFTER|yes"},
       kExitNormal, L"FALSE", L"yes"},
      {"the time is expanded",
       {L"Set Variable|ABORTEDONERROR|FALSE", L"Set Variable|T|1", L"Sleep|$T$", L"Set Variable|AFTER|yes"},
       kExitNormal, L"FALSE", L"yes"},
      {"a time that is no number is a runtime error",
       {L"Set Variable|ABORTEDONERROR|FALSE", L"Sleep|soon", L"Set Variable|AFTER|yes"}, kExitRuntimeError, L"FALSE",
       L"<undefined>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancelled script that stops still exits normally, so the exit code cannot show the stop:
    // AFTER staying undefined does.
    EXPECT_EQ(RunTestScript(c.lines), c.exitCode);
    EXPECT_EQ(Var(L"ABORTEDONERROR"), c.aborted);
    EXPECT_EQ(Var(L"AFTER"), c.after);
  }
}

} // namespace
