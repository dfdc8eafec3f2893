#pragma once
// Scheduled tasks over the Task Scheduler's own interfaces, behind a seam so
// that tests see the task exactly as it would be saved.
#include <windows.h>
#include <mstask.h>

#include <string>

struct TScheduledTask {
  std::wstring Name;
  std::wstring Computer; // empty: this computer
  std::wstring Application, WorkingFolder, Parameters;
  std::wstring Account, Password; // an empty password is passed as none
  DWORD Flags = 0;
  // The task's one trigger; the size field is filled when it is saved.
  TASK_TRIGGER Trigger{};
};

class ITaskSchedulerApi {
public:
  virtual ~ITaskSchedulerApi() = default;
  // Starts the Task Scheduler service when it is stopped, then creates the
  // task or replaces an existing one of that name (its flags and triggers
  // too). The error text, empty on success.
  virtual std::wstring SaveTask(const TScheduledTask& task) = 0;
  // The error text, empty on success; a task that does not exist is no error.
  virtual std::wstring DeleteTask(const std::wstring& computer, const std::wstring& name) = 0;
  // Reads a saved task back (application, folder, parameters, flags, the
  // first trigger, the trigger count); false when it cannot be opened.
  virtual bool ReadTask(const std::wstring& computer, const std::wstring& name, TScheduledTask& task,
                        WORD& triggerCount) = 0;
};

ITaskSchedulerApi& TaskSchedulerApi();
ITaskSchedulerApi* BindTaskSchedulerApi(ITaskSchedulerApi* replacement);
// The production implementation, which a run binds at its start.
ITaskSchedulerApi& RealTaskSchedulerApi();
