/*
 * Turns the components of a form model into child windows and carries later property changes to
 * them. A component's index in the model is also its slot in states_ and its window's control id,
 * which ties model, state and window together. Create needs the form's window and fills the slots,
 * parents before children; Apply then moves a changed property to its window, and Detach forgets
 * the handles. Messages sent to a parent go through HandleParentMessage to the component's
 * adapter, and PaintWindowless draws components without a window onto their nearest windowed
 * ancestor.
 */
#include "dialogs/FormControls.h"

#include <commctrl.h>

#include <algorithm>

#include "dialogs/ControlAdapters.h"
#include "foundation/StringUtils.h"
#include "foundation/TestHooks.h"

namespace {

bool IntrospectionOn() { return TestHookValue(kTestHookUiIntrospection) == L"1"; }

// Tells other processes which component a window shows: its index, and its
// Name and class in atom-named properties they can read.
void MarkWindow(HWND window, int index, const TComponent& c) {
  SetPropW(window, kComponentNameProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(index)));
  // The text sits in the property's own name, and the value 1 just marks it present, so a reader
  // lists property names instead of following a pointer into this process.
  std::wstring nameProp = std::wstring(kComponentNameProperty) + L":" + c.Name;
  SetPropW(window, nameProp.c_str(), reinterpret_cast<HANDLE>(1));
  std::wstring classProp = std::wstring(kComponentClassProperty) + L":" + c.Class->Name;
  SetPropW(window, classProp.c_str(), reinterpret_cast<HANDLE>(1));
}

} // namespace

TFormControls::TFormControls(TFormModel& form, IFormControlsOwner& owner) : form_(form), owner_(owner) {
  // Each component's adapter is looked up once, here, not at every window made.
  for (int i = 0; i < form_.Count(); ++i) {
    auto state = std::make_unique<TControlState>();
    state->Adapter = &AdapterOf(*form_.At(i).Class);
    // The form counts as a container whatever its adapter says, so Create lays it out like the
    // others.
    state->Kind = i == 0 ? TControlKind::Container : state->Adapter->Kind;
    states_.push_back(std::move(state));
  }
}

TFormControls::~TFormControls() = default;

TControlSite TFormControls::Site(int index) { return TControlSite{*this, form_, *states_[index], index}; }

// An index outside the form gives nullptr, the same answer as a component without a window.
HWND TFormControls::Window(int index) const {
  return index >= 0 && index < static_cast<int>(states_.size()) ? states_[index]->Window : nullptr;
}

TControlKind TFormControls::KindOf(int index) const { return states_[index]->Kind; }

int TFormControls::IndexOfWindow(HWND window) const {
  // Components without a window hold nullptr, so a null handle would match the first of them in
  // the search below.
  if (!window) return -1;
  // A control's id is its component index.
  int id = GetDlgCtrlID(window);
  // The id alone is no proof: a window made inside a control can carry the same number, so the
  // stored handle must match too. The form's own window is found by the search below, as index 0
  // fails the id test.
  if (id > 0 && id < static_cast<int>(states_.size()) && states_[id]->Window == window) return id;
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i]->Window == window) return static_cast<int>(i);
  return -1;
}

// Climbs past windowless ancestors to the one whose window hosts this component: a label in a
// windowless component on a panel yields the panel's index. The form has parent -1 and yields 0,
// itself.
int TFormControls::ParentWindowComponent(int index) const {
  int parent = form_.At(index).Parent;
  while (parent > 0 && !states_[parent]->Window && IsWindowless(states_[parent]->Kind)) parent = form_.At(parent).Parent;
  return parent < 0 ? 0 : parent;
}

// The model keeps sizes and Windows wants edges: Left 10 and Width 75 give a right edge of 85.
RECT TFormControls::Bounds(int index) const {
  int left = static_cast<int>(form_.Integer(index, L"Left")), top = static_cast<int>(form_.Integer(index, L"Top"));
  return RECT{left, top, left + static_cast<int>(form_.Integer(index, L"Width")),
              top + static_cast<int>(form_.Integer(index, L"Height"))};
}

