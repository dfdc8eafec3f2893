/*
 * Draws the controls that can lie on a form's glass frame, runs the PNG button's window, and keeps
 * the form model's glass properties in step. FormGlass gathers the frame's state from object 0,
 * and TouchesGlass and OnGlass test a rectangle against it. A PNG button needs its class
 * registered by PngButtonClass first and its images from SetPngButtonLooks after creation;
 * ChoosePngImage then picks one at each paint. TGlassModel adjusts the model in Loaded and later
 * in Changed, where syncing_ keeps its own frame writes from being handled again.
 */
#include "dialogs/GlassControls.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dialogs/DesktopComposition.h"
#include "foundation/CarriedFiles.h"
#include "foundation/WindowBase.h"
#include "foundation/StringUtils.h"

namespace {

constexpr wchar_t kPngButtonClass[] = L"VekAeroPngButton";
// The image of a PNG button sits this far inside its client rectangle.
constexpr int kPngButtonInset = 2;
// The screen's horizontal pixels per inch from which the larger back-button images are used.
constexpr int kLargeImagesDpi = 120;

// Classes whose DoubleBuffered follows GlassEnabled (descendants included), TAeroButton excepted.
constexpr const wchar_t* kDoubleBufferedByGlass[] = {
    L"TEdit",         L"TMemo",        L"TButton",       L"TListBox",      L"TComboBox",       L"TGroupBox",
    L"TPanel",        L"TBitBtn",      L"TRzBmpButton",  L"TMaskEdit",     L"TStaticText",     L"TPageControl",
    L"TUpDown",       L"TAnimate",     L"TCheckListBox", L"TTreeView",     L"THtmlViewer",     L"TFlashFrame",
    L"TFileListBox",  L"TDirectoryListBox", L"TDriveComboBox", L"TFilterComboBox", L"TPTShellTree",
    L"TPTShellList",  L"TPTShellCombo",
};

// Pairs a property of the glass component with the form property that mirrors it. Changed copies
// from left to right, CopyFrameToGlassComponents from right to left.
struct TGlassProperty {
  const wchar_t* Component; // of TVistaGlass
  const wchar_t* Form;      // of the owner form
};
constexpr TGlassProperty kGlassProperties[] = {
    {L"GlassLeft", L"GlassFrame.Left"},     {L"GlassTop", L"GlassFrame.Top"},
    {L"GlassRight", L"GlassFrame.Right"},   {L"GlassBottom", L"GlassFrame.Bottom"},
    {L"SheetofGlass", L"GlassFrame.SheetOfGlass"},
};

// Matches the exact class name, ignoring case. Descendants do not count, unlike in IsPngButton.
bool IsClass(const TFormModel& form, int index, const wchar_t* name) { return SameText(form.At(index).Class->Name, name); }

bool IsPngButton(const TFormModel& form, int index) { return InheritsFrom(*form.At(index).Class, L"TAeroPngButton"); }

// Right and bottom are exclusive, as usual for a RECT: Left 10 and Width 75 give a right edge of
// 85.
RECT BoundsOf(const TFormModel& form, int index) {
  int left = static_cast<int>(form.Integer(index, L"Left")), top = static_cast<int>(form.Integer(index, L"Top"));
  return RECT{left, top, left + static_cast<int>(form.Integer(index, L"Width")),
              top + static_cast<int>(form.Integer(index, L"Height"))};
}

// uxtheme is loaded from the system folder when first needed; absent entry points stay null.
struct TThemeApi {
  using OpenFn = HTHEME(WINAPI*)(HWND, LPCWSTR);
  using CloseFn = HRESULT(WINAPI*)(HTHEME);
  using BackgroundFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
  using ParentBackgroundFn = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
  using ColourFn = HRESULT(WINAPI*)(HTHEME, int, int, int, COLORREF*);
  using TextExFn = HRESULT(WINAPI*)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, RECT*, const DTTOPTS*);
  using ThemedFn = BOOL(WINAPI*)();
  OpenFn Open = nullptr;
  CloseFn Close = nullptr;
  BackgroundFn Background = nullptr;
  ParentBackgroundFn ParentBackground = nullptr;
  ColourFn Colour = nullptr;
  TextExFn TextEx = nullptr;
  ThemedFn Themed = nullptr;

