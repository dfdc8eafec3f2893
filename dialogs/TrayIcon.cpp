/*
 * Keeps one icon in the taskbar's notification area, with its tip, balloon, animation and popup
 * menu. Changes are collected in one NOTIFYICONDATAW, and Refresh passes it to the shell only
 * while the icon is visible; what is set earlier goes out when the icon is added. A hidden window
 * receives the shell's callbacks, the animation timer and the session messages, and the mouse,
 * balloon and timer ones are turned into calls to the handlers in Events.
 */
#include "dialogs/TrayIcon.h"

#include <algorithm>

#include "foundation/Application.h"

namespace {

constexpr const wchar_t* kReceiverClass = L"KestruneTrayReceiver";
constexpr UINT_PTR kAnimateTimer = 1;
constexpr const wchar_t* kAddFailed = L"Cannot create shell notification icon";
constexpr const wchar_t* kRemoveFailed = L"Cannot remove shell notification icon";

class TShellNotifyIcon : public INotifyIconShell {
public:
  bool Notify(DWORD message, const NOTIFYICONDATAW& data) override {
    return Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(&data)) != FALSE;
  }
};


template <size_t N>
void CopyLimited(wchar_t (&field)[N], const std::wstring& text, size_t limit) {
  // N - 1 keeps room for the terminator even when the limit is larger than the field; longer text
  // is cut off.
  size_t n = std::min({text.size(), limit, N - 1});
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

TTrayKeys KeysNow() {
  TTrayKeys keys;
  keys.Shift = GetKeyState(VK_SHIFT) < 0;
  keys.Control = GetKeyState(VK_CONTROL) < 0;
  keys.Alt = GetKeyState(VK_MENU) < 0;
  return keys;
}

POINT CursorNow() {
  POINT at{};
  GetCursorPos(&at);
  return at;
}

} // namespace

INotifyIconShell& ShellNotifyIcon() {
  static TShellNotifyIcon shell; // no state of its own
  return shell;
}

UINT TaskbarCreatedMessage() {
  // Process-wide: Windows gives a registered message the same number for the whole session.
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

TTrayIcon::TTrayIcon(const std::wstring& title) {
  // A top-level window: only those hear the shell's "TaskbarCreated" broadcast.
  window_ = Application::CreateHiddenWindow(kReceiverClass, Procedure(), static_cast<TWindowBase*>(this),
                                              L"the tray icon's window");
  TaskbarCreatedMessage();
  // The size tells the shell which version of the structure it gets.
  data_.cbSize = NOTIFYICONDATAW_V2_SIZE;
  data_.hWnd = window_;
  // The shell knows the icon by window and id together, so both must stay the same in every later
  // call.
  data_.uID = static_cast<UINT>(reinterpret_cast<UINT_PTR>(window_));
  data_.uTimeout = kDefaultBalloonTimeout;
  data_.uFlags = NIF_ICON | NIF_MESSAGE;
  data_.uCallbackMessage = kCallbackMessage;
  CopyLimited(data_.szTip, title, kTipLimit);
  if (!title.empty()) data_.uFlags |= NIF_TIP;
  data_.hIcon = ChosenIcon();
}

TTrayIcon::~TTrayIcon() {
  // Removed while its window still exists; the result is ignored, as a destructor should not
  // throw.
  if (visible_) NotifyIconShell().Notify(NIM_DELETE, data_);
  if (window_) {
    if (timerOn_) KillTimer(window_, kAnimateTimer);
    Detach(window_);
    DestroyWindow(window_);
  }
}

// The icon set by the caller wins, then the program's own MAINICON, then the system's default
// application icon.
HICON TTrayIcon::ChosenIcon() const {
  if (icon_) return icon_;
  HICON own = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  return own ? own : LoadIconW(nullptr, IDI_APPLICATION);
}

void TTrayIcon::Refresh() {
  if (visible_) NotifyIconShell().Notify(NIM_MODIFY, data_);
}

void TTrayIcon::UpdateTimer() {
  // Has to be worked out again after a change to animate_, icons_ or visible_. If SetTimer fails,
  // timerOn_ stays false and the next call tries again.
  bool run = animate_ && !icons_.empty() && visible_;
  if (run == timerOn_) return;
  if (run)
    timerOn_ = SetTimer(window_, kAnimateTimer, animateInterval_, nullptr) != 0;
  else {
    KillTimer(window_, kAnimateTimer);
    timerOn_ = false;
  }
}

void TTrayIcon::SetVisible(bool visible) {
  if (visible == visible_) return;
  if (!animate_ || !data_.hIcon) data_.hIcon = ChosenIcon();
  if (visible) {
    // Throws before visible_ changes, so after a failure the object keeps its former state.
    if (!NotifyIconShell().Notify(NIM_ADD, data_)) throw ETrayIconError(kAddFailed);
  } else {
    if (!NotifyIconShell().Notify(NIM_DELETE, data_)) throw ETrayIconError(kRemoveFailed);
  }
  visible_ = visible;
  UpdateTimer();
}

void TTrayIcon::SetHint(const std::wstring& hint) {
  CopyLimited(data_.szTip, hint, kTipLimit);
  if (hint.empty())
    data_.uFlags &= ~NIF_TIP;
  else
    data_.uFlags |= NIF_TIP;
  Refresh();
}

void TTrayIcon::SetIcon(HICON icon) {
  icon_ = icon;
  data_.hIcon = ChosenIcon();
  Refresh();
}

void TTrayIcon::SetIcons(const std::vector<HICON>& icons) {
  // Only the handles are copied; nothing here destroys them, so the icons must outlive their use
  // by this object.
  icons_ = icons;
  if (icons_.empty()) {
    data_.hIcon = ChosenIcon();
    Refresh();
  }
  UpdateTimer();
}

void TTrayIcon::SetIconIndex(int index) {
  if (index == iconIndex_) return;
  // An index outside the list is remembered but leaves the shown icon alone.
  iconIndex_ = index;
  if (index >= 0 && static_cast<size_t>(index) < icons_.size()) {
    data_.hIcon = icons_[static_cast<size_t>(index)];
    Refresh();
  }
}

void TTrayIcon::SetAnimate(bool animate) {
  if (animate == animate_) return;
  animate_ = animate;
  // The frame on show when the animation stops becomes the icon.
  if (!animate && data_.hIcon) icon_ = data_.hIcon;
  UpdateTimer();
}

void TTrayIcon::SetAnimateInterval(UINT milliseconds) {
  animateInterval_ = milliseconds;
  // Setting a timer with the same window and id replaces the running one.
  if (timerOn_) SetTimer(window_, kAnimateTimer, animateInterval_, nullptr);
}

void TTrayIcon::SetBalloonHint(const std::wstring& text) {
  CopyLimited(data_.szInfo, text, kBalloonTextLimit);
  Refresh();
}

void TTrayIcon::SetBalloonTitle(const std::wstring& title) {
  CopyLimited(data_.szInfoTitle, title, kBalloonTitleLimit);
  Refresh();
}

void TTrayIcon::SetBalloonTimeout(UINT milliseconds) { data_.uTimeout = milliseconds; }

void TTrayIcon::ShowBalloonHint() {
  // The flag stays set until the balloon hides or times out, so a Refresh in between sends the
  // balloon text too. On a hidden icon nothing appears yet, and the flag goes out with the next
  // NIM_ADD.
  data_.uFlags |= NIF_INFO;
  data_.dwInfoFlags = balloonFlags_;
  Refresh();
}

void TTrayIcon::AnimateStep() {
  if (Events.OnAnimate) Events.OnAnimate();
  // Checked after the event, as its handler may have emptied the list.
  if (icons_.empty()) return;
  // With 4 icons index 3 goes on to 0; a start at -1 also gives 0.
  iconIndex_ = (iconIndex_ + 1) % static_cast<int>(icons_.size());
  data_.hIcon = icons_[static_cast<size_t>(iconIndex_)];
  Refresh();
}

LRESULT TTrayIcon::Message(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages come before CreateWindowExW returns the handle.
  if (msg == WM_NCCREATE) window_ = window;
  return HandleMessage(msg, wp, lp);
}

LRESULT TTrayIcon::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == TaskbarCreatedMessage()) {
    // The shell came back without our icon.
    if (visible_) NotifyIconShell().Notify(NIM_ADD, data_);
    return 0;
  }
  switch (msg) {
  case WM_QUERYENDSESSION: return 1;
  case WM_ENDSESSION:
    // wp is 0 when the session goes on after all, and the icon stays. Clearing visible_ keeps the
    // destructor from removing it a second time.
    if (wp && visible_) {
      NotifyIconShell().Notify(NIM_DELETE, data_);
      visible_ = false;
    }
    return 0;
  case WM_TIMER:
    if (wp == kAnimateTimer) AnimateStep();
    return 0;
  case kCallbackMessage: HandleCallback(static_cast<UINT>(lp)); return 0;
  default: return DefWindowProcW(window_, msg, wp, lp);
  }
}

