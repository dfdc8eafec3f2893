/*
 * Runs script lines for processes, windows, services and restarts through the interpreter and
 * checks the variables they leave together with the calls they made. A fake process layer is bound
 * for the scope of a case, so its answers are filled in before the script runs and its records are
 * read afterwards. Nothing is really terminated or restarted, but the resume test writes to the
 * real Run and RunOnce keys. A cancelled remote start can outlive its script command, so that test
 * waits for it before the fake goes away.
 */
#include <gtest/gtest.h>

#include "archive/ModulePath.h"
#include "ScriptFixture.h"
#include "WorkerFixture.h"
#include "fakes/ProcessActionFakes.h"
#include "foundation/Registry.h"
#include "foundation/SystemInfo.h"

namespace {

// Gives a variable that was never set a text of its own, so a comparison can tell it from one that
// was set to an empty value.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

std::wstring ModulePath() { return ModuleFilePath(nullptr); }

// Runs the script with run-context values that StartTestRunOver would clear.
int RunWithContext(const std::vector<std::wstring>& lines, const std::wstring& productCode,
                   const std::wstring& selfExtractor, const std::wstring& commandTail) {
  LoadTestScript(lines);
  SetupScript().ProductCode = productCode;
  StartTestRunOver();
  // Going through the steps by hand leaves this gap between the reset and the main loop, the one
  // place where these two values survive into the run.
  RunContext().SelfExtractorPath = selfExtractor;
  RunContext().CommandLineTailText = commandTail;
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  return RunContext().ExitCode.load();
}

std::wstring ReadValue(HKEY root, const std::wstring& key, const std::wstring& name) {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data), type = 0;
  if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) return L"<none>";
  return type == REG_SZ ? std::wstring(data) : L"<not REG_SZ>";
}

// Characters 2 to 9 of the product code name the resume value in the shared
// Run and RunOnce keys: a code of this test process's own.
const std::wstring kProductCode = NewGuidText();
// Has to stay below kProductCode, because objects at namespace scope are initialised in the order
// they are defined in a file. From a text such as "{1A2B3C4D-..." this takes "1A2B3C4D".
const std::wstring kResumeName = kProductCode.substr(1, 8);

} // namespace