  static const TThemeApi& Get() {
    // Process-wide: the entry points of a library that stays loaded for the process.
    static const TThemeApi api = [] {
      TThemeApi a;
      wchar_t folder[MAX_PATH];
      UINT n = GetSystemDirectoryW(folder, MAX_PATH);
      // A length of 0 means the call failed, and one of MAX_PATH or more means the buffer was too
      // small. Either way no library is loaded.
      HMODULE module = n && n < MAX_PATH ? LoadLibraryExW((std::wstring(folder, n) + L"\\uxtheme.dll").c_str(), nullptr, 0)
                                         : nullptr;
      // All entry points stay null here, so OpenIfThemed returns null and callers draw without
      // themes.
      if (!module) return a;
      auto bind = [&](auto& fn, const char* name) {
        // GetProcAddress returns null for an export the system lacks, and that null is what
        // callers test before using the pointer.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
      };
      bind(a.Open, "OpenThemeData");
      bind(a.Close, "CloseThemeData");
      bind(a.Background, "DrawThemeBackground");
      bind(a.ParentBackground, "DrawThemeParentBackground");
      bind(a.Colour, "GetThemeColor");
      bind(a.TextEx, "DrawThemeTextEx");
      bind(a.Themed, "IsAppThemed");
      return a;
    }();
    return api;
  }
  // A null result tells the caller to draw the classic way. Close is required as well as Open,
  // because a caller that gets a theme must close it.
  HTHEME OpenIfThemed(HWND window, const wchar_t* cls) const {
    if (!Open || !Close || !Themed || !Themed()) return nullptr;
    return Open(window, cls);
  }
};

// A 32-bit top-down DIB section of the given size, its bits zeroed (transparent black).
HBITMAP CreateCanvasBitmap(int width, int height, void** bits) {
  BITMAPINFO info = TopDownBitmapInfo(width, height);
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  // The width is widened before multiplying so that the product is not computed in int. Rows of
  // 32-bit pixels need no padding, so 300 by 200 pixels take exactly 240000 bytes.
  if (bitmap && *bits) std::memset(*bits, 0, static_cast<size_t>(width) * height * 4);
  return bitmap;
}