void TTrayIcon::HandleCallback(UINT mouseMessage) {
  auto down = [this](TTrayButton button) {
    if (Events.OnMouseDown) Events.OnMouseDown(button, KeysNow(), CursorNow());
  };
  auto up = [this](TTrayButton button) {
    if (Events.OnMouseUp) Events.OnMouseUp(button, KeysNow(), CursorNow());
  };
  switch (mouseMessage) {
  case WM_MOUSEMOVE:
    if (Events.OnMouseMove) Events.OnMouseMove(KeysNow(), CursorNow());
    break;
  case WM_LBUTTONDOWN:
    leftDown_ = true;
    down(TTrayButton::kLeft);
    break;
  case WM_LBUTTONUP:
    // A press that began elsewhere is no click.
    if (leftDown_) {
      leftDown_ = false;
      if (Events.OnClick) Events.OnClick();
    }
    up(TTrayButton::kLeft);
    break;
  case WM_RBUTTONDOWN: down(TTrayButton::kRight); break;
  case WM_RBUTTONUP:
    up(TTrayButton::kRight);
    if (popup_) {
      // The menu closes only when its owner is in front.
      if (HWND app = Application::Handle()) SetForegroundWindow(app);
      Application::ProcessMessages();
      POINT at = CursorNow();
      TrackPopupMenu(popup_, TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
    }
    break;
  case WM_MBUTTONDOWN: down(TTrayButton::kMiddle); break;
  case WM_MBUTTONUP: up(TTrayButton::kMiddle); break;
  // The second press of a left double click comes as this message and not as WM_LBUTTONDOWN, so
  // leftDown_ stays false and the release after it raises no second OnClick.
  case WM_LBUTTONDBLCLK:
  case WM_RBUTTONDBLCLK:
  case WM_MBUTTONDBLCLK:
    if (Events.OnDblClick) Events.OnDblClick();
    break;
  case NIN_BALLOONHIDE:
  case NIN_BALLOONTIMEOUT: data_.uFlags &= ~NIF_INFO; break;
  case NIN_BALLOONUSERCLICK:
    if (Events.OnBalloonClick) Events.OnBalloonClick();
    break;
  default: break;
  }
}