// Components that share a font (ParentFont) share one handle, made once and
// kept across window handles until a font property changes.
HFONT TFormControls::FontOf(int index) {
  // The handle is cached in the state of the component the font comes from, not in that of the one
  // asking; this is how sharers end up with one handle.
  int source = FontSource(form_, index);
  TControlState& s = *states_[source];
  if (!s.Font) {
    LOGFONTW lf{};
    lf.lfHeight = static_cast<LONG>(form_.Integer(source, L"Font.Height"));
    std::wstring style = form_.Get(source, L"Font.Style");
    lf.lfWeight = style.find(L"fsBold") != std::wstring::npos ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = style.find(L"fsItalic") != std::wstring::npos;
    lf.lfUnderline = style.find(L"fsUnderline") != std::wstring::npos;
    lf.lfStrikeOut = style.find(L"fsStrikeOut") != std::wstring::npos;
    lf.lfCharSet = static_cast<BYTE>(form_.Integer(source, L"Font.Charset"));
    std::wstring name = form_.Get(source, L"Font.Name");
    if (name.empty()) name = L"Tahoma";
    // Cuts a longer face name to 31 characters and a terminator, the size of lfFaceName.
    lstrcpynW(lf.lfFaceName, name.c_str(), LF_FACESIZE);
    s.Font.Reset(CreateFontIndirectW(&lf));
  }
  // If the font could not be made, the stock font stands in without being cached, so the next call
  // tries again.
  return s.Font ? s.Font.Get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Follows ParentColor upwards until a component has its own colour; the form ends the climb
// whatever its own ParentColor says.
COLORREF TFormControls::ColourOf(int index) const {
  int source = index;
  while (source > 0 && form_.Boolean(source, L"ParentColor")) source = form_.At(source).Parent;
  return ToColorRef(form_.Integer(source, L"Color"));
}

void TFormControls::Create(HWND formWindow) {
  // Filling new controls can make them send change notifications; while this is set, Event drops
  // them so no handler runs on a half-built form.
  creating_ = true;
  states_[0]->Window = formWindow;
  SetPropW(formWindow, kComponentNameProperty, reinterpret_cast<HANDLE>(0));
  // Windowed children in tab order, so the system's dialog keys walk them in that order.
  std::vector<int> order;
  for (int i = 1; i < form_.Count(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    bool ta = form_.Integer(a, L"TabOrder") >= 0, tb = form_.Integer(b, L"TabOrder") >= 0;
    if (form_.At(a).Parent != form_.At(b).Parent || !ta || !tb) return false;
    return form_.Integer(a, L"TabOrder") < form_.Integer(b, L"TabOrder");
  });
  // Parents before children: stream order guarantees that, a stable sort within siblings keeps it.
  std::vector<bool> made(form_.Count());
  made[0] = true;
  // A component whose parent is not made yet waits for a later pass. A pass that makes nothing
  // ends the loop, and so does the pass limit, since a useful pass makes at least one component.
  for (size_t pass = 0; pass < order.size(); ++pass) {
    bool progress = false;
    for (int i : order) {
      if (made[i] || !made[form_.At(i).Parent]) continue;
      CreateControl(i, states_[ParentWindowComponent(i)]->Window);
      // Marks the component as dealt with, not as having a window, so children of windowless
      // components can still be made.
      made[i] = progress = true;
    }
    if (!progress) break;
  }
  // One layout per container, once every window is there.
  for (int i = 0; i < form_.Count(); ++i)
    if (states_[i]->Kind == TControlKind::Container || states_[i]->Kind == TControlKind::PageControl) Layout(i);
  // An up-down's buddy may come later in tab order.
  for (int i = 1; i < form_.Count(); ++i)
    if (states_[i]->Kind == TControlKind::UpDown) Fill(i);
  creating_ = false;
}

void TFormControls::Detach() {
  for (size_t i = 0; i < states_.size(); ++i) {
    TControlState& s = *states_[i];
    // Runs before the handle is cleared, so the adapter can still reach the window through its
    // site. The window is not destroyed here, and cached fonts stay for the next Create.
    if (s.Window && s.Adapter->Detach) s.Adapter->Detach(Site(static_cast<int>(i)));
    s.Window = nullptr;
  }
}

void TFormControls::CreateControl(int index, HWND parent) {
  TControlState& s = *states_[index];
  RECT pr{};
  GetClientRect(parent, &pr);
  // Recorded before the early return below, so windowless components also have their design bounds
  // and the parent's client size at this moment.
  s.Design = Bounds(index);
  s.ParentDesign = SIZE{pr.right, pr.bottom};
  if (!s.Adapter->Create) return; // windowless or non-visual
  TControlSite site = Site(index);
  TWindowRecipe recipe;
  recipe.Bounds = s.Design;
  recipe.Caption = form_.Get(index, L"Caption");
  // Visible from the start: the form's window is still hidden, so nothing paints
  // or lays out before the page is whole.
  recipe.Style = WS_CHILD | WS_CLIPSIBLINGS | StyleIf(form_.Boolean(index, L"Visible"), WS_VISIBLE);
  // The adapter may change the recipe, bounds and style included, so the window must be made from
  // the recipe and not from s.Design.
  s.Adapter->Create(site, recipe);
  // A checked radio button gets a tab stop even without TabStop, so the Tab key can land on the
  // chosen button of a group.
  if (form_.Boolean(index, L"TabStop") || (s.Kind == TControlKind::Radio && form_.Boolean(index, L"Checked")))
    recipe.Style |= WS_TABSTOP;
  recipe.Style |= StyleIf(!form_.Boolean(index, L"Enabled"), WS_DISABLED);
  const RECT& r = recipe.Bounds;
  // For a child window the menu argument is the control id; passing the index here is what lets
  // IndexOfWindow skip its search. Messages sent during this call arrive before s.Window is set,
  // so IndexOfWindow does not know the window yet.
  HWND window = CreateWindowExW(recipe.ExStyle, recipe.Class, recipe.Caption.c_str(), recipe.Style, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(index)), GetModuleHandleW(nullptr), nullptr);
  if (!window) return;
  s.Window = window;
  MarkWindow(window, index, form_.At(index));
  if (s.Kind == TControlKind::Container) AttachContainer(window, *this);
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(index)), FALSE);
  if (s.Adapter->Fill) s.Adapter->Fill(site);
  if (s.Adapter->Made) s.Adapter->Made(site);
}

