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
    button.dwMask = THB_FLAGS | THB_BITMAP | THB_TOOLTIP;
    button.iId = 0;
    button.iBitmap = static_cast<UINT>(image);
    lstrcpynW(button.szTip, tooltip.c_str(), ARRAYSIZE(button.szTip));
    button.dwFlags = THBF_DISMISSONCLICK;
    return SUCCEEDED(list_->ThumbBarSetImageList(window, images)) && SUCCEEDED(list_->ThumbBarAddButtons(window, 1, &button));
  }

private:
  bool tried_ = false;
  TComPtr<ITaskbarList3> list_;
};

ShellTaskbar shellTaskbar;
constinit TSeam<ITaskbar> taskbarSeam{shellTaskbar};
HWND taskbarWindow = nullptr;
HICON overlayIcon = nullptr;
std::wstring savedProgressMode;
bool progressAlertActive = false;
bool lastAlert = false, lastAlertIsError = false, lastOverlayOn = false;

} // namespace

ITaskbar& Taskbar() { return taskbarSeam.Get(); }
ITaskbar* BindTaskbar(ITaskbar* taskbar) { return taskbarSeam.Bind(taskbar); }
std::unique_ptr<ITaskbar> NewShellTaskbar() { return std::make_unique<ShellTaskbar>(); }
void ReleaseShellTaskbar() { shellTaskbar.Release(); }
void SetTaskbarWindow(HWND window) { taskbarWindow = window; }
HWND GetTaskbarWindow() { return taskbarWindow; }
void SetTaskbarOverlayIconSource(HICON icon) { overlayIcon = icon; }

void ResetTaskbarState() {
  savedProgressMode.clear();
  progressAlertActive = lastAlert = lastAlertIsError = lastOverlayOn = false;
}

void SetProgressMode(bool alert, bool isError, bool reapply) {
  ITaskbar& taskbar = Taskbar();
  if (!taskbar.Available()) return;
  if (reapply) {
    alert = lastAlert;
    isError = lastAlertIsError;
  } else {
    lastAlert = alert;
    lastAlertIsError = isError;
  }
  if (alert) {
    if (!progressAlertActive) {
      savedProgressMode = GetVariable(L"PROGRESSMODE");
      progressAlertActive = true;
    }
    SetVariable(L"PROGRESSMODE", isError ? L"ERROR" : L"PAUSE", L"");
  } else {
    SetVariable(L"PROGRESSMODE", savedProgressMode, L"");
    progressAlertActive = false;
  }
  std::wstring mode = GetVariable(L"PROGRESSMODE");
  int state = mode == L"MARQUEE" ? kTaskbarIndeterminate
              : mode == L"ERROR" ? kTaskbarError
              : mode == L"PAUSE" ? kTaskbarPaused
                                 : kTaskbarNormal;
  taskbar.SetProgressState(taskbarWindow, state);
}

void SetTaskbarOverlay(bool on, bool reapply) {
  ITaskbar& taskbar = Taskbar();
  if (!taskbar.Available()) return;
  if (reapply)
    on = lastOverlayOn;
  else
    lastOverlayOn = on;
  if (on)
    taskbar.SetOverlayIcon(taskbarWindow, overlayIcon, GetVariable(L"TITLE"));
  else
    taskbar.SetOverlayIcon(taskbarWindow, nullptr, L"");
}
