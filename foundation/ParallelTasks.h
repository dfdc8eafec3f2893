#pragma once
// The few long passes of a run (reading a long script) split across the
// processor's cores: the parts run side by side and the caller waits for all.
#include <cstddef>
#include <functional>
#include <vector>

// How many parts a pass over SIZE units splits into: one per processor, at
// most MAXPARTS, none smaller than MINPARTSIZE; at least one.
unsigned ParallelParts(size_t size, size_t minPartSize, unsigned maxParts);

// Runs every task, the first on the calling thread and the others on threads
// of their own (on the caller when no thread can be made), and returns once
// all have ended. What escaped the tasks is raised again: the first task's in
// order.
void RunSideBySide(const std::vector<std::function<void()>>& tasks);

// The same tasks one after another on the calling thread, with the same
// result: every task runs, and the first failure in order is raised again.
void RunInTurn(const std::vector<std::function<void()>>& tasks);
