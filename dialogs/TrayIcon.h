#pragma once
// The notification-area icon: hint, balloons, animation through an icon
// list, the mouse events of its callback message, and the re-add after the
// shell restarts. The shell sits behind INotifyIconShell because Wine
// accepts every call and shows nothing.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/WindowBase.h"

class INotifyIconShell {
public:
  virtual ~INotifyIconShell() = default;
  // Shell_NotifyIconW.
  virtual bool Notify(DWORD message, const NOTIFYICONDATAW& data) = 0;
};

INotifyIconShell& NotifyIconShell();
// The shell itself, what a run's seam binds first.
INotifyIconShell& ShellNotifyIcon();
// nullptr binds the shell again; returns the previous binding.
INotifyIconShell* BindNotifyIconShell(INotifyIconShell* shell);

// Adding or removing the icon failed.
class ETrayIconError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

enum class TTrayButton { kLeft, kRight, kMiddle };

// Shift, Control and Alt at the moment of a mouse event.
struct TTrayKeys {
  bool Shift = false, Control = false, Alt = false;
};

struct TTrayEvents {
  std::function<void()> OnClick, OnDblClick, OnBalloonClick, OnAnimate;
  std::function<void(TTrayButton, TTrayKeys, POINT)> OnMouseDown, OnMouseUp;
  std::function<void(TTrayKeys, POINT)> OnMouseMove;
};

class TTrayIcon : public TWindowBase {
public:
  // The callback message the shell sends to the receiver window.
  static constexpr UINT kCallbackMessage = WM_USER + 1;
  // Text limits of the record, without the terminator.
  static constexpr size_t kTipLimit = 127;
  static constexpr size_t kBalloonTextLimit = 255;
  static constexpr size_t kBalloonTitleLimit = 63;
  static constexpr UINT kDefaultBalloonTimeout = 3000;
  static constexpr UINT kDefaultAnimateInterval = 1000;

  // Makes the hidden receiver window; the tip starts as TITLE.
  explicit TTrayIcon(const std::wstring& title = L"");
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  TTrayEvents Events;

  // Adds or removes the icon; raises ETrayIconError when the shell refuses.
  void SetVisible(bool visible);
  bool Visible() const { return visible_; }
  void SetHint(const std::wstring& hint);
  // Not owned: the caller keeps the icons alive.
  void SetIcon(HICON icon);
  void SetIcons(const std::vector<HICON>& icons);
  void SetIconIndex(int index);
  int IconIndex() const { return iconIndex_; }
  void SetAnimate(bool animate);
  void SetAnimateInterval(UINT milliseconds);
  void SetBalloonHint(const std::wstring& text);
  void SetBalloonTitle(const std::wstring& title);
  void SetBalloonTimeout(UINT milliseconds);
  // NIIF_* flags.
  void SetBalloonFlags(DWORD flags) { balloonFlags_ = flags; }
  void ShowBalloonHint();
  // Shown at the cursor on a right click; not owned.
  void SetPopupMenu(HMENU menu) { popup_ = menu; }

  HWND Window() const { return window_; }
  HICON CurrentIcon() const { return data_.hIcon; }
  const NOTIFYICONDATAW& Record() const { return data_; }
  bool Animating() const { return timerOn_; }
  // One step of the animation (the timer's tick).
  void AnimateStep();

private:
  LRESULT Message(HWND window, UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  void HandleCallback(UINT mouseMessage);
  void Refresh();
  void UpdateTimer();
  HICON ChosenIcon() const;

  HWND window_ = nullptr;
  NOTIFYICONDATAW data_{};
  bool visible_ = false;
  bool animate_ = false;
  bool timerOn_ = false;
  UINT animateInterval_ = kDefaultAnimateInterval;
  HICON icon_ = nullptr;
  std::vector<HICON> icons_;
  int iconIndex_ = 0;
  HMENU popup_ = nullptr;
  bool leftDown_ = false;
  DWORD balloonFlags_ = NIIF_NONE;
};

// The message the shell broadcasts when its taskbar is made again.
UINT TaskbarCreatedMessage();