void TFormControls::Fill(int index) {
  const TControlState& s = *states_[index];
  if (s.Window && s.Adapter->Fill) s.Adapter->Fill(Site(index));
}

void TFormControls::RepaintWindowless(int index) {
  HWND parent = states_[ParentWindowComponent(index)]->Window;
  if (!parent) return;
  RECT r = Bounds(index);
  InvalidateRect(parent, &r, TRUE);
}

// Tries the narrowest update first: font, then the shared window properties, then the adapter, and
// at last a full refill. The property number indexes ClassProperties of the component's class; the
// form itself, index 0, is ignored.
void TFormControls::Apply(int index, int property) {
  if (index <= 0 || index >= static_cast<int>(states_.size())) return;
  TControlState& s = *states_[index];
  const std::wstring name = ClassProperties(*form_.At(index).Class)[property]->Name;
  // Searching backwards from position 0 is a prefix test: "Font.Name" matches, "TitleFont.Name"
  // would not.
  if (name.rfind(L"Font.", 0) == 0 || name == L"ParentFont") {
    s.Font.Reset();
    if (s.Window) SendMessageW(s.Window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(index)), TRUE);
    else RepaintWindowless(index);
    return;
  }
  if (name.find(L".Data") != std::wstring::npos) s.PictureRead = false;
  // Brush and pen are dropped without asking which property changed, so neither can outlive a
  // colour it was made from.
  s.Brush.Reset();
  s.Pen.Reset();
  if (!s.Window) {
    RepaintWindowless(index);
    return;
  }
  if (ApplyToWindow(index, name)) return;
  if (s.Adapter->Apply && s.Adapter->Apply(Site(index), name)) return;
  // Nobody claimed the property, so the whole control is filled again from the model.
  Fill(index);
  InvalidateRect(s.Window, nullptr, TRUE);
}

