/*
 * Runs one table of task lists through both runners, side by side and in turn, and expects the
 * same outcome from each: every task runs once, and the failure with the lowest index reaches the
 * caller. A second table checks that the number of parts chosen for a piece of work stays between
 * a lower and an upper bound. The tasks report through counters and through the text of the
 * exception they throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ParallelTasks.h"

namespace {

TEST(ParallelTasks, EveryTaskRunsOnceAndTheFirstFailureInOrderIsRaised) {
  struct Case {
    const char* name;
    int tasks;
    std::vector<int> failing; // tasks that raise, each with its own number
    int raised;               // the number expected, -1 for none
  } cases[] = {
      {"no task", 0, {}, -1},
      {"one task", 1, {}, -1},
      {"several tasks", 6, {}, -1},
      {"the caller's task fails", 3, {0}, 0},
      {"a thread's task fails", 3, {2}, 2},
      {"the earlier of two failures", 5, {4, 1}, 1},
  };
  struct Runner {
    const char* name;
    void (*run)(const std::vector<std::function<void()>>&);
  } runners[] = {{"side by side", RunSideBySide}, {"in turn", RunInTurn}};
  for (const Runner& runner : runners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + ": " + c.name);
      // Counters are atomic because tasks may run on different threads. Atomics can't be copied or
      // moved, so the vector gets its final size here and never grows.
      std::vector<std::atomic<int>> runs(static_cast<size_t>(c.tasks));
      std::vector<std::function<void()>> tasks;
      for (int i = 0; i < c.tasks; ++i) {
        bool fails = std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end();
        // The index and the flag are captured by value since they change or end with each loop
        // pass, while runs outlives the call to the runner. Counting comes before the throw, so a
        // failing task also counts as run.
        tasks.emplace_back([&runs, i, fails] {
          ++runs[static_cast<size_t>(i)];
          if (fails) throw std::runtime_error(std::to_string(i));
        });
      }
      // Stays -1 if nothing is thrown. With {4, 1} failing, both tasks throw their own index and 1
      // must arrive, whichever finished first.
      int raised = -1;
      try {
        runner.run(tasks);
      } catch (const std::runtime_error& e) {
        raised = std::stoi(e.what());
      }
      EXPECT_EQ(raised, c.raised);
      // Checked after failures too: when task 0 of 3 throws, tasks 1 and 2 must still have run,
      // even in turn.
      for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "task " << i;
    }
  }
}

TEST(ParallelTasks, PartsStayWithinTheirBounds) {
  struct Case {
    const char* name;
    size_t size, minPart;
    unsigned maxParts;
    unsigned atLeast, atMost;
  } cases[] = {
      {"nothing to split", 0, 100, 4, 1, 1},
      {"smaller than one part", 99, 100, 4, 1, 1},
      {"room for two parts at most", 250, 100, 4, 1, 2},
      {"capped by the caller", 1u << 30, 1, 3, 1, 3},
      {"one part asked for", 1u << 30, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned parts = ParallelParts(c.size, c.minPart, c.maxParts);
    // Only a range is fixed: 250 with a minimum part of 100 has room for 2 parts, but 1 is
    // accepted too. Even size 0 gives one part, never none.
    EXPECT_GE(parts, c.atLeast);
    EXPECT_LE(parts, c.atMost);
  }
}

} // namespace
