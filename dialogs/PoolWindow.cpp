/*
 * Runs the background chores of the setup on one hidden window. Each chore arms a timer there; the
 * tick comes in through Message, OnTimer stops that timer and runs its step, and a step with more
 * to do arms the timer again. Tray clicks arrive through the tray icon's events and thumbnail
 * clicks through the pump's filter, and both act on whatever WizardWindow returns at that moment.
 * The list of pending pins has its own lock and is worked on through copies.
 */
#include "dialogs/PoolWindow.h"

#include <algorithm>

#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VersionSource.h"
#include "system/ShortcutPins.h"

namespace {

constexpr const wchar_t* kPoolClass = L"KestrunePoolWindow";
// SetTimer with an id that is already running on the window replaces that timer, so a repeated
// request restarts the wait instead of adding a second tick.
constexpr UINT_PTR kBalloonTaskbarTimer = 1;
constexpr UINT_PTR kThumbnailTimer = 2;
constexpr UINT_PTR kPendingPinTimer = 3;
// The notification code of a thumbnail button's click (shobjidl's THBN_CLICKED).
constexpr WORD kThumbnailClicked = 0x1800;
// Start pins exist from Windows 8 (6.2) on.
constexpr uint32_t kStartPinMajor = 6, kStartPinMinor = 2;
constexpr const wchar_t* kAboutText =
    L"Kestrune setup engine\r\rInstalls, maintains, repairs and removes this application.";

class TShortcutStartPinOption : public IStartPinOption {
public:
  bool SetNoPinOnInstall(const std::wstring& shortcutPath) override { return SetShortcutNoPinOnInstall(shortcutPath); }
};


// A folder of that name does not count, and a failed query counts as absent whatever its cause.
bool IsExistingFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ShowAndRaise(HWND window) {
  ShowWindow(window, SW_SHOW);
  BringWindowToTop(window);
}

} // namespace

IStartPinOption& ShortcutStartPinOption() {
  static TShortcutStartPinOption option; // no state of its own
  return option;
}

TPoolWindow::TPoolWindow() {
  window_ = Application::CreateHiddenWindow(kPoolClass, Procedure(), static_cast<TWindowBase*>(this), L"the pool window");
  tray_ = std::make_unique<TTrayIcon>();
  // One handler serves all three events; a second run finds the tray flag cleared and just raises
  // the wizard.
  auto restore = [this] { RestoreFromTray(); };
  tray_->Events.OnClick = restore;
  tray_->Events.OnDblClick = restore;
  tray_->Events.OnBalloonClick = restore;
  filter_ = Application::AddMessageFilter([this](const MSG& msg) { return HandleThumbnailClick(msg); });
}

TPoolWindow::~TPoolWindow() {
  // The filter and the tray handlers capture this, so both go before the window and the members
  // they use.
  Application::RemoveMessageFilter(filter_);
  tray_.reset();
  if (thumbnailImages_) ImageList_Destroy(thumbnailImages_);
  Detach(window_);
  DestroyWindow(window_);
}

