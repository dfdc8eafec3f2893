/*
 * Builds a window from a form model and runs it as a wizard dialog. The model outlives the window:
 * MakeHandle destroys and recreates the handle from it, and later changes to the model reach the
 * live window through OnChanged. Window messages enter at Message, which catches exceptions around
 * HandleMessage; keys are met earlier, by one application-wide filter that walks the shared list
 * of dialogs. A waiting dialog pumps messages in AwaitResult until something sets Result or the
 * window is gone. DialogSettings and DialogWindows hold state common to all dialogs.
 */
#include "dialogs/DialogWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dialogs/DesktopComposition.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "system/SetupLog.h"

namespace {

constexpr wchar_t kWindowClass[] = L"TPoolTemplate";
constexpr wchar_t kAboutTitle[] = L"Kestrune Wizard";
constexpr wchar_t kAboutItem[] = L"About Kestrune Wizard...";
constexpr wchar_t kAboutText[] = L"Kestrune Wizard\r\nThe setup engine that shows this installation.";
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimer1Ms = 1000;
constexpr UINT_PTR kTimerWin11 = 2;
// One-shot re-application of the glass margins after the window settles.
constexpr UINT kTimerWin11Ms = 100;
constexpr int kCancelQuestion = 40;
// SC_MOVE with the caption hit code: drags the window.
constexpr WPARAM kScDragMove = 61458;
constexpr DWORD kProcessErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT;
// The two ranges meet without overlapping: build 21999 still has its glass margins applied again,
// by timer and on moving, while build 22000 is the first that may take Mica instead.
constexpr uint32_t kGlassFrameFirstBuild = 18362;
constexpr uint32_t kGlassFrameLastBuild = 21999;
constexpr uint32_t kMicaFirstBuild = 22000;
constexpr DWORD kCaptionThemeFlags = 3; // no caption text, no caption icon
constexpr int kUserDefaultDpi = 96;


void Log(const std::wstring& line) {
  OutputDebugStringW((line + L"\n").c_str());
  AppendInstallLogLine(line);
}

// Gives 0 when the version cannot be read, so the tests for builds 18362 and 22000 and for a major
// version above 9 come out false here.
uint32_t OsBuild() {
  TOsVersionRecord v;
  return ReadOsVersion(v) ? v.Build : 0;
}

uint32_t OsMajor() {
  TOsVersionRecord v;
  return ReadOsVersion(v) ? v.Major : 0;
}

void RegisterWindowClass() {
  // Process-wide: Windows keeps a registered window class for the whole process.
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW cls{sizeof(cls)};
  // The class knows nothing of a dialog, so messages sent while CreateWindowExW runs get default
  // treatment; Attach follows once the handle exists.
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  cls.lpszClassName = kWindowClass;
  // A class of this name that already exists counts as success; other failures raise and leave the
  // flag unset, so the next dialog tries again.
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    RaiseLastSystemError(L"Registering the dialog window class");
  registered = true;
}

void AddAboutItem(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (!menu) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kAboutCommand, kAboutItem);
}

// Looks through the components from index 1, because index 0 is the form itself. One match is
// enough to keep the whole form from composited painting.
bool HasClass(const TFormModel& form, std::initializer_list<const wchar_t*> classes) {
  for (int i = 1; i < form.Count(); ++i)
    for (const wchar_t* cls : classes)
      if (SameText(form.At(i).Class->Name, cls)) return true;
  return false;
}

bool PreTranslate(const std::vector<TDialogWindow*>& shown, MSG& message);

} // namespace


