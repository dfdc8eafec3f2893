/*
 * Runs short scripts with a Schedule Task or Delete Scheduled Task line against a fake task
 * scheduler and compares what the fake recorded with what the line's parameters call for. Each
 * case binds a fresh fake before RunWithFlags loads the lines, sets the variables they refer to
 * and drives the main loop to its exit code. Only then are the saved tasks, the deleted names or
 * LASTERROR read, since nothing is recorded until the loop has run.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/TaskSchedulerFakes.h"

namespace {

// p9 holds a "|", which a fixture line cannot: it comes from FLAGS.
std::wstring ScheduleLine(const std::wstring& atStart, const std::wstring& atLogon, const std::wstring& scheduled,
                          const std::wstring& days, const std::wstring& time, const std::wstring& internet) {
  // The bars split the line into parameters before $FLAGS$ is replaced, so a value such as
  // "TRUE|FALSE" arrives whole as p9. $N$ stands in the name and in the arguments to show that
  // both are expanded: with N at 7 they become "Nightly 7" and "-x 7".
  return L"Schedule Task|Nightly $N$|\\\\host|" + atStart + L"|" + atLogon + L"|" + scheduled + L"|" + days + L"|" +
         time + L"|" + internet + L"|$FLAGS$|C:\\app\\run.exe|C:\\app|-x $N$|svc|pw";
}

// Both variables are set after the run is started over and before the main loop expands the lines.
// The exit code comes back so that a caller can assert a normal end before it looks at the fake.
int RunWithFlags(const std::vector<std::wstring>& lines, const std::wstring& flags) {
  LoadTestScript(lines);
  StartTestRunOver();
  SetVariable(L"FLAGS", flags, L"Test");
  SetVariable(L"N", L"7", L"Test");
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  return RunContext().ExitCode.load();
}

// The marker keeps an undefined variable apart from an empty one; a successful delete expects
// LASTERROR to be defined and empty.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

} // namespace

// The part of FLAGS before the bar decides TASK_FLAG_INTERACTIVE and the part after it
// TASK_FLAG_RUN_ONLY_IF_LOGGED_ON. The first must be exactly "TRUE", while the second is read more
// loosely: "FALSE|-1" still sets the logged-on flag, and a lone "TRUE" sets both.
TEST(ScheduledTaskCommands, TaskFieldsAndFlags) {
  struct Case {
    const char* name;
    std::wstring flags, internet;
    DWORD expected;
  } cases[] = {
      {"interactive, logged on", L"TRUE|TRUE", L"FALSE", TASK_FLAG_INTERACTIVE | TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
      {"logged-on part defaults to true", L"TRUE", L"FALSE", TASK_FLAG_INTERACTIVE | TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
      {"logged-on part read as a truth", L"FALSE|-1", L"", TASK_FLAG_RUN_ONLY_IF_LOGGED_ON},
      {"not logged on", L"FALSE|FALSE", L"FALSE", 0},
      {"interactive only in exact case", L"true|false", L"FALSE", 0},
      {"internet", L"FALSE|FALSE", L"TRUE", TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET},
      {"internet only in exact case", L"FALSE|FALSE", L"True", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeTaskScheduler fake;
    TTaskSchedulerBinding bind(&fake);
    ASSERT_EQ(RunWithFlags({ScheduleLine(L"", L"", L"", L"", L"", c.internet)}, c.flags), kExitNormal);
    // An assertion, not an expectation, because saved[0] below needs an entry to exist.
    ASSERT_EQ(fake.saved.size(), 1u);
    const TScheduledTask& t = fake.saved[0];
    EXPECT_EQ(t.Flags, c.expected);
    EXPECT_EQ(t.Name, L"Nightly 7");
    EXPECT_EQ(t.Computer, L"\\\\host");
    EXPECT_EQ(t.Application, L"C:\\app\\run.exe");
    EXPECT_EQ(t.WorkingFolder, L"C:\\app");
    EXPECT_EQ(t.Parameters, L"-x 7");
    EXPECT_EQ(t.Account, L"svc");
    EXPECT_EQ(t.Password, L"pw");
  }
}

// Year, month and day of a moment, comparable as one number.
unsigned DayNumber(WORD year, WORD month, WORD day) { return year * 10000u + month * 100u + day; }
unsigned Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return DayNumber(now.wYear, now.wMonth, now.wDay);
}

// System start wins over logon, logon over the schedule, and with none of them exactly "TRUE" the
// trigger is a single one at 0:00, even if a time was given. A schedule is weekly when it names
// single days and daily otherwise. "7:30 PM" gives 19 and 30; a time that cannot be read, such as
// "soon", gives midnight.
TEST(ScheduledTaskCommands, Trigger) {
  struct Case {
    const char* name;
    std::wstring atStart, atLogon, scheduled, days, time;
    TASK_TRIGGER_TYPE type;
    WORD dayMask, hour, minute;
  } cases[] = {
      {"every day named is set", L"", L"", L"TRUE", L"Tuesday and FRIDAY", L"7:30 PM", TASK_TIME_TRIGGER_WEEKLY,
       TASK_TUESDAY | TASK_FRIDAY, 19, 30},
      {"one day", L"", L"", L"TRUE", L"sunday", L"19:30", TASK_TIME_TRIGGER_WEEKLY, TASK_SUNDAY, 19, 30},
      {"no day: daily", L"", L"", L"TRUE", L"", L"8:05 AM", TASK_TIME_TRIGGER_DAILY, 0, 8, 5},
      {"every day: daily", L"", L"", L"TRUE", L"every day", L"", TASK_TIME_TRIGGER_DAILY, 0, 0, 0},
      {"no time: midnight", L"", L"", L"TRUE", L"monday", L"soon", TASK_TIME_TRIGGER_WEEKLY, TASK_MONDAY, 0, 0},
      {"schedule flag only in exact case", L"", L"", L"true", L"monday", L"7:30 PM", TASK_TIME_TRIGGER_ONCE, 0, 0, 0},
      {"at logon", L"", L"TRUE", L"", L"", L"", TASK_EVENT_TRIGGER_AT_LOGON, 0, 0, 0},
      {"system start wins over logon", L"TRUE", L"TRUE", L"", L"", L"", TASK_EVENT_TRIGGER_AT_SYSTEMSTART, 0, 0, 0},
      {"logon replaces the schedule", L"", L"TRUE", L"TRUE", L"monday", L"", TASK_EVENT_TRIGGER_AT_LOGON, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeTaskScheduler fake;
    TTaskSchedulerBinding bind(&fake);
    // The run may pass midnight: the task begins on the day of its start or of its end.
    const unsigned before = Today();
    ASSERT_EQ(RunWithFlags({ScheduleLine(c.atStart, c.atLogon, c.scheduled, c.days, c.time, L"")}, L"TRUE"),
              kExitNormal);
    const unsigned after = Today();
    ASSERT_EQ(fake.saved.size(), 1u);
    const TASK_TRIGGER& t = fake.saved[0].Trigger;
    EXPECT_EQ(t.TriggerType, c.type);
    // Type is a union selected by TriggerType, so its Weekly and Daily members are read just for
    // their own trigger type.
    if (c.type == TASK_TIME_TRIGGER_WEEKLY) {
      EXPECT_EQ(t.Type.Weekly.rgfDaysOfTheWeek, c.dayMask);
      EXPECT_EQ(t.Type.Weekly.WeeksInterval, 1);
    }
    if (c.type == TASK_TIME_TRIGGER_DAILY) { EXPECT_EQ(t.Type.Daily.DaysInterval, 1); }
    EXPECT_EQ(t.wStartHour, c.hour);
    EXPECT_EQ(t.wStartMinute, c.minute);
    const unsigned begins = DayNumber(t.wBeginYear, t.wBeginMonth, t.wBeginDay);
    EXPECT_TRUE(begins == before || begins == after) << begins << " is neither " << before << " nor " << after;
  }
}

// A failed scheduler call leaves its text in LASTERROR and the script goes on: AFTER is set by the
// line behind the failing one, and the run still ends normally.
TEST(ScheduledTaskCommands, FailuresReachLastError) {
  struct Case {
    const char* name;
    std::wstring line, error;
  } cases[] = {
      {"save", ScheduleLine(L"", L"", L"", L"", L"", L""), L"Cannot save of the task x: denied"},
      {"delete", L"Delete Scheduled Task|Nightly $N$|host", L"Cannot reach the Task Scheduler: no"},
      {"delete succeeds", L"Delete Scheduled Task|Nightly $N$|", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeTaskScheduler fake;
    fake.error = c.error;
    TTaskSchedulerBinding bind(&fake);
    // LASTERROR is first set to empty, so the succeeding delete finds it defined.
    ASSERT_EQ(RunWithFlags({L"Set Variable|LASTERROR|", c.line, L"Set Variable|AFTER|ran"}, L""), kExitNormal);
    EXPECT_EQ(Var(L"LASTERROR"), c.error);
    EXPECT_EQ(Var(L"AFTER"), L"ran");
  }
}

TEST(ScheduledTaskCommands, DeleteNamesTheTaskAndComputer) {
  TFakeTaskScheduler fake;
  TTaskSchedulerBinding bind(&fake);
  ASSERT_EQ(RunWithFlags({L"Delete Scheduled Task|Nightly $N$|\\\\host"}, L""), kExitNormal);
  ASSERT_EQ(fake.deleted.size(), 1u);
  // The fake's entry puts the computer before the name, the reverse of the script line's order.
  EXPECT_EQ(fake.deleted[0], L"\\\\host|Nightly 7");
}