LRESULT TPoolWindow::Message(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    OnTimer(wp);
    return 0;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

void TPoolWindow::OnTimer(UINT_PTR id) {
  // A window timer repeats until it is killed. Killing it before the step makes it fire once and
  // lets the step arm the same id again; killing it afterwards would cancel that retry.
  KillTimer(window_, id);
  switch (id) {
  case kBalloonTaskbarTimer: SetProgressMode(false, false, false); break;
  case kThumbnailTimer: ThumbnailStep(); break;
  case kPendingPinTimer: PendingPinStep(); break;
  default: break;
  }
}

void TPoolWindow::RestoreFromTray() {
  if (trayState_.MinimizedToSystemTray) {
    // Cleared before anything is shown: ProcessMessages below can deliver another tray click, and
    // that nested call must take the plain raise path.
    trayState_.MinimizedToSystemTray = false;
    if (HWND deferred = trayState_.DeferredDialog) {
      trayState_.DeferredDialog = nullptr;
      ShowWindow(deferred, SW_SHOW);
      SetFocus(deferred);
      Application::ProcessMessages();
      SetWizardWindow(deferred);
    }
    if (HWND wizard = WizardWindow()) {
      ShowAndRaise(wizard);
      // SW_SHOW leaves a minimized window minimized; the restore command brings it back to its
      // size.
      SendMessageW(wizard, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
  } else if (HWND wizard = WizardWindow()) {
    ShowAndRaise(wizard);
  }
  if (HWND wizard = WizardWindow()) SetForegroundWindow(wizard);
}

void TPoolWindow::RestoreTaskbarAfter(UINT milliseconds) {
  SetTimer(window_, kBalloonTaskbarTimer, milliseconds, nullptr);
}

void TPoolWindow::StartThumbnailButton() { SetTimer(window_, kThumbnailTimer, kThumbnailRetryMs, nullptr); }

void TPoolWindow::ThumbnailStep() {
  bool done = false;
  try {
    ITaskbar& taskbar = Taskbar();
    if (taskbar.Available()) {
      // The image list is made once and reused by later retries; the destructor frees it.
      if (!thumbnailImages_) {
        thumbnailImages_ = ImageList_Create(kThumbnailImageSize, kThumbnailImageSize, ILC_COLOR32 | ILC_MASK, 1, 0);
        HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
        if (thumbnailImages_ && icon) ImageList_AddIcon(thumbnailImages_, icon);
      }
      done = taskbar.AddThumbnailButton(WizardWindow(), thumbnailImages_, 0, kThumbnailTooltip);
    } else {
      // Without a taskbar there is nothing to retry, so this counts as done, while a false result
      // or an exception arms the timer again.
      done = true;
    }
    // A new thumbnail loses the overlay the button had.
    if (done) SetTaskbarOverlay(false, true);
  } catch (...) {
    done = false;
  }
  if (!done) StartThumbnailButton();
}

bool TPoolWindow::HandleThumbnailClick(const MSG& msg) {
  HWND wizard = WizardWindow();
  if (!wizard || msg.hwnd != wizard || msg.message != WM_COMMAND || HIWORD(msg.wParam) != kThumbnailClicked) return false;
  SetProgressMode(true, false, false);
  UserDialogs().ShowMessageBox(wizard, kAboutText, std::wstring(kProductName) + WizardSuffixText(),
                           MB_OK | MB_ICONINFORMATION);
  SetProgressMode(false, false, false);
  return true;
}

// Adding a path twice queues it once. This does not arm the timer: StartPendingPins does, and the
// step then keeps itself going.
void TPoolWindow::AddPendingPin(const std::wstring& shortcutPath) {
  std::lock_guard<std::mutex> hold(pendingLock_);
  if (std::find(pendingPins_.begin(), pendingPins_.end(), shortcutPath) == pendingPins_.end())
    pendingPins_.push_back(shortcutPath);
}

std::vector<std::wstring> TPoolWindow::PendingPins() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  return pendingPins_;
}

void TPoolWindow::StartPendingPins() { SetTimer(window_, kPendingPinTimer, kPendingPinPollMs, nullptr); }

// Polls for the files. With A present and B missing, A gets its option and leaves the list, while
// B stays and is looked at again 100 ms later.
void TPoolWindow::PendingPinStep() {
  // Before Windows 8 there is nothing to pin: the timer stays off.
  if (!OsVersionAtLeast(kStartPinMajor, kStartPinMinor)) return;
  // The lock is held only for the copy and the removal, never while a shortcut is written.
  std::vector<std::wstring> copy = PendingPins();
  std::vector<std::wstring> done;
  for (const std::wstring& path : copy) {
    if (!IsExistingFile(path)) continue;
    StartPinOption().SetNoPinOnInstall(path);
    done.push_back(path);
  }
  if (!done.empty()) {
    // Paths may have been added since the copy was taken, so the handled ones are erased one by
    // one instead of writing the copy back.
    std::lock_guard<std::mutex> hold(pendingLock_);
    for (const std::wstring& path : done) std::erase(pendingPins_, path);
  }
  // Armed even when the list is empty, so that shortcuts added later are picked up.
  StartPendingPins();
}

