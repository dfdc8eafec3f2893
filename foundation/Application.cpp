#include "foundation/Application.h"

#include <deque>
#include <mutex>

#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"

namespace {

constexpr UINT kSynchronizeMessage = WM_APP + 0x31;
constexpr const wchar_t* kWindowClass = L"KestruneApplication";

struct HandOver {
  std::function<void()> fn;
  HANDLE done;
  std::exception_ptr error;
};

HWND appWindow = nullptr;
DWORD guiThreadId = 0;
std::mutex queueLock;
std::deque<HandOver*> queue;
HANDLE queueSignal = nullptr; // auto-reset: a hand-over is waiting
std::function<void()> idleHandler;

LRESULT CALLBACK AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Any message loop that dispatches (a message box's too) serves hand-overs.
  if (msg == kSynchronizeMessage) {
    Application::CheckSynchronize();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RunIdle() {
  if (idleHandler) idleHandler();
  Application::CheckSynchronize();
}

} // namespace

namespace Application {

void Initialize() {
  if (appWindow) return;
  guiThreadId = GetCurrentThreadId();
  queueSignal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = AppWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  appWindow = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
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
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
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
  HandOver item{fn, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
  {
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back(&item);
  }
  SetEvent(queueSignal);
  PostMessageW(appWindow, kSynchronizeMessage, 0, 0);
  WaitForSingleObject(item.done, INFINITE);
  CloseHandle(item.done);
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
    SetEvent(item->done);
  }
}

void WakeMainThread() {
  if (appWindow) PostMessageW(appWindow, WM_NULL, 0, 0);
}

void WaitServingHandOvers(HANDLE handle) {
  if (!queueSignal) {
    WaitForSingleObject(handle, INFINITE);
    return;
  }
  HANDLE handles[2] = {handle, queueSignal};
  for (;;) {
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      CheckSynchronize();
      continue;
    }
    break;
  }
  CheckSynchronize();
}

void SetIdleHandler(std::function<void()> handler) { idleHandler = std::move(handler); }

} // namespace Application

TThread::~TThread() {
  if (handle_) CloseHandle(handle_);
}

DWORD WINAPI TThread::ThreadProc(LPVOID self) {
  static_cast<TThread*>(self)->Execute();
  return 0;
}

bool TThread::Start(bool suspended) {
  handle_ = CreateThread(nullptr, 0, ThreadProc, this, suspended ? CREATE_SUSPENDED : 0, nullptr);
  return handle_ != nullptr;
}

void TThread::Resume() {
  if (handle_) ResumeThread(handle_);
}

bool TThread::Ended() const { return !handle_ || WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

void TThread::WaitFor() {
  if (!handle_) return;
  if (Application::IsGuiThread())
    Application::WaitServingHandOvers(handle_);
  else
    WaitForSingleObject(handle_, INFINITE);
}

void TThread::Kill() {
  if (handle_ && !Ended()) TerminateThread(handle_, 0);
}

void PumpOrWaitForThread(TThread* thread) {
  if (!RunContext().Silent) {
    Application::HandleMessage();
    return;
  }
  if (thread && thread->Handle()) Application::WaitServingHandOvers(thread->Handle());
}
