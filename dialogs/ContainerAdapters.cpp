// Group boxes, panels, scroll boxes, movie frames, tab sheets and page controls.
#include "dialogs/ControlAdapters.h"

#include <commctrl.h>

#include "dialogs/MoviePanel.h"
#include "foundation/StringUtils.h"
#include "foundation/WindowBase.h"

namespace {

constexpr wchar_t kContainerClass[] = L"VekFormContainer";

// A container's window and the form's controls that paint inside it and take
// its mouse input; the window makes it at WM_NCCREATE and deletes it after
// WM_NCDESTROY.
class TContainerWindow : public TWindowBase {
public:
  // nullptr until the form's controls take the window.
  IControlHost* Controls = nullptr;

protected:
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
};

LRESULT TContainerWindow::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until AttachContainer ties the window to the form. Messages that Windows sends while it
  // creates the window arrive before that, so the painting and mouse cases test it.
  IControlHost* controls = Controls;
  // Container notifications go to the form's window procedure, which guards the events.
  HWND form = GetAncestor(window, GA_ROOT);
  switch (message) {
  case WM_COMMAND:
  case WM_NOTIFY:
  case WM_HSCROLL:
  case WM_VSCROLL:
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
  case WM_CTLCOLOREDIT:
  case WM_CTLCOLORLISTBOX:
  case WM_DRAWITEM:
    // GA_ROOT skips all containers in between, so a control nested several levels deep reaches the
    // form in one step. The result is passed back because WM_CTLCOLOR messages return a brush.
    return SendMessageW(form, message, wParam, lParam);
  case WM_PRINTCLIENT:
    if (controls) controls->PaintWindowless(window, reinterpret_cast<HDC>(wParam));
    return 0;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
    // The coordinates are signed 16-bit values and can be negative while the mouse is captured: a
    // low word of 0xFFFE means -2, which without the cast to short would become 65534.
    if (controls) controls->Mouse(window, message, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    return 0;
  // Reports the background as erased, so nothing is wiped between paints and all drawing is left
  // to PaintWindowless.
  case WM_ERASEBKGND:
    return 1;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without controls: they validate the window, and without
    // them Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    if (controls) controls->PaintWindowless(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  default:
    // A registered message gets its number at run time, so it cannot be a case label.
    if (message == IntrospectionMessage()) return SendMessageW(form, message, wParam, lParam);
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Drops each accelerator mark and keeps the character after it: "&File" gives "File" and "A && B"
// gives "A & B". A single "&" at the very end has nothing to mark and stays.
std::wstring WithoutAccelerators(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

void CreateContainer(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = ContainerClass();
  recipe.ExStyle |= WS_EX_CONTROLPARENT | StyleIf(site.Is(L"TScrollBox") && Bordered(site), WS_EX_CLIENTEDGE);
  recipe.Style |= WS_CLIPCHILDREN;
}

// Only the page control's active sheet shows.
void CreateTabSheet(const TControlSite& site, TWindowRecipe& recipe) {
  CreateContainer(site, recipe);
  int page = site.Form.At(site.Index).Parent;
  // Clears the visible bit for any sheet that ActivePage does not name. ApplyPageControl shows and
  // hides the sheets from then on.
  if (!SameText(site.Form.Get(page, L"ActivePage"), site.Form.At(site.Index).Name)) recipe.Style &= ~WS_VISIBLE;
}

void PaintGroupBox(const TControlSite& site, HDC dc, const RECT& client) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT frame = client;
  // The frame starts at half the text height so that its top line runs through the middle of the
  // caption: with a height of 16 the line is at 8 and the text fills 0 to 16.
  frame.top += tm.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  std::wstring caption = L" " + WithoutAccelerators(site.Get(L"Caption")) + L" ";
  RECT text{8, 0, client.right - 8, tm.tmHeight};
  // The opaque background in the control's own colour covers the frame line behind the caption.
  // The mode is set to transparent again afterwards for whatever is drawn next.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, site.Controls.ColourOf(site.Index));
  DrawTextW(dc, caption.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE);
  SetBkMode(dc, TRANSPARENT);
}

UINT BevelEdge(const std::wstring& bevel) {
  return bevel == L"bvRaised" ? BDR_RAISEDINNER : bevel == L"bvLowered" ? BDR_SUNKENOUTER : 0;
}

void PaintPanel(const TControlSite& site, HDC dc, const RECT& client) {
  RECT frame = client;
  // BF_ADJUST shrinks the frame by each edge drawn, so the inner bevel lies inside the outer one
  // and the caption is centred in what is left. A bevel that is neither raised nor lowered gives 0
  // and draws nothing.
  for (const wchar_t* bevel : {L"BevelOuter", L"BevelInner"})
    if (UINT edge = BevelEdge(site.Get(bevel))) DrawEdge(dc, &frame, edge, BF_RECT | BF_ADJUST);
  if (!site.Boolean(L"ShowCaption")) return;
  std::wstring caption = site.Get(L"Caption");
  DrawTextW(dc, caption.c_str(), -1, &frame, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// A movie that cannot play leaves its reason on the panel.
void PaintMovieFrame(const TControlSite& site, HDC dc, const RECT& client) {
  if (site.State.PanelText.empty()) return;
  RECT text = client;
  DrawTextW(dc, site.State.PanelText.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PlayMovie(const TControlSite& site) {
  TControlState& s = site.State;
  std::wstring movie = site.Get(L"Movie");
  // Cleared before the early return, so that the reason for an earlier failure does not stay on a
  // panel that no longer has a movie.
  s.PanelText.clear();
  if (movie.empty() || !s.Window) return;
  TMoviePanelOptions options;
  options.AutoSize = site.Boolean(L"AutoSize");
  options.AutoRegister = site.Boolean(L"AutoRegisterFlash");
  options.AutoScale = site.Boolean(L"AutoScale");
  options.Loop = site.Boolean(L"Loop");
  TMoviePanelResult played = LoadMovie(s.Window, movie, options);
  s.PanelText = played.FailureText;
  if (played.PanelClient) {
    // The panel has no border: its client size is its size.
    site.Store(L"Width", std::to_wstring(played.PanelClient->cx));
    site.Store(L"Height", std::to_wstring(played.PanelClient->cy));
    SetWindowPos(s.Window, nullptr, 0, 0, played.PanelClient->cx, played.PanelClient->cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(s.Window, nullptr, TRUE);
}

void CreatePageControl(const TControlSite&, TWindowRecipe& recipe) {
  recipe.Class = WC_TABCONTROLW;
  recipe.Style |= WS_CLIPCHILDREN;
  recipe.ExStyle |= WS_EX_CONTROLPARENT;
}

void FillPageControl(const TControlSite& site) {
  // Tabs are numbered in the order of the form's children, and NotifyPageControl and
  // ApplyPageControl count the same way to get from a tab to its sheet. The first tab is selected
  // when ActivePage matches no child.
  int tab = 0, active = 0;
  for (int child : site.Form.Children(site.Index)) {
    std::wstring text = site.Form.Get(child, L"Caption");
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    TabCtrl_InsertItem(site.Window(), tab, &item);
    if (SameText(site.Get(L"ActivePage"), site.Form.At(child).Name)) active = tab;
    ++tab;
  }
  TabCtrl_SetCurSel(site.Window(), active);
}

bool NotifyPageControl(const TControlSite& site, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message != WM_NOTIFY || reinterpret_cast<NMHDR*>(lParam)->code != TCN_SELCHANGE) return false;
  int tab = TabCtrl_GetCurSel(site.Window()), n = 0;
  for (int child : site.Form.Children(site.Index))
    if (n++ == tab) site.Store(L"ActivePage", site.Form.At(child).Name);
  // Storing the name only changes the model; Apply then shows the right sheet through
  // ApplyPageControl. OnChange comes last, so its handler finds the new page in place.
  site.Controls.Apply(site.Index, FindPropertyIndex(*site.Form.At(site.Index).Class, L"ActivePage"));
  site.Event(L"OnChange");
  result = 0;
  return true;
}

bool ApplyPageControl(const TControlSite& site, const std::wstring& property) {
  if (property != L"ActivePage") return false;
  int active = site.Form.Find(site.Get(L"ActivePage"));
  int tab = 0;
  for (int child : site.Form.Children(site.Index)) {
    if (HWND sheet = site.Controls.Window(child)) ShowWindow(sheet, child == active ? SW_SHOWNA : SW_HIDE);
    // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so selecting the tab from here does not lead back
    // into NotifyPageControl.
    if (child == active) TabCtrl_SetCurSel(site.Window(), tab);
    ++tab;
  }
  return true;
}

constexpr TControlAdapter kGroupBox{.Kind = TControlKind::Container, .Create = CreateContainer,
                                    .Paint = PaintGroupBox};
constexpr TControlAdapter kPanel{.Kind = TControlKind::Container, .Create = CreateContainer, .Paint = PaintPanel};
constexpr TControlAdapter kScrollBox{.Kind = TControlKind::Container, .Create = CreateContainer};
constexpr TControlAdapter kMovieFrame{.Kind = TControlKind::Container, .Create = CreateContainer, .Made = PlayMovie,
                                      .Paint = PaintMovieFrame};
constexpr TControlAdapter kTabSheet{.Kind = TControlKind::Container, .Create = CreateTabSheet};
constexpr TControlAdapter kPageControl{.Kind = TControlKind::PageControl, .Create = CreatePageControl,
                                       .Fill = FillPageControl, .Notify = NotifyPageControl,
                                       .Apply = ApplyPageControl};

constexpr TAdapterRow kRows[] = {
    {L"TGroupBox", &kGroupBox},     {L"TPanel", &kPanel},       {L"TScrollBox", &kScrollBox},
    {L"TFlashFrame", &kMovieFrame}, {L"TTabSheet", &kTabSheet}, {L"TPageControl", &kPageControl},
};

} // namespace

// Registered at the first container made.
const wchar_t* ContainerClass() {
  // Process-wide: Windows keeps a registered window class for the whole process.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW cls{sizeof(cls)};
    cls.lpfnWndProc = TWindowBase::OwnedProcedure<TContainerWindow>();
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.lpszClassName = kContainerClass;
    // A class that already exists counts as registered. After any other failure the flag stays
    // false and the next call tries again, while the name is returned in either case.
    registered = RegisterClassExW(&cls) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  return kContainerClass;
}

std::span<const TAdapterRow> ContainerAdapterRows() { return kRows; }

void AttachContainer(HWND window, IControlHost& controls) {
  // The cast holds only for windows of ContainerClass(), whose object is a TContainerWindow. A
  // window without an object is left alone.
  if (auto* container = static_cast<TContainerWindow*>(TWindowBase::Of(window))) container->Controls = &controls;
}
