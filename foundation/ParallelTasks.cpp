#include "foundation/ParallelTasks.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "foundation/Handles.h"

namespace {

// A task on a thread of its own. The caller waits for it plainly: the parts of
// a pass serve no hand-overs of other workers, which could run code that
// reads what the pass is still building.
class TTaskThread {
public:
  explicit TTaskThread(const std::function<void()>& task) : task_(task) {
    handle_.Reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  }
  TTaskThread(const TTaskThread&) = delete;
  TTaskThread& operator=(const TTaskThread&) = delete;
  ~TTaskThread() { Finish(); }
  bool Started() const { return static_cast<bool>(handle_); }
  // Joins; what escaped the task, null when nothing did.
  std::exception_ptr Finish() {
    if (handle_) {
      WaitForSingleObject(handle_.Get(), INFINITE);
      handle_.Reset();
    }
    return failure_;
  }

private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* thread = static_cast<TTaskThread*>(self);
    try {
      thread->task_();
    } catch (...) {
      thread->failure_ = std::current_exception();
    }
    return 0;
  }

  const std::function<void()>& task_;
  TUniqueHandle handle_;
  std::exception_ptr failure_;
};

} // namespace

unsigned ParallelParts(size_t size, size_t minPartSize, unsigned maxParts) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  size_t parts = std::min<size_t>({system.dwNumberOfProcessors, maxParts, size / std::max<size_t>(minPartSize, 1)});
  return static_cast<unsigned>(std::max<size_t>(parts, 1));
}

void RunSideBySide(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::exception_ptr> failures(tasks.size());
  std::vector<std::unique_ptr<TTaskThread>> threads(tasks.size());
  for (size_t i = 1; i < tasks.size(); ++i) {
    auto thread = std::make_unique<TTaskThread>(tasks[i]);
    if (thread->Started()) threads[i] = std::move(thread);
  }
  auto run = [&](size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  if (!tasks.empty()) run(0);
  for (size_t i = 1; i < tasks.size(); ++i) {
    if (threads[i])
      failures[i] = threads[i]->Finish();
    else
      run(i);
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}
