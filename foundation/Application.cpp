#include "foundation/Application.h"

#include <objbase.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/CallbackGuard.h"
#include "foundation/Errors.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"

namespace {

constexpr UINT kSynchronizeMessage = WM_APP + 0x31;
constexpr const wchar_t* kWindowClass = L"KestruneApplication";

struct HandOver {
  std::function<void()> fn;
  HANDLE done;
  std::exception_ptr error;
  bool finished = false; // under queueLock
};


HWND appWindow = nullptr;
DWORD guiThreadId = 0;
std::mutex queueLock;
std::deque<HandOver*> queue;
std::condition_variable handedBack; // a hand-over finished
HANDLE queueSignal = nullptr; // auto-reset: a hand-over is waiting
std::function<void()> idleHandler;
// Filters in the order added, each with its id; the first that returns true
// has used the message.
std::vector<std::pair<int, Application::TMessageFilter>> messageFilters;
int lastFilterId = 0;

LRESULT AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Any message loop that dispatches (a message box's too) serves hand-overs.
  if (msg == kSynchronizeMessage) {
    Application::CheckSynchronize();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Takes a hand-over back while the GUI thread has not yet taken it.
bool Withdraw(HandOver* item) {
  std::lock_guard<std::mutex> hold(queueLock);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (*it == item) {
      queue.erase(it);
      return true;
    }
  }
  return false;
}

bool Filtered(MSG& msg) {
  // By index: a filter may add or remove filters while it runs.
  for (size_t i = 0; i < messageFilters.size(); ++i) {
    Application::TMessageFilter filter = messageFilters[i].second;
    if (filter(msg)) return true;
  }
  return false;
}

void RunIdle() {
  if (idleHandler) idleHandler();
  Application::CheckSynchronize();
}

} // namespace

namespace Application {

void Initialize() {
  if (appWindow) return;
  if (!queueSignal) {
    queueSignal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!queueSignal) RaiseLastSystemError(L"Cannot create the hand-over signal");
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = GuardedCallback<&AppWindowProc>;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastSystemError(L"Cannot register the application window class");
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) RaiseLastSystemError(L"Cannot create the application window");
  guiThreadId = GetCurrentThreadId();
  appWindow = window;
}

HWND Handle() { return appWindow; }

bool IsGuiThread() { return guiThreadId == 0 || GetCurrentThreadId() == guiThreadId; }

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
  if (IsGuiThread() || !appWindow) {
    fn();
    return;
  }
  TUniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) RaiseLastSystemError(L"Cannot create the event of a hand-over");
  HandOver item{fn, done.Get(), nullptr};
  {
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back(&item);
  }
  // Either wake-up is enough: a wait serving hand-overs sees the signal, a pump the message.
  SetEvent(queueSignal);
  PostMessageW(appWindow, kSynchronizeMessage, 0, 0);
  if (WaitForSingleObject(done.Get(), INFINITE) != WAIT_OBJECT_0) {
    DWORD code = GetLastError();
    // The item lives on this stack: leave only once the GUI thread can no longer reach it.
    if (!Withdraw(&item)) {
      std::unique_lock<std::mutex> hold(queueLock);
      handedBack.wait(hold, [&item] { return item.finished; });
    }
    SetLastError(code);
    RaiseLastSystemError(L"Waiting for a hand-over to the GUI thread failed");
  }
  // The GUI thread signals under the lock: once it is free again the item is ours alone.
  { std::lock_guard<std::mutex> hold(queueLock); }
  if (item.error) std::rethrow_exception(item.error);
}

void CheckSynchronize() {
  if (!IsGuiThread()) return;
  for (;;) {
    HandOver* item;
    {
      std::lock_guard<std::mutex> hold(queueLock);
      if (queue.empty()) return;
      item = queue.front();
      queue.pop_front();
    }
    try {
      item->fn();
    } catch (...) {
      item->error = std::current_exception();
    }
    {
      // The waiter may free the item once it holds the lock again.
      std::lock_guard<std::mutex> hold(queueLock);
      item->finished = true;
      SetEvent(item->done);
    }
    handedBack.notify_all();
  }
}

void WakeMainThread() {
  if (appWindow) PostMessageW(appWindow, WM_NULL, 0, 0);
}

void WaitServingHandOvers(HANDLE handle) {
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

void SetIdleHandler(std::function<void()> handler) { idleHandler = std::move(handler); }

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
  messageFilters.emplace_back(++lastFilterId, std::move(filter));
  return lastFilterId;
}

void RemoveMessageFilter(int id) {
  for (auto it = messageFilters.begin(); it != messageFilters.end(); ++it)
    if (it->first == id) {
      messageFilters.erase(it);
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
