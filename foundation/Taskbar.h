#pragma once
// Taskbar button state of the wizard window: progress state from
// PROGRESSMODE and the overlay icon. The shell object sits behind ITaskbar
// because Wine accepts the calls and draws nothing.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Seam.h"

class ITaskbar {
public:
  virtual ~ITaskbar() = default;
  // False before Windows 7 or when the shell object could not be made.
  virtual bool Available() = 0;
  virtual void SetProgressState(HWND window, int state) = 0;
  virtual void SetOverlayIcon(HWND window, HICON icon, const std::wstring& description) = 0;
  // The button's bar: DONE of TOTAL.
  virtual void SetProgressValue(HWND window, uint64_t done, uint64_t total) { (void)window, (void)done, (void)total; }
  // Sets IMAGES as the window's thumbnail image list and adds one button
  // (id 0, picture IMAGE, dismissed on click); FALSE when a call fails.
  virtual bool AddThumbnailButton(HWND window, HIMAGELIST images, int image, const std::wstring& tooltip) {
    (void)window, (void)images, (void)image, (void)tooltip;
    return true;
  }
};

// Taskbar progress states (TBPF_*).
inline constexpr int kTaskbarIndeterminate = 1;
inline constexpr int kTaskbarNormal = 2;
inline constexpr int kTaskbarError = 4;
inline constexpr int kTaskbarPaused = 8;

// The run's taskbar: the shell object of its own, the seam (bound to that
// object) and the button state. The foundation's part of the run
// (foundation/FoundationRun.h).
struct TTaskbarRunState {
  TTaskbarRunState();
  std::unique_ptr<ITaskbar> Shell;
  TSeam<ITaskbar> Seam;
  // The window that owns the button (the shown dialog) and the overlay picture.
  HWND Window = nullptr;
  HICON OverlayIcon = nullptr;
  // PROGRESSMODE as it was before an alert replaced it.
  std::wstring SavedProgressMode;
  bool ProgressAlertActive = false;
  // What the last call asked for, so a new window gets it again.
  bool LastAlert = false, LastAlertIsError = false, LastOverlayOn = false;
};
TTaskbarRunState& TaskbarRunState();

ITaskbar& Taskbar();
// Tests bind a recording taskbar; nullptr binds the shell's again. Returns
// the previous binding.
ITaskbar* BindTaskbar(ITaskbar* taskbar);
// A shell binding of its own (tests of the real path); it needs the caller's COM apartment.
std::unique_ptr<ITaskbar> NewShellTaskbar();
// Lets the shell's object go; the GUI thread does so before it leaves its COM apartment.
void ReleaseShellTaskbar();

// The window that owns the taskbar button (the shown dialog) and the overlay picture.
void SetTaskbarWindow(HWND window);
HWND GetTaskbarWindow();
void SetTaskbarOverlayIconSource(HICON icon);

void SetProgressMode(bool alert, bool isError, bool reapply);
void SetTaskbarOverlay(bool on, bool reapply);
// Forgets the saved alert state (a new run).