// Works out the styles from the model alone, without touching a window. For example, bsSizeable
// with biSystemMenu and biMinimize gives a caption, a thick frame, a system menu and a minimize
// box; bsDialog with the same icons gets a dialog frame and no minimize box. Composited painting
// is on unless enableComposer is "False" in any case or a listed control class is present.
TDialogStyles DialogStylesFor(const TFormModel& form, const std::wstring& enableComposer, bool glassInEffect,
                              uint32_t major) {
  TDialogStyles s;
  std::wstring border = form.Get(0, L"BorderStyle"), icons = form.Get(0, L"BorderIcons");
  bool sysMenu = icons.find(L"biSystemMenu") != std::wstring::npos;
  s.Style = WS_POPUP | WS_CLIPCHILDREN;
  if (border == L"bsDialog") {
    s.Style |= WS_CAPTION | DS_MODALFRAME;
    s.ExStyle |= WS_EX_DLGMODALFRAME;
  } else if (border == L"bsSingle" || border == L"bsToolWindow") {
    s.Style |= WS_CAPTION | WS_BORDER;
  } else if (border == L"bsSizeable" || border == L"bsSizeToolWin") {
    s.Style |= WS_CAPTION | WS_THICKFRAME;
  }
  if (border == L"bsToolWindow" || border == L"bsSizeToolWin") s.ExStyle |= WS_EX_TOOLWINDOW;
  if (border != L"bsNone" && sysMenu) s.Style |= WS_SYSMENU;
  if (border != L"bsNone" && border != L"bsDialog" && icons.find(L"biMinimize") != std::wstring::npos)
    s.Style |= WS_MINIMIZEBOX;
  // The dialog has its own taskbar button.
  s.ExStyle |= WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  if (major > 9 && glassInEffect && form.Boolean(0, L"GlassFrame.SheetOfGlass") && border == L"bsNone")
    s.Style |= WS_SYSMENU;
  // Composited painting, but never layered: a layered window without its
  // attributes is never drawn, and no transition here needs one.
  if (!SameText(enableComposer, L"False") &&
      !HasClass(form, {L"TRichEdit", L"THtmlViewer", L"TCheckListBox", L"TFileListBox", L"TDirectoryListBox"}))
    s.ExStyle |= WS_EX_COMPOSITED;
  return s;
}

