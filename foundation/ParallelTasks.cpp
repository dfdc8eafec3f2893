#include "foundation/ParallelTasks.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <thread>

unsigned ParallelParts(size_t size, size_t minPartSize, unsigned maxParts) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  size_t parts = std::min<size_t>({system.dwNumberOfProcessors, maxParts, size / std::max<size_t>(minPartSize, 1)});
  return static_cast<unsigned>(std::max<size_t>(parts, 1));
}

namespace {

void RunTasks(const std::vector<std::function<void()>>& tasks, bool spread) {
  std::vector<std::exception_ptr> failures(tasks.size());
  auto run = [&](size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  // Plain threads and joins: the parts serve no hand-overs of other workers,
  // which could run code that reads what the pass is still building.
  std::vector<std::thread> threads(tasks.size());
  for (size_t i = 1; spread && i < tasks.size(); ++i) {
    try {
      threads[i] = std::thread(run, i);
    } catch (...) {
      // No thread to be had: the part runs on the caller below.
    }
  }
  if (!tasks.empty()) run(0);
  for (size_t i = 1; i < tasks.size(); ++i) {
    if (threads[i].joinable())
      threads[i].join();
    else
      run(i);
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

} // namespace

void RunSideBySide(const std::vector<std::function<void()>>& tasks) { RunTasks(tasks, true); }

void RunInTurn(const std::vector<std::function<void()>>& tasks) { RunTasks(tasks, false); }
