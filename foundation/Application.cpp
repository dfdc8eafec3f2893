#include "foundation/Application.h"

#include <objbase.h>

#include "foundation/CallbackGuard.h"
#include "foundation/Errors.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"

namespace Application {

struct THandOver {
  std::function<void()> fn;
  HANDLE done;
  std::exception_ptr error;
  bool finished = false; // under the queue lock
};

} // namespace Application

namespace {

using Application::THandOver;

constexpr UINT kSynchronizeMessage = WM_APP + 0x31;
constexpr const wchar_t* kWindowClass = L"KestruneApplication";

LRESULT AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Any message loop that dispatches (a message box's too) serves hand-overs.
  if (msg == kSynchronizeMessage) {
    Application::CheckSynchronize();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Takes a hand-over back while the GUI thread has not yet taken it.
bool Withdraw(Application::TState& app, THandOver* item) {
  std::lock_guard<std::mutex> hold(app.QueueLock);
  for (auto it = app.Queue.begin(); it != app.Queue.end(); ++it) {
    if (*it == item) {
      app.Queue.erase(it);
      return true;
    }
  }
  return false;
}

bool Filtered(MSG& msg) {
  // By index: a filter may add or remove filters while it runs.
  auto& filters = Application::State().MessageFilters;
  for (size_t i = 0; i < filters.size(); ++i) {
    Application::TMessageFilter filter = filters[i].second;
    if (filter(msg)) return true;
  }
  return false;
}

void RunIdle() {
  if (const auto& idle = Application::State().IdleHandler) idle();
  Application::CheckSynchronize();
}

} // namespace

namespace Application {

void Initialize() {
  TState& app = State();
  if (app.Window) return;
  if (!app.QueueSignal) {
    app.QueueSignal.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!app.QueueSignal) RaiseLastSystemError(L"Cannot create the hand-over signal");
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = GuardedCallback<&AppWindowProc>;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastSystemError(L"Cannot register the application window class");
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) RaiseLastSystemError(L"Cannot create the application window");
  app.GuiThreadId = GetCurrentThreadId();
  app.Window = window;
}

HWND Handle() { return State().Window; }

bool IsGuiThread() {
  DWORD guiThreadId = State().GuiThreadId;
  return guiThreadId == 0 || GetCurrentThreadId() == guiThreadId;
}

void HandleMessage() {
  MSG msg;
  if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!Filtered(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    CheckSynchronize();
    return;
  }
  RunIdle();
  WaitMessage();
}

void ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (Filtered(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  CheckSynchronize();
}

void Synchronize(const std::function<void()>& fn) {
  TState& app = State();
  if (IsGuiThread() || !app.Window) {
    fn();
    return;
  }
  TUniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) RaiseLastSystemError(L"Cannot create the event of a hand-over");
  THandOver item{fn, done.Get(), nullptr};
  {
    std::lock_guard<std::mutex> hold(app.QueueLock);
    app.Queue.push_back(&item);
  }
  // Either wake-up is enough: a wait serving hand-overs sees the signal, a pump the message.
  SetEvent(app.QueueSignal.Get());
  PostMessageW(app.Window, kSynchronizeMessage, 0, 0);
  if (WaitForSingleObject(done.Get(), INFINITE) != WAIT_OBJECT_0) {
    DWORD code = GetLastError();
    // The item lives on this stack: leave only once the GUI thread can no longer reach it.
    if (!Withdraw(app, &item)) {
      std::unique_lock<std::mutex> hold(app.QueueLock);
      app.HandedBack.wait(hold, [&item] { return item.finished; });
    }
    SetLastError(code);
    RaiseLastSystemError(L"Waiting for a hand-over to the GUI thread failed");
  }
  // The GUI thread signals under the lock: once it is free again the item is ours alone.
  { std::lock_guard<std::mutex> hold(app.QueueLock); }
  if (item.error) std::rethrow_exception(item.error);
}

void CheckSynchronize() {
  if (!IsGuiThread()) return;
  TState& app = State();
  for (;;) {
    THandOver* item;
    {
      std::lock_guard<std::mutex> hold(app.QueueLock);
      if (app.Queue.empty()) return;
      item = app.Queue.front();
      app.Queue.pop_front();
    }
    try {
      item->fn();
    } catch (...) {
      item->error = std::current_exception();
    }
    {
      // The waiter may free the item once it holds the lock again.
      std::lock_guard<std::mutex> hold(app.QueueLock);
      item->finished = true;
      SetEvent(item->done);
    }
    app.HandedBack.notify_all();
  }
}

void WakeMainThread() {
  if (HWND window = State().Window) PostMessageW(window, WM_NULL, 0, 0);
}

void WaitServingHandOvers(HANDLE handle) {
  HANDLE queueSignal = State().QueueSignal.Get();
  if (!queueSignal) {
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) RaiseLastSystemError(L"Waiting for a worker failed");
    return;
  }
  HANDLE handles[2] = {handle, queueSignal};
  for (;;) {
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      CheckSynchronize();
      continue;
    }
    // A failed wait is no end of what it waited for.
    if (r != WAIT_OBJECT_0) RaiseLastSystemError(L"Waiting for a worker failed");
    break;
  }
  CheckSynchronize();
}

