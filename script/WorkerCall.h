#pragma once
// Runs one blocking system call on a worker thread while the GUI thread
// keeps pumping (in a silent run it just waits), so the wizard stays alive.
#include <functional>

// The worker enters COM (multi-threaded) for the call. What the call raises
// is raised again here.
void RunOnWorker(const std::function<void()>& work);