// A copy of a picture with an effect applied; the picture itself when none applies.
TFormPicture WithEffect(const TFormPicture& picture, TPngEffect effect) {
  TFormPicture copy;
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section. Other bitmaps have no bits to read
  // here and give an empty picture.
  if (!picture || GetObjectW(picture.Bitmap.Get(), sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits)
    return copy;
  void* bits = nullptr;
  copy.Bitmap.Reset(CreateCanvasBitmap(picture.Width, picture.Height, &bits));
  if (!copy.Bitmap || !bits) return TFormPicture();
  size_t count = static_cast<size_t>(picture.Width) * picture.Height;
  // Copies the pixels as one block, which relies on the source being a 32-bit section of exactly
  // Width by Height.
  std::memcpy(bits, section.dsBm.bmBits, count * 4);
  ApplyPngEffect(static_cast<uint32_t*>(bits), count, effect);
  copy.Width = picture.Width;
  copy.Height = picture.Height;
  return copy;
}

// Windows can keep focus rectangles hidden until the keyboard is used; the flag is set while they
// are hidden.
bool FocusCuesShown(HWND window) {
  return !(SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

bool AcceleratorsShown(HWND window) {
  return !(SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL);
}

// A PNG button's looks and what the mouse and keyboard are doing to it; the
// window makes it at WM_NCCREATE and deletes it after WM_NCDESTROY.
class TPngButton : public TWindowBase {
public:
  TPngButtonLooks Looks;

protected:
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
  void Paint(HWND window, HDC dc) const;
  bool Key(HWND window, UINT message, WPARAM key);
  void MouseMove(HWND window, LPARAM lParam);
  void MouseUp(HWND window, LPARAM lParam);
  // Selects the down look. While the mouse is held it follows whether the pointer is inside, so it
  // can be false while Armed is true.
  bool Pressed = false;
  // Set by the first mouse move over the button and cleared by WM_MOUSELEAVE.
  bool Hot = false;
  bool Armed = false;      // the mouse went down on the button
  bool SpaceArmed = false; // Space went down on the button
};

// The cast is unchecked, so the window must be of the PNG button class.
TPngButton* StateOf(HWND window) { return static_cast<TPngButton*>(TWindowBase::Of(window)); }

// Sends what a standard button sends its parent. SendMessageW returns only after the click handler
// has run, and the handler may do anything to the window, so callers finish their own state
// changes first.
void ClickPngButton(HWND window) {
  SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
               reinterpret_cast<LPARAM>(window));
}

// No erase is requested because Paint fills the whole client area itself.
void Repaint(HWND window) { InvalidateRect(window, nullptr, FALSE); }

// The halves are read as signed: with the mouse captured, a point left of or above the button has
// negative coordinates. 0xFFFB must become -5, not 65531.
POINT PointOf(LPARAM lParam) { return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}; }

void TPngButton::Paint(HWND window, HDC dc) const {
  RECT client{};
  GetClientRect(window, &client);
  COLORREF back = Looks.Background;
  if (Looks.CaptionBackground) {
    // Without a FormActive callback the form counts as inactive.
    bool active = Looks.FormActive && Looks.FormActive();
    back = GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
  }
  // The stock DC brush takes its colour from the DC, so there is no brush to create or free.
  SetDCBrushColor(dc, back);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  const TFormPicture* images = Looks.Images;
  // Slots 1, 2 and 3 are the disabled, down and hot images. An empty one makes the choice fall
  // back to the normal image with an effect.
  TPngChoice choice = ChoosePngImage(IsWindowEnabled(window) != FALSE, Pressed, Hot, static_cast<bool>(images[1]),
                                     static_cast<bool>(images[2]), static_cast<bool>(images[3]));
  RECT target = client;
  InflateRect(&target, -kPngButtonInset, -kPngButtonInset);
  const TFormPicture& picture = images[static_cast<int>(choice.Image)];
  if (choice.Effect == TPngEffect::None) {
    DrawFormPicture(dc, picture, target);
  } else {
    // The altered copy is made anew for each paint and freed at the end of this block; the stored
    // image stays unchanged.
    TFormPicture changed = WithEffect(picture, choice.Effect);
    DrawFormPicture(dc, changed, target);
  }
  if (GetFocus() == window && FocusCuesShown(window)) DrawFocusRect(dc, &client);
}

// Enter clicks at once; Space presses the button and clicks when it comes up.
bool TPngButton::Key(HWND window, UINT message, WPARAM key) {
  // True means the key was used up, and Message then keeps it from DefWindowProcW.
  if (message == WM_KEYDOWN && key == VK_RETURN) {
    ClickPngButton(window);
    return true;
  }
  if (message == WM_KEYDOWN && key == VK_SPACE && IsWindowEnabled(window)) {
    Pressed = SpaceArmed = true;
    Repaint(window);
    return true;
  }
  // SpaceArmed ensures that a Space pressed in another window and released here does not click.
  if (message == WM_KEYUP && key == VK_SPACE && SpaceArmed) {
    // The state is reset before the click, since the handler runs inside ClickPngButton.
    Pressed = SpaceArmed = false;
    Repaint(window);
    ClickPngButton(window);
    return true;
  }
  return false;
}

void TPngButton::MouseMove(HWND window, LPARAM lParam) {
  if (!Hot) {
    Hot = true;
    // Windows delivers one WM_MOUSELEAVE per request, so tracking is asked for again each time the
    // pointer enters. The Hot test keeps it to one request per visit.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
    TrackMouseEvent(&track);
    Repaint(window);
  }
  // Beyond this point the mouse is held down on the button: dragging out releases the look and
  // dragging back in presses it again, with a repaint only on a change.
  if (!Armed) return;
  RECT client{};
  GetClientRect(window, &client);
  POINT p = PointOf(lParam);
  bool inside = PtInRect(&client, p) != FALSE;
  if (inside != Pressed) {
    Pressed = inside;
    Repaint(window);
  }
}

void TPngButton::MouseUp(HWND window, LPARAM lParam) {
  RECT client{};
  GetClientRect(window, &client);
  // Armed must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case
  // would otherwise treat the release as a cancelled press.
  Armed = false;
  Pressed = false;
  ReleaseCapture();
  Repaint(window);
  // Releasing outside the button cancels the click. The click comes last because its handler may
  // change or destroy the window.
  if (PtInRect(&client, PointOf(lParam))) ClickPngButton(window);
}

LRESULT TPngButton::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_ERASEBKGND:
    return 1; // painting fills the whole client area
  // The caller supplies the DC in wParam, so BeginPaint and EndPaint have no place here.
  case WM_PRINTCLIENT:
    Paint(window, reinterpret_cast<HDC>(wParam));
    return 0;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    Paint(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  case WM_GETDLGCODE:
    // Tells the dialog manager that this is a push button and not currently the default one.
    return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  case BM_CLICK:
    if (IsWindowEnabled(window)) ClickPngButton(window);
    return 0;
  case WM_KEYDOWN:
  case WM_KEYUP:
    if (Key(window, message, wParam)) return 0;
    break;
  case WM_LBUTTONDOWN:
  // The class has CS_DBLCLKS, so the second of two quick presses arrives as a double click.
  // Treating it as a press makes rapid clicks count one by one.
  case WM_LBUTTONDBLCLK:
    if (!IsWindowEnabled(window)) break;
    SetFocus(window);
    SetCapture(window);
    Pressed = Armed = true;
    Repaint(window);
    return 0;
  case WM_MOUSEMOVE:
    MouseMove(window, lParam);
    return 0;
  case WM_MOUSELEAVE:
    Hot = false;
    Repaint(window);
    return 0;
  case WM_LBUTTONUP:
    // A release without a press on this button is not a click.
    if (!Armed) break;
    MouseUp(window, lParam);
    return 0;
  case WM_CAPTURECHANGED:
    // Capture went elsewhere in the middle of a press, so the press is dropped without a click.
    // After a normal release Armed is already false and nothing happens.
    if (Armed) {
      Armed = Pressed = false;
      Repaint(window);
    }
    return 0;
  case WM_ENABLE:
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
  case WM_UPDATEUISTATE:
    // Each of these messages can change the image or the focus rectangle. They still go on to the
    // default handling.
    Repaint(window);
    break;
  default:
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void DrawTextComposited(HDC dc, const std::wstring& text, RECT rect, UINT format, COLORREF colour, int glowSize,
                        HWND themeWindow) {
  const TThemeApi& api = TThemeApi::Get();
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  // An empty rectangle, a missing entry point or switched-off themes all lead to plain text
  // drawing below.
  HTHEME theme = width > 0 && height > 0 && api.TextEx ? api.OpenIfThemed(themeWindow, L"WINDOW") : nullptr;
  if (!theme) {
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), -1, &rect, format);
    return;
  }
  void* bits = nullptr;
  TUniqueBitmap canvas(CreateCanvasBitmap(width, height, &bits));
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ oldBitmap = SelectObject(memory, canvas.Get());
  // The memory DC starts with its own default font, so the one selected in the target is carried
  // over.
  HGDIOBJ oldFont = SelectObject(memory, GetCurrentObject(dc, OBJ_FONT));
  DTTOPTS options{sizeof(options)};
  // DTT_COMPOSITED writes alpha along with the colour, and so needs the 32-bit top-down canvas
  // made above.
  options.dwFlags = DTT_COMPOSITED | DTT_TEXTCOLOR | (glowSize > 0 ? DTT_GLOWSIZE : 0);
  options.crText = colour;
  options.iGlowSize = glowSize;
  RECT local{0, 0, width, height};
  api.TextEx(theme, memory, 0, 0, text.c_str(), -1, format, &local, &options);
  // A constant alpha of 255 leaves the blending to each pixel's own premultiplied alpha. Only the
  // text and its glow reach the target.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  GdiAlphaBlend(dc, rect.left, rect.top, width, height, memory, 0, 0, width, height, blend);
  // The old objects go back first: a bitmap cannot be deleted while it is selected, and the canvas
  // frees its own at the end of the function.
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  DeleteDC(memory);
  api.Close(theme);
}

} // namespace

