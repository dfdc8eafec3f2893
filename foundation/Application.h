#pragma once
// The small application layer the engine's waits stand on: one pump step
// with idle processing, a hidden application window that workers wake, the
// hand-over that runs a worker's call on the GUI thread, and the worker base.
#include <windows.h>

#include <atomic>
#include <functional>

namespace Application {

// Creates the hidden application window; the calling thread becomes the GUI thread.
void Initialize();
HWND Handle();
bool IsGuiThread();

// One step: handle one waiting message; with none waiting run the idle
// processing and sleep until a message arrives.
void HandleMessage();
// Handles every waiting message, then returns.
void ProcessMessages();
// Runs fn on the GUI thread and waits for it (runs at once on the GUI thread).
void Synchronize(const std::function<void()>& fn);
// Runs the calls that workers handed over (GUI thread).
void CheckSynchronize();
// Wakes a pump step that sleeps in HandleMessage.
void WakeMainThread();
// Blocks until the handle is signalled, serving hand-overs meanwhile.
void WaitServingHandOvers(HANDLE handle);
// Extra work of the idle processing (dialog timers and the like).
void SetIdleHandler(std::function<void()> handler);

} // namespace Application

// A worker thread: Execute runs in its own thread; Terminate only asks.
class TThread {
public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread (suspended: created but not yet running).
  bool Start(bool suspended = false);
  void Resume();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  HANDLE Handle() const { return handle_; }
  // The thread has ended (by itself or by Kill).
  bool Ended() const;
  void WaitFor();
  // Ends the thread by force; the watchdog's last resort.
  void Kill();

protected:
  virtual void Execute() = 0;
  void Synchronize(const std::function<void()>& fn) { Application::Synchronize(fn); }

private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  HANDLE handle_ = nullptr;
  std::atomic<bool> terminated_{false};
};

// One step of every wait loop: pumps one message, or in a silent run blocks
// on the thread (returns at once without one).
void PumpOrWaitForThread(TThread* thread);
