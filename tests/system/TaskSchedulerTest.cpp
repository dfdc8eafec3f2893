#include <gtest/gtest.h>

#include <objbase.h>

#include "system/TaskScheduler.h"

namespace {

// The calls run where the commands run them: on a thread in COM's free apartment.
struct TComScope {
  TComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~TComScope() { CoUninitialize(); }
};

} // namespace

// The real Task Scheduler: a task saved, read back, replaced and deleted. A
// fresh prefix cannot start the Task Scheduler service until its services
// were restarted once, so tests/e2e/test_system_commands.py runs this in a
// prefix of its own.
TEST(TaskSchedulerChild, DISABLED_SaveReplaceAndDeleteRoundTrip) {
  TComScope com;
  ITaskSchedulerApi& api = TaskSchedulerApi();
  const std::wstring name = L"VekTest round trip";
  TScheduledTask task;
  task.Name = name;
  task.Application = L"C:\\windows\\notepad.exe";
  task.WorkingFolder = L"C:\\windows";
  task.Parameters = L"-a b";
  task.Flags = TASK_FLAG_RUN_ONLY_IF_LOGGED_ON | TASK_FLAG_INTERACTIVE;
  task.Trigger.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
  task.Trigger.wBeginYear = 2030;
  task.Trigger.wBeginMonth = 1;
  task.Trigger.wBeginDay = 2;
  task.Trigger.wStartHour = 19;
  task.Trigger.wStartMinute = 30;
  task.Trigger.Type.Weekly.WeeksInterval = 1;
  task.Trigger.Type.Weekly.rgfDaysOfTheWeek = TASK_TUESDAY | TASK_FRIDAY;
  ASSERT_EQ(api.SaveTask(task), L"");

  TScheduledTask read;
  WORD triggers = 0;
  ASSERT_TRUE(api.ReadTask(L"", name, read, triggers));
  EXPECT_EQ(read.Application, task.Application);
  EXPECT_EQ(read.WorkingFolder, task.WorkingFolder);
  EXPECT_EQ(read.Parameters, task.Parameters);
  EXPECT_EQ(read.Flags & (TASK_FLAG_RUN_ONLY_IF_LOGGED_ON | TASK_FLAG_INTERACTIVE), task.Flags);
  EXPECT_EQ(triggers, 1);
  EXPECT_EQ(read.Trigger.TriggerType, TASK_TIME_TRIGGER_WEEKLY);
  EXPECT_EQ(read.Trigger.Type.Weekly.rgfDaysOfTheWeek, TASK_TUESDAY | TASK_FRIDAY);
  EXPECT_EQ(read.Trigger.wStartHour, 19);

  // Saving again replaces the trigger and the flags rather than adding to them.
  task.Flags = 0;
  task.Trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
  task.Trigger.Type = {};
  task.Trigger.Type.Daily.DaysInterval = 1;
  ASSERT_EQ(api.SaveTask(task), L"");
  ASSERT_TRUE(api.ReadTask(L"", name, read, triggers));
  EXPECT_EQ(triggers, 1);
  EXPECT_EQ(read.Trigger.TriggerType, TASK_TIME_TRIGGER_DAILY);
  EXPECT_EQ(read.Flags & (TASK_FLAG_RUN_ONLY_IF_LOGGED_ON | TASK_FLAG_INTERACTIVE), 0u);

  EXPECT_EQ(api.DeleteTask(L"", name), L"");
  EXPECT_FALSE(api.ReadTask(L"", name, read, triggers));
  // A task that is not there is no failure.
  EXPECT_EQ(api.DeleteTask(L"", name), L"");
}