// Returns the part of the target folder that does not exist yet, by walking up until a folder is
// found. With only "C:\Apps\" present, "C:\Apps\Kest\Bin\" is cut to "C:\Apps\Kest\" and then
// "C:\Apps\", and the tail is "Kest\Bin\". The result is empty when the whole folder exists, when
// no parent does, and for empty input.
std::wstring TargetDirTail(const std::wstring& targetDir, const std::function<bool(const std::wstring&)>& folderExists) {
  std::wstring path = targetDir;
  while (!path.empty() && !folderExists(path)) {
    std::wstring trimmed = path;
    if (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
    size_t slash = trimmed.find_last_of(L'\\');
    std::wstring parent = slash == std::wstring::npos ? std::wstring() : trimmed.substr(0, slash) + L"\\";
    if (parent == path) break;
    path = parent;
  }
  if (path.empty() || !folderExists(path)) return {};
  std::wstring withSlash = path.back() == L'\\' ? path : path + L"\\";
  return targetDir.size() > withSlash.size() ? targetDir.substr(withSlash.size()) : std::wstring();
}

// The key is the file name without its folder: "forms\Welcome.frm" gives "Welcome.frm". Both kinds
// of slash count as separators.
TDialogWindow::TDialogWindow(const std::wstring& formFile) : TDialogWindow(ReadFormFile(formFile), [&] {
  size_t slash = formFile.find_last_of(L"\\/");
  return slash == std::wstring::npos ? formFile : formFile.substr(slash + 1);
}()) {}

TDialogWindow::TDialogWindow(const TFormObject& tree, const std::wstring& key)
    : form_(TFormModel::FromTree(tree, [](const std::wstring& line) { OutputDebugStringW((line + L"\n").c_str()); })),
      key_(key) {
  // The error mode belongs to the whole process, not to this dialog: from the first dialog on,
  // critical errors and faults no longer open a system message box.
  SetErrorMode(kProcessErrorMode);
  controls_ = std::make_unique<TFormControls>(form_, *this);
  // Both values go in before OnChanged is set, so they trigger no callback. KeyPreview is turned
  // on whatever the form file says, because PreTranslate runs the form's OnKeyDown handler only
  // when it is true.
  form_.Store(0, L"Hint", key_);
  form_.Store(0, L"KeyPreview", L"True");
  // Keeps the live window in step with the model. The glass state hears of a change even while
  // there is no window; the rest can be skipped then, because CreateHandle reads the model afresh.
  // Index 0 is the form, and higher indexes are passed to the controls.
  form_.OnChanged = [this](int index, int property) {
    glass_.Changed(index, property);
    if (!window_) return;
    if (index > 0) {
      controls_->Apply(index, property);
      return;
    }
    std::wstring name = ClassProperties(*form_.At(0).Class)[property]->Name;
    if (name == L"Caption") SetWindowTextW(window_, form_.Get(0, L"Caption").c_str());
    else if (name == L"Enabled") EnableWindow(window_, form_.Boolean(0, L"Enabled"));
    else InvalidateRect(window_, nullptr, TRUE);
  };
  IDesktopComposition& dwm = DesktopComposition();
  glass_.Loaded(FormGlass(form_, dwm.VisualStylesActive(), dwm.CompositionEnabled()));
  TDialogWindowsState& windows = DialogWindows();
  // One filter serves all dialogs. It reads the list at each message, so it needs no renewal as
  // dialogs come and go. The state is captured by reference, which is why its destructor has to
  // remove the filter.
  if (!windows.KeyFilter)
    windows.KeyFilter = Application::AddMessageFilter([&windows](MSG& message) { return PreTranslate(windows.Shown, message); });
}

TDialogWindow::~TDialogWindow() { DestroyHandle(); }

std::wstring TDialogWindow::GetComponentProperty(const std::wstring& component, const std::wstring& property) const {
  return form_.GetComponentProperty(component, property);
}

void TDialogWindow::SetComponentProperty(const std::wstring& component, const std::wstring& property,
                                         const std::wstring& text) {
  form_.SetComponentProperty(component, property, text);
}

void TDialogWindow::RunRules() { Rules.Run(form_); }

bool TDialogWindow::GlassInEffect() const {
  return OsVersionAtLeast(6, 0) && form_.Boolean(0, L"GlassFrame.Enabled") && DesktopComposition().CompositionEnabled();
}

// Makes the window and its controls but leaves them unseen, since WS_VISIBLE is not among the
// styles; Show and ShowInactive decide how the window appears. It expects no handle to exist,
// which MakeHandle ensures by calling DestroyHandle first.
void TDialogWindow::CreateHandle() {
  RegisterWindowClass();
  bool glass = GlassInEffect();
  uint32_t major = OsMajor(), build = OsBuild();
  TDialogStyles styles = DialogStylesFor(form_, DialogSettings().EnableComposer, glass, major);
  RECT frame{0, 0, static_cast<int>(form_.Integer(0, L"ClientWidth")), static_cast<int>(form_.Integer(0, L"ClientHeight"))};
  if (!form_.IsStored(0, L"ClientWidth")) frame.right = static_cast<int>(form_.Integer(0, L"Width"));
  if (!form_.IsStored(0, L"ClientHeight")) frame.bottom = static_cast<int>(form_.Integer(0, L"Height"));
  // The call moves left and top below zero, so the outer size is the distance between the edges: a
  // client width of 500 with borders of 8 runs from -8 to 508 and gives 516.
  AdjustWindowRectEx(&frame, styles.Style, FALSE, styles.ExStyle);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  int x = static_cast<int>(form_.Integer(0, L"Left")), y = static_cast<int>(form_.Integer(0, L"Top"));
  std::wstring position = form_.Get(0, L"Position");
  if (position == L"poScreenCenter" || position == L"poDesktopCenter" || position == L"poMainFormCenter" ||
      position == L"poOwnerFormCenter") {
    // All four centred positions mean the work area of the primary monitor, which leaves out the
    // taskbar. With an area from 0 to 1920 and a window 500 wide, x becomes (1920 - 500) / 2 =
    // 710.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  window_ = CreateWindowExW(styles.ExStyle, kWindowClass, form_.Get(0, L"Caption").c_str(), styles.Style, x, y, w, h,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window_) RaiseLastSystemError(L"Making the dialog window");
  // Attached before the controls are made, so that what they send to their parent during creation
  // already reaches this dialog.
  Attach(window_);
  controls_->Create(window_);

  IDesktopComposition& dwm = DesktopComposition();
  ApplyCornerPreference(window_, static_cast<BYTE>(CornerPreference(DialogSettings().Rounding)), major);
  bool sheet = form_.Boolean(0, L"GlassFrame.SheetOfGlass");
  // A full sheet of glass gets the accent unless Mica was asked for and the build has it. A dialog
  // with a border on builds 18362 to 21999 also starts the short timer that sets the frame margins
  // again.
  if (major > 9 && glass && sheet) {
    bool mica = MicaRequested(GetVariable(L"MICA")) && build >= kMicaFirstBuild;
    if (!mica) {
      TAccent accent = UserAccentFor(build);
      dwm.SetAccent(window_, accent.State, accent.Flags, accent.Colour);
      if (build >= kGlassFrameFirstBuild && build <= kGlassFrameLastBuild && form_.Get(0, L"BorderStyle") != L"bsNone")
        SetTimer(window_, kTimerWin11, kTimerWin11Ms, nullptr);
    }
  }
  // DARK and MICA are read here, so a change to either variable reaches a dialog when its handle
  // is next made.
  if (major > 9)
    for (const TDwmWrite& write : DarkAndBackdropWrites(build, GetVariable(L"DARK"), GetVariable(L"MICA")))
      dwm.SetWindowAttribute(window_, write.Attribute, write.Value);
  // Once a dialog has been shown, further windows appear without the desktop's transition
  // animation, so changing from one page to the next does not animate.
  if (DialogWindows().AnyShown) dwm.SetWindowAttribute(window_, kDwmTransitionsForceDisabled, TRUE);
}

void TDialogWindow::DestroyHandle() {
  if (!window_) return;
  // Off the list first: the key filter walks it and must not meet a dialog that is going away. The
  // destructor relies on this too, since the list holds plain pointers.
  auto& shown = DialogWindows().Shown;
  shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
  controls_->Detach();
  // The member is cleared before the window goes, so a model change made meanwhile finds no window
  // to act on. Detaching comes before DestroyWindow, so the messages of destruction are no longer
  // handled by this dialog.
  HWND window = window_;
  window_ = nullptr;
  Detach(window);
  DestroyWindow(window);
}

// With visible false the handle is still made completely, with FormShow run and the timer started,
// but the window stays hidden. The Shown hook runs in both cases.
HWND TDialogWindow::Show(bool visible) {
  MakeHandle();
  if (visible) {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    // The first control in tab order takes the focus.
    HWND first = GetNextDlgTabItem(window_, nullptr, FALSE);
    if (first) SetFocus(first);
    UpdateWindow(window_);
    DialogWindows().AnyShown = true;
  }
  if (Hooks.Shown) Hooks.Shown(*this);
  return window_;
}

void TDialogWindow::MakeHandle() {
  // The handle is made anew at every showing; the model keeps each control's state.
  DestroyHandle();
  CreateHandle();
  // From here on the key filter sees the dialog. Hide leaves it on the list and DestroyHandle
  // takes it off, so making the handle again does not list it twice.
  DialogWindows().Shown.push_back(this);
  FormShow();
  SetTimer(window_, kTimer1, kTimer1Ms, nullptr);
}

// Shows the window at alpha 0 and without activating it, so it can be fully built and placed while
// the user still sees what was there before. It stays invisible until Reveal is called.
HWND TDialogWindow::ShowInactive() {
  MakeHandle();
  SetWindowLongW(window_, GWL_EXSTYLE, GetWindowLongW(window_, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(window_, 0, 0, LWA_ALPHA);
  constexpr UINT kShowQuietly = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_SHOWWINDOW |
                                SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, kShowQuietly);
  DialogWindows().AnyShown = true;
  if (Hooks.Shown) Hooks.Shown(*this);
  return window_;
}

// Ends what ShowInactive began, and does nothing for a window that is not layered, so a second
// call has no effect. Alpha reaches 255 before the style is dropped, and the full redraw is needed
// because a window that stops being layered must paint itself again.
void TDialogWindow::Reveal() {
  if (!window_ || !(GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_LAYERED)) return;
  SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
  SetWindowLongW(window_, GWL_EXSTYLE, GetWindowLongW(window_, GWL_EXSTYLE) & ~WS_EX_LAYERED);
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The handle and the list entry stay. CanClose lets a later WM_CLOSE pass without the cancel
// question. Result is not touched, so hiding alone does not end AwaitResult.
void TDialogWindow::Hide() {
  if (window_) ShowWindow(window_, SW_HIDE);
  CanClose = true;
}

// Runs on each new handle before it becomes visible. Work tied to the window is repeated because
// the handle is new; the application's menu and the scaling of the glass margins are guarded by
// flags, because their effect lasts beyond the handle.
void TDialogWindow::FormShow() {
  if (OsVersionAtLeast(6, 1)) {
    using Fn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    constexpr DWORD kAllow = 1;
    // Lets WM_COMMAND through from processes of a lower integrity level, which Windows otherwise
    // holds back from an elevated window. The function is looked up at run time because it exists
    // only from Windows 7 on.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
    if (fn) fn(window_, WM_COMMAND, kAllow, nullptr);
  }
  AddAboutItem(window_);
  if (bool& extended = DialogWindows().AppMenuExtended; !extended && Application::Handle()) {
    AddAboutItem(Application::Handle());
    extended = true;
  }
  TDialogSettings& settings = DialogSettings();
  // Both settings are shared, so they reflect TARGETDIR as it stood at the latest showing of any
  // dialog. When the variable is not defined, both become empty.
  settings.ShownTargetDir = IsVariableDefined(L"TARGETDIR") ? ExpandPathVariables(GetVariable(L"TARGETDIR")) : L"";
  settings.TargetDirTail = TargetDirTail(settings.ShownTargetDir, IsExistingFolder);
  // The scaled margins replace the design values in the model, so this must happen once per
  // dialog: at 144 dpi a margin of 40 becomes 60, and a second pass would make it 90.
  if (!glassScaled_) {
    glassScaled_ = true;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : kUserDefaultDpi;
    if (screen) ReleaseDC(nullptr, screen);
    for (const wchar_t* margin : {L"GlassFrame.Bottom", L"GlassFrame.Top", L"GlassFrame.Left", L"GlassFrame.Right"})
      form_.Store(0, margin, std::to_wstring(std::lround(form_.Integer(0, margin) * dpi / static_cast<double>(kUserDefaultDpi))));
  }
  if (form_.Boolean(0, L"GlassFrame.Enabled") &&
      (form_.Integer(0, L"GlassFrame.Top") > 0 || form_.Boolean(0, L"GlassFrame.SheetOfGlass")) &&
      DesktopComposition().VisualStylesActive())
    DesktopComposition().SetCaptionThemeFlags(window_, kCaptionThemeFlags);
  bool runRules = false;
  for (int i = 1; i < form_.Count(); ++i) {
    const TClassInfo& cls = *form_.At(i).Class;
    HWND control = controls_->Window(i);
    if (SameText(cls.Name, L"TEdit") && control) {
      // An edit box gets the system's folder completion with Tag 2, or with Tag 100 when its Hint
      // names a component of this form.
      int64_t tag = form_.Integer(i, L"Tag");
      std::wstring hint = form_.Get(i, L"Hint");
      if (tag == 2 || (tag == 100 && !hint.empty() && form_.Find(hint) >= 0)) {
        using Fn = HRESULT(WINAPI*)(HWND, DWORD);
        constexpr DWORD kFileSystemFolders = 32;
        // Process-wide: the library stays loaded for the process.
        static HMODULE shlwapi = LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        auto fn = shlwapi ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete"))) : nullptr;
        if (fn) fn(control, kFileSystemFolders);
      }
    }
    // A memo without a vertical scroll bar gets the largest signed 32-bit number as its length
    // limit. The rules then run once after the loop, not once for each such control.
    if ((SameText(cls.Name, L"TRichEdit") || SameText(cls.Name, L"TMemo")) && control &&
        !(GetWindowLongW(control, GWL_STYLE) & WS_VSCROLL)) {
      form_.Store(i, L"MaxLength", L"2147483647");
      runRules = true;
    }
  }
  if (runRules) RunRules();
}

int TDialogWindow::ShowAndWait() {
  // Reset before showing, because a hook or rule that runs during Show may already give the
  // answer; AwaitResult then returns at once. If the window vanishes unanswered, the caller gets
  // kDialogResultWaiting back.
  Result = kDialogResultWaiting;
  CanClose = false;
  Show();
  AwaitResult();
  return Result;
}

// Pumps messages until Result changes. It returns false when the window was destroyed first, which
// is how a caller tells a lost dialog from an answered one.
bool TDialogWindow::AwaitResult() {
  HWND marked = nullptr;
  bool answered = true;
  while (Result == kDialogResultWaiting) {
    if (!window_ || !IsWindow(window_)) {
      answered = false;
      break;
    }
    // A handler may make the window anew: the mark goes with it.
    if (marked != window_) {
      if (marked && IsWindow(marked)) RemovePropW(marked, kAwaitingAnswerProperty);
      marked = window_;
      SetPropW(marked, kAwaitingAnswerProperty, reinterpret_cast<HANDLE>(1));
    }
    Application::HandleMessage();
  }
  // The window can outlive the wait, so the mark has to come off here.
  if (marked && IsWindow(marked)) RemovePropW(marked, kAwaitingAnswerProperty);
  return answered;
}

// Answers whether the window may close now. A yes to the question still returns false: it sets
// Result, which ends the waiting loop, and leaves the window in place but disabled, so no further
// click arrives in the meantime. A no changes nothing.
bool TDialogWindow::CloseQuery() {
  if (CanClose) return true;
  if (window_) {
    ShowWindow(window_, SW_SHOW);
    BringWindowToTop(window_);
    SetForegroundWindow(window_);
  }
  // The AskCancel hook replaces the built-in question entirely. In the built-in one the second
  // button, No, is the default, so a stray Return does not cancel the setup.
  bool yes = Hooks.AskCancel ? Hooks.AskCancel(*this)
                             : UserDialogs().ShowMessageBox(window_, EngineMessage(kCancelQuestion), Hooks.Caption,
                                                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  if (yes) {
    if (window_) EnableWindow(window_, FALSE);
    Result = kDialogResultCancel;
  }
  return false;
}

void TDialogWindow::ShowGlassMenu(POINT at) {
  // A borderless sheet of glass has no caption to right-click: offer the application's menu.
  HWND owner = Application::Handle() ? Application::Handle() : window_;
  HMENU menu = GetSystemMenu(owner, FALSE);
  if (!menu) return;
  EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
  // The choice is returned instead of being sent to the menu's owner, because the owner may be the
  // application's window while the commands are meant for this dialog. Closing the menu without a
  // choice gives 0 and falls to the default case.
  UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN, at.x, at.y, 0, owner, nullptr));
  switch (command) {
  case kAboutCommand:
    ShowAbout();
    break;
  case SC_MINIMIZE:
    SendMessageW(window_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    break;
  case SC_CLOSE:
    SendMessageW(window_, WM_CLOSE, 0, 0);
    break;
  case SC_RESTORE:
    SendMessageW(window_, WM_ACTIVATE, WA_ACTIVE, 0);
    break;
  default:
    break;
  }
}

void TDialogWindow::ShowAbout() {
  UserDialogs().ShowMessageBox(window_, kAboutText, kAboutTitle, MB_OK | MB_ICONINFORMATION);
}

// The rules run after the handler, so they see what it changed, and they run even when the control
// has no handler. If the handler raises, they are skipped and the exception goes on to the caller.
void TDialogWindow::ControlEvent(int component, const wchar_t* eventProperty) {
  std::wstring handler = form_.Get(component, eventProperty);
  if (!handler.empty() && Hooks.Handler) Hooks.Handler(*this, component, handler);
  RunRules();
}

// Runs a step whose failure must not stop the caller: a standard exception is logged with the
// dialog's key and the name of the step, then dropped.
void TDialogWindow::Guarded(const wchar_t* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log(L"Dialog " + key_ + L": " + where + L": " + ExceptionMessage(e));
  }
}

void TDialogWindow::Paint(HDC dc) {
  controls_->PaintWindowless(window_, dc);
  // Without desktop composition there is no real glass, so the areas it would cover are filled
  // with the caption colour, which follows the active state of the window.
  if (!DesktopComposition().CompositionEnabled() && DesktopComposition().VisualStylesActive() &&
      OsVersionAtLeast(6, 0) && form_.Boolean(0, L"GlassFrame.Enabled")) {
    RECT client{};
    GetClientRect(window_, &client);
    SetDCBrushColor(dc, GetSysColor(WindowIsActive ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION));
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    if (form_.Boolean(0, L"GlassFrame.SheetOfGlass")) {
      FillRect(dc, &client, brush);
    } else {
      int l = static_cast<int>(form_.Integer(0, L"GlassFrame.Left")), t = static_cast<int>(form_.Integer(0, L"GlassFrame.Top"));
      int r = static_cast<int>(form_.Integer(0, L"GlassFrame.Right")), b = static_cast<int>(form_.Integer(0, L"GlassFrame.Bottom"));
      // Top and bottom bands take the full width and the side bands only the height between them,
      // so corners are painted once. In a client of 500 by 400 with margins of 10, the sides run
      // from y 10 to 390.
      RECT bands[] = {{0, 0, client.right, t}, {0, client.bottom - b, client.right, client.bottom},
                      {0, t, l, client.bottom - b}, {client.right - r, t, client.right, client.bottom - b}};
      for (const RECT& band : bands) FillRect(dc, &band, brush);
    }
  }
}

LRESULT TDialogWindow::Message(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // Nothing raised by a handler or a rule leaves through the window procedure.
  LRESULT result = 0;
  try {
    result = HandleMessage(message, wParam, lParam);
  } catch (const std::exception& e) {
    Log(L"Dialog " + key_ + L": " + ExceptionMessage(e));
  }
  return result;
}

// A glass frame drags the window like its caption.
LRESULT TDialogWindow::HitTest(WPARAM wParam, LPARAM lParam) {
  LRESULT result = DefWindowProcW(window_, WM_NCHITTEST, wParam, lParam);
  if (result != HTCLIENT || !form_.Boolean(0, L"GlassFrame.Enabled")) return result;
  // The casts to short keep the sign of coordinates on a monitor left of or above the primary one:
  // 0xFFF6 is -10, not 65526.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ScreenToClient(window_, &p);
  RECT client{};
  GetClientRect(window_, &client);
  RECT inner{static_cast<int>(form_.Integer(0, L"GlassFrame.Left")), static_cast<int>(form_.Integer(0, L"GlassFrame.Top")),
             client.right - static_cast<int>(form_.Integer(0, L"GlassFrame.Right")),
             client.bottom - static_cast<int>(form_.Integer(0, L"GlassFrame.Bottom"))};
  // Points outside the inner rectangle count as caption. Its right and bottom edges are excluded:
  // with a client width of 500 and a right margin of 10, x 489 is inside and x 490 drags. With all
  // margins at 0 nothing drags unless the whole sheet is glass.
  if (form_.Boolean(0, L"GlassFrame.SheetOfGlass") || !PtInRect(&inner, p)) result = HTCAPTION;
  return result;
}

// A borderless sheet of glass offers its window menu on a right click where the caption would be.
LRESULT TDialogWindow::NonClientRightClick(WPARAM wParam, LPARAM lParam) {
  // HitTest reports glass as caption, which is why a right click within the client area arrives
  // here as a non-client message. The screen point places the menu, while the client point decides
  // whether the click was high enough.
  LRESULT result = DefWindowProcW(window_, WM_NCRBUTTONUP, wParam, lParam);
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  POINT client = p;
  ScreenToClient(window_, &client);
  if (form_.Boolean(0, L"GlassFrame.Enabled") && form_.Boolean(0, L"GlassFrame.SheetOfGlass") &&
      form_.Get(0, L"BorderStyle") == L"bsNone" && client.y <= GetSystemMetrics(SM_CYCAPTION))
    ShowGlassMenu(p);
  return result;
}

// A press on glass that no windowless control takes drags the window.
void TDialogWindow::MouseButton(UINT message, LPARAM lParam) {
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (message == WM_LBUTTONDOWN && form_.Boolean(0, L"GlassFrame.Enabled") && controls_->WindowlessAt(window_, p) < 0) {
    RECT client{};
    GetClientRect(window_, &client);
    bool onGlass = form_.Boolean(0, L"GlassFrame.SheetOfGlass") || p.y < form_.Integer(0, L"GlassFrame.Top") ||
                   p.y > client.bottom - form_.Integer(0, L"GlassFrame.Bottom") || p.x < form_.Integer(0, L"GlassFrame.Left");
    if (onGlass) {
      // The system's move loop takes the mouse for itself, so any capture has to be released
      // first.
      ReleaseCapture();
      SendMessageW(window_, WM_SYSCOMMAND, kScDragMove, 0);
      return;
    }
  }
  controls_->Mouse(window_, message, p);
}

void TDialogWindow::Timer(WPARAM id) {
  if (id == kTimer1 && Hooks.Timer) Hooks.Timer(*this);
  if (id == kTimerWin11) {
    // Timers repeat until killed, so this is what makes it fire once.
    KillTimer(window_, kTimerWin11);
    DesktopComposition().ExtendFrame(window_, 0, 0, 0, 0);
  }
}

// Covers the same builds as the short timer: with a sheet of glass in effect, the margins are set
// again at each move.
void TDialogWindow::Moved() {
  uint32_t build = OsBuild();
  if (OsMajor() > 9 && build >= kGlassFrameFirstBuild && build <= kGlassFrameLastBuild && GlassInEffect() &&
      form_.Boolean(0, L"GlassFrame.SheetOfGlass"))
    DesktopComposition().ExtendFrame(window_, 0, 0, 0, 0);
}

LRESULT TDialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  switch (message) {
  case WM_CLOSE:
    // Handled here in full, because the default procedure would destroy the window instead of
    // hiding it.
    if (CloseQuery()) Hide();
    return 0;
  case WM_SYSCOMMAND:
    if (wParam != kAboutCommand) break;
    ShowAbout();
    return 0;
  case WM_ERASEBKGND:
    if (SameText(DialogSettings().NoErase, L"TRUE")) return 0;
    return 1; // WM_PAINT fills the whole client area
  case WM_PRINTCLIENT:
    Paint(reinterpret_cast<HDC>(wParam));
    return 0;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window_, &ps);
    Paint(dc);
    EndPaint(window_, &ps);
    return 0;
  }
  case WM_NCHITTEST:
    return HitTest(wParam, lParam);
  case WM_NCRBUTTONUP:
    return NonClientRightClick(wParam, lParam);
  case WM_ACTIVATE:
    // Paint picks the caption colour from this flag, so the window is invalidated whenever it
    // changes.
    WindowIsActive = LOWORD(wParam) != WA_INACTIVE;
    InvalidateRect(window_, nullptr, FALSE);
    break;
  case WM_MOVE:
    Moved();
    break;
  case WM_TIMER:
    Timer(wParam);
    return 0;
  case WM_SIZING: {
    // The user cannot resize a dialog.
    RECT now{};
    // Writing the present rectangle over the proposed one undoes each step of a resize, so even a
    // dialog with a sizing border keeps its size.
    GetWindowRect(window_, &now);
    *reinterpret_cast<RECT*>(lParam) = now;
    return TRUE;
  }
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
    MouseButton(message, lParam);
    return 0;
  default:
    break;
  }
  // Cases that broke out of the switch, such as WM_ACTIVATE and WM_MOVE, come here too: the
  // controls are asked first, and the default procedure gets what they leave.
  if (controls_->HandleParentMessage(window_, message, wParam, lParam, result)) return result;
  return DefWindowProcW(window_, message, wParam, lParam);
}

