#pragma once
// One adapter per control class: how a class's window is made, filled from
// the model, painted when it has no window, and how its notifications come
// back into the model. Each family of classes (buttons, text, lists, ranges,
// containers, shapes and images, glass) keeps its rows in a file of its own;
// TFormControls looks each component's adapter up once, when the form is read.
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "dialogs/FormComponents.h"
#include "dialogs/FormPicture.h"
#include "foundation/Handles.h"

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

// Asked of a dialog or container window with the component index in wParam:
// the windowless control as "class|name|parent index|enabled|visible|
// left,top,right,bottom|caption" (the rectangle in its parent's client area)
// in a global atom (the answer), 0 when not switched on or no such control.
// Read only: nothing in the request changes the control.
inline constexpr wchar_t kIntrospectionMessageName[] = L"VekFormIntrospection";
// A test build answers the request only while the test hook
// kTestHookUiIntrospection (foundation/TestHooks.h) is "1"; the product never.

struct TControlAdapter;

// What the adapters ask of the controls of a form (TFormControls).
class IControlHost {
public:
  virtual ~IControlHost() = default;
  virtual HWND Window(int index) const = 0;
  virtual TControlKind KindOf(int index) const = 0;
  virtual HFONT FontOf(int index) = 0;
  virtual COLORREF ColourOf(int index) const = 0;
  // The rectangle of a component in its parent's client area.
  virtual RECT Bounds(int index) const = 0;
  // The component whose window a control sits in (windowless parents skipped).
  virtual int ParentWindowComponent(int index) const = 0;
  // Brings a control's window contents in line with the model.
  virtual void Fill(int index) = 0;
  // A model value changed: bring the control in line.
  virtual void Apply(int index, int property) = 0;
  // Passes a control event on to the dialog (not while the windows are made).
  virtual void Event(int index, const wchar_t* eventProperty) = 0;
  // The windowless control held down by the mouse; -1 when none.
  virtual int Pressed() const = 0;
  // The form's window is the active one.
  virtual bool FormActive() const = 0;
  // A container's painting and mouse presses.
  virtual void PaintWindowless(HWND parent, HDC dc) = 0;
  virtual void Mouse(HWND parent, UINT message, POINT point) = 0;
};

using TUniquePen = TUniqueResource<HandleTraits::NonNull<HPEN, HandleTraits::DeleteGdiObject>>;

// What the form layer keeps per component across window handles.
struct TControlState {
  const TControlAdapter* Adapter = nullptr;
  TControlKind Kind = TControlKind::NonVisual;
  HWND Window = nullptr;
  TUniqueFont Font;
  TUniqueBrush Brush; // a shape's, made at its first paint
  TUniquePen Pen;
  TFormPicture Picture;
  bool PictureRead = false;
  int ScrollPos = 0;
  std::wstring PanelText; // a movie panel's failure text
  RECT Design{};          // bounds as read, for anchors
  SIZE ParentDesign{};    // the parent's client size then
};

// One component as its adapter sees it.
struct TControlSite {
  IControlHost& Controls;
  TFormModel& Form;
  TControlState& State;
  int Index;

  HWND Window() const { return State.Window; }
  std::wstring Get(const wchar_t* property) const { return Form.Get(Index, property); }
  bool Boolean(const wchar_t* property) const { return Form.Boolean(Index, property); }
  int64_t Integer(const wchar_t* property) const { return Form.Integer(Index, property); }
  void Store(const wchar_t* property, const std::wstring& text) const { Form.Store(Index, property, text); }
  void Event(const wchar_t* eventProperty) const { Controls.Event(Index, eventProperty); }
  const wchar_t* ClassName() const { return Form.At(Index).Class->Name; }
  bool Is(const wchar_t* cls) const;
};

// The window a windowed class asks for.
struct TWindowRecipe {
  const wchar_t* Class = L"STATIC";
  DWORD Style = 0;
  DWORD ExStyle = 0;
  std::wstring Caption;
  RECT Bounds{};
};

struct TControlAdapter {
  TControlKind Kind = TControlKind::NonVisual;
  // Class, styles and caption of the window; absent for windowless and non-visual classes.
  void (*Create)(const TControlSite&, TWindowRecipe&) = nullptr;
  // Brings the window's contents in line with the model (lines, checks, range, position).
  void (*Fill)(const TControlSite&) = nullptr;
  // Looks that need the live window, once it is made and filled.
  void (*Made)(const TControlSite&) = nullptr;
  // A notification of the window to its parent (WM_COMMAND, WM_NOTIFY,
  // WM_DRAWITEM, WM_HSCROLL, WM_VSCROLL); true when handled.
  bool (*Notify)(const TControlSite&, UINT message, WPARAM, LPARAM, LRESULT&) = nullptr;
  // A windowless control paints itself in its bounds, a container its own looks
  // in its client area; the font is selected and the text colour set.
  void (*Paint)(const TControlSite&, HDC, const RECT&) = nullptr;
  // A changed property the class answers in its own way; true when done.
  bool (*Apply)(const TControlSite&, const std::wstring& property) = nullptr;
  // Keeps what only the window knows before the handle goes.
  void (*Detach)(const TControlSite&) = nullptr;
};

struct TAdapterRow {
  const wchar_t* Class;
  const TControlAdapter* Adapter;
};

std::span<const TAdapterRow> ButtonAdapterRows();
std::span<const TAdapterRow> TextAdapterRows();
std::span<const TAdapterRow> ListAdapterRows();
std::span<const TAdapterRow> RangeAdapterRows();
std::span<const TAdapterRow> ContainerAdapterRows();
std::span<const TAdapterRow> ShapeAdapterRows();
std::span<const TAdapterRow> GlassAdapterRows();

// The adapter of a registered class (the non-visual one for any other).
const TControlAdapter& AdapterOf(const TClassInfo& cls);

// Helpers the families share.
COLORREF ToColorRef(int64_t colour);
std::wstring WindowText(HWND window);
// The component whose font a component uses (itself, or up the ParentFont chain).
int FontSource(const TFormModel& form, int index);
// The control draws a border (BorderStyle other than bsNone).
bool Bordered(const TControlSite& site);
// A label's background (unless transparent) and its DrawText format.
UINT PrepareLabel(const TControlSite& site, HDC dc, const RECT& bounds);
// A picture class paints its decoded picture (kept in the state) with that opacity.
void PaintPicture(const TControlSite& site, HDC dc, const RECT& bounds, BYTE opacity);
// The registered message of the introspection request.
UINT IntrospectionMessage();
// The window class of the containers (registered at the first call).
const wchar_t* ContainerClass();
// Ties a window of ContainerClass() to the controls that paint inside it and take its mouse input.
void AttachContainer(HWND window, IControlHost& controls);
// A window style bit from a Boolean property.
inline DWORD StyleIf(bool on, DWORD bits) { return on ? bits : 0; }
