#pragma once
// The Win32 side of a dialog form's components: one real window per windowed
// control (its component index as control id, its Name as window property),
// the windowless ones painted and hit-tested by their parent, containers,
// Align and Anchors, fonts and colours from the model, and the control
// notifications turned into model values and events.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/ControlAdapters.h"
#include "dialogs/FormComponents.h"

// The window property that carries a control's component Name.
inline constexpr wchar_t kComponentNameProperty[] = L"VekComponentName";
// Its class name, likewise ("VekComponentClass:TButton").
inline constexpr wchar_t kComponentClassProperty[] = L"VekComponentClass";

// What the controls ask of the dialog that owns them.
class IFormControlsOwner {
public:
  virtual ~IFormControlsOwner() = default;
  // A control event: the component and the event property (OnClick, OnChange...).
  virtual void ControlEvent(int component, const wchar_t* eventProperty) = 0;
  // The form's window is the active one (glass-aware controls paint the caption colour then).
  virtual bool FormActive() const { return false; }
};

class TFormControls : public IControlHost {
public:
  TFormControls(TFormModel& form, IFormControlsOwner& owner);
  ~TFormControls() override;
  TFormControls(const TFormControls&) = delete;
  TFormControls& operator=(const TFormControls&) = delete;

  // Makes the windows of every component below the form's window.
  void Create(HWND formWindow);
  // Keeps what only the windows know (scroll positions), then forgets the windows.
  void Detach();
  HWND Window(int index) const override;
  int IndexOfWindow(HWND window) const;

  // A model value changed: bring the control in line.
  void Apply(int index, int property) override;

  // Window messages that a parent (form or container) passes on. True when handled.
  bool HandleParentMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Paints the windowless controls whose parent is that window, and the container's own looks.
  void PaintWindowless(HWND parent, HDC dc) override;
  // The windowless control under a point of the parent's client area; -1 when none.
  int WindowlessAt(HWND parent, POINT point) const;
  // The text form of a windowless control for the introspection request.
  std::wstring Describe(int index) const;

  // Keyboard: Enter on the Default button, Esc on the Cancel button, mnemonics
  // of labels. True when the message was used.
  bool HandleKey(const MSG& message);
  // Mouse presses on a parent: a press and release over one windowless control clicks it.
  void Mouse(HWND parent, UINT message, POINT point) override;
  // Clicks a button-like control as the user would.
  void Click(int index);

  HFONT FontOf(int index) override;
  COLORREF ColourOf(int index) const override;
  // The rectangle of a component in its parent's client area.
  RECT Bounds(int index) const override;
  int ParentWindowComponent(int index) const override;

  // What the class adapters ask of the controls.
  TControlKind KindOf(int index) const override;
  // Brings a control's window contents in line with the model.
  void Fill(int index) override;
  // Passes a control event on to the dialog (not while the windows are made).
  void Event(int index, const wchar_t* eventProperty) override;
  // The windowless control held down by the mouse; -1 when none.
  int Pressed() const override { return pressed_; }
  bool FormActive() const override { return owner_.FormActive(); }

private:
  TControlSite Site(int index);
  void CreateControl(int index, HWND parent);
  bool ApplyToWindow(int index, const std::wstring& property);
  void RepaintWindowless(int index);
  bool Notify(int index, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool ControlColours(WPARAM wParam, LPARAM lParam, LRESULT& result);
  void PaintOwnLooks(int container, HDC dc, const RECT& client);
  void Layout(int parent);
  void Place(int index, const RECT& bounds);
  TFormModel& form_;
  IFormControlsOwner& owner_;
  std::vector<std::unique_ptr<TControlState>> states_;
  int pressed_ = -1;
  bool creating_ = false; // no events while the windows are made
};
