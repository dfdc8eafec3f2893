/*
 * Logs requests to save or delete tasks and answers both with the same error text, so a request is
 * recorded even when an error is set. Reading reports no task, even one that was saved before.
 */
#pragma once
// Records the tasks the scheduled-task commands would save or delete.
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/TaskScheduler.h"

class TFakeTaskScheduler : public ITaskSchedulerApi {
public:
  std::vector<TScheduledTask> saved;
  std::vector<std::wstring> deleted; // "computer|name"
  std::wstring error;

  std::wstring SaveTask(const TScheduledTask& task) override {
    saved.push_back(task);
    return error;
  }
  std::wstring DeleteTask(const std::wstring& computer, const std::wstring& name) override {
    // An empty computer gives "|name".
    deleted.push_back(computer + L"|" + name);
    return error;
  }
  bool ReadTask(const std::wstring&, const std::wstring&, TScheduledTask&, WORD&) override { return false; }
};

using TTaskSchedulerBinding = TSeamScope<BindTaskSchedulerApi>;