// The properties every windowed class answers alike.
bool TFormControls::ApplyToWindow(int index, const std::wstring& name) {
  const TControlState& s = *states_[index];
  HWND w = s.Window;
  if (name == L"Enabled") {
    EnableWindow(w, form_.Boolean(index, L"Enabled"));
  } else if (name == L"Visible") {
    // SW_SHOWNA shows the control without activating it.
    ShowWindow(w, form_.Boolean(index, L"Visible") ? SW_SHOWNA : SW_HIDE);
  } else if (name == L"Caption" || name == L"Lines" || (name == L"Text" && s.Kind != TControlKind::ComboBox)) {
    // Setting text an edit control already has would still move its caret and send another change
    // notification, so equal text is left alone.
    if (WindowText(w) != form_.Get(index, name)) SetWindowTextW(w, form_.Get(index, name).c_str());
  } else if (name == L"Left" || name == L"Top" || name == L"Width" || name == L"Height") {
    RECT r = Bounds(index);
    MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    if (s.Kind == TControlKind::Container || s.Kind == TControlKind::PageControl) Layout(index);
  } else if (name == L"ReadOnly") {
    SendMessageW(w, EM_SETREADONLY, form_.Boolean(index, L"ReadOnly"), 0);
  } else if (name == L"MaxLength") {
    // A negative length becomes 0, which an edit control takes as its largest limit, not as "no
    // text".
    SendMessageW(w, EM_LIMITTEXT, static_cast<WPARAM>(std::max<int64_t>(0, form_.Integer(index, L"MaxLength"))), 0);
  } else {
    // The Text of a combo box also ends here, which leaves it to the adapter.
    return false;
  }
  return true;
}

void TFormControls::Event(int index, const wchar_t* eventProperty) {
  if (!creating_) owner_.ControlEvent(index, eventProperty);
}

bool TFormControls::HandleParentMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
  case WM_COMMAND:
  case WM_HSCROLL:
  case WM_VSCROLL:
    // For menu commands and a window's own scroll bars lParam is 0; the index is then -1 and the
    // message is left unhandled.
    return Notify(IndexOfWindow(reinterpret_cast<HWND>(lParam)), message, wParam, lParam, result);
  case WM_NOTIFY:
    return Notify(IndexOfWindow(reinterpret_cast<NMHDR*>(lParam)->hwndFrom), message, wParam, lParam, result);
  case WM_DRAWITEM: {
    auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // For a menu item hwndItem holds a menu handle, not a window, so it must not be looked up;
    // types other than buttons are passed over.
    return Notify(item->CtlType == ODT_BUTTON ? IndexOfWindow(item->hwndItem) : -1, message, wParam, lParam, result);
  }
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
  case WM_CTLCOLOREDIT:
  case WM_CTLCOLORLISTBOX:
    return ControlColours(wParam, lParam, result);
  default:
    break;
  }
  if (message != IntrospectionMessage()) return false;
  int index = static_cast<int>(wParam);
  result = 0;
  // The message counts as handled even when there is nothing to tell, with result 0. Components
  // with a window are refused because MarkWindow already labels them.
  if (!IntrospectionOn() || index <= 0 || index >= form_.Count() || states_[index]->Window ||
      !IsWindowless(states_[index]->Kind))
    return true;
  // An atom's text is limited to 255 characters. Describe puts the caption last, so a long caption
  // is what gets cut first.
  std::wstring text = Describe(index).substr(0, 255);
  result = GlobalAddAtomW(text.c_str());
  return true;
}

