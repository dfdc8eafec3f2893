// "Schedule Task" and "Delete Scheduled Task".
#include <windows.h>
#include <oleauto.h>


#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "script/WorkerCall.h"
#include "script/WorkerWait.h"
#include "system/TaskScheduler.h"

namespace {

// Start times are read as US English times ("7:30 PM" as well as "19:30").
constexpr LCID kTimeLocale = 1033;

// Pairs a lower-case English day name with its Task Scheduler bit. DayMask searches lower-cased
// text for these names, so an entry with a capital letter would never match.
struct TDayName {
  const wchar_t* Name;
  WORD Mask;
};
constexpr TDayName kDays[] = {{L"monday", TASK_MONDAY},     {L"tuesday", TASK_TUESDAY}, {L"wednesday", TASK_WEDNESDAY},
                              {L"thursday", TASK_THURSDAY}, {L"friday", TASK_FRIDAY},   {L"saturday", TASK_SATURDAY},
                              {L"sunday", TASK_SUNDAY}};

// An empty error text means success and leaves LASTERROR as it was, so an earlier failure stays
// readable after a later command succeeds.
void ReportFailure(const TCall& call, const std::wstring& error) {
  if (!error.empty()) SetVariable(L"LASTERROR", error, call.Phase());
}

// Both commands build the name here, so a task scheduled under one language is looked up for
// deletion under the same translated name. The translation is fetched before the variables are
// expanded, because the translated text may itself contain variables.
std::wstring TaskName(const TCall& call) {
  std::wstring text = call.Param(1);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), 1);
  return ExpandPathVariables(ExpandVariables(text));
}

// Hours and minutes of a time text; 0:00 when it is no time.
void ReadStartTime(const std::wstring& text, WORD& hour, WORD& minute) {
  // Both outputs are set before anything can fail, so the early return below leaves 0:00. With
  // "7:30 PM" the conversion succeeds and gives hour 19, minute 30.
  hour = minute = 0;
  DATE time = 0;
  SYSTEMTIME parts{};
  std::wstring writable = text; // the declaration wants a non-const text
  if (text.empty() || FAILED(VarDateFromStr(writable.data(), kTimeLocale, VAR_TIMEVALUEONLY, &time)) ||
      !VariantTimeToSystemTime(time, &parts))
    return;
  hour = parts.wHour;
  minute = parts.wMinute;
}

// Every day the text names, in any case; 0 when it names none.
WORD DayMask(const std::wstring& text) {
  // The names are searched as plain substrings, so separators and order do not matter: "Friday,
  // MONDAY" gives TASK_MONDAY | TASK_FRIDAY, which is 0x02 | 0x20 = 0x22. Abbreviations such as
  // "Mon" are not found.
  const std::wstring lower = LowerCase(text);
  WORD mask = 0;
  for (const TDayName& day : kDays)
    if (lower.find(day.Name) != std::wstring::npos) mask |= day.Mask;
  return mask;
}

// The first text holds two values, "interactive|logged on". The second defaults to TRUE when it is
// left out, so "TRUE" sets both flags, while "TRUE|FALSE" sets only TASK_FLAG_INTERACTIVE. The
// interactive and internet values must be exactly "TRUE" in upper case; the logged-on value goes
// through TextToBool.
DWORD TaskFlags(const std::wstring& interactivity, const std::wstring& internet) {
  std::wstring interactive, loggedOn;
  SplitAtSeparator(interactivity, L"|", interactive, loggedOn);
  if (loggedOn.empty()) loggedOn = L"TRUE";
  DWORD flags = TextToBool(loggedOn) ? TASK_FLAG_RUN_ONLY_IF_LOGGED_ON : 0;
  if (interactive == L"TRUE") flags |= TASK_FLAG_INTERACTIVE;
  if (internet == L"TRUE") flags |= TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET;
  return flags;
}

// The three flags may be set together, and the later blocks overwrite the earlier ones: system
// start beats logon, and logon beats the schedule. With none set, the trigger stays a one-time
// trigger at 0:00 with today's date.
TASK_TRIGGER BuildTrigger(bool atStart, bool atLogon, bool scheduled, const std::wstring& days,
                          const std::wstring& startTime) {
  TASK_TRIGGER trigger{};
  // The Task Scheduler interface requires the structure to carry its own size.
  trigger.cbTriggerSize = sizeof(trigger);
  trigger.TriggerType = TASK_TIME_TRIGGER_ONCE;
  if (scheduled) {
    ReadStartTime(startTime, trigger.wStartHour, trigger.wStartMinute);
    // Naming at least one day makes the trigger weekly on those days; naming none makes it daily.
    // A text without a recognised day name therefore runs the task every day.
    if (WORD mask = DayMask(days)) {
      trigger.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
      trigger.Type.Weekly.WeeksInterval = 1;
      trigger.Type.Weekly.rgfDaysOfTheWeek = mask;
    } else {
      trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
      trigger.Type.Daily.DaysInterval = 1;
    }
  }
  if (atLogon) {
    trigger.TriggerType = TASK_EVENT_TRIGGER_AT_LOGON;
    // Type is a union that may already hold the weekly or daily values from above. It is cleared
    // because an event trigger has no such data.
    trigger.Type = {};
  }
  if (atStart) {
    trigger.TriggerType = TASK_EVENT_TRIGGER_AT_SYSTEMSTART;
    trigger.Type = {};
  }
  // The begin date is a required part of a trigger, whichever type was chosen. It is taken from
  // local time, as the start hour and minute are local too.
  SYSTEMTIME today{};
  GetLocalTime(&today);
  trigger.wBeginYear = today.wYear;
  trigger.wBeginMonth = today.wMonth;
  trigger.wBeginDay = today.wDay;
  return trigger;
}

// The redirection bracket of the thread that saves the task.
class TRedirectionOff {
public:
  // Redirection is a setting of the calling thread, so the object must be created on the thread
  // that does the file work, and destroyed there.
  TRedirectionOff() { DisableFsRedirection(true); }
  ~TRedirectionOff() { RevertFsRedirection(true); }
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

// Parameters are gathered into a plain structure first, because the save runs on a worker thread
// and should not touch the script call from there.
void CmdScheduleTask(const TCall& call) {
  TScheduledTask task;
  task.Name = TaskName(call);
  task.Computer = call.Path(2);
  task.WorkingFolder = call.Path(11);
  task.Parameters = call.Path(12);
  task.Application = call.Path(10);
  task.Flags = TaskFlags(call.Path(9), call.Path(8));
  task.Trigger = BuildTrigger(call.Path(3) == L"TRUE", call.Path(4) == L"TRUE", call.Path(5) == L"TRUE", call.Path(6),
                              call.Path(7));
  task.Account = call.Path(13);
  task.Password = call.Path(14);
  ITaskSchedulerApi* api = &TaskSchedulerApi();
  // The lambda holds its own copy of the task, so the worker does not depend on this function's
  // local variable. The bracket inside it ends only after SaveTask has produced its result.
  std::optional<std::wstring> error = RunOnWorker<std::wstring>([api, task] {
    TRedirectionOff redirection;
    return api->SaveTask(task);
  });
  // No value means the wait was cancelled, which is different from an empty text: that one means
  // the task was saved.
  if (!error) return HandleCancelledWait(call.Phase());
  ReportFailure(call, *error);
}

// Follows the same path as scheduling: expand on the calling thread, delete on a worker with
// copied values, then tell a cancelled wait from an error text.
void CmdDeleteScheduledTask(const TCall& call) {
  const std::wstring name = TaskName(call);
  const std::wstring computer = call.Path(2);
  ITaskSchedulerApi* api = &TaskSchedulerApi();
  std::optional<std::wstring> error =
      RunOnWorker<std::wstring>([api, computer, name] { return api->DeleteTask(computer, name); });
  if (!error) return HandleCancelledWait(call.Phase());
  ReportFailure(call, *error);
}

// The handlers are local to this file, so this table is the only way for the rest of the program
// to reach them.
constexpr TCommandDescriptor kCommands[] = {
    {L"Schedule Task", CmdScheduleTask},
    {L"Delete Scheduled Task", CmdDeleteScheduledTask},
};

const TCommandFamily kFamily(kCommands);

} // namespace
