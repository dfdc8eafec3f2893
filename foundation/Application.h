#pragma once
// The small application layer the engine's waits stand on: one pump step
// with idle processing, a hidden application window that workers wake, the
// hand-over that runs a worker's call on the GUI thread, and the worker base.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Handles.h"

namespace Application {

using TMessageFilter = std::function<bool(MSG&)>;
struct THandOver;

// The run's application window, GUI thread and hand-over queue: the
// foundation's part of the run (foundation/FoundationRun.h). Workers hand
// over through it, so the run is bound before any worker starts.
struct TState {
  HWND Window = nullptr;
  DWORD GuiThreadId = 0;
  std::mutex QueueLock;
  std::deque<THandOver*> Queue;
  std::condition_variable HandedBack; // a hand-over finished
  TUniqueHandle QueueSignal;          // auto-reset: a hand-over is waiting
  std::function<void()> IdleHandler;
  // Filters in the order added, each with its id; the first that returns
  // true has used the message.
  std::vector<std::pair<int, TMessageFilter>> MessageFilters;
  int LastFilterId = 0;
};
TState& State();

// Creates the hidden application window; the calling thread becomes the GUI
// thread. Raises when the window or its hand-over signal cannot be made.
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
// Blocks until the handle is signalled, serving hand-overs meanwhile; raises when the wait fails.
void WaitServingHandOvers(HANDLE handle);
// Extra work of the idle processing (dialog timers and the like).
void SetIdleHandler(std::function<void()> handler);
// A hidden top-level window of its own class (registered on first use); CREATOR
// arrives as lpCreateParams of WM_NCCREATE. Raises when either step fails.
HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, void* creator, const wchar_t* what);
// Sees every message the pump steps take before it is translated and
// dispatched (dialog keys, the thumbnail button); a filter that returns true
// has used the message. Filters run in the order added; the id removes one.
int AddMessageFilter(TMessageFilter filter);
void RemoveMessageFilter(int id);

// The GUI thread's COM apartment, single-threaded as the shell's taskbar
// object and folder dialog need it; held for the run. When COM cannot be
// entered the run goes on without those objects.
class TComApartment {
public:
  TComApartment();
  ~TComApartment();
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
  bool Entered() const { return entered_; }

private:
  bool entered_ = false;
};

} // namespace Application

// A worker thread: Execute runs in its own thread; Terminate only asks.
// Whatever escapes Execute is kept for the waiter, and the end of Execute
// wakes a pumping wait loop.
class TThread {
public:
  TThread() = default;
  // Asks the thread to stop and joins it. A derived class whose Execute uses
  // its own members calls WaitFor in its own destructor.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread (suspended: created but not yet running).
  bool Start(bool suspended = false);
  void Resume();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  HANDLE Handle() const { return handle_.Get(); }
  // Execute is over (it returned or raised), or the thread was killed.
  bool Ended() const;
  // Joins the thread, then raises again what escaped Execute.
  void WaitFor();
  // What escaped Execute once it is over; null otherwise.
  std::exception_ptr FatalException() const;
  // Ends the thread by force; the watchdog's last resort.
  void Kill();

protected:
  virtual void Execute() = 0;
  void Synchronize(const std::function<void()>& fn) { Application::Synchronize(fn); }

private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  void Join();
  TUniqueHandle handle_;
  bool suspended_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

// One step of every wait loop: pumps one message, or in a silent run blocks
// on the thread (returns at once without one).
void PumpOrWaitForThread(TThread* thread);