bool TFormControls::Notify(int index, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Stops both unknown windows (-1) and the form itself (0), so the states_ lookup below stays in
  // range.
  if (index <= 0) return false;
  const TControlAdapter& adapter = *states_[index]->Adapter;
  return adapter.Notify && adapter.Notify(Site(index), message, wParam, lParam, result);
}

// The text and background colours of a windowed control, from the model; the
// DC's own brush, so no brush is made per control or per paint.
bool TFormControls::ControlColours(WPARAM wParam, LPARAM lParam, LRESULT& result) {
  int index = IndexOfWindow(reinterpret_cast<HWND>(lParam));
  if (index <= 0) return false;
  HDC dc = reinterpret_cast<HDC>(wParam);
  SetTextColor(dc, ToColorRef(form_.Integer(FontSource(form_, index), L"Font.Color")));
  COLORREF back = ColourOf(index);
  SetBkColor(dc, back);
  SetDCBrushColor(dc, back);
  result = reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
  return true;
}

// A label at 10,20 sized 75 by 25 on the form reads "TLabel|Label1|0|1|1|10,20,85,45|Name": class,
// name, hosting component, enabled, visible, edges, caption. With the caption last, a bar inside
// it cannot shift the other fields.
std::wstring TFormControls::Describe(int index) const {
  RECT r = Bounds(index);
  std::wstring caption = form_.Get(index, L"Caption");
  return form_.At(index).Class->Name + std::wstring(L"|") + form_.At(index).Name + L"|" +
         std::to_wstring(ParentWindowComponent(index)) + L"|" +
         (form_.Boolean(index, L"Enabled") ? L"1" : L"0") + L"|" + (form_.Boolean(index, L"Visible") ? L"1" : L"0") +
         L"|" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
         std::to_wstring(r.bottom) + L"|" + caption;
}

void TFormControls::PaintOwnLooks(int container, HDC dc, const RECT& client) {
  const TControlAdapter& adapter = *states_[container]->Adapter;
  if (container <= 0 || !adapter.Paint) return;
  HGDIOBJ oldFont = SelectObject(dc, FontOf(container));
  SetTextColor(dc, ToColorRef(form_.Integer(container, L"Font.Color")));
  adapter.Paint(Site(container), dc, client);
  SelectObject(dc, oldFont);
}

// Paints back to front: background, the container's own looks, then its windowless components in
// stream order, so later ones cover earlier ones.
void TFormControls::PaintWindowless(HWND parent, HDC dc) {
  int parentIndex = IndexOfWindow(parent);
  if (parentIndex < 0) return;
  RECT client{};
  GetClientRect(parent, &client);
  SetDCBrushColor(dc, ColourOf(parentIndex));
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  PaintOwnLooks(parentIndex, dc, client);
  for (int i = 1; i < form_.Count(); ++i) {
    const TControlState& s = *states_[i];
    // Nested windowless components are drawn here too, since ParentWindowComponent leads them to
    // the same host window.
    if (!IsWindowless(s.Kind) || ParentWindowComponent(i) != parentIndex || !form_.Boolean(i, L"Visible")) continue;
    if (!s.Adapter->Paint) continue;
    RECT r = Bounds(i);
    HGDIOBJ oldFont = SelectObject(dc, FontOf(i));
    bool enabled = form_.Boolean(i, L"Enabled");
    SetTextColor(dc, enabled ? ToColorRef(form_.Integer(FontSource(form_, i), L"Font.Color")) : GetSysColor(COLOR_GRAYTEXT));
    s.Adapter->Paint(Site(i), dc, r);
    // The font belongs to a component's state and may be deleted later, so it must not stay
    // selected in the DC.
    SelectObject(dc, oldFont);
  }
}
