/*
 * Exercises the pool window, which handles the tray icon, the taskbar's thumbnail button, delayed
 * taskbar restoring and pending start pins. The fixture puts recording fakes behind the taskbar
 * and the message boxes and lets a plain window act as the wizard. Some tests call the pool window
 * directly; others start a task and pump messages until its effect can be seen, because that work
 * is done later from the message loop. The pool window is shared, so it is released after each
 * test while the fakes it calls still exist.
 */
#include "dialogs/PoolWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DialogFixtures.h"
#include "fakes/PlatformFakes.h"
#include "fakes/UserDialogFakes.h"
#include "foundation/Application.h"
#include "foundation/Seam.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"

namespace {

constexpr DWORD kBoundMs = 10000;

// Pumps the GUI thread's messages until DONE holds; FALSE when the bound passes first.
bool PumpUntil(const std::function<bool()>& done) {
  // The condition is tested before the first wait, so one that already holds costs no time. Each
  // wait ends on a message or after 20 ms, which also catches conditions that change without a
  // message.
  ULONGLONG end = GetTickCount64() + kBoundMs;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    Application::ProcessMessages();
  }
  return true;
}

class TRecordingPins : public IStartPinOption {
public:
  std::vector<std::wstring> set;
  bool SetNoPinOnInstall(const std::wstring& path) override {
    set.push_back(path);
    return true;
  }
};

class TRecordingTaskbar : public ITaskbar {
public:
  // Counts down with each attempt: starting from 2, the calls return false, false and then true,
  // so the third one sticks.
  int failuresLeft = 0;
  std::vector<std::wstring> thumbnails;
  std::vector<int> states;
  bool Available() override { return true; }
  void SetProgressState(HWND, int state) override { states.push_back(state); }
  void SetOverlayIcon(HWND, HICON, const std::wstring&) override {}
  bool AddThumbnailButton(HWND, HIMAGELIST images, int, const std::wstring& tooltip) override {
    EXPECT_NE(images, nullptr);
    thumbnails.push_back(tooltip);
    return failuresLeft-- <= 0;
  }
};

// A plain top-level window standing for the wizard.
struct TWindow {
  // Created without WS_VISIBLE, so it stays hidden until something shows it. That is what lets a
  // test see a restore.
  HWND handle = CreateWindowExW(0, L"STATIC", L"wizard", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ~TWindow() { DestroyWindow(handle); }
};

struct PoolWindowTest : testing::Test {
  TDialogsTestRun run;
  TRecordingTaskbar taskbar;
  TSeamScope<BindTaskbar> bindTaskbar{&taskbar};
  TRecordingMessageBoxes dialogs;
  TSeamScope<BindUserDialogs> bindDialogs{&dialogs};
  TWindow wizard;

  void SetUp() override {
    // Defined empty, so the variable exists before a test or the pool window reads it.
    Variables().Define(L"PROGRESSMODE", L"");
    SetWizardWindow(wizard.handle);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the pool window goes while the fakes are still
    // bound. The wizard handle is then cleared before its window is destroyed.
    ReleasePoolWindow();
    SetWizardWindow(nullptr);
    ClearVariables();
  }
};

TEST_F(PoolWindowTest, TrayRestoresTheWizard) {
  // A deferred dialog takes precedence: it is shown in place of the wizard and becomes the wizard
  // window. Without one the wizard itself is shown, even when the tray flag was not set.
  struct Case {
    const char* name;
    bool minimized;
    bool deferred;
  } cases[] = {
      {"wizard in the tray", true, false},
      {"a dialog deferred while in the tray", true, true},
      {"wizard merely hidden", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TWindow deferred;
    SetWizardWindow(wizard.handle);
    ShowWindow(wizard.handle, SW_HIDE);
    TTrayState& state = PoolWindow().TrayState();
    state.MinimizedToSystemTray = c.minimized;
    state.DeferredDialog = c.deferred ? deferred.handle : nullptr;
    PoolWindow().RestoreFromTray();
    EXPECT_FALSE(state.MinimizedToSystemTray);
    EXPECT_EQ(state.DeferredDialog, nullptr);
    HWND shown = c.deferred ? deferred.handle : wizard.handle;
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_EQ(WizardWindow(), shown);
    // The deferred window is destroyed at the end of this round, so the wizard handle must not go
    // on pointing at it.
    SetWizardWindow(wizard.handle);
  }
}

TEST_F(PoolWindowTest, APostedTrayClickBringsTheWizardBack) {
  ShowWindow(wizard.handle, SW_HIDE);
  PoolWindow().TrayState().MinimizedToSystemTray = true;
  HWND tray = PoolWindow().Tray().Window();
  // The icon reports the mouse message in lParam. Both halves of the click are posted, so nothing
  // happens until the loop below pumps them.
  PostMessageW(tray, TTrayIcon::kCallbackMessage, 0, WM_LBUTTONDOWN);
  PostMessageW(tray, TTrayIcon::kCallbackMessage, 0, WM_LBUTTONUP);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(wizard.handle) != FALSE; })) << "the click never restored the wizard";
  EXPECT_FALSE(PoolWindow().TrayState().MinimizedToSystemTray);
}