TEST(ProcessCommands, CheckProcess) {
  TFakeProcessActions fake;
  // The one running process. Any other name, the empty one included, must give FALSE; the last
  // case shows that a result parameter written as $R$ still names the variable R.
  fake.processes[L"app.exe"] = {42};
  TProcessActionsBinding bind(&fake);
  struct Case {
    const wchar_t* line;
    const wchar_t* expected;
  } cases[] = {
      {L"Check Process|app.exe|R", L"TRUE"},
      {L"Check Process|other.exe|R", L"FALSE"},
      {L"Check Process||R", L"FALSE"},
      {L"Check Process|app.exe|$R$", L"TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    EXPECT_EQ(Var(L"R"), c.expected);
  }
}

// The result tells whether a process of that name is gone afterwards, not whether a termination
// was attempted. Nothing running therefore counts as TRUE with no attempt, while ids 7 and 8 under
// one name give FALSE: only 7 is terminated and 8 still runs.
TEST(ProcessCommands, TerminateProcessReportsWhetherItEnded) {
  struct Case {
    const char* name;
    std::vector<DWORD> ids;
    bool ends;
    bool threadStarts;
    const wchar_t* expected;
    size_t terminations;
  } cases[] = {
      {"not running", {}, true, true, L"TRUE", 0},
      {"ends", {7}, true, true, L"TRUE", 1},
      {"survives the wait", {7}, false, true, L"FALSE", 1},
      {"remote thread refused", {7}, true, false, L"FALSE", 1},
      {"a second process of the name still runs", {7, 8}, true, true, L"FALSE", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    // Without ids the name is not entered at all, so the fake sees an unknown program and not one
    // with an empty list.
    if (!c.ids.empty()) fake.processes[L"app.exe"] = c.ids;
    // The two switches fail at different points: terminateSucceeds is whether the terminating call
    // works, terminateEnds whether the process is gone after the wait. Either one alone is enough
    // for FALSE.
    fake.terminateEnds = c.ends;
    fake.terminateSucceeds = c.threadStarts;
    TProcessActionsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Terminate Process|app.exe|R"}), kExitNormal);
    EXPECT_EQ(Var(L"R"), c.expected);
    EXPECT_EQ(fake.terminated.size(), c.terminations);
    // The records may be indexed only when a termination was expected; in the "not running" case
    // the list is empty.
    if (c.terminations) {
      EXPECT_EQ(fake.terminated[0], c.ids[0]);
      // The debug privilege is asked for once per command. The size check is an ASSERT because the
      // next line indexes the list.
      ASSERT_EQ(fake.privileges.size(), 1u);
      EXPECT_EQ(fake.privileges[0], L"SeDebugPrivilege");
    }
  }
}

TEST(ProcessCommands, TerminateProcessWithoutResultStoresNothing) {
  TFakeProcessActions fake;
  fake.processes[L"app.exe"] = {7};
  TProcessActionsBinding bind(&fake);
  // The bar at the end leaves the result parameter empty. The command must still terminate the
  // process and let the script end normally.
  ASSERT_EQ(RunTestScript({L"Terminate Process|app.exe|"}), kExitNormal);
  EXPECT_EQ(fake.terminated.size(), 1u);
}

// The first text is looked for in the window title and the second in the class name, both as
// parts: "EdCl" finds "EdClass". An empty class text puts no limit on the class as long as a title
// text is given, but two empty texts match nothing, which keeps a blank line from closing every
// window.
TEST(ProcessCommands, TerminateProgramClosesOneWindowPerPassAndWaits) {
  using W = TFakeProcessActions::TWindow;
  struct Case {
    const char* name;
    const wchar_t* line;
    std::vector<W> windows;
    std::vector<std::wstring> requests;
  } cases[] = {
      {"each match in turn",
       L"Terminate Program|Editor|",
       {{L"EdClass", L"Editor - a"}, {L"X", L"other"}, {L"EdClass", L"Editor - b"}},
       {L"Editor - a", L"Editor - b"}},
      {"class and title both must match",
       L"Terminate Program|Editor|EdCl",
       {{L"Other", L"Editor 1"}, {L"EdClass", L"Editor 2"}},
       {L"Editor 2"}},
      {"case-sensitive", L"Terminate Program|editor|", {{L"EdClass", L"Editor"}}, {}},
      {"both texts empty match nothing", L"Terminate Program||", {{L"EdClass", L"Editor"}}, {}},
      // A window that stays open is asked again at each of the ten passes.
      {"a window that refuses",
       L"Terminate Program|Stubborn|",
       {{L"C", L"Stubborn", false}},
       std::vector<std::wstring>(10, L"Stubborn")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    fake.windows = c.windows;
    TProcessActionsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    EXPECT_EQ(fake.closeRequests, c.requests);
    // Holds for the extremes too: ten waits for the window that refuses, none when nothing
    // matches.
    EXPECT_EQ(fake.waits, static_cast<int>(c.requests.size())) << "each request is waited for";
  }
}

// Checks how the line's parameters become one command line and one target. The program is quoted
// and followed by a blank and the arguments, so an empty argument list leaves "a.exe" in quotes
// with a blank at its end. Leading backslashes of the computer name are dropped, so \\far becomes
// far. For the local computer, user and password are passed on empty.
TEST(ProcessCommands, RemoteRunProgram) {
  const std::wstring computer = GetComputerNameText();
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring wmiError;
    std::wstring commandLine, machine, user, password;
    std::wstring variable, result;
  } cases[] = {
      {"remote with credentials", L"Remote Run Program|C:\\Program Files\\a.exe|/x y|adm|pw|\\\\far|R", L"",
       L"\"C:\\Program Files\\a.exe\" /x y", L"far", L"adm", L"pw", L"R", L""},
      {"failure text reaches the result", L"Remote Run Program|a.exe||adm|pw|far|$Out$",
       L"Win32_Process.Create returned 9", L"\"a.exe\" ", L"far", L"adm", L"pw", L"OUT",
       L"Win32_Process.Create returned 9"},
      {"this computer by name drops the credentials", L"Remote Run Program|a.exe|-q|adm|pw|" + computer + L"|R", L"",
       L"\"a.exe\" -q", computer, L"", L"", L"R", L""},
      {"this computer by an empty name", L"Remote Run Program|a.exe|-q|adm|pw||R", L"", L"\"a.exe\" -q", L"", L"",
       L"", L"R", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    fake.wmiError = c.wmiError;
    TProcessActionsBinding bind(&fake);
    // Starts the result variable at "old", so an empty result proves that the command stored one
    // on success. In the failure case the line says $Out$ and the value is read as OUT, so the
    // letter case of the name does not matter.
    ASSERT_EQ(RunTestScript({L"Set Variable|" + c.variable + L"|old", c.line}), kExitNormal);
    ASSERT_EQ(fake.wmiCalls.size(), 1u);
    EXPECT_EQ(fake.wmiCalls[0].commandLine, c.commandLine);
    EXPECT_EQ(fake.wmiCalls[0].machine, c.machine);
    EXPECT_EQ(fake.wmiCalls[0].user, c.user);
    EXPECT_EQ(fake.wmiCalls[0].password, c.password);
    EXPECT_EQ(Var(c.variable), c.result);
  }
}

// Separates three outcomes: a known state gives its own word, a missing service or an unknown
// state such as 99 gives NOTINSTALLED without an error, and any other failure listed gives ERROR
// and fills LASTERROR.
TEST(ProcessCommands, CheckServiceStatesAndFailures) {
  struct Case {
    const char* name;
    TServiceQuery query;
    const wchar_t* state;
    bool lastError;
  } cases[] = {
      {"stopped", {0, SERVICE_STOPPED}, L"STOPPED", false},
      {"starting", {0, SERVICE_START_PENDING}, L"STARTING", false},
      {"stopping", {0, SERVICE_STOP_PENDING}, L"STOPPING", false},
      {"running", {0, SERVICE_RUNNING}, L"RUNNING", false},
      {"continuing", {0, SERVICE_CONTINUE_PENDING}, L"CONTINUE_PENDING", false},
      {"pausing", {0, SERVICE_PAUSE_PENDING}, L"PAUSE_PENDING", false},
      {"paused", {0, SERVICE_PAUSED}, L"PAUSED", false},
      {"unknown state", {0, 99}, L"NOTINSTALLED", false},
      {"no such service", {ERROR_SERVICE_DOES_NOT_EXIST, 0}, L"NOTINSTALLED", false},
      {"access denied", {ERROR_ACCESS_DENIED, 0}, L"ERROR", true},
      {"computer unreachable", {RPC_S_SERVER_UNAVAILABLE, 0}, L"ERROR", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    fake.service = c.query;
    TProcessActionsBinding bind(&fake);
    // LASTERROR is emptied by the script itself, so text found there later comes from this check.
    // The computer is passed as $C$ to show that the parameter is expanded to "far" before the
    // query.
    ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|", L"Set Variable|C|far", L"Check Service|Spooler|$C$|S"}),
              kExitNormal);
    EXPECT_EQ(Var(L"S"), c.state);
    // Both sides are booleans: LASTERROR must be empty exactly when the case expects no error.
    EXPECT_EQ(Var(L"LASTERROR").empty(), !c.lastError);
    ASSERT_EQ(fake.serviceQueries.size(), 1u);
    EXPECT_EQ(fake.serviceQueries[0], L"far|Spooler");
  }
}

TEST(ProcessCommands, RebootEndsTheRun) {
  TFakeProcessActions fake;
  TProcessActionsBinding bind(&fake);
  ASSERT_EQ(RunTestScript({L"Reboot Computer", L"Set Variable|AFTER|ran"}), kExitNormal);
  ASSERT_EQ(fake.reboots.size(), 1u);
  EXPECT_EQ(fake.reboots[0], static_cast<UINT>(EWX_REBOOT));
  // The line after the restart never ran, although the exit code is still the normal one.
  EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
}

// The stored command is the quoted program path, followed by a blank and the command tail only if
// there is a tail. Without a self-extractor path the running module is used, which here is the
// test program. ALLUSERS picks the root, and the command picks the key: RunOnce for resuming, Run
// for login.
TEST(ProcessCommands, RebootAndResumeWritesTheQuotedCommand) {
  const std::wstring runOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  const std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  struct Case {
    const char* name;
    const wchar_t* command;
    const wchar_t* allUsers;
    std::wstring selfExtractor, tail;
    HKEY root;
    std::wstring key, expected;
  } cases[] = {
      {"per user, engine path", L"Reboot and Resume", L"FALSE", L"", L"", HKEY_CURRENT_USER, runOnce,
       L"\"" + ModulePath() + L"\""},
      {"self-extractor with blanks and arguments", L"Reboot and Resume", L"FALSE",
       L"C:\\Users\\John Smith\\Downloads\\setup.exe", L"/s TARGETDIR=\"C:\\x y\"", HKEY_CURRENT_USER, runOnce,
       L"\"C:\\Users\\John Smith\\Downloads\\setup.exe\" /s TARGETDIR=\"C:\\x y\""},
      {"all users", L"Reboot and Resume", L"TRUE", L"C:\\a b\\s.exe", L"", HKEY_LOCAL_MACHINE, runOnce,
       L"\"C:\\a b\\s.exe\""},
      {"login runs from Run", L"Reboot and Login", L"FALSE", L"C:\\a b\\s.exe", L"x", HKEY_CURRENT_USER, run,
       L"\"C:\\a b\\s.exe\" x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    TProcessActionsBinding bind(&fake);
    ASSERT_EQ(RunWithContext({L"Set Variable|ALLUSERS|" + std::wstring(c.allUsers), c.command, L"Set Variable|AFTER|ran"},
                             kProductCode, c.selfExtractor, c.tail),
              kExitNormal);
    EXPECT_EQ(ReadValue(c.root, c.key, kResumeName), c.expected);
    // Removed within the loop because the first two cases share root, key and name, so a value
    // left behind could hide a missing write. It would also start a program at the next login.
    RegDeleteKeyValueW(c.root, c.key.c_str(), kResumeName.c_str());
    EXPECT_EQ(fake.reboots.size(), 1u);
    EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
  }
}

// The fake start blocks on an event while the script already counts as cancelled, so the command
// has to give up before any answer exists. ABORTONERROR then decides whether the script goes on.
TEST(ProcessCommands, CancelledRemoteStartStoresNothing) {
  struct Case {
    const char* name;
    const wchar_t* abortOnError;
    const wchar_t* after;
    const wchar_t* abortedOnError;
  } cases[] = {
      {"goes on when ABORTONERROR is false", L"FALSE", L"yes", L"TRUE"},
      {"ends the run when ABORTONERROR is true", L"TRUE", L"<undefined>", L"<undefined>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeProcessActions fake;
    // A manual-reset event, created unsignalled: the start stays blocked until the test sets it,
    // and the event then stays set.
    fake.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TProcessActionsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Set Variable|ABORTONERROR|" + std::wstring(c.abortOnError), L"Set Variable|R|old",
                             L"Set Variable|QUIL_IsCancelled|TRUE", L"Remote Run Program|a.exe||||far|R",
                             L"Set Variable|AFTER|yes"}),
              kExitNormal);
    // An abandoned start must not write its result, so the earlier value remains.
    EXPECT_EQ(Var(L"R"), L"old");
    EXPECT_EQ(Var(L"AFTER"), c.after);
    if (std::wstring(c.abortedOnError) == L"TRUE") { EXPECT_EQ(Var(L"ABORTEDONERROR"), c.abortedOnError); }
    // The abandoned start ends on its own once its wait is over.
    SetEvent(fake.release);
    // The worker still uses the fake and the event, both owned by this loop pass. It has to be
    // over before the handle is closed and the fake is destroyed.
    EXPECT_TRUE(WaitForAbandonedWorkers()) << "the abandoned start did not end";
    CloseHandle(fake.release);
  }
}
