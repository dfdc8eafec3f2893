/*
 * Runs the real modal language window and presses its buttons from a second thread, because
 * ShowModal blocks the thread that calls it. The test starts the driver first and then enters
 * ShowModal; the driver looks for the dialog, picks an entry in its combo box and posts the
 * button's command, which ends the modal loop. What the driver saw travels back in a shared
 * struct, which is read after the join and so needs no lock.
 */
#include "dialogs/LanguageWindow.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Long enough for a loaded machine; after it the test fails instead of waiting on.
constexpr DWORD kDialogWaitMs = 60000;
constexpr DWORD kPollMs = 50;

HWND FindOwnDialog() {
  // The difference of two unsigned tick counts stays right when the counter wraps.
  for (DWORD start = GetTickCount(); GetTickCount() - start < kDialogWaitMs; Sleep(kPollMs)) {
    HWND found = nullptr;
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t cls[64];
          GetClassNameW(h, cls, 64);
          // Other test processes may show dialogs at the same time, so the process id has to match
          // as well as the dialog class.
          if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && IsWindowVisible(h)) {
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found) return found;
  }
  return nullptr;
}

struct Driven {
  bool found = false;
  int itemCount = -1;
  RECT client{};
};

// Drives the modal window from another thread, as a user would. A window
// that never shows ends the modal loop, so the test fails rather than hangs.
std::thread Drive(Driven& seen, int select, int button) {
  // Taken before the thread starts; inside the lambda the call would return the driver's own id
  // and WM_QUIT would miss the modal loop.
  DWORD modalThread = GetCurrentThreadId();
  return std::thread([&seen, select, button, modalThread] {
    HWND dlg = FindOwnDialog();
    if (!dlg) {
      PostThreadMessageW(modalThread, WM_QUIT, 0, 0);
      return;
    }
    seen.found = true;
    HWND combo = FindWindowExW(dlg, nullptr, L"ComboBox", nullptr);
    seen.itemCount = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    GetClientRect(dlg, &seen.client);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
    // Posted, so the driver does not wait for the dialog to close.
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  });
}

} // namespace

TEST(LanguageWindow, OkReturnsTheChosenLanguage) {
  TSetLanguage window;
  for (auto name : {L"English", L"German", L"French"}) window.AddLanguage(name);
  window.SetSelected(0);
  Driven seen;
  std::thread driver = Drive(seen, 2, IDOK);
  int result = window.ShowModal();
  driver.join();
  ASSERT_TRUE(seen.found) << "the language window did not show within " << kDialogWaitMs << " ms";
  EXPECT_EQ(result, TSetLanguage::kResultOk);
  EXPECT_EQ(window.Selected(), 2);
  EXPECT_EQ(seen.itemCount, 3);
  EXPECT_EQ(seen.client.right, 350);
  EXPECT_EQ(seen.client.bottom, 127);
}

TEST(LanguageWindow, CancelIsReported) {
  TSetLanguage window;
  window.AddLanguage(L"English");
  window.SetSelected(0);
  Driven seen;
  std::thread driver = Drive(seen, 0, IDCANCEL);
  int result = window.ShowModal();
  driver.join();
  ASSERT_TRUE(seen.found) << "the language window did not show within " << kDialogWaitMs << " ms";
  EXPECT_EQ(result, TSetLanguage::kResultCancel);
}