TDialogWindowsState::~TDialogWindowsState() {
  if (KeyFilter) Application::RemoveMessageFilter(KeyFilter);
}

bool DialogPreTranslate(MSG& message) { return PreTranslate(DialogWindows().Shown, message); }

namespace {

// Offers a keyboard message to the first listed dialog that owns the target window and looks no
// further. True means the key is used up and must not be dispatched. The order is fixed: the Key
// hook, the form's OnKeyDown handler, the controls, then the system's dialog keys.
bool PreTranslate(const std::vector<TDialogWindow*>& shown, MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  for (TDialogWindow* dialog : shown) {
    HWND window = dialog->Handle();
    if (!window || (message.hwnd != window && !IsChild(window, message.hwnd))) continue;
    bool used = false;
    try {
      TFormModel& form = dialog->Form();
      if ((message.message == WM_KEYDOWN || message.message == WM_KEYUP) && dialog->Hooks.Key)
        dialog->Hooks.Key(*dialog, message);
      // The form sees key presses first.
      if (message.message == WM_KEYDOWN && form.Boolean(0, L"KeyPreview")) {
        std::wstring handler = form.Get(0, L"OnKeyDown");
        if (!handler.empty() && dialog->Hooks.Handler) dialog->Hooks.Handler(*dialog, 0, handler);
      }
      used = dialog->Controls()->HandleKey(message);
      if (!used && message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
        // The system's dialog keys would send WM_COMMAND with IDOK or IDCANCEL,
        // which are also component indexes here.
        int focus = dialog->Controls()->IndexOfWindow(GetFocus());
        // Return in a control with WantReturns is passed on, so it can start a new line there;
        // otherwise an unused Return or Escape is swallowed.
        bool memoReturn = message.wParam == VK_RETURN && focus > 0 && form.Boolean(focus, L"WantReturns");
        if (!memoReturn) return true;
        return false;
      }
      // These windows are not made by the system's dialog functions, so Tab and arrow navigation
      // depends on this call.
      if (!used) used = IsDialogMessageW(window, &message) != FALSE;
    } catch (const std::exception& e) {
      Log(L"Dialog " + dialog->Key() + L": " + ExceptionMessage(e));
      // After an error the key counts as used, so normal dispatch does not handle it a second
      // time.
      used = true;
    }
    return used;
  }
  return false;
}

} // namespace
