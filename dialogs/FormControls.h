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

#include "dialogs/FormComponents.h"
#include "dialogs/FormPicture.h"
#include "foundation/Handles.h"

// The window property that carries a control's component Name.
inline constexpr wchar_t kComponentNameProperty[] = L"VekComponentName";
// Its class name, likewise ("VekComponentClass:TButton").
inline constexpr wchar_t kComponentClassProperty[] = L"VekComponentClass";
// Asked of a dialog or container window with the component index in wParam:
// the windowless control as "class|name|parent index|enabled|visible|
// left,top,right,bottom|caption" (the rectangle in its parent's client area)
// in a global atom (the answer), 0 when not switched on or no such control.
// Read only: nothing in the request changes the control.
inline constexpr wchar_t kIntrospectionMessageName[] = L"VekFormIntrospection";
// A test build answers the request only while the test hook
// kTestHookUiIntrospection (foundation/TestHooks.h) is "1"; the product never.

enum class TControlKind : uint8_t {
  NonVisual,
  Label,
  Edit,
  Memo,
  RichEdit,
  Button,
  CheckBox,
  Radio,
  ListBox,
  CheckList,
  ComboBox,
  Container,
  PageControl,
  SpeedButton,
  Image,
  Shape,
  Bevel,
  Gauge,
  StaticText,
  TrackBar,
  ProgressBar,
  UpDown,
  Animate,
  TreeView,
  ListView,
};

TControlKind ControlKindOf(const TClassInfo& cls);
bool IsWindowless(TControlKind kind);

// What the controls ask of the dialog that owns them.
class IFormControlsOwner {
public:
  virtual ~IFormControlsOwner() = default;
  // A control event: the component and the event property (OnClick, OnChange...).
  virtual void ControlEvent(int component, const wchar_t* eventProperty) = 0;
  // The form's window is the active one (glass-aware controls paint the caption colour then).
  virtual bool FormActive() const { return false; }
};

class TFormControls {
public:
  TFormControls(TFormModel& form, IFormControlsOwner& owner);
  ~TFormControls();
  TFormControls(const TFormControls&) = delete;
  TFormControls& operator=(const TFormControls&) = delete;

  // Makes the windows of every component below the form's window.
  void Create(HWND formWindow);
  // Keeps what only the windows know (scroll positions), then forgets the windows.
  void Detach();
  HWND Window(int index) const;
  int IndexOfWindow(HWND window) const;

  // A model value changed: bring the control in line.
  void Apply(int index, int property);

  // Window messages that a parent (form or container) passes on. True when handled.
  bool HandleParentMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Paints the windowless controls whose parent is that window, and the container's own looks.
  void PaintWindowless(HWND parent, HDC dc);
  // The windowless control under a point of the parent's client area; -1 when none.
  int WindowlessAt(HWND parent, POINT point) const;
  // The text form of a windowless control for the introspection request.
  std::wstring Describe(int index) const;

  // Keyboard: Enter on the Default button, Esc on the Cancel button, mnemonics
  // of labels. True when the message was used.
  bool HandleKey(const MSG& message);
  // Mouse presses on a parent: a press and release over one windowless control clicks it.
  void Mouse(HWND parent, UINT message, POINT point);
  // Clicks a button-like control as the user would.
  void Click(int index);

  HFONT FontOf(int index);
  COLORREF ColourOf(int index) const;
  // The rectangle of a component in its parent's client area.
  RECT Bounds(int index) const;
  int ParentWindowComponent(int index) const;

private:
  struct TState;
  void CreateControl(int index, HWND parent);
  void FillItems(int index);
  void Layout(int parent);
  void ReadBack(int index);
  void Event(int index, const wchar_t* eventProperty);
  void SetGlassLooks(int index);
  void SetProgressLooks(int index);
  void PlayMovie(int index);
  TFormModel& form_;
  IFormControlsOwner& owner_;
  std::vector<std::unique_ptr<TState>> states_;
  int pressed_ = -1;
  bool creating_ = false; // no events while the windows are made
};
