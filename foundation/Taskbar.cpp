/*
 * Shows the wizard's progress state and overlay icon on its taskbar button through the shell's
 * ITaskbarList3. Available() is the call that makes the shell object, so it has to come first; the
 * other calls do nothing useful while there is none. SetProgressMode and SetTaskbarOverlay keep
 * their last request in the shared run state, and a call with reapply repeats it on whichever
 * window is set by then.
 */
#include "foundation/Taskbar.h"

#include <shobjidl.h>

#include "foundation/Handles.h"
#include "foundation/Seam.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"

namespace {

constexpr uint32_t kWindows7Major = 6;
constexpr uint32_t kWindows7Minor = 1;

bool IsWindows7OrLater() { return OsVersionAtLeast(kWindows7Major, kWindows7Minor); }

class ShellTaskbar : public ITaskbar {
public:
  // Lets the object go; the next use makes it again.
  void Release() {
    list_.Reset();
    // Without this, Available() would keep answering false after a release, because it tries to
    // make the object only while the flag is clear.
    tried_ = false;
  }
  bool Available() override {
    if (!tried_) {
      tried_ = true;
      // Made once on first use; any failure leaves the taskbar absent.
      if (IsWindows7OrLater() &&
          SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                     list_.OutVoid())) &&
          FAILED(list_->HrInit()))
        list_.Reset();
    }
    return static_cast<bool>(list_);
  }
  void SetProgressState(HWND window, int state) override {
    if (list_) list_->SetProgressState(window, static_cast<TBPFLAG>(state));
  }
  void SetProgressValue(HWND window, uint64_t done, uint64_t total) override {
    if (list_) list_->SetProgressValue(window, done, total);
  }
  void SetOverlayIcon(HWND window, HICON icon, const std::wstring& description) override {
    if (list_) list_->SetOverlayIcon(window, icon, description.empty() ? nullptr : description.c_str());
  }
  bool AddThumbnailButton(HWND window, HIMAGELIST images, int image, const std::wstring& tooltip) override {
    if (!list_) return false;
    THUMBBUTTON button{};
    // The shell reads just the fields named in dwMask, so filling another field needs its flag
    // here too.
    button.dwMask = THB_FLAGS | THB_BITMAP | THB_TOOLTIP;
    button.iId = 0;
    button.iBitmap = static_cast<UINT>(image);
    // Cuts a long tooltip to the size of szTip and still ends it with a zero.
    lstrcpynW(button.szTip, tooltip.c_str(), ARRAYSIZE(button.szTip));
    button.dwFlags = THBF_DISMISSONCLICK;
    // The image list goes first because iBitmap is an index into it; if that call fails, no button
    // is added.
    return SUCCEEDED(list_->ThumbBarSetImageList(window, images)) && SUCCEEDED(list_->ThumbBarAddButtons(window, 1, &button));
  }

private:
  bool tried_ = false;
  TComPtr<ITaskbarList3> list_;
};

} // namespace

// Shell is declared before Seam, so the object already exists when Seam is given the reference to
// it.
TTaskbarRunState::TTaskbarRunState() : Shell(std::make_unique<ShellTaskbar>()), Seam(*Shell) {}

ITaskbar& Taskbar() { return TaskbarRunState().Seam.Get(); }
ITaskbar* BindTaskbar(ITaskbar* taskbar) { return TaskbarRunState().Seam.Bind(taskbar); }
std::unique_ptr<ITaskbar> NewShellTaskbar() { return std::make_unique<ShellTaskbar>(); }
// The cast holds because the constructor fills Shell with a ShellTaskbar; a replacement bound to
// the seam is not touched.
void ReleaseShellTaskbar() { static_cast<ShellTaskbar&>(*TaskbarRunState().Shell).Release(); }
void SetTaskbarWindow(HWND window) { TaskbarRunState().Window = window; }
HWND GetTaskbarWindow() { return TaskbarRunState().Window; }
void SetTaskbarOverlayIconSource(HICON icon) { TaskbarRunState().OverlayIcon = icon; }

void SetProgressMode(bool alert, bool isError, bool reapply) {
  TTaskbarRunState& state = TaskbarRunState();
  ITaskbar& taskbar = state.Seam.Get();
  if (!taskbar.Available()) return;
  if (reapply) {
    alert = state.LastAlert;
    isError = state.LastAlertIsError;
  } else {
    state.LastAlert = alert;
    state.LastAlertIsError = isError;
  }
  if (alert) {
    // Only the first alert saves the mode. If MARQUEE is set and a pause is followed by an error,
    // MARQUEE stays saved; saving again would store PAUSE.
    if (!state.ProgressAlertActive) {
      state.SavedProgressMode = GetVariable(L"PROGRESSMODE");
      state.ProgressAlertActive = true;
    }
    SetVariable(L"PROGRESSMODE", isError ? L"ERROR" : L"PAUSE", L"");
  } else {
    SetVariable(L"PROGRESSMODE", state.SavedProgressMode, L"");
    state.ProgressAlertActive = false;
  }
  // The state follows the variable, not the arguments; a value outside the three names, empty
  // included, shows as normal.
  std::wstring mode = GetVariable(L"PROGRESSMODE");
  int progressState = mode == L"MARQUEE" ? kTaskbarIndeterminate
              : mode == L"ERROR" ? kTaskbarError
              : mode == L"PAUSE" ? kTaskbarPaused
                                 : kTaskbarNormal;
  taskbar.SetProgressState(state.Window, progressState);
}

void SetTaskbarOverlay(bool on, bool reapply) {
  TTaskbarRunState& state = TaskbarRunState();
  ITaskbar& taskbar = state.Seam.Get();
  if (!taskbar.Available()) return;
  if (reapply)
    on = state.LastOverlayOn;
  else
    state.LastOverlayOn = on;
  // A null icon takes the overlay off the button.
  if (on)
    taskbar.SetOverlayIcon(state.Window, state.OverlayIcon, GetVariable(L"TITLE"));
  else
    taskbar.SetOverlayIcon(state.Window, nullptr, L"");
}
