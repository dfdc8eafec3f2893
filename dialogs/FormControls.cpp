#include "dialogs/FormControls.h"

#include <commctrl.h>

#include <algorithm>
#include <map>

#include "dialogs/DesktopComposition.h"
#include "dialogs/GlassControls.h"
#include "dialogs/MoviePanel.h"
#include "foundation/CallbackGuard.h"
#include "foundation/StringUtils.h"
#include "foundation/TestHooks.h"
#include "foundation/VersionSource.h"

namespace {

constexpr wchar_t kContainerClass[] = L"VekFormContainer";
constexpr int kComboDropHeight = 200;
constexpr int kCheckSpace = 18;
// A rich edit class of riched20.dll; loaded once, on first use.
constexpr wchar_t kRichEditClass[] = L"RichEdit20W";

struct TKindRow {
  const wchar_t* Class;
  TControlKind Kind;
};
constexpr TKindRow kKinds[] = {
    {L"TLabel", TControlKind::Label},           {L"TGlowLabel", TControlKind::Label},
    {L"TEdit", TControlKind::Edit},             {L"TMaskEdit", TControlKind::Edit},
    {L"TMemo", TControlKind::Memo},             {L"TRichEdit", TControlKind::RichEdit},
    {L"THtmlViewer", TControlKind::RichEdit},   {L"TButton", TControlKind::Button},
    {L"TBitBtn", TControlKind::Button},         {L"TAeroButton", TControlKind::Button},
    {L"TRzBmpButton", TControlKind::Button},    {L"TAeroPngButton", TControlKind::Button},
    {L"TAeroBackButton", TControlKind::Button}, {L"TRzCheckBox", TControlKind::CheckBox},
    {L"TRzRadioButton", TControlKind::Radio},   {L"TListBox", TControlKind::ListBox},
    {L"TFileListBox", TControlKind::ListBox},   {L"TDirectoryListBox", TControlKind::ListBox},
    {L"TCheckListBox", TControlKind::CheckList}, {L"TComboBox", TControlKind::ComboBox},
    {L"TDriveComboBox", TControlKind::ComboBox}, {L"TFilterComboBox", TControlKind::ComboBox},
    {L"TPTShellCombo", TControlKind::ComboBox}, {L"TGroupBox", TControlKind::Container},
    {L"TPanel", TControlKind::Container},       {L"TScrollBox", TControlKind::Container},
    {L"TFlashFrame", TControlKind::Container},  {L"TTabSheet", TControlKind::Container},
    {L"TPageControl", TControlKind::PageControl}, {L"TSpeedButton", TControlKind::SpeedButton},
    {L"TImage", TControlKind::Image},           {L"TRzFormShape", TControlKind::Image},
    {L"TAeroPngImage", TControlKind::Image},    {L"TShape", TControlKind::Shape},
    {L"TBevel", TControlKind::Bevel},           {L"TGauge", TControlKind::Gauge},
    {L"TStaticText", TControlKind::StaticText}, {L"TTrackBar", TControlKind::TrackBar},
    {L"TProgressBar", TControlKind::ProgressBar}, {L"TUpDown", TControlKind::UpDown},
    {L"TAnimate", TControlKind::Animate},       {L"TTreeView", TControlKind::TreeView},
    {L"TPTShellTree", TControlKind::TreeView},  {L"TPTShellList", TControlKind::ListView},
    {L"TVistaGlass", TControlKind::NonVisual},
};

COLORREF ToColorRef(int64_t colour) {
  uint32_t c = static_cast<uint32_t>(colour);
  if (c & 0xFF000000u) {
    if ((c & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFF));
    return GetSysColor(COLOR_BTNFACE); // clNone, clDefault
  }
  return c;
}

std::wstring WindowText(HWND window) {
  int n = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(window, text.data(), n + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::wstring ListText(HWND list, UINT lenMsg, UINT textMsg, WPARAM index) {
  LRESULT n = SendMessageW(list, lenMsg, index, 0);
  if (n < 0) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(list, textMsg, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::wstring WithoutAccelerators(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// The mnemonic character of a caption ("&Next" gives N), 0 when none.
wchar_t Mnemonic(const std::wstring& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') return static_cast<wchar_t>(towupper(text[i + 1]));
    ++i;
  }
  return 0;
}

LRESULT ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterContainerClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW cls{sizeof(cls)};
  cls.lpfnWndProc = GuardedCallback<&ContainerProc>;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = kContainerClass;
  cls.cbWndExtra = sizeof(void*) * 2;
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  registered = true;
}

void EnsureRichEdit() {
  static HMODULE module = [] {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return n && n < MAX_PATH ? LoadLibraryExW((std::wstring(folder, n) + L"\\riched20.dll").c_str(), nullptr, 0)
                             : nullptr;
  }();
  (void)module;
}

UINT IntrospectionMessage() {
  static UINT message = RegisterWindowMessageW(kIntrospectionMessageName);
  return message;
}

bool IntrospectionOn() { return TestHookValue(kTestHookUiIntrospection) == L"1"; }

} // namespace

struct TFormControls::TState {
  TControlKind Kind = TControlKind::NonVisual;
  HWND Window = nullptr;
  TUniqueFont Font;
  TFormPicture Picture;
  bool PictureRead = false;
  int ScrollPos = 0;
  std::wstring PanelText; // a movie panel's failure text
  RECT Design{};       // bounds as read, for anchors
  SIZE ParentDesign{}; // the parent's client size then
};

TControlKind ControlKindOf(const TClassInfo& cls) {
  for (const auto& row : kKinds)
    if (SameText(row.Class, cls.Name)) return row.Kind;
  return TControlKind::NonVisual;
}

bool IsWindowless(TControlKind kind) {
  switch (kind) {
  case TControlKind::Label:
  case TControlKind::SpeedButton:
  case TControlKind::Image:
  case TControlKind::Shape:
  case TControlKind::Bevel:
  case TControlKind::Gauge:
    return true;
  default:
    return false;
  }
}

TFormControls::TFormControls(TFormModel& form, IFormControlsOwner& owner) : form_(form), owner_(owner) {
  for (int i = 0; i < form_.Count(); ++i) {
    auto state = std::make_unique<TState>();
    state->Kind = i == 0 ? TControlKind::Container : ControlKindOf(*form_.At(i).Class);
    states_.push_back(std::move(state));
  }
}

TFormControls::~TFormControls() = default;

HWND TFormControls::Window(int index) const {
  return index >= 0 && index < static_cast<int>(states_.size()) ? states_[index]->Window : nullptr;
}

int TFormControls::IndexOfWindow(HWND window) const {
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i]->Window == window && window) return static_cast<int>(i);
  return -1;
}

int TFormControls::ParentWindowComponent(int index) const {
  int parent = form_.At(index).Parent;
  while (parent > 0 && !states_[parent]->Window && IsWindowless(states_[parent]->Kind)) parent = form_.At(parent).Parent;
  return parent < 0 ? 0 : parent;
}

RECT TFormControls::Bounds(int index) const {
  int left = static_cast<int>(form_.Integer(index, L"Left")), top = static_cast<int>(form_.Integer(index, L"Top"));
  return RECT{left, top, left + static_cast<int>(form_.Integer(index, L"Width")),
              top + static_cast<int>(form_.Integer(index, L"Height"))};
}

HFONT TFormControls::FontOf(int index) {
  int source = index;
  while (source > 0 && form_.Boolean(source, L"ParentFont")) source = form_.At(source).Parent;
  TState& s = *states_[source];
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
    lstrcpynW(lf.lfFaceName, name.c_str(), LF_FACESIZE);
    s.Font.Reset(CreateFontIndirectW(&lf));
  }
  return s.Font ? s.Font.Get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

COLORREF TFormControls::ColourOf(int index) const {
  int source = index;
  while (source > 0 && form_.Boolean(source, L"ParentColor")) source = form_.At(source).Parent;
  return ToColorRef(form_.Integer(source, L"Color"));
}

void TFormControls::Create(HWND formWindow) {
  RegisterContainerClass();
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
  for (size_t pass = 0; pass < order.size(); ++pass) {
    bool progress = false;
    for (int i : order) {
      if (made[i] || !made[form_.At(i).Parent]) continue;
      CreateControl(i, states_[ParentWindowComponent(i)]->Window);
      made[i] = progress = true;
    }
    if (!progress) break;
  }
  for (int i = 0; i < form_.Count(); ++i)
    if (states_[i]->Kind == TControlKind::Container || states_[i]->Kind == TControlKind::PageControl) Layout(i);
  // An up-down's buddy may come later in tab order.
  for (int i = 1; i < form_.Count(); ++i)
    if (states_[i]->Kind == TControlKind::UpDown) FillItems(i);
  creating_ = false;
}

void TFormControls::Detach() {
  for (auto& s : states_) {
    if (s->Window && (s->Kind == TControlKind::Memo || s->Kind == TControlKind::RichEdit))
      s->ScrollPos = static_cast<int>(SendMessageW(s->Window, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (s->Window && (s->Kind == TControlKind::ListBox || s->Kind == TControlKind::CheckList))
      s->ScrollPos = static_cast<int>(SendMessageW(s->Window, LB_GETTOPINDEX, 0, 0));
    s->Window = nullptr;
  }
}

void TFormControls::CreateControl(int index, HWND parent) {
  TState& s = *states_[index];
  const TComponent& c = form_.At(index);
  RECT r = Bounds(index);
  s.Design = r;
  RECT pr{};
  GetClientRect(parent, &pr);
  s.ParentDesign = SIZE{pr.right, pr.bottom};
  if (IsWindowless(s.Kind) || s.Kind == TControlKind::NonVisual) return;
  std::wstring caption = form_.Get(index, L"Caption");
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD ex = 0;
  const wchar_t* cls = L"STATIC";
  bool border = form_.Get(index, L"BorderStyle") != L"bsNone";
  switch (s.Kind) {
  case TControlKind::Edit:
    cls = L"EDIT";
    style |= ES_AUTOHSCROLL;
    if (form_.Boolean(index, L"ReadOnly")) style |= ES_READONLY;
    if (!form_.Get(index, L"PasswordChar").empty()) style |= ES_PASSWORD;
    if (border) ex |= WS_EX_CLIENTEDGE;
    caption = form_.Get(index, L"Text");
    break;
  case TControlKind::Memo:
  case TControlKind::RichEdit: {
    if (s.Kind == TControlKind::RichEdit) {
      EnsureRichEdit();
      WNDCLASSEXW probe{sizeof(probe)};
      cls = GetClassInfoExW(nullptr, kRichEditClass, &probe) ? kRichEditClass : L"EDIT";
    } else {
      cls = L"EDIT";
    }
    style |= ES_MULTILINE | ES_AUTOVSCROLL;
    if (form_.Boolean(index, L"WantReturns")) style |= ES_WANTRETURN;
    if (form_.Boolean(index, L"ReadOnly")) style |= ES_READONLY;
    std::wstring bars = form_.Get(index, L"ScrollBars");
    if (bars == L"ssVertical" || bars == L"ssBoth") style |= WS_VSCROLL;
    if (bars == L"ssHorizontal" || bars == L"ssBoth" || !form_.Boolean(index, L"WordWrap")) style |= ES_AUTOHSCROLL;
    if (bars == L"ssHorizontal" || bars == L"ssBoth") style |= WS_HSCROLL;
    if (border) ex |= WS_EX_CLIENTEDGE;
    caption = form_.Get(index, L"Lines");
    break;
  }
  case TControlKind::Button:
    if (InheritsFrom(*c.Class, L"TAeroPngButton")) {
      cls = PngButtonClass();
      break;
    }
    cls = L"BUTTON";
    if (SameText(c.Class->Name, L"TAeroButton")) style |= BS_OWNERDRAW;
    else style |= form_.Boolean(index, L"Default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if (form_.Boolean(index, L"WordWrap")) style |= BS_MULTILINE;
    break;
  case TControlKind::CheckBox:
    cls = L"BUTTON";
    style |= form_.Boolean(index, L"AllowGrayed") ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
    if (form_.Get(index, L"Alignment") == L"taLeftJustify") style |= BS_LEFTTEXT;
    if (form_.Boolean(index, L"WordWrap")) style |= BS_MULTILINE;
    break;
  case TControlKind::Radio:
    cls = L"BUTTON";
    style |= BS_RADIOBUTTON;
    if (form_.Boolean(index, L"WordWrap")) style |= BS_MULTILINE;
    break;
  case TControlKind::ListBox:
    cls = L"LISTBOX";
    style |= LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
    if (form_.Boolean(index, L"Sorted")) style |= LBS_SORT;
    if (form_.Boolean(index, L"MultiSelect")) style |= LBS_EXTENDEDSEL;
    if (border) ex |= WS_EX_CLIENTEDGE;
    break;
  case TControlKind::CheckList:
    cls = WC_LISTVIEWW;
    style |= LVS_LIST | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
    if (border) ex |= WS_EX_CLIENTEDGE;
    break;
  case TControlKind::ComboBox: {
    cls = L"COMBOBOX";
    std::wstring comboStyle = form_.Get(index, L"Style");
    bool list = comboStyle == L"csDropDownList" || !InheritsFrom(*c.Class, L"TComboBox");
    style |= WS_VSCROLL | (comboStyle == L"csSimple" ? CBS_SIMPLE : list ? CBS_DROPDOWNLIST : CBS_DROPDOWN | CBS_AUTOHSCROLL);
    if (form_.Boolean(index, L"Sorted")) style |= CBS_SORT;
    r.bottom = r.top + std::max<LONG>(r.bottom - r.top, kComboDropHeight);
    caption = form_.Get(index, L"Text");
    break;
  }
  case TControlKind::Container:
    cls = kContainerClass;
    ex |= WS_EX_CONTROLPARENT;
    style |= WS_CLIPCHILDREN;
    if (SameText(c.Class->Name, L"TScrollBox") && border) ex |= WS_EX_CLIENTEDGE;
    break;
  case TControlKind::PageControl:
    cls = WC_TABCONTROLW;
    style |= WS_CLIPCHILDREN;
    ex |= WS_EX_CONTROLPARENT;
    break;
  case TControlKind::StaticText:
    cls = L"STATIC";
    style |= SS_NOTIFY;
    if (form_.Get(index, L"Alignment") == L"taCenter") style |= SS_CENTER;
    else if (form_.Get(index, L"Alignment") == L"taRightJustify") style |= SS_RIGHT;
    if (form_.Get(index, L"BorderStyle") == L"sbsSunken") style |= SS_SUNKEN;
    else if (form_.Get(index, L"BorderStyle") == L"sbsSingle") style |= WS_BORDER;
    break;
  case TControlKind::TrackBar:
    cls = TRACKBAR_CLASSW;
    style |= form_.Get(index, L"Orientation") == L"trVertical" ? TBS_VERT : TBS_HORZ;
    style |= TBS_AUTOTICKS;
    break;
  case TControlKind::ProgressBar:
    cls = PROGRESS_CLASSW;
    if (form_.Get(index, L"Orientation") == L"pbVertical") style |= PBS_VERTICAL;
    if (form_.Boolean(index, L"Smooth")) style |= PBS_SMOOTH;
    if (form_.Get(index, L"Style") == L"pbstMarquee") style |= PBS_MARQUEE;
    break;
  case TControlKind::UpDown:
    cls = UPDOWN_CLASSW;
    style |= UDS_SETBUDDYINT | UDS_ARROWKEYS;
    if (form_.Get(index, L"Orientation") == L"udHorizontal") style |= UDS_HORZ;
    if (form_.Boolean(index, L"Wrap")) style |= UDS_WRAP;
    if (!form_.Boolean(index, L"Thousands")) style |= UDS_NOTHOUSANDS;
    break;
  case TControlKind::Animate:
    cls = ANIMATE_CLASSW;
    style |= ACS_TRANSPARENT | (form_.Boolean(index, L"Center") ? ACS_CENTER : 0);
    break;
  case TControlKind::TreeView:
    cls = WC_TREEVIEWW;
    style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    if (border) ex |= WS_EX_CLIENTEDGE;
    break;
  case TControlKind::ListView:
    cls = WC_LISTVIEWW;
    style |= LVS_REPORT | LVS_SHOWSELALWAYS;
    if (!form_.Boolean(index, L"MultiSelect")) style |= LVS_SINGLESEL;
    ex |= WS_EX_CLIENTEDGE;
    break;
  default:
    break;
  }
  if (form_.Boolean(index, L"TabStop") ||
      ((s.Kind == TControlKind::Radio) && form_.Boolean(index, L"Checked")))
    style |= WS_TABSTOP;
  if (!form_.Boolean(index, L"Enabled")) style |= WS_DISABLED;
  HWND window = CreateWindowExW(ex, cls, caption.c_str(), style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(index)),
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return;
  s.Window = window;
  SetPropW(window, kComponentNameProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(index)));
  // The Name itself goes in an atom-named property so other processes can read it.
  std::wstring nameProp = std::wstring(kComponentNameProperty) + L":" + c.Name;
  SetPropW(window, nameProp.c_str(), reinterpret_cast<HANDLE>(1));
  std::wstring classProp = std::wstring(kComponentClassProperty) + L":" + c.Class->Name;
  SetPropW(window, classProp.c_str(), reinterpret_cast<HANDLE>(1));
  if (s.Kind == TControlKind::Container) SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(this));
  if (InheritsFrom(*c.Class, L"TAeroPngButton")) SetGlassLooks(index);
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(index)), FALSE);
  int64_t maxLength = form_.Integer(index, L"MaxLength");
  if ((s.Kind == TControlKind::Edit || s.Kind == TControlKind::Memo || s.Kind == TControlKind::RichEdit) && maxLength > 0)
    SendMessageW(window, EM_LIMITTEXT, static_cast<WPARAM>(maxLength), 0);
  FillItems(index);
  if (s.Kind == TControlKind::Memo || s.Kind == TControlKind::RichEdit)
    SendMessageW(window, EM_LINESCROLL, 0, s.ScrollPos);
  if (s.Kind == TControlKind::ListBox && s.ScrollPos > 0) SendMessageW(window, LB_SETTOPINDEX, s.ScrollPos, 0);
  if (s.Kind == TControlKind::ProgressBar) SetProgressLooks(index);
  if (form_.Boolean(index, L"Visible") || s.Kind == TControlKind::Container) {
    bool hiddenSheet = false;
    if (SameText(c.Class->Name, L"TTabSheet")) {
      int page = c.Parent;
      hiddenSheet = !SameText(form_.Get(page, L"ActivePage"), c.Name);
    }
    if (form_.Boolean(index, L"Visible") && !hiddenSheet) ShowWindow(window, SW_SHOWNA);
  }
  if (SameText(c.Class->Name, L"TFlashFrame")) PlayMovie(index);
}