// Turns "&Save" into "Save" and "A && B" into "A & B". A lone ampersand at the very end has
// nothing to mark and is kept.
std::wstring StripAccelerators(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == L'&') {
      out += L'&';
      ++i;
    }
  }
  return out;
}

// Only 1 to 3 pass through; anything else, such as 7, becomes 0, the system's default corners.
DWORD CornerPreferenceValue(BYTE preference) { return preference >= 1 && preference <= 3 ? preference : 0; }

void ApplyCornerPreference(HWND window, BYTE preference, uint32_t major) {
  // Major versions below 10 and dead windows are left alone.
  if (major <= 9 || !window || !IsWindow(window)) return;
  DesktopComposition().SetWindowAttribute(window, kDwmCornerPreference, CornerPreferenceValue(preference));
}

// Half the glow size rounded up, plus one pixel: size 10 gives 6 and size 5 gives 4. No glow, or a
// size of 0 or less, gives 0.
int GlowMargin(bool glow, int glowSize) { return glow && glowSize > 0 ? (glowSize + 1) / 2 + 1 : 0; }

// ApplyGlow grows the label by the margin on each side. Moving edge-aligned text inward by the
// same amount puts it back where it stood without glow; centred text needs no move.
RECT GlowTextRect(const RECT& bounds, int margin, const std::wstring& alignment, const std::wstring& layout) {
  RECT r = bounds;
  int dx = alignment == L"taLeftJustify" ? margin : alignment == L"taRightJustify" ? -margin : 0;
  int dy = layout == L"tlTop" ? margin : layout == L"tlBottom" ? -margin : 0;
  OffsetRect(&r, dx, dy);
  return r;
}