TEST_F(PoolWindowTest, ThumbnailButtonIsRetriedUntilItSticks) {
  taskbar.failuresLeft = 2;
  PoolWindow().StartThumbnailButton();
  EXPECT_TRUE(PumpUntil([&] { return taskbar.thumbnails.size() >= 3; })) << "thumbnail attempts: " << taskbar.thumbnails.size();
  EXPECT_EQ(taskbar.thumbnails.back(), L"About Kestrune");
}

TEST_F(PoolWindowTest, ThumbnailClickShowsTheAboutBox) {
  // The high word of wParam tells the thumbnail button from other commands, and the window has to
  // be the wizard's. The last two rows each change one of these and must open no box.
  struct Case {
    const char* name;
    MSG msg;
    bool handled;
  } cases[] = {
      {"the button's click", {wizard.handle, WM_COMMAND, MAKEWPARAM(0, 0x1800), 0, 0, {}}, true},
      {"another command", {wizard.handle, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), 0, 0, {}}, false},
      {"another window", {nullptr, WM_COMMAND, MAKEWPARAM(0, 0x1800), 0, 0, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.captions.clear();
    EXPECT_EQ(PoolWindow().HandleThumbnailClick(c.msg), c.handled);
    ASSERT_EQ(dialogs.captions.size(), c.handled ? 1u : 0u);
    if (c.handled) {
      EXPECT_EQ(dialogs.captions[0], L"Kestrune Wizard");
    }
  }
  // Paused while the box is up, normal again after.
  EXPECT_EQ(taskbar.states, (std::vector<int>{kTaskbarPaused, kTaskbarNormal}));
}

TEST_F(PoolWindowTest, BalloonTimerRestoresTheTaskbar) {
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  SetProgressMode(true, false, false);
  // The pause replaces MARQUEE, and the timer must bring back that earlier mode, not just an empty
  // one.
  ASSERT_EQ(GetVariable(L"PROGRESSMODE"), L"PAUSE");
  PoolWindow().RestoreTaskbarAfter(1);
  EXPECT_TRUE(PumpUntil([] { return GetVariable(L"PROGRESSMODE") == L"MARQUEE"; }));
}

TEST_F(PoolWindowTest, PendingPinsAreSetOnceTheirFilesExist) {
  // The version is fixed, so the outcome does not depend on the system the test runs on.
  TFakeVersionSource windows10(10, 0, 19045);
  TSeamScope<BindVersionSource> bindVersion(&windows10);
  TRecordingPins pins;
  TSeamScope<BindStartPinOption> bindPins(&pins);
  std::filesystem::path dir = std::filesystem::temp_directory_path() / L"vek-pending-pins";
  // A directory with a shortcut's name: it exists but is no file, so it has to stay pending to the
  // end.
  std::filesystem::create_directories(dir / L"folder.lnk");
  std::wstring present = (dir / L"present.lnk").wstring(), missing = (dir / L"missing.lnk").wstring(),
               folder = (dir / L"folder.lnk").wstring();
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // first look.
  std::ofstream(std::filesystem::path(present)) << "shortcut";
  PoolWindow().AddPendingPin(present);
  PoolWindow().AddPendingPin(missing);
  PoolWindow().AddPendingPin(folder);
  PoolWindow().AddPendingPin(present);
  PoolWindow().StartPendingPins();
  // Four entries were added, "present" twice. Both of those are gone after a look, leaving
  // "missing" and the folder, and the pin was set just once.
  EXPECT_TRUE(PumpUntil([&] { return PoolWindow().PendingPins().size() == 2; }));
  EXPECT_EQ(pins.set, std::vector<std::wstring>{present});
  // The file that comes later is taken on a later look.
  std::ofstream(std::filesystem::path(missing)) << "shortcut";
  EXPECT_TRUE(PumpUntil([&] { return PoolWindow().PendingPins().size() == 1; }));
  EXPECT_EQ(pins.set, (std::vector<std::wstring>{present, missing}));
  EXPECT_EQ(PoolWindow().PendingPins(), std::vector<std::wstring>{folder});
  // The folder is still pending here, and the recorder and its binding are locals that end before
  // TearDown. Releasing the pool window now stops it from looking again once they are gone.
  ReleasePoolWindow();
  std::filesystem::remove_all(dir);
}

} // namespace