void SetIdleHandler(std::function<void()> handler) { State().IdleHandler = std::move(handler); }

HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, void* creator, const wchar_t* what) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastSystemError(std::wstring(L"Cannot register the window class of ") + what);
  HWND window = CreateWindowExW(0, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, creator);
  if (!window) RaiseLastSystemError(std::wstring(L"Cannot create ") + what);
  return window;
}

int AddMessageFilter(TMessageFilter filter) {
  TState& app = State();
  app.MessageFilters.emplace_back(++app.LastFilterId, std::move(filter));
  return app.LastFilterId;
}

void RemoveMessageFilter(int id) {
  auto& filters = State().MessageFilters;
  for (auto it = filters.begin(); it != filters.end(); ++it)
    if (it->first == id) {
      filters.erase(it);
      return;
    }
}

TComApartment::TComApartment() {
  // S_FALSE (already entered on this thread) still needs its CoUninitialize.
  entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

TComApartment::~TComApartment() {
  if (entered_) CoUninitialize();
}

} // namespace Application

TThread::~TThread() {
  if (!handle_) return;
  Terminate();
  try {
    Join();
  } catch (...) {
    // A wait on our own thread's handle failed: there is nothing safer left to do than go on.
  }
}

DWORD WINAPI TThread::ThreadProc(LPVOID param) {
  auto* self = static_cast<TThread*>(param);
  try {
    // Asked to stop before it began (a destructor resuming it to join): the
    // derived object may be gone already.
    if (!self->Terminated()) self->Execute();
  } catch (...) {
    self->fatal_ = std::current_exception();
  }
  self->finished_.store(true, std::memory_order_release);
  // A pump step sleeps until a message comes: wake it so its loop sees the end.
  Application::WakeMainThread();
  return 0;
}

bool TThread::Start(bool suspended) {
  handle_.Reset(CreateThread(nullptr, 0, ThreadProc, this, suspended ? CREATE_SUSPENDED : 0, nullptr));
  suspended_ = handle_ && suspended;
  return static_cast<bool>(handle_);
}

void TThread::Resume() {
  if (handle_ && suspended_ && ResumeThread(handle_.Get()) != static_cast<DWORD>(-1)) suspended_ = false;
}

bool TThread::Ended() const {
  return !handle_ || finished_.load(std::memory_order_acquire) || WaitForSingleObject(handle_.Get(), 0) == WAIT_OBJECT_0;
}

std::exception_ptr TThread::FatalException() const {
  return finished_.load(std::memory_order_acquire) ? fatal_ : nullptr;
}

void TThread::Join() {
  if (!handle_) return;
  // A thread that never ran would never end.
  Resume();
  if (Application::IsGuiThread())
    Application::WaitServingHandOvers(handle_.Get());
  else if (WaitForSingleObject(handle_.Get(), INFINITE) != WAIT_OBJECT_0)
    RaiseLastSystemError(L"Waiting for a worker failed");
}

void TThread::WaitFor() {
  Join();
  if (std::exception_ptr fatal = FatalException()) std::rethrow_exception(fatal);
}

void TThread::Kill() {
  if (handle_ && !Ended()) TerminateThread(handle_.Get(), 0);
}

void PumpOrWaitForThread(TThread* thread) {
  if (!RunContext().Silent) {
    Application::HandleMessage();
    return;
  }
  if (thread && thread->Handle()) Application::WaitServingHandOvers(thread->Handle());
}