TGlassState FormGlass(const TFormModel& form, bool stylesOn, bool compositionOn) {
  TGlassState g;
  g.StylesOn = stylesOn;
  g.CompositionOn = compositionOn;
  g.FrameEnabled = form.Boolean(0, L"GlassFrame.Enabled");
  g.Margins = RECT{static_cast<LONG>(form.Integer(0, L"GlassFrame.Left")), static_cast<LONG>(form.Integer(0, L"GlassFrame.Top")),
                   static_cast<LONG>(form.Integer(0, L"GlassFrame.Right")),
                   static_cast<LONG>(form.Integer(0, L"GlassFrame.Bottom"))};
  // A negative margin extends the glass over the whole window.
  g.Sheet = form.Boolean(0, L"GlassFrame.SheetOfGlass") || g.Margins.left < 0 || g.Margins.top < 0 ||
            g.Margins.right < 0 || g.Margins.bottom < 0;
  // The stored client size is preferred. The outer size stands in when the form has none.
  g.Client.cx = static_cast<LONG>(form.Integer(0, form.IsStored(0, L"ClientWidth") ? L"ClientWidth" : L"Width"));
  g.Client.cy = static_cast<LONG>(form.Integer(0, form.IsStored(0, L"ClientHeight") ? L"ClientHeight" : L"Height"));
  return g;
}

// Looks at geometry only and ignores whether styles or composition are on; OnGlass adds those
// conditions.
bool TouchesGlass(const TGlassState& glass, const RECT& bounds) {
  if (!glass.FrameEnabled) return false;
  if (glass.Sheet) return true;
  const RECT& m = glass.Margins;
  const LONG w = glass.Client.cx, h = glass.Client.cy;
  // One band per edge, in client coordinates. In a client area of 400 by 300, a bottom margin of
  // 40 gives the band from y 260 to 300, which a button from 250 to 275 touches. A margin of 0
  // gives an empty band that intersects nothing.
  RECT bands[] = {{0, 0, w, m.top}, {0, h - m.bottom, w, h}, {0, 0, m.left, h}, {w - m.right, 0, w, h}};
  for (const RECT& band : bands) {
    RECT common{};
    if (IntersectRect(&common, &band, &bounds)) return true;
  }
  return false;
}

bool OnGlass(const TGlassState& glass, const RECT& bounds) {
  return glass.StylesOn && glass.CompositionOn && TouchesGlass(glass, bounds);
}

// Disabled wins over pressed, and pressed over hot. Each state uses its own image when there is
// one, otherwise the normal image made grey, darker or lighter.
TPngChoice ChoosePngImage(bool enabled, bool pressed, bool hot, bool hasDisabled, bool hasDown, bool hasHot) {
  if (!enabled) return hasDisabled ? TPngChoice{TPngLook::Disabled} : TPngChoice{TPngLook::Normal, TPngEffect::Grayscale};
  if (pressed) return hasDown ? TPngChoice{TPngLook::Down} : TPngChoice{TPngLook::Normal, TPngEffect::Darker};
  if (hot) return hasHot ? TPngChoice{TPngLook::Hot} : TPngChoice{TPngLook::Normal, TPngEffect::Lighter};
  return {};
}

void ApplyPngEffect(uint32_t* pixels, size_t count, TPngEffect effect) {
  if (effect == TPngEffect::None) return;
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = pixels[i];
    int a = static_cast<int>(p >> 24), r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
        b = static_cast<int>(p & 0xFF);
    if (effect == TPngEffect::Grayscale) {
      // The weights add up to 1000 and the 500 rounds, so a full red of 255 becomes 76. The result
      // cannot exceed alpha when no channel did, so the pixel stays validly premultiplied.
      r = g = b = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    } else {
      // The channels are premultiplied: a step of 20 in the colour is 20 * alpha / 255 here.
      int step = (kPngEffectStrength * a + 127) / 255;
      if (effect == TPngEffect::Darker) step = -step;
      // The upper limit is alpha, not 255, because a premultiplied channel may not exceed it. At
      // alpha 128 a strength of 20 gives a step of 10, and a channel of 125 stops at 128.
      r = std::clamp(r + step, 0, a);
      g = std::clamp(g + step, 0, a);
      b = std::clamp(b + step, 0, a);
    }
    pixels[i] = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                static_cast<uint32_t>(b);
  }
}

// The hot look at 120 DPI on version 6.2 gives "AEROBUTTONS_BACK_125_HOT_8"; the normal look at 96
// DPI on 6.1 gives "AEROBUTTONS_BACK_100". The suffixes must stay in the order of the TPngLook
// values.
std::wstring BackButtonResource(TPngLook look, int dpiX, uint32_t major, uint32_t minor) {
  static constexpr const wchar_t* kLookSuffix[] = {L"", L"_DISABLED", L"_DOWN", L"_HOT"};
  bool windows8 = major > 6 || (major == 6 && minor >= 2);
  return std::wstring(L"AEROBUTTONS_BACK_") + (dpiX >= kLargeImagesDpi ? L"125" : L"100") +
         kLookSuffix[static_cast<int>(look)] + (windows8 ? L"_8" : L"");
}

// Glow and image sizes are applied before the glass test, because that test reads the bounds they
// change. The loops start at 1 since index 0 is the form itself.
void TGlassModel::Loaded(const TGlassState& glass) {
  loading_ = true;
  for (int i = 1; i < form_.Count(); ++i) {
    if (IsClass(form_, i, L"TGlowLabel")) ApplyGlow(i);
    if (IsClass(form_, i, L"TAeroPngImage") || IsClass(form_, i, L"TAeroPngButton")) SizeToImage(i);
    // A double-buffered control paints black on glass.
    if (IsPngButton(form_, i) || IsClass(form_, i, L"TAeroButton"))
      form_.Store(i, L"DoubleBuffered", form_.At(i).Parent == 0 && OnGlass(glass, BoundsOf(form_, i)) ? L"False" : L"True");
  }
  // Only a stored GlassEnabled is carried over, so a component that never set it does not
  // overwrite the form's own frame setting.
  for (int i = 1; i < form_.Count(); ++i)
    if (IsClass(form_, i, L"TVistaGlass") && form_.IsStored(i, L"GlassEnabled")) GlassEnabledWritten(i);
  CopyFrameToGlassComponents();
  loading_ = false;
}

void TGlassModel::Changed(int index, int property) {
  // While syncing_ is set the model is writing the change itself, and handling it again would send
  // it round in circles.
  if (syncing_ || index < 0 || index >= form_.Count()) return;
  const std::wstring name = ClassProperties(*form_.At(index).Class)[property]->Name;
  if (index == 0) {
    // The form's frame is the master copy, so a change there goes out to the glass components.
    if (name.starts_with(L"GlassFrame.")) CopyFrameToGlassComponents();
    return;
  }
  if (IsClass(form_, index, L"TGlowLabel") && (name == L"Glow" || name == L"GlowSize")) ApplyGlow(index);
  if ((IsClass(form_, index, L"TAeroPngImage") || IsClass(form_, index, L"TAeroPngButton")) && name == L"PngImage.Data")
    SizeToImage(index);
  if (!IsClass(form_, index, L"TVistaGlass")) return;
  if (name == L"GlassEnabled") {
    GlassEnabledWritten(index);
    return;
  }
  for (const auto& p : kGlassProperties) {
    if (name != p.Component) continue;
    // The value goes to the form first and from there to all glass components, so several of them
    // stay equal. The flag is cleared on an exception too, or later changes would be ignored.
    syncing_ = true;
    try {
      form_.Set(0, p.Form, form_.Get(index, p.Component));
    } catch (...) {
      syncing_ = false;
      throw;
    }
    syncing_ = false;
    CopyFrameToGlassComponents();
  }
}

void TGlassModel::ApplyGlow(int index) {
  int margin = GlowMargin(form_.Boolean(index, L"Glow"), static_cast<int>(form_.Integer(index, L"GlowSize")));
  int& held = glowMargins_[index];
  // Only the difference from the margin already applied counts, so repeated calls do not grow the
  // label again. With GlowSize 10 a label at Left 20, Width 100 moves to 14 and widens to 112;
  // switching the glow off gives -6 and restores both.
  int grow = margin - held;
  if (grow == 0) return;
  held = margin;
  RECT r = BoundsOf(form_, index);
  form_.Set(index, L"Left", std::to_wstring(r.left - grow));
  form_.Set(index, L"Top", std::to_wstring(r.top - grow));
  form_.Set(index, L"Width", std::to_wstring(r.right - r.left + 2 * grow));
  form_.Set(index, L"Height", std::to_wstring(r.bottom - r.top + 2 * grow));
}

// A picture that is absent, cannot be decoded or has no area leaves the size as it was.
void TGlassModel::SizeToImage(int index) {
  if (!form_.IsStored(index, L"PngImage.Data")) return;
  TFormPicture picture;
  std::wstring error;
  if (!DecodeFormPicture(form_.Bytes(index, L"PngImage.Data"), picture, error) || picture.Width <= 0 ||
      picture.Height <= 0)
    return;
  // Makes room for the inset that Paint leaves on each side: a 32 by 32 image gives a 36 by 36
  // button, drawn unscaled.
  int extra = IsPngButton(form_, index) ? 2 * kPngButtonInset : 0;
  form_.Set(index, L"Width", std::to_wstring(picture.Width + extra));
  form_.Set(index, L"Height", std::to_wstring(picture.Height + extra));
}

void TGlassModel::GlassEnabledWritten(int index) {
  // A form tagged 1 keeps its frame and its controls' buffering whatever the component says.
  if (form_.Integer(0, L"Tag") == 1) return;
  std::wstring value = form_.Get(index, L"GlassEnabled");
  syncing_ = true;
  try {
    form_.Set(0, L"GlassFrame.Enabled", value);
    for (int i = 1; i < form_.Count(); ++i) {
      const TClassInfo& cls = *form_.At(i).Class;
      // Skipped by exact name before the ancestry test, since its buffering is set in Loaded from
      // where it lies.
      if (SameText(cls.Name, L"TAeroButton")) continue;
      if (std::any_of(std::begin(kDoubleBufferedByGlass), std::end(kDoubleBufferedByGlass),
                      [&](const wchar_t* base) { return InheritsFrom(cls, base); }))
        form_.Set(i, L"DoubleBuffered", value);
    }
  } catch (...) {
    syncing_ = false;
    throw;
  }
  syncing_ = false;
}

void TGlassModel::CopyFrameToGlassComponents() {
  for (int i = 1; i < form_.Count(); ++i) {
    if (!IsClass(form_, i, L"TVistaGlass")) continue;
    // Also covers the component whose change started this, so it ends up holding what the form
    // holds.
    for (const auto& p : kGlassProperties) form_.Store(i, p.Component, form_.Get(0, p.Form));
  }
}

const wchar_t* PngButtonClass() {
  // Process-wide: Windows keeps a registered window class for the whole process.
  static bool registered = [] {
    WNDCLASSEXW cls{sizeof(cls)};
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = TWindowBase::OwnedProcedure<TPngButton>();
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.lpszClassName = kPngButtonClass;
    // A class registered earlier counts as success, since its name works just the same.
    return RegisterClassExW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  (void)registered;
  return kPngButtonClass;
}

void SetPngButtonLooks(HWND button, TPngButtonLooks looks) {
  TPngButton* s = StateOf(button);
  // A window without a button object is ignored, and the looks are dropped.
  if (!s) return;
  s->Looks = std::move(looks);
  InvalidateRect(button, nullptr, FALSE);
}

void LoadBackButtonImages(TPngButtonLooks& looks, int dpiX, uint32_t major, uint32_t minor, HMODULE module) {
  // No module means the running program's own file.
  if (!module) module = GetModuleHandleW(nullptr);
  for (TPngLook look : {TPngLook::Normal, TPngLook::Disabled, TPngLook::Down, TPngLook::Hot}) {
    std::wstring name = BackButtonResource(look, dpiX, major, minor);
    std::string png;
    // A missing resource leaves its slot as it was and the rest still load.
    if (!LoadCarriedFile(module, name.c_str(), png)) continue;
    std::wstring error;
    DecodeFormPicture(png, looks.Images[static_cast<int>(look)], error);
  }
}

namespace {

// A themed button on glass: drawn into a bitmap with composited text, then copied.
void DrawOnGlass(HWND window, HDC dc, const RECT& r, const TAeroButtonLook& look, HTHEME theme, int state, COLORREF text,
                 const std::wstring& caption, UINT format, bool focused) {
  const TThemeApi& api = TThemeApi::Get();
  int width = r.right - r.left, height = r.bottom - r.top;
  void* bits = nullptr;
  TUniqueBitmap canvas(CreateCanvasBitmap(width, height, &bits));
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ oldBitmap = SelectObject(memory, canvas.Get());
  HGDIOBJ memoryFont = SelectObject(memory, look.Font ? look.Font : GetStockObject(DEFAULT_GUI_FONT));
  RECT local{0, 0, width, height};
  // The canvas starts out transparent, so whatever the theme leaves unpainted, such as rounded
  // corners, lets the glass show.
  api.Background(theme, memory, BP_PUSHBUTTON, state, &local, nullptr);
  DTTOPTS options{sizeof(options)};
  options.dwFlags = DTT_COMPOSITED | DTT_TEXTCOLOR;
  options.crText = text;
  if (api.TextEx) api.TextEx(theme, memory, BP_PUSHBUTTON, state, caption.c_str(), -1, format, &local, &options);
  RECT localFocus = local;
  InflateRect(&localFocus, -3, -3);
  if (focused && look.IsDefault && FocusCuesShown(window)) DrawFocusRect(memory, &localFocus);
  // A plain copy carries the alpha bytes to the window, where composition uses them. Blending is
  // not wanted, as these pixels replace what was there.
  BitBlt(dc, r.left, r.top, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, memoryFont);
  SelectObject(memory, oldBitmap);
  DeleteDC(memory);
}

// Without visual styles: a classic push button in the look's colours.
void DrawClassic(HWND window, HDC dc, const RECT& r, const TAeroButtonLook& look, const std::wstring& caption,
                 UINT format, UINT itemState) {
  bool disabled = itemState & ODS_DISABLED, selected = itemState & ODS_SELECTED, focused = itemState & ODS_FOCUS;
  SetDCBrushColor(dc, look.Background);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  RECT frame = r;
  // The default or focused button gets an extra one-pixel border, and its face shrinks to fit
  // inside.
  if (look.IsDefault || focused) {
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&frame, -1, -1);
  }
  DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (selected ? DFCS_PUSHED : 0) | (disabled ? DFCS_INACTIVE : 0));
  RECT text = frame;
  // The caption moves with the pressed face.
  if (selected) OffsetRect(&text, 1, 1);
  // Disabled text looks engraved: a light copy one pixel down and right, then the shadow colour on
  // top. The order matters, as the second covers the first.
  if (disabled) {
    RECT raised = text;
    OffsetRect(&raised, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, caption.c_str(), -1, &raised, format);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  } else {
    SetTextColor(dc, look.TextColour);
  }
  DrawTextW(dc, caption.c_str(), -1, &text, format);
  if (focused && FocusCuesShown(window)) {
    InflateRect(&frame, -3, -3);
    DrawFocusRect(dc, &frame);
  }
}

} // namespace

void DrawAeroButton(const DRAWITEMSTRUCT& item, const TAeroButtonLook& look) {
  HWND window = item.hwndItem;
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  bool disabled = item.itemState & ODS_DISABLED, selected = item.itemState & ODS_SELECTED,
       focused = item.itemState & ODS_FOCUS, hot = item.itemState & ODS_HOTLIGHT;
  bool accelerators = AcceleratorsShown(window);
  std::wstring caption = accelerators ? look.Caption : StripAccelerators(look.Caption);
  // StripAccelerators has already turned "&&" into a single "&", which DrawTextW would take for a
  // prefix; DT_NOPREFIX makes it draw as it is.
  UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | (accelerators ? 0 : DT_NOPREFIX);
  HGDIOBJ oldFont = SelectObject(dc, look.Font ? look.Font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const TThemeApi& api = TThemeApi::Get();
  HTHEME theme = api.Background ? api.OpenIfThemed(window, L"BUTTON") : nullptr;
  if (theme) {
    // The first match wins, so a disabled button never looks pressed or hot, and a default one
    // shows that only when neither pressed nor hot.
    int state = disabled ? PBS_DISABLED : selected ? PBS_PRESSED : hot ? PBS_HOT
                : (look.IsDefault || focused) ? PBS_DEFAULTED : PBS_NORMAL;
    COLORREF text = look.TextColour;
    // The look's own colour stands when the entry point is absent.
    if (api.Colour) api.Colour(theme, BP_PUSHBUTTON, state, TMT_TEXTCOLOR, &text);
    RECT focus = r;
    InflateRect(&focus, -3, -3);
    if (!look.OnGlass) {
      // The parent's background goes down first because themed buttons have transparent corners.
      if (api.ParentBackground) api.ParentBackground(window, dc, &r);
      api.Background(theme, dc, BP_PUSHBUTTON, state, &r, nullptr);
      SetTextColor(dc, text);
      DrawTextW(dc, caption.c_str(), -1, &r, format);
      if (focused && look.IsDefault && FocusCuesShown(window)) DrawFocusRect(dc, &focus);
    } else {
      DrawOnGlass(window, dc, r, look, theme, state, text, caption, format, focused);
    }
    api.Close(theme);
  } else {
    DrawClassic(window, dc, r, look, caption, format, item.itemState);
  }
  // The DC belongs to the caller, so its font is put back on both the themed and the classic path.
  SelectObject(dc, oldFont);
}

void DrawGlowLabelText(HDC dc, const std::wstring& text, RECT rect, UINT format, COLORREF colour, bool enabled,
                       int glowSize, bool onGlass) {
  SetBkMode(dc, TRANSPARENT);
  // A disabled label is engraved without any glow, even on glass.
  if (!enabled) {
    RECT raised = rect;
    OffsetRect(&raised, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), -1, &raised, format);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    DrawTextW(dc, text.c_str(), -1, &rect, format);
    return;
  }
  // The glow appears only here; off glass glowSize is not used and the text is drawn plainly.
  if (onGlass) {
    DrawTextComposited(dc, text, rect, format, colour, glowSize, WindowFromDC(dc));
    return;
  }
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), -1, &rect, format);
}
