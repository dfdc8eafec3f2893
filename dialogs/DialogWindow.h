#pragma once
// The wizard dialog window: made from a form file, hidden until shown, its
// window handle made anew at every showing (the model keeps every control's
// state), its messages, the About item of the system menu, the close query,
// and the glass and dark-mode settings through the desktop composition facade.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/DialogRules.h"
#include "dialogs/FormComponents.h"
#include "dialogs/FormControls.h"
#include "dialogs/GlassControls.h"
#include "foundation/WindowBase.h"

// Settings the dialogs read from the script's compiler variables and run
// variables; the script layer fills them before it makes dialogs.
struct TDialogSettings {
  std::wstring Rounding;          // "#ROUNDING#"
  std::wstring EnableComposer;    // "#ENABLE_COMPOSER#"
  std::wstring NoErase;           // "#NO_ERASE#"
  std::wstring ForceDoubleBuffer; // "#FORCE_DOUBLEBUFFER#"
  // TARGETDIR when the last dialog was shown, and its part below the deepest existing folder.
  std::wstring ShownTargetDir;
  std::wstring TargetDirTail;
};
TDialogSettings& DialogSettings();

class TDialogWindow;

// What the dialog asks of the engine around it (the dialog manager and the
// control handlers); every member may be left empty.
struct TDialogHooks {
  // A control event whose handler the dialog file names (OnClick = Button1Click).
  std::function<void(TDialogWindow&, int component, const std::wstring& handler)> Handler;
  // The cancel question; true on Yes. Without it the dialog asks with a message box.
  std::function<bool(TDialogWindow&)> AskCancel;
  // The one-second timer of a shown dialog.
  std::function<void(TDialogWindow&)> Timer;
  // The windows were made anew and the dialog is on screen.
  std::function<void(TDialogWindow&)> Shown;
  // Every key press and release in the dialog, before the dialog keys.
  std::function<void(TDialogWindow&, const MSG&)> Key;
  // Wizard caption of the message boxes.
  std::wstring Caption;
};

constexpr int kDialogResultWaiting = -1;
// A window property the dialog carries while a waiting show pumps for the
// user's answer: from then on a click is taken, never dropped or left queued
// behind the page change. Observers outside the engine (the UI driver) read it.
inline constexpr wchar_t kAwaitingAnswerProperty[] = L"VekAwaitingAnswer";
constexpr int kDialogResultCancel = 2;
constexpr int kDialogResultNext = 6;
constexpr int kDialogResultBack = 7;
constexpr int kDialogResultCustom = 12;
// The system-menu command of the About item.
constexpr UINT kAboutCommand = 1025;

// Window styles as the dialog's window is made.
struct TDialogStyles {
  DWORD Style = 0;
  DWORD ExStyle = 0;
};
// composition: the glass frame is in effect; major: Windows' major version.
TDialogStyles DialogStylesFor(const TFormModel& form, const std::wstring& enableComposer, bool glassInEffect,
                              uint32_t major);
// The part of a target path below its deepest existing folder ("" when none exists).
std::wstring TargetDirTail(const std::wstring& targetDir, const std::function<bool(const std::wstring&)>& folderExists);

class TDialogWindow : public IFormControlsOwner, private TWindowBase {
public:
  // Reads the form file; raises EFormStreamError when it cannot be read.
  explicit TDialogWindow(const std::wstring& formFile);
  TDialogWindow(const TFormObject& tree, const std::wstring& key);
  ~TDialogWindow() override;
  TDialogWindow(const TDialogWindow&) = delete;
  TDialogWindow& operator=(const TDialogWindow&) = delete;

  TFormModel& Form() { return form_; }
  TDialogRules Rules;
  TDialogHooks Hooks;
  int Result = kDialogResultWaiting;
  std::wstring CustomControl;
  // The control binding's own state for this dialog.
  std::shared_ptr<void> Binding;
  bool CanClose = true;
  bool WindowIsActive = false;
  // The dialog's key in the text tables: its form file's name.
  const std::wstring& Key() const { return key_; }

  std::wstring GetComponentProperty(const std::wstring& component, const std::wstring& property) const;
  // Raises EFormPropertyError for a text the property cannot take.
  void SetComponentProperty(const std::wstring& component, const std::wstring& property, const std::wstring& text);
  // Evaluates the rules; raises EFormPropertyError for a text a target cannot take.
  void RunRules();

  // Makes the window anew and shows it (FormShow); the dialog is usable again
  // even when a close query disabled it before. Not VISIBLE: made, left hidden.
  HWND Show(bool visible = true);
  // The same without activating it and fully transparent, for a transition
  // that paints over the page before it; Reveal makes it opaque again.
  HWND ShowInactive();
  void Reveal();
  void Hide();
  HWND Handle() const { return window_; }
  HWND ControlWindow(int index) const { return controls_ ? controls_->Window(index) : nullptr; }
  TFormControls* Controls() { return controls_.get(); }
  // Shows the window and pumps until a handler set Result; returns it.
  int ShowAndWait();
  // Pumps until a handler sets Result, with the window marked as awaiting
  // the answer; false when the window went away first.
  bool AwaitResult();
  // The close query: true when the window may close.
  bool CloseQuery();

private:
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HitTest(WPARAM wParam, LPARAM lParam);
  LRESULT NonClientRightClick(WPARAM wParam, LPARAM lParam);
  void MouseButton(UINT message, LPARAM lParam);
  void Timer(WPARAM id);
  void Moved();
  void ControlEvent(int component, const wchar_t* eventProperty) override;
  bool FormActive() const override { return WindowIsActive; }
  void MakeHandle();
  void Paint(HDC dc);
  void Guarded(const wchar_t* where, const std::function<void()>& fn);
  void CreateHandle();
  void DestroyHandle();
  void FormShow();
  bool GlassInEffect() const;
  void ShowAbout();
  void ShowGlassMenu(POINT at);
  TFormModel form_;
  std::wstring key_;
  TGlassModel glass_{form_};
  HWND window_ = nullptr;
  std::unique_ptr<TFormControls> controls_;
  bool glassScaled_ = false;
  int eventDepth_ = 0;
};

// The dialog windows of a run: those with a window, the pump filter that
// gives them their keys, and what only the first showing does.
struct TDialogWindowsState {
  TDialogWindowsState() = default;
  TDialogWindowsState(const TDialogWindowsState&) = delete;
  TDialogWindowsState& operator=(const TDialogWindowsState&) = delete;
  // Takes the pump filter out again.
  ~TDialogWindowsState();

  // In the order their windows were made.
  std::vector<TDialogWindow*> Shown;
  // A dialog was on screen: later ones open without the system's animation.
  bool AnyShown = false;
  // The application window's system menu has the About item.
  bool AppMenuExtended = false;
  // The pump filter of these dialogs; 0 until the first dialog is made.
  int KeyFilter = 0;
};
TDialogWindowsState& DialogWindows();

// The message filter of the pump step for the bound run's shown dialogs: form
// key preview, Enter and Esc, mnemonics, Tab and Shift+Tab. True when the
// message was used.
bool DialogPreTranslate(MSG& message);