void TFormControls::PlayMovie(int index) {
  TState& s = *states_[index];
  std::wstring movie = form_.Get(index, L"Movie");
  s.PanelText.clear();
  if (movie.empty() || !s.Window) return;
  TMoviePanelOptions options;
  options.AutoSize = form_.Boolean(index, L"AutoSize");
  options.AutoRegister = form_.Boolean(index, L"AutoRegisterFlash");
  options.AutoScale = form_.Boolean(index, L"AutoScale");
  options.Loop = form_.Boolean(index, L"Loop");
  TMoviePanelResult played = LoadMovie(s.Window, movie, options);
  s.PanelText = played.FailureText;
  if (played.PanelClient) {
    // The panel has no border: its client size is its size.
    form_.Store(index, L"Width", std::to_wstring(played.PanelClient->cx));
    form_.Store(index, L"Height", std::to_wstring(played.PanelClient->cy));
    SetWindowPos(s.Window, nullptr, 0, 0, played.PanelClient->cx, played.PanelClient->cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(s.Window, nullptr, TRUE);
}

void TFormControls::SetGlassLooks(int index) {
  TPngButtonLooks looks;
  if (SameText(form_.At(index).Class->Name, L"TAeroBackButton")) {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
    if (screen) ReleaseDC(nullptr, screen);
    TOsVersionRecord v;
    bool known = ReadOsVersion(v);
    LoadBackButtonImages(looks, dpi, known ? v.Major : 0, known ? v.Minor : 0);
  } else {
    static constexpr const wchar_t* kImages[] = {L"PngImage.Data", L"PngImageDisabled.Data", L"PngImageDown.Data",
                                                 L"PngImageHot.Data"};
    for (size_t n = 0; n < std::size(kImages); ++n) {
      std::wstring error;
      if (form_.IsStored(index, kImages[n])) DecodeFormPicture(form_.Bytes(index, kImages[n]), looks.Images[n], error);
    }
  }
  looks.Background = ColourOf(index);
  IDesktopComposition& dwm = DesktopComposition();
  looks.CaptionBackground = form_.At(index).Parent == 0 && OsVersionAtLeast(6, 0) && !dwm.CompositionEnabled() &&
                            dwm.VisualStylesActive() &&
                            TouchesGlass(FormGlass(form_, true, false), Bounds(index));
  looks.FormActive = [this] { return owner_.FormActive(); };
  SetPngButtonLooks(states_[index]->Window, std::move(looks));
}

// The marquee and the state of a bar, on the live window: the style bit alone
// does not start or stop the marquee, and a bar made earlier keeps its bits.
void TFormControls::SetProgressLooks(int index) {
  HWND w = states_[index]->Window;
  if (!w) return;
  bool marquee = form_.Get(index, L"Style") == L"pbstMarquee";
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  if (!marquee && (style & PBS_MARQUEE)) {
    SendMessageW(w, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    FillItems(index);
  } else if (marquee) {
    if (!(style & PBS_MARQUEE)) SetWindowLongPtrW(w, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(w, PBM_SETMARQUEE, TRUE, static_cast<LPARAM>(std::max<int64_t>(0, form_.Integer(index, L"MarqueeInterval"))));
  }
  std::wstring state = form_.Get(index, L"State");
  WPARAM shown = state == L"pbsError" ? PBST_ERROR : state == L"pbsPaused" ? PBST_PAUSED : PBST_NORMAL;
  SendMessageW(w, PBM_SETSTATE, shown, 0);
}

void TFormControls::FillItems(int index) {
  TState& s = *states_[index];
  HWND w = s.Window;
  if (!w) return;
  std::vector<std::wstring> items = form_.Lines(index, L"Items");
  int itemIndex = static_cast<int>(form_.Integer(index, L"ItemIndex"));
  switch (s.Kind) {
  case TControlKind::CheckBox: {
    std::wstring state = form_.Get(index, L"State");
    WPARAM check = form_.Boolean(index, L"Checked") || state == L"cbChecked" ? BST_CHECKED
                   : state == L"cbGrayed"                                     ? BST_INDETERMINATE
                                                                              : BST_UNCHECKED;
    SendMessageW(w, BM_SETCHECK, check, 0);
    break;
  }
  case TControlKind::Radio:
    SendMessageW(w, BM_SETCHECK, form_.Boolean(index, L"Checked") ? BST_CHECKED : BST_UNCHECKED, 0);
    break;
  case TControlKind::ListBox: {
    SendMessageW(w, LB_RESETCONTENT, 0, 0);
    for (const auto& item : items) SendMessageW(w, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    // The file and folder lists show their folder (the current one when none is set).
    const std::wstring cls = form_.At(index).Class->Name;
    bool files = cls == L"TFileListBox", folders = cls == L"TDirectoryListBox";
    if (files || folders) {
      std::wstring folder = form_.Get(index, L"Directory");
      if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
      std::wstring mask = folder + (files ? form_.Get(index, L"Mask") : L"*.*");
      SendMessageW(w, LB_DIR, files ? DDL_READWRITE : DDL_DIRECTORY | DDL_EXCLUSIVE, reinterpret_cast<LPARAM>(mask.c_str()));
    }
    SendMessageW(w, LB_SETCURSEL, static_cast<WPARAM>(itemIndex), 0);
    break;
  }
  case TControlKind::ComboBox: {
    SendMessageW(w, CB_RESETCONTENT, 0, 0);
    if (SameText(form_.At(index).Class->Name, L"TDriveComboBox") && items.empty()) {
      wchar_t drives[512];
      DWORD n = GetLogicalDriveStringsW(512, drives);
      std::wstring drive = form_.Get(index, L"Drive");
      if (drive.empty()) {
        wchar_t current[MAX_PATH];
        if (GetCurrentDirectoryW(MAX_PATH, current)) drive.assign(current, 1);
      }
      for (const wchar_t* d = drives; n && n < 512 && *d; d += wcslen(d) + 1) {
        if (itemIndex < 0 && !drive.empty() && towupper(d[0]) == towupper(drive[0])) itemIndex = static_cast<int>(items.size());
        items.push_back(std::wstring(d, 2));
      }
    }
    if (SameText(form_.At(index).Class->Name, L"TFilterComboBox") && items.empty()) {
      std::wstring filter = form_.Get(index, L"Filter");
      for (size_t start = 0, n = 0; start <= filter.size(); ++n) {
        size_t bar = filter.find(L'|', start);
        if (n % 2 == 0) items.push_back(filter.substr(start, bar == std::wstring::npos ? bar : bar - start));
        if (bar == std::wstring::npos) break;
        start = bar + 1;
      }
    }
    for (const auto& item : items) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    if (itemIndex >= 0) SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(itemIndex), 0);
    else SetWindowTextW(w, form_.Get(index, L"Text").c_str());
    break;
  }
  case TControlKind::CheckList: {
    ListView_SetExtendedListViewStyle(w, LVS_EX_CHECKBOXES);
    ListView_DeleteAllItems(w);
    for (size_t i = 0; i < items.size(); ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = const_cast<wchar_t*>(items[i].c_str());
      ListView_InsertItem(w, &item);
    }
    break;
  }
  case TControlKind::ListView: {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = static_cast<int>(form_.Integer(index, L"Width")) - 4;
    column.pszText = const_cast<wchar_t*>(L"Name");
    ListView_InsertColumn(w, 0, &column);
    break;
  }
  case TControlKind::PageControl: {
    int tab = 0, active = 0;
    for (int child : form_.Children(index)) {
      std::wstring text = form_.Get(child, L"Caption");
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(text.c_str());
      TabCtrl_InsertItem(w, tab, &item);
      if (SameText(form_.Get(index, L"ActivePage"), form_.At(child).Name)) active = tab;
      ++tab;
    }
    TabCtrl_SetCurSel(w, active);
    break;
  }
  case TControlKind::TrackBar:
    SendMessageW(w, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(form_.Integer(index, L"Min")));
    SendMessageW(w, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(form_.Integer(index, L"Max")));
    SendMessageW(w, TBM_SETTICFREQ, static_cast<WPARAM>(form_.Integer(index, L"Frequency")), 0);
    SendMessageW(w, TBM_SETPOS, TRUE, static_cast<LPARAM>(form_.Integer(index, L"Position")));
    break;
  case TControlKind::ProgressBar:
    SendMessageW(w, PBM_SETRANGE32, static_cast<WPARAM>(form_.Integer(index, L"Min")),
                 static_cast<LPARAM>(form_.Integer(index, L"Max")));
    SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(form_.Integer(index, L"Position")), 0);
    break;
  case TControlKind::UpDown: {
    int buddy = form_.Find(form_.Get(index, L"Associate"));
    if (buddy >= 0 && states_[buddy]->Window) SendMessageW(w, UDM_SETBUDDY, reinterpret_cast<WPARAM>(states_[buddy]->Window), 0);
    SendMessageW(w, UDM_SETRANGE32, static_cast<WPARAM>(form_.Integer(index, L"Min")),
                 static_cast<LPARAM>(form_.Integer(index, L"Max")));
    SendMessageW(w, UDM_SETPOS32, 0, static_cast<LPARAM>(form_.Integer(index, L"Position")));
    break;
  }
  default:
    break;
  }
}

void TFormControls::Layout(int parent) {
  HWND window = states_[parent]->Window;
  if (!window) return;
  RECT client{};
  GetClientRect(window, &client);
  if (states_[parent]->Kind == TControlKind::PageControl) {
    TabCtrl_AdjustRect(window, FALSE, &client);
    for (int child : form_.Children(parent))
      if (states_[child]->Window)
        MoveWindow(states_[child]->Window, client.left, client.top, client.right - client.left,
                   client.bottom - client.top, TRUE);
    return;
  }
  // Aligned children take their edges in the toolkit's order; the rest keep their anchors.
  static constexpr const wchar_t* kOrder[] = {L"alTop", L"alBottom", L"alLeft", L"alRight", L"alClient"};
  RECT space = client;
  for (const wchar_t* align : kOrder)
    for (int child : form_.Children(parent)) {
      if (form_.Get(child, L"Align") != align || !form_.Boolean(child, L"Visible")) continue;
      RECT r = Bounds(child);
      int w = r.right - r.left, h = r.bottom - r.top;
      if (align == kOrder[0]) r = {space.left, space.top, space.right, space.top + h}, space.top += h;
      else if (align == kOrder[1]) r = {space.left, space.bottom - h, space.right, space.bottom}, space.bottom -= h;
      else if (align == kOrder[2]) r = {space.left, space.top, space.left + w, space.bottom}, space.left += w;
      else if (align == kOrder[3]) r = {space.right - w, space.top, space.right, space.bottom}, space.right -= w;
      else r = space;
      form_.Store(child, L"Left", std::to_wstring(r.left));
      form_.Store(child, L"Top", std::to_wstring(r.top));
      form_.Store(child, L"Width", std::to_wstring(r.right - r.left));
      form_.Store(child, L"Height", std::to_wstring(r.bottom - r.top));
      if (states_[child]->Window) MoveWindow(states_[child]->Window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
  for (int child : form_.Children(parent)) {
    TState& s = *states_[child];
    if (form_.Get(child, L"Align") != L"alNone" || s.ParentDesign.cx == 0) continue;
    std::wstring anchors = form_.Get(child, L"Anchors");
    bool left = anchors.find(L"akLeft") != std::wstring::npos, right = anchors.find(L"akRight") != std::wstring::npos;
    bool top = anchors.find(L"akTop") != std::wstring::npos, bottom = anchors.find(L"akBottom") != std::wstring::npos;
    int dx = client.right - s.ParentDesign.cx, dy = client.bottom - s.ParentDesign.cy;
    if (dx == 0 && dy == 0) continue;
    RECT r = s.Design;
    if (right && left) r.right += dx;
    else if (right) OffsetRect(&r, dx, 0);
    else if (!left) OffsetRect(&r, dx / 2, 0);
    if (bottom && top) r.bottom += dy;
    else if (bottom) OffsetRect(&r, 0, dy);
    else if (!top) OffsetRect(&r, 0, dy / 2);
    form_.Store(child, L"Left", std::to_wstring(r.left));
    form_.Store(child, L"Top", std::to_wstring(r.top));
    form_.Store(child, L"Width", std::to_wstring(r.right - r.left));
    form_.Store(child, L"Height", std::to_wstring(r.bottom - r.top));
    if (s.Window) MoveWindow(s.Window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
}

void TFormControls::Apply(int index, int property) {
  if (index <= 0 || index >= static_cast<int>(states_.size())) return;
  TState& s = *states_[index];
  const std::wstring name = ClassProperties(*form_.At(index).Class)[property]->Name;
  HWND w = s.Window;
  HWND parent = states_[ParentWindowComponent(index)]->Window;
  auto repaintWindowless = [&] {
    if (!parent) return;
    RECT r = Bounds(index);
    InvalidateRect(parent, &r, TRUE);
  };
  if (name.rfind(L"Font.", 0) == 0 || name == L"ParentFont") {
    s.Font.Reset();
    if (w) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(index)), TRUE);
    else repaintWindowless();
    return;
  }
  if (name.find(L".Data") != std::wstring::npos) s.PictureRead = false;
  if (!w) {
    repaintWindowless();
    return;
  }
  if (name == L"Enabled") EnableWindow(w, form_.Boolean(index, L"Enabled"));
  else if (name == L"Visible") ShowWindow(w, form_.Boolean(index, L"Visible") ? SW_SHOWNA : SW_HIDE);
  else if (name == L"Caption" || (name == L"Text" && s.Kind != TControlKind::ComboBox)) {
    if (WindowText(w) != form_.Get(index, name)) SetWindowTextW(w, form_.Get(index, name).c_str());
  } else if (name == L"Lines") {
    if (WindowText(w) != form_.Get(index, name)) SetWindowTextW(w, form_.Get(index, name).c_str());
  } else if (name == L"Left" || name == L"Top" || name == L"Width" || name == L"Height") {
    RECT r = Bounds(index);
    MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    if (s.Kind == TControlKind::Container || s.Kind == TControlKind::PageControl) Layout(index);
  } else if (name == L"ReadOnly") {
    SendMessageW(w, EM_SETREADONLY, form_.Boolean(index, L"ReadOnly"), 0);
  } else if (name == L"MaxLength") {
    SendMessageW(w, EM_LIMITTEXT, static_cast<WPARAM>(std::max<int64_t>(0, form_.Integer(index, L"MaxLength"))), 0);
  } else if (name == L"Default") {
    SendMessageW(w, BM_SETSTYLE, form_.Boolean(index, L"Default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  } else if (s.Kind == TControlKind::ProgressBar &&
             (name == L"Style" || name == L"State" || name == L"MarqueeInterval")) {
    SetProgressLooks(index);
  } else if (name == L"Checked" || name == L"State") {
    if (name == L"Checked" && s.Kind == TControlKind::CheckBox)
      form_.Store(index, L"State", form_.Boolean(index, L"Checked") ? L"cbChecked" : L"cbUnchecked");
    if (name == L"State" && s.Kind == TControlKind::CheckBox)
      form_.Store(index, L"Checked", form_.Get(index, L"State") == L"cbChecked" ? L"True" : L"False");
    FillItems(index);
    // The toolkit clicks a check box or radio button whose Checked changes from code.
    if (s.Kind == TControlKind::Radio && form_.Boolean(index, L"Checked"))
      for (int sibling : form_.Children(form_.At(index).Parent))
        if (sibling != index && states_[sibling]->Kind == TControlKind::Radio && form_.Boolean(sibling, L"Checked")) {
          form_.Store(sibling, L"Checked", L"False");
          FillItems(sibling);
        }
    Event(index, L"OnClick");
  } else if (name == L"ActivePage") {
    int active = form_.Find(form_.Get(index, L"ActivePage"));
    int tab = 0;
    for (int child : form_.Children(index)) {
      if (states_[child]->Window) ShowWindow(states_[child]->Window, child == active ? SW_SHOWNA : SW_HIDE);
      if (child == active) TabCtrl_SetCurSel(w, tab);
      ++tab;
    }
  } else {
    FillItems(index);
    InvalidateRect(w, nullptr, TRUE);
  }
}

void TFormControls::Event(int index, const wchar_t* eventProperty) {
  if (!creating_) owner_.ControlEvent(index, eventProperty);
}

void TFormControls::ReadBack(int index) {
  TState& s = *states_[index];
  HWND w = s.Window;
  switch (s.Kind) {
  case TControlKind::Edit:
    form_.Store(index, L"Text", WindowText(w));
    break;
  case TControlKind::Memo:
  case TControlKind::RichEdit:
    form_.Store(index, L"Lines", WindowText(w));
    break;
  case TControlKind::CheckBox: {
    LRESULT check = SendMessageW(w, BM_GETCHECK, 0, 0);
    form_.Store(index, L"Checked", check == BST_CHECKED ? L"True" : L"False");
    form_.Store(index, L"State", check == BST_CHECKED ? L"cbChecked" : check == BST_INDETERMINATE ? L"cbGrayed" : L"cbUnchecked");
    break;
  }
  case TControlKind::ListBox:
    form_.Store(index, L"ItemIndex", std::to_wstring(static_cast<int>(SendMessageW(w, LB_GETCURSEL, 0, 0))));
    break;
  case TControlKind::ComboBox: {
    int sel = static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0));
    form_.Store(index, L"ItemIndex", std::to_wstring(sel));
    form_.Store(index, L"Text", sel >= 0 ? ListText(w, CB_GETLBTEXTLEN, CB_GETLBTEXT, sel) : WindowText(w));
    break;
  }
  case TControlKind::TrackBar:
    form_.Store(index, L"Position", std::to_wstring(static_cast<int>(SendMessageW(w, TBM_GETPOS, 0, 0))));
    break;
  case TControlKind::UpDown:
    form_.Store(index, L"Position", std::to_wstring(static_cast<int>(SendMessageW(w, UDM_GETPOS32, 0, 0))));
    break;
  default:
    break;
  }
}

void TFormControls::Click(int index) {
  if (index <= 0 || index >= static_cast<int>(states_.size())) return;
  if (!form_.Boolean(index, L"Enabled") || !form_.Boolean(index, L"Visible")) return;
  TState& s = *states_[index];
  if (s.Window && (s.Kind == TControlKind::Button || s.Kind == TControlKind::CheckBox || s.Kind == TControlKind::Radio)) {
    SendMessageW(s.Window, BM_CLICK, 0, 0);
    return;
  }
  if (s.Kind == TControlKind::Shape) Event(index, L"OnMouseUp");
  Event(index, L"OnClick");
}

bool TFormControls::HandleParentMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
  case WM_COMMAND: {
    int index = IndexOfWindow(reinterpret_cast<HWND>(lParam));
    if (index <= 0) return false;
    TState& s = *states_[index];
    WORD code = HIWORD(wParam);
    switch (s.Kind) {
    case TControlKind::Edit:
    case TControlKind::Memo:
    case TControlKind::RichEdit:
      if (code != EN_CHANGE) return false;
      ReadBack(index);
      Event(index, L"OnChange");
      break;
    case TControlKind::Button:
      if (code != BN_CLICKED) return false;
      Event(index, L"OnClick");
      break;
    case TControlKind::CheckBox:
      if (code != BN_CLICKED) return false;
      ReadBack(index);
      Event(index, L"OnClick");
      break;
    case TControlKind::Radio:
      if (code != BN_CLICKED) return false;
      if (!form_.Boolean(index, L"Checked")) form_.Set(index, L"Checked", L"True"); // clicks through Apply
      else Event(index, L"OnClick");
      break;
    case TControlKind::ListBox:
      if (code != LBN_SELCHANGE) return false;
      ReadBack(index);
      Event(index, L"OnClick");
      if (!InheritsFrom(*form_.At(index).Class, L"TListBox")) Event(index, L"OnChange");
      break;
    case TControlKind::ComboBox:
      if (code == CBN_SELCHANGE) {
        ReadBack(index);
        Event(index, L"OnClick");
        Event(index, L"OnChange");
      } else if (code == CBN_EDITCHANGE) {
        ReadBack(index);
        Event(index, L"OnChange");
      } else {
        return false;
      }
      break;
    case TControlKind::StaticText:
      if (code != STN_CLICKED) return false;
      Event(index, L"OnClick");
      break;
    default:
      return false;
    }
    result = 0;
    return true;
  }
  case WM_NOTIFY: {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    int index = IndexOfWindow(header->hwndFrom);
    if (index <= 0) return false;
    TState& s = *states_[index];
    if (s.Kind == TControlKind::PageControl && header->code == TCN_SELCHANGE) {
      int tab = TabCtrl_GetCurSel(s.Window), n = 0;
      for (int child : form_.Children(index))
        if (n++ == tab) form_.Store(index, L"ActivePage", form_.At(child).Name);
      Apply(index, FindPropertyIndex(*form_.At(index).Class, L"ActivePage"));
      Event(index, L"OnChange");
    } else if (s.Kind == TControlKind::TreeView && header->code == TVN_SELCHANGEDW) {
      Event(index, L"OnChange");
    } else if (s.Kind == TControlKind::CheckList && header->code == LVN_ITEMCHANGED) {
      auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
      if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) &&
          (change->uOldState & LVIS_STATEIMAGEMASK))
        Event(index, L"OnClickCheck");
      else if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
        Event(index, L"OnClick");
    } else if (s.Kind == TControlKind::ListView && header->code == LVN_ITEMCHANGED) {
      Event(index, L"OnChange");
    } else if (s.Kind == TControlKind::UpDown && header->code == UDN_DELTAPOS) {
      auto* delta = reinterpret_cast<NMUPDOWN*>(lParam);
      form_.Store(index, L"Position", std::to_wstring(delta->iPos + delta->iDelta));
      Event(index, L"OnChanging");
    } else {
      return false;
    }
    result = 0;
    return true;
  }
  case WM_DRAWITEM: {
    auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    int index = item->CtlType == ODT_BUTTON ? IndexOfWindow(item->hwndItem) : -1;
    if (index <= 0 || !SameText(form_.At(index).Class->Name, L"TAeroButton")) return false;
    TAeroButtonLook look;
    look.Caption = form_.Get(index, L"Caption");
    look.IsDefault = form_.Boolean(index, L"Default");
    look.OnGlass = form_.At(index).Parent == 0 &&
                   OnGlass(FormGlass(form_, DesktopComposition().VisualStylesActive(), DesktopComposition().CompositionEnabled()),
                           Bounds(index));
    look.Background = ColourOf(index);
    int source = index;
    while (source > 0 && form_.Boolean(source, L"ParentFont")) source = form_.At(source).Parent;
    look.TextColour = ToColorRef(form_.Integer(source, L"Font.Color"));
    look.Font = FontOf(index);
    DrawAeroButton(*item, look);
    result = TRUE;
    return true;
  }
  case WM_HSCROLL:
  case WM_VSCROLL: {
    int index = IndexOfWindow(reinterpret_cast<HWND>(lParam));
    if (index <= 0 || states_[index]->Kind != TControlKind::TrackBar) return false;
    std::wstring before = form_.Get(index, L"Position");
    ReadBack(index);
    if (form_.Get(index, L"Position") != before) Event(index, L"OnChange");
    result = 0;
    return true;
  }
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
  case WM_CTLCOLOREDIT:
  case WM_CTLCOLORLISTBOX: {
    int index = IndexOfWindow(reinterpret_cast<HWND>(lParam));
    if (index <= 0) return false;
    HDC dc = reinterpret_cast<HDC>(wParam);
    int64_t fontColour = form_.Integer(index, L"Font.Color");
    int source = index;
    while (source > 0 && form_.Boolean(source, L"ParentFont")) source = form_.At(source).Parent;
    fontColour = form_.Integer(source, L"Font.Color");
    SetTextColor(dc, ToColorRef(fontColour));
    COLORREF back = ColourOf(index);
    SetBkColor(dc, back);
    SetDCBrushColor(dc, back);
    result = reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
    return true;
  }
  default:
    break;
  }
  if (message == IntrospectionMessage()) {
    if (!IntrospectionOn()) {
      result = 0;
      return true;
    }
    int index = static_cast<int>(wParam);
    if (index <= 0 || index >= form_.Count() || states_[index]->Window || !IsWindowless(states_[index]->Kind)) {
      result = 0;
      return true;
    }
    std::wstring text = Describe(index).substr(0, 255);
    result = GlobalAddAtomW(text.c_str());
    return true;
  }
  return false;
}

std::wstring TFormControls::Describe(int index) const {
  RECT r = Bounds(index);
  std::wstring caption = form_.Get(index, L"Caption");
  return form_.At(index).Class->Name + std::wstring(L"|") + form_.At(index).Name + L"|" +
         std::to_wstring(ParentWindowComponent(index)) + L"|" +
         (form_.Boolean(index, L"Enabled") ? L"1" : L"0") + L"|" + (form_.Boolean(index, L"Visible") ? L"1" : L"0") +
         L"|" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
         std::to_wstring(r.bottom) + L"|" + caption;
}

int TFormControls::WindowlessAt(HWND parent, POINT point) const {
  int parentIndex = IndexOfWindow(parent);
  for (int i = form_.Count() - 1; i > 0; --i) {
    const TState& s = *states_[i];
    if (!IsWindowless(s.Kind) || ParentWindowComponent(i) != parentIndex) continue;
    if (!form_.Boolean(i, L"Visible")) continue;
    RECT r = Bounds(i);
    if (PtInRect(&r, point)) return i;
  }
  return -1;
}

void TFormControls::PaintWindowless(HWND parent, HDC dc) {
  int parentIndex = IndexOfWindow(parent);
  if (parentIndex < 0) return;
  RECT client{};
  GetClientRect(parent, &client);
  SetDCBrushColor(dc, ColourOf(parentIndex));
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  // The container's own looks.
  const std::wstring cls = parentIndex ? form_.At(parentIndex).Class->Name : L"";
  SetBkMode(dc, TRANSPARENT);
  if (cls == L"TGroupBox") {
    HGDIOBJ oldFont = SelectObject(dc, FontOf(parentIndex));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT frame = client;
    frame.top += tm.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    std::wstring caption = L" " + WithoutAccelerators(form_.Get(parentIndex, L"Caption")) + L" ";
    RECT text{8, 0, client.right - 8, tm.tmHeight};
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, ColourOf(parentIndex));
    SetTextColor(dc, ToColorRef(form_.Integer(parentIndex, L"Font.Color")));
    DrawTextW(dc, caption.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, oldFont);
  } else if (cls == L"TFlashFrame" && !states_[parentIndex]->PanelText.empty()) {
    HGDIOBJ oldFont = SelectObject(dc, FontOf(parentIndex));
    SetTextColor(dc, ToColorRef(form_.Integer(parentIndex, L"Font.Color")));
    RECT text = client;
    DrawTextW(dc, states_[parentIndex]->PanelText.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
  } else if (cls == L"TPanel") {
    RECT frame = client;
    std::wstring outer = form_.Get(parentIndex, L"BevelOuter"), inner = form_.Get(parentIndex, L"BevelInner");
    if (outer == L"bvRaised") DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    else if (outer == L"bvLowered") DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    if (inner == L"bvRaised") DrawEdge(dc, &frame, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    else if (inner == L"bvLowered") DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    if (form_.Boolean(parentIndex, L"ShowCaption")) {
      HGDIOBJ oldFont = SelectObject(dc, FontOf(parentIndex));
      SetTextColor(dc, ToColorRef(form_.Integer(parentIndex, L"Font.Color")));
      std::wstring caption = form_.Get(parentIndex, L"Caption");
      DrawTextW(dc, caption.c_str(), -1, &frame, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      SelectObject(dc, oldFont);
    }
  }
  for (int i = 1; i < form_.Count(); ++i) {
    TState& s = *states_[i];
    if (!IsWindowless(s.Kind) || ParentWindowComponent(i) != parentIndex || !form_.Boolean(i, L"Visible")) continue;
    RECT r = Bounds(i);
    bool enabled = form_.Boolean(i, L"Enabled");
    HGDIOBJ oldFont = SelectObject(dc, FontOf(i));
    int source = i;
    while (source > 0 && form_.Boolean(source, L"ParentFont")) source = form_.At(source).Parent;
    SetTextColor(dc, enabled ? ToColorRef(form_.Integer(source, L"Font.Color")) : GetSysColor(COLOR_GRAYTEXT));
    switch (s.Kind) {
    case TControlKind::Label: {
      if (!form_.Boolean(i, L"Transparent")) {
        SetDCBrushColor(dc, ColourOf(i));
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      }
      UINT format = DT_NOCLIP;
      std::wstring align = form_.Get(i, L"Alignment");
      format |= align == L"taCenter" ? DT_CENTER : align == L"taRightJustify" ? DT_RIGHT : DT_LEFT;
      format |= form_.Boolean(i, L"WordWrap") ? DT_WORDBREAK : DT_SINGLELINE;
      if (!form_.Boolean(i, L"ShowAccelChar")) format |= DT_NOPREFIX;
      std::wstring caption = form_.Get(i, L"Caption");
      if (SameText(form_.At(i).Class->Name, L"TGlowLabel")) {
        int glowSize = static_cast<int>(form_.Integer(i, L"GlowSize"));
        int margin = GlowMargin(form_.Boolean(i, L"Glow"), glowSize);
        RECT text = GlowTextRect(r, margin, align, form_.Get(i, L"Layout"));
        IDesktopComposition& dwm = DesktopComposition();
        bool glass = parentIndex == 0 && OnGlass(FormGlass(form_, dwm.VisualStylesActive(), dwm.CompositionEnabled()), r);
        DrawGlowLabelText(dc, caption, text, format, ToColorRef(form_.Integer(source, L"Font.Color")), enabled,
                          margin > 0 ? glowSize : 0, glass);
        break;
      }
      DrawTextW(dc, caption.c_str(), -1, &r, format);
      break;
    }
    case TControlKind::SpeedButton: {
      bool down = form_.Boolean(i, L"Down") || pressed_ == i;
      if (!form_.Boolean(i, L"Flat") || down) DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
      std::wstring caption = form_.Get(i, L"Caption");
      RECT text = r;
      if (down) OffsetRect(&text, 1, 1);
      DrawTextW(dc, caption.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      break;
    }
    case TControlKind::Image: {
      if (!s.PictureRead) {
        s.PictureRead = true;
        std::wstring error;
        for (const wchar_t* prop : {L"Picture.Data", L"PngImage.Data"}) {
          std::string bytes = form_.IsStored(i, prop) ? form_.Bytes(i, prop) : std::string();
          if (!bytes.empty() && DecodeFormPicture(bytes, s.Picture, error)) break;
        }
      }
      if (s.Picture) {
        RECT target = r;
        if (!form_.Boolean(i, L"Stretch")) {
          target.right = target.left + s.Picture.Width;
          target.bottom = target.top + s.Picture.Height;
          if (form_.Boolean(i, L"Center"))
            OffsetRect(&target, ((r.right - r.left) - s.Picture.Width) / 2, ((r.bottom - r.top) - s.Picture.Height) / 2);
        }
        HRGN clip = CreateRectRgnIndirect(&r);
        SelectClipRgn(dc, clip);
        DrawFormPicture(dc, s.Picture, target,
                        enabled || !SameText(form_.At(i).Class->Name, L"TAeroPngImage") ? 255 : kDisabledPictureOpacity);
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
      }
      break;
    }
    case TControlKind::Shape: {
      LOGBRUSH lb{static_cast<UINT>(form_.Get(i, L"Brush.Style") == L"bsClear" ? BS_NULL : BS_SOLID),
                  ToColorRef(form_.Integer(i, L"Brush.Color")), 0};
      TUniqueBrush brush(CreateBrushIndirect(&lb));
      HPEN pen = CreatePen(form_.Get(i, L"Pen.Style") == L"psClear" ? PS_NULL : PS_SOLID,
                           static_cast<int>(form_.Integer(i, L"Pen.Width")), ToColorRef(form_.Integer(i, L"Pen.Color")));
      HGDIOBJ oldBrush = SelectObject(dc, brush.Get()), oldPen = SelectObject(dc, pen);
      std::wstring shape = form_.Get(i, L"Shape");
      RECT q = r;
      if (shape == L"stSquare" || shape == L"stCircle" || shape == L"stRoundSquare") {
        int side = std::min(r.right - r.left, r.bottom - r.top);
        q = {r.left + (r.right - r.left - side) / 2, r.top + (r.bottom - r.top - side) / 2, 0, 0};
        q.right = q.left + side;
        q.bottom = q.top + side;
      }
      if (shape == L"stEllipse" || shape == L"stCircle") Ellipse(dc, q.left, q.top, q.right, q.bottom);
      else if (shape == L"stRoundRect" || shape == L"stRoundSquare") {
        int corner = std::min(q.right - q.left, q.bottom - q.top) / 4;
        RoundRect(dc, q.left, q.top, q.right, q.bottom, corner, corner);
      } else {
        Rectangle(dc, q.left, q.top, q.right, q.bottom);
      }
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      break;
    }
    case TControlKind::Bevel: {
      std::wstring shape = form_.Get(i, L"Shape");
      UINT edge = form_.Get(i, L"Style") == L"bsRaised" ? EDGE_RAISED : EDGE_ETCHED;
      UINT sides = shape == L"bsTopLine"      ? BF_TOP
                   : shape == L"bsBottomLine" ? BF_BOTTOM
                   : shape == L"bsLeftLine"   ? BF_LEFT
                   : shape == L"bsRightLine"  ? BF_RIGHT
                   : shape == L"bsSpacer"     ? 0
                                              : BF_RECT;
      if (sides) DrawEdge(dc, &r, edge, sides);
      break;
    }
    case TControlKind::Gauge: {
      int64_t lo = form_.Integer(i, L"MinValue"), hi = form_.Integer(i, L"MaxValue"), at = form_.Integer(i, L"Progress");
      int percent = hi > lo ? static_cast<int>(std::clamp<int64_t>((at - lo) * 100 / (hi - lo), 0, 100)) : 0;
      SetDCBrushColor(dc, ToColorRef(form_.Integer(i, L"BackColor")));
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      RECT bar = r;
      if (form_.Get(i, L"Kind") == L"gkVerticalBar") bar.top = r.bottom - (r.bottom - r.top) * percent / 100;
      else bar.right = r.left + (r.right - r.left) * percent / 100;
      SetDCBrushColor(dc, ToColorRef(form_.Integer(i, L"ForeColor")));
      FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      if (form_.Boolean(i, L"ShowText")) {
        std::wstring text = std::to_wstring(percent) + L"%";
        SetTextColor(dc, RGB(128, 128, 128));
        DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
      if (form_.Get(i, L"BorderStyle") == L"bsSingle") FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      break;
    }
    default:
      break;
    }
    SelectObject(dc, oldFont);
  }
}

void TFormControls::Mouse(HWND parent, UINT message, POINT point) {
  int hit = WindowlessAt(parent, point);
  auto repaint = [&](int index) {
    if (index <= 0) return;
    RECT r = Bounds(index);
    InvalidateRect(parent, &r, TRUE);
  };
  if (message == WM_LBUTTONDOWN) {
    if (hit <= 0 || !form_.Boolean(hit, L"Enabled")) return;
    pressed_ = hit;
    SetCapture(parent);
    repaint(hit);
    return;
  }
  if (message != WM_LBUTTONUP || pressed_ <= 0) return;
  int was = pressed_;
  pressed_ = -1;
  ReleaseCapture();
  repaint(was);
  if (hit == was) Click(hit);
}

bool TFormControls::HandleKey(const MSG& message) {
  if (message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
    int focus = IndexOfWindow(GetFocus());
    if (message.wParam == VK_RETURN && focus > 0) {
      TControlKind kind = states_[focus]->Kind;
      // A multi-line edit that takes returns, and a focused button, use Enter themselves.
      if ((kind == TControlKind::Memo || kind == TControlKind::RichEdit) && form_.Boolean(focus, L"WantReturns")) return false;
      if (kind == TControlKind::Button) {
        Click(focus);
        return true;
      }
    }
    const wchar_t* role = message.wParam == VK_RETURN ? L"Default" : L"Cancel";
    for (int i = 1; i < form_.Count(); ++i)
      if (states_[i]->Kind == TControlKind::Button && form_.Boolean(i, role) && states_[i]->Window &&
          IsWindowVisible(states_[i]->Window) && IsWindowEnabled(states_[i]->Window)) {
        Click(i);
        return true;
      }
    return false;
  }
  if (message.message == WM_SYSCHAR) {
    wchar_t key = static_cast<wchar_t>(towupper(static_cast<wchar_t>(message.wParam)));
    for (int i = 1; i < form_.Count(); ++i) {
      if (states_[i]->Kind != TControlKind::Label || !form_.Boolean(i, L"Visible")) continue;
      if (Mnemonic(form_.Get(i, L"Caption")) != key) continue;
      int target = form_.Find(form_.Get(i, L"FocusControl"));
      if (target > 0 && states_[target]->Window) {
        SetFocus(states_[target]->Window);
        return true;
      }
    }
  }
  return false;
}

namespace {

LRESULT ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* controls = reinterpret_cast<TFormControls*>(GetWindowLongPtrW(window, 0));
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
    return SendMessageW(form, message, wParam, lParam);
  case WM_PRINTCLIENT:
    if (controls) controls->PaintWindowless(window, reinterpret_cast<HDC>(wParam));
    return 0;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
    if (controls) controls->Mouse(window, message, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    return 0;
  case WM_ERASEBKGND:
    return 1;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (controls) controls->PaintWindowless(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  default:
    if (message == IntrospectionMessage()) return SendMessageW(form, message, wParam, lParam);
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace
