// A failure inside a callback from Windows ends in the guard: the process
// and the message loop that dispatched the message go on.
#include "foundation/CallbackGuard.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <new>
#include <stdexcept>

#include "fakes/TestProcess.h"

namespace {

constexpr UINT kFailNow = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1, kSubclassId = 1;
constexpr DWORD kTimerWaitMs = 10000;
int timerCalls = 0, subclassCalls = 0;

LRESULT FailingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kFailNow) throw std::runtime_error("a handler failed");
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    throw 7; // not even a std::exception, and EndPaint never comes
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void FailingTimer(HWND, UINT, UINT_PTR, DWORD) {
  ++timerCalls;
  throw std::bad_alloc();
}

LRESULT FailingSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message != kFailNow + 1) return DefSubclassProc(window, message, wParam, lParam);
  ++subclassCalls;
  throw std::logic_error("a subclass failed");
}

TEST(CallbackGuardChild, DISABLED_HandlersThatThrow) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = GuardedCallback<&FailingWindow>;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"VekCallbackGuardTest";
  ASSERT_TRUE(RegisterClassW(&cls));
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                cls.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  // Called straight from SendMessage, and from a message loop's dispatch.
  EXPECT_EQ(SendMessageW(window, kFailNow, 0, 0), 0);
  ASSERT_TRUE(PostMessageW(window, kFailNow, 0, 0));
  MSG msg;
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

  // A failed paint leaves nothing to paint, or WM_PAINT would come for ever.
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));

  ASSERT_TRUE(SetWindowSubclass(window, GuardedCallback<&FailingSubclass>, kSubclassId, 0));
  EXPECT_EQ(SendMessageW(window, kFailNow + 1, 0, 0), 0);
  EXPECT_EQ(subclassCalls, 1);
  RemoveWindowSubclass(window, GuardedCallback<&FailingSubclass>, kSubclassId);

  ASSERT_NE(SetTimer(window, kTimerId, 1, GuardedCallback<&FailingTimer>), 0u);
  ULONGLONG until = GetTickCount64() + kTimerWaitMs;
  while (timerCalls == 0 && GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  KillTimer(window, kTimerId);
  EXPECT_GE(timerCalls, 1) << "the timer did not fire within " << kTimerWaitMs << " ms";
  DestroyWindow(window);
}

// In a child: without the guard the failure would end the process.
TEST(CallbackGuard, HandlersThatThrowLeaveTheProcessRunning) {
  EXPECT_EQ(RunChildTest("CallbackGuardChild.DISABLED_HandlersThatThrow", {}), 0u);
}

} // namespace
