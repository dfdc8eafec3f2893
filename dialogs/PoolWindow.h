#pragma once
// The hidden pool window: a plain window, never shown, that carries the
// process-wide services the wizard needs between dialogs: the tray icon and
// its restore handler, the timer that restores the taskbar after a balloon,
// the taskbar thumbnail button and its About box, and the pending start-pin
// options of new shortcuts.
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialogs/TrayIcon.h"
#include "foundation/WindowBase.h"

// Sets a shortcut's "do not pin on install" option; a seam, so that tests
// see which shortcuts were given it.
class IStartPinOption {
public:
  virtual ~IStartPinOption() = default;
  virtual bool SetNoPinOnInstall(const std::wstring& shortcutPath) = 0;
};
IStartPinOption& StartPinOption();
// The shortcut's own option, what a run's seam binds first.
IStartPinOption& ShortcutStartPinOption();
IStartPinOption* BindStartPinOption(IStartPinOption* option);

// What the dialog manager and the tray handlers share.
struct TTrayState {
  bool MinimizedToSystemTray = false;
  // A dialog asked for while the wizard sat in the tray, shown on restore.
  HWND DeferredDialog = nullptr;
};

class TPoolWindow : public TWindowBase {
public:
  static constexpr UINT kThumbnailRetryMs = 314;
  static constexpr UINT kPendingPinPollMs = 100;
  static constexpr int kThumbnailImageSize = 24;

  TPoolWindow();
  ~TPoolWindow();
  TPoolWindow(const TPoolWindow&) = delete;
  TPoolWindow& operator=(const TPoolWindow&) = delete;

  HWND Window() const { return window_; }
  TTrayIcon& Tray() { return *tray_; }
  TTrayState& TrayState() { return trayState_; }

  // The tray icon's click, double click and balloon click: the wizard comes back.
  void RestoreFromTray();
  // Restores the taskbar's progress state once a balloon's time is up.
  void RestoreTaskbarAfter(UINT milliseconds);
  // Adds the thumbnail button to the wizard window, retrying while it fails.
  void StartThumbnailButton();
  // The thumbnail button's click, seen among the pump's messages; TRUE when handled.
  bool HandleThumbnailClick(const MSG& msg);

  // A new shortcut whose start-pin option is set once its file exists.
  void AddPendingPin(const std::wstring& shortcutPath);
  std::vector<std::wstring> PendingPins();
  void StartPendingPins();

private:
  LRESULT Message(HWND window, UINT msg, WPARAM wp, LPARAM lp) override;
  void OnTimer(UINT_PTR id);
  void ThumbnailStep();
  void PendingPinStep();

  HWND window_ = nullptr;
  int filter_ = 0; // its message filter in the pump step
  std::unique_ptr<TTrayIcon> tray_;
  TTrayState trayState_;
  HIMAGELIST thumbnailImages_ = nullptr;
  std::mutex pendingLock_;
  std::vector<std::wstring> pendingPins_;
};

// The run's pool window, made on first use on the GUI thread.
TPoolWindow& PoolWindow();
// Ends the pool window (end of the run, tests).
void ReleasePoolWindow();

inline constexpr const wchar_t* kThumbnailTooltip = L"About Kestrune";
