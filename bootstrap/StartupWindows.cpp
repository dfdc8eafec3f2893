/*
 * Shows the two windows of the start-up: a frameless picture read from setup.bmp, and a
 * preparation window with a text, a progress bar and a logo. ShowStartupWindows builds both,
 * places the second by the first and keeps them in the shared StartupWindowsState, where the other
 * start-up calls find them or do nothing when they are absent. Each window stores its object's
 * pointer in GWLP_USERDATA during WM_NCCREATE, and the window procedures paint through it.
 * Colours, border and translucency follow from the Windows version, and the DWM effects go through
 * an interface that can be rebound.
 */
#include "bootstrap/StartupWindows.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "foundation/CallbackGuard.h"
#include "foundation/CarriedFiles.h"
#include "foundation/RunContext.h"
#include "foundation/EngineMessages.h"
#include "foundation/Handles.h"
#include "foundation/Seam.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "foundation/VersionSource.h"

namespace {

constexpr const wchar_t* kSplashClass = L"TSetupSplash";
constexpr const wchar_t* kSetupInitClass = L"TSetupInit";
constexpr const wchar_t* kLogoClass = L"TAeroPngImage";
constexpr const wchar_t* kLogoName = L"AeroPngImage1";
constexpr const wchar_t* kFormCaption = L"Kestrune Wizard";
constexpr const wchar_t* kSplashPicture = L"setup.bmp";
constexpr const wchar_t* kLogoFile = L"kestrune.png";
constexpr const wchar_t* kLogoResource = L"ANTIVB";

// Layout of the preparation window in client pixels.
constexpr RECT kImageRect{16, 16, 16 + 32, 16 + 32};
// Spans 50 to 359 by 10 to 55 and so encloses kLabelRect (56 to 353 by 16 to 49): only one of the
// two labels may be visible at a time.
constexpr RECT kGlowLabelRect{50, 10, 50 + 309, 10 + 45};
constexpr RECT kLabelRect{56, 16, 56 + 297, 16 + 33};
constexpr RECT kProgressRect{16, 56, 16 + 337, 56 + 17};
constexpr POINT kLogoPlace{16, 16};

// Alpha of the preparation window on Windows 8 and 8.1.
constexpr BYTE kTranslucentAlpha = 224;
// Distances the preparation window keeps from the splash and the screen edges.
constexpr int kBesideSplash = 50;
constexpr int kBelowSplash = 25;
constexpr int kScreenBottomGap = 45;
constexpr int kScreenRightGap = 25;
// A logo file larger than this is not a logo.
constexpr uint64_t kMaxLogoFileBytes = 16 << 20;

// DWM corner preference: attribute and the "round" value.
constexpr DWORD kCornerPreferenceAttribute = 33;
constexpr DWORD kRoundCorners = 2;
// SetWindowCompositionAttribute: accent policy attribute and blur-behind state.
constexpr int kAccentPolicyAttribute = 19;
constexpr int kAccentBlurBehind = 3;

class TRealEffects : public IStartupWindowEffects {
public:
  void SetRoundCorners(HWND window) override {
    using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up at run time, so a system without the function keeps its plain corners instead of
    // failing to load the program.
    auto set = SystemProc<Fn>(L"dwmapi.dll", "DwmSetWindowAttribute");
    if (!set) return;
    DWORD preference = kRoundCorners;
    set(window, kCornerPreferenceAttribute, &preference, sizeof preference); // refused before Windows 11
  }
  void EnableAccentBlur(HWND window) override {
    // SetWindowCompositionAttribute has no SDK declaration, so both structures are declared here;
    // their field order and sizes are the binary layout the system reads.
    struct AccentPolicy {
      int State;
      int Flags;
      DWORD GradientColour;
      int AnimationId;
    };
    struct CompositionData {
      int Attribute;
      void* Data;
      SIZE_T Size;
    };
    using Fn = BOOL(WINAPI*)(HWND, CompositionData*);
    auto set = SystemProc<Fn>(L"user32.dll", "SetWindowCompositionAttribute");
    if (!set) return;
    AccentPolicy policy{kAccentBlurBehind, 0, 0, 0};
    CompositionData data{kAccentPolicyAttribute, &policy, sizeof policy};
    set(window, &data);
  }
};

// Needs static lifetime, since RealStartupWindowEffects hands out a reference to it.
TRealEffects realEffects;

IStartupWindowEffects& Effects() { return StartupWindowsState().Effects.Get(); }

// Asks for the class first, because registering a name twice fails and the windows can be built
// more than once in a process. No class brush is set, so each window procedure has to deal with
// WM_ERASEBKGND itself.
bool RegisterOnce(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW existing{sizeof existing};
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return true;
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  return RegisterClassExW(&wc) != 0;
}

// The rectangle holds edges while CreateWindowExW wants a size: kProgressRect, 16 to 353 by 56 to
// 73, gives 337 by 17. For a child window the menu argument carries the control id, which
// GetDlgItem looks up later. Without WS_VISIBLE in STYLE the control starts hidden.
HWND MakeChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, const RECT& r, int id) {
  HWND h = CreateWindowExW(0, cls, text, WS_CHILD | style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (h) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return h;
}

HICON AppIcon() {
  // LoadIconW returns shared icons, so nobody has to destroy the result.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

// Writes an RCDATA resource of MODULE to PATH; false when it is missing or cannot be written.
bool WriteResourceFile(HMODULE module, const wchar_t* name, const std::wstring& path) {
  std::string bytes;
  if (!LoadCarriedFile(module, name, bytes)) return false;
  TUniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const DWORD size = static_cast<DWORD>(bytes.size());
  DWORD put = 0;
  // A write that stops short counts as a failure too, hence the comparison with the full size.
  return WriteFile(file.Get(), bytes.data(), size, &put, nullptr) && put == size;
}

TStartupLook CurrentLook() {
  TOsVersionRecord version;
  // Without a version assume the oldest system the engine is built for.
  if (!ReadOsVersion(version)) return StartupLookFor(6, 0);
  return StartupLookFor(version.Major, version.Minor);
}

void ShowControl(HWND window, int id, bool visible) {
  // SW_SHOWNA shows the control without activating it; an id that was never created is passed
  // over.
  if (HWND child = GetDlgItem(window, id)) ShowWindow(child, visible ? SW_SHOWNA : SW_HIDE);
}

} // namespace

IStartupWindowEffects& RealStartupWindowEffects() { return realEffects; }
IStartupWindowEffects* BindStartupWindowEffects(IStartupWindowEffects* effects) {
  return StartupWindowsState().Effects.Bind(effects);
}

// Version 5.0 gets none of the features, 5.1 to 6.1 only the new style, 6.2 and 6.3 also
// translucency. From 10 on the window is borderless with white text and no longer translucent.
TStartupLook StartupLookFor(uint32_t major, uint32_t minor) {
  TStartupLook look;
  look.NewStyle = major >= 6 || (major == 5 && minor > 0);
  look.WhiteText = major >= 10;
  look.Borderless = major >= 10;
  look.Translucent = (major == 6 && minor > 1) || (major >= 7 && major <= 9);
  return look;
}

// Without a splash the window is centred. Otherwise it starts 50 right of the splash's middle and
// 25 below its bottom, then is pulled back from the screen edges. On a 1920 by 1080 screen, a 400
// by 120 window and a 500 by 300 splash at 700, 400 give x 1000 and y 725; with the splash at top
// 600, y would be 925 and is cut to 915.
POINT PreparationWindowPosition(const RECT* splashRect, SIZE window, SIZE screen) {
  if (!splashRect) return POINT{(screen.cx - window.cx) / 2, (screen.cy - window.cy) / 2};
  LONG splashWidth = splashRect->right - splashRect->left;
  LONG splashHeight = splashRect->bottom - splashRect->top;
  POINT at{splashRect->left + splashWidth / 2 + kBesideSplash, splashRect->top + splashHeight + kBelowSplash};
  at.y = std::min(at.y, screen.cy - window.cy - kScreenBottomGap);
  at.x = std::min(at.x, screen.cx - window.cx - kScreenRightGap);
  return at;
}

// --- TSetupSplash ----------------------------------------------------------

TSetupSplash::~TSetupSplash() {
  // The window goes before the bitmap, because WM_PAINT draws from the bitmap for as long as the
  // window exists.
  if (window_) DestroyWindow(window_);
  if (bitmap_) DeleteObject(bitmap_);
}

LRESULT TSetupSplash::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_NCCREATE has stored the pointer, so painting tests it first.
  auto* self = reinterpret_cast<TSetupSplash*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      // DefWindowProcW must answer WM_NCCREATE; returning 0 from here would cancel the creation of
      // the window.
      break;
    case WM_ERASEBKGND:
      return 1; // the picture covers the whole window
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (self && self->bitmap_) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, self->bitmap_);
        BitBlt(dc, 0, 0, self->size_.cx, self->size_.cy, memory, 0, 0, SRCCOPY);
        // The bitmap has to be deselected before the DC goes: GDI does not delete a bitmap that is
        // still selected into a DC.
        SelectObject(memory, old);
        DeleteDC(memory);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Takes over a new picture, creating the window on the first success and resizing it on later
// ones. The picture is loaded and measured before the old one is deleted, so an unreadable file
// leaves the current picture in place.
bool TSetupSplash::LoadPicture(const std::wstring& path) {
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!bitmap) return false;
  BITMAP info{};
  if (!GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0) {
    DeleteObject(bitmap);
    return false;
  }
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = bitmap;
  // A negative height is turned positive: 640 by -300 is kept as 640 by 300.
  size_ = SIZE{info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight};
  if (!window_) {
    // bitmap_ already owns the picture here, so the failure returns below need not free it; the
    // destructor does.
    if (!RegisterOnce(kSplashClass, GuardedCallback<&Proc>)) return false;
    // A bare WS_POPUP has no frame, so window size and client size are equal and the picture fills
    // the window exactly. It stays hidden until ShowCentred.
    window_ = CreateWindowExW(0, kSplashClass, L"", WS_POPUP, 0, 0, size_.cx, size_.cy, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return false;
    Effects().SetRoundCorners(window_);
  } else {
    SetWindowPos(window_, nullptr, 0, 0, size_.cx, size_.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return true;
}

void TSetupSplash::ShowCentred() {
  if (!window_) return;
  int left = (GetSystemMetrics(SM_CXSCREEN) - size_.cx) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - size_.cy) / 2;
  SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOW);
  // Paints at once; the caller goes on with start-up work, and a queued WM_PAINT would wait for
  // the next message loop.
  UpdateWindow(window_);
}

void TSetupSplash::Repaint() {
  if (window_ && IsWindowVisible(window_)) RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// --- TSetupInit ------------------------------------------------------------

TSetupInit::TSetupInit(const std::wstring& supportDir, HMODULE resources) {
  // The progress bar's class must be registered before the child of that class is created below.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // An early return leaves the object without a window; ShowStartupWindows tests Handle() for that
  // and drops the object.
  if (!RegisterOnce(kSetupInitClass, GuardedCallback<&Proc>) || !RegisterOnce(kLogoClass, GuardedCallback<&LogoProc>)) return;

  look_ = CurrentLook();
  // A dark background lets the blur show through and keeps white text readable.
  backgroundColour_ = look_.Borderless ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNFACE);
  // Serves both for erasing the window and as the labels' background, so it has to outlive the
  // window.
  background_ = CreateSolidBrush(backgroundColour_);

  DWORD style = look_.Borderless ? WS_POPUP : WS_POPUP | WS_CAPTION;
  DWORD exStyle = look_.Translucent ? WS_EX_LAYERED : 0;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  // Grows the rectangle by the frame of the chosen style, so that the client area keeps its fixed
  // size with or without a caption.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  window_ = CreateWindowExW(exStyle, kSetupInitClass, kFormCaption, style, 0, 0, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;
  // A layered window without its attributes is never drawn: drop the layering if they fail.
  if (look_.Translucent && !SetLayeredWindowAttributes(window_, 0, kTranslucentAlpha, LWA_ALPHA)) {
    SetWindowLongW(window_, GWL_EXSTYLE, GetWindowLongW(window_, GWL_EXSTYLE) & ~WS_EX_LAYERED);
    look_.Translucent = false;
  }

  HWND image1 = MakeChild(window_, L"STATIC", L"", SS_ICON, kImageRect, kIdImage1);
  HWND image2 = MakeChild(window_, L"STATIC", L"", SS_ICON, kImageRect, kIdImage2);
  for (HWND image : {image1, image2})
    if (image) SendMessageW(image, STM_SETICON, reinterpret_cast<WPARAM>(AppIcon()), 0);
  MakeChild(window_, L"STATIC", L"", SS_LEFT, kGlowLabelRect, kIdGlowLabel1);
  MakeChild(window_, L"STATIC", L"", SS_LEFT, kLabelRect, kIdLabel1);
  MakeChild(window_, PROGRESS_CLASSW, L"", WS_VISIBLE, kProgressRect, kIdProgressBar);
  // The older look shows the icon and the plain label; the newer one shows the other label and,
  // once loaded, the logo in the icon's place.
  ShowControl(window_, kIdImage2, !look_.NewStyle);
  ShowControl(window_, kIdLabel1, !look_.NewStyle);
  ShowControl(window_, kIdGlowLabel1, look_.NewStyle);

  if (look_.NewStyle) {
    // Created hidden with a size of 0 by 0; LoadLogo sizes and shows it when a picture has been
    // decoded.
    logo_ = MakeChild(window_, kLogoClass, kLogoName, 0, RECT{kLogoPlace.x, kLogoPlace.y, kLogoPlace.x, kLogoPlace.y},
                      kIdLogo);
    std::wstring logoPath = supportDir + kLogoFile;
    // Goes by way of a file because LoadLogo reads from a path. The start-up calls
    // ReloadStartupLogo with the same path after the support archive has been extracted, so a
    // picture from the archive can take its place.
    WriteResourceFile(resources ? resources : GetModuleHandleW(nullptr), kLogoResource, logoPath);
    LoadLogo(logoPath); // without a readable logo the window simply shows none
  }

  Effects().SetRoundCorners(window_);
  if (look_.Borderless) Effects().EnableAccentBlur(window_);
}

TSetupInit::~TSetupInit() {
  if (window_) {
    ShowWindow(window_, SW_HIDE);
    DestroyWindow(window_);
  }
  // Deleted last, since Proc fills the background with this brush while the window lives.
  if (background_) DeleteObject(background_);
}

LRESULT TSetupInit::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TSetupInit*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      break;
    case WM_ERASEBKGND:
      // Without a brush the message falls through to the default handling.
      if (self && self->background_) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, self->background_);
        return 1;
      }
      break;
    // Static controls ask their parent for colours before they draw. The text colour and the
    // colour behind the letters are set on their DC, and the returned brush fills the rest; it
    // stays owned by this object.
    case WM_CTLCOLORSTATIC:
      if (self && self->background_) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, self->look_.WhiteText ? RGB(255, 255, 255) : GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, self->backgroundColour_);
        return reinterpret_cast<LRESULT>(self->background_);
      }
      break;
    case WM_CLOSE:
      return 0; // the start-up closes it, not the user
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void TSetupInit::PaintLogo(HDC dc) const {
  const TPngPicture& picture = logoPicture_;
  if (picture.Width == 0) return;
  // Blend onto the background here: plain DIB output draws the same everywhere, alpha-blend calls do not.
  std::vector<uint8_t> bgra(picture.Rgba.size());
  // In blue, green, red order, to match the index c in the loop below.
  const int back[3] = {GetBValue(backgroundColour_), GetGValue(backgroundColour_), GetRValue(backgroundColour_)};
  for (size_t i = 0; i < picture.Rgba.size(); i += 4) {
    int alpha = picture.Rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      int source = picture.Rgba[i + 2 - c]; // RGBA -> BGR order
      // Adding 127 rounds the division to the nearest value. Source 200 with alpha 128 over 240
      // gives (25600 + 30480 + 127) / 255 = 220, where plain truncation would give 219. Alpha 0
      // yields the background exactly and alpha 255 the source.
      bgra[i + c] = static_cast<uint8_t>((source * alpha + back[c] * (255 - alpha) + 127) / 255);
    }
    bgra[i + 3] = 255;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(picture.Width);
  info.bmiHeader.biHeight = -static_cast<LONG>(picture.Height); // top-down rows
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row is a multiple of four bytes by itself, so the pixel vector needs no row
  // padding.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, picture.Width, picture.Height, 0, 0, 0, picture.Height, bgra.data(), &info,
                    DIB_RGB_COLORS);
}

// The logo control holds no pointer of its own: it takes the TSetupInit from its parent's
// GWLP_USERDATA, so it works only as a direct child of that window.
LRESULT TSetupInit::LogoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      // No erasing is needed, which avoids flicker: the control is never larger than the picture,
      // and PaintLogo covers it with opaque pixels.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      auto* owner = reinterpret_cast<TSetupInit*>(GetWindowLongPtrW(GetParent(hwnd), GWLP_USERDATA));
      if (owner) owner->PaintLogo(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Here the caller supplies the DC in wp, so there is no BeginPaint and EndPaint pair.
    case WM_PRINTCLIENT: {
      auto* owner = reinterpret_cast<TSetupInit*>(GetWindowLongPtrW(GetParent(hwnd), GWLP_USERDATA));
      if (owner) owner->PaintLogo(reinterpret_cast<HDC>(wp));
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Replaces the logo from a PNG file. False means nothing changed: there is no logo control, or the
// file is too large, unreadable or not decodable. Decoding goes into a local picture, so a failure
// cannot damage the one on show.
bool TSetupInit::LoadLogo(const std::wstring& path) {
  if (!logo_) return false;
  std::string bytes;
  TPngPicture picture;
  std::wstring error;
  if (!ReadWholeFile(path, bytes, kMaxLogoFileBytes) || !DecodePng(bytes, picture, error)) return false;
  logoPicture_ = std::move(picture);
  // A picture that reaches past the client area is cropped by the control's size, not scaled.
  int width = std::min<int>(static_cast<int>(logoPicture_.Width), kClientWidth - kLogoPlace.x);
  int height = std::min<int>(static_cast<int>(logoPicture_.Height), kClientHeight - kLogoPlace.y);
  SetWindowPos(logo_, nullptr, kLogoPlace.x, kLogoPlace.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(logo_, SW_SHOWNA);
  // A second picture of the same size would not cause a repaint by itself.
  InvalidateRect(logo_, nullptr, TRUE);
  return true;
}

// Reads the control's own WS_VISIBLE bit, because IsWindowVisible would also demand a visible
// parent and say no before Show.
bool TSetupInit::LogoShown() const { return logo_ && (GetWindowLongW(logo_, GWL_STYLE) & WS_VISIBLE); }

void TSetupInit::Show(POINT topLeft) {
  if (!window_) return;
  // The texts are fetched here, at the time of showing; a borderless window has no caption bar, so
  // its title stays empty.
  SetWindowTextW(window_, look_.Borderless ? L"" : EngineMessage(emWizardName).c_str());
  SetDlgItemTextW(window_, kIdGlowLabel1, EngineMessage(emPreparingWizard).c_str());
  SetDlgItemTextW(window_, kIdLabel1, EngineMessage(emPreparingWizard).c_str());
  SetWindowPos(window_, nullptr, topLeft.x, topLeft.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
}

// The range goes first, because the bar limits a position to its current range. With four dialogs
// the start-up passes 1 and 4, so the bar begins at a quarter; three steps fill it and a fourth
// leaves it at the maximum.
void TSetupInit::SetProgress(int position, int maximum) {
  HWND bar = GetDlgItem(window_, kIdProgressBar);
  SendMessageW(bar, PBM_SETRANGE32, 0, maximum);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TSetupInit::StepProgress() { SendMessageW(GetDlgItem(window_, kIdProgressBar), PBM_DELTAPOS, 1, 0); }

// Unlike the splash, this window needs erasing and its children redrawn as well: the background
// comes from WM_ERASEBKGND, and the text, bar and logo are child windows.
void TSetupInit::Repaint() {
  if (window_ && IsWindowVisible(window_))
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The outer size with any frame, as the placement needs it; 0 by 0 without a window.
SIZE TSetupInit::WindowSize() const {
  RECT r{};
  if (window_) GetWindowRect(window_, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// --- The start-up's calls --------------------------------------------------

HWND StartupSplashWindow() {
  const auto& splash = StartupWindowsState().Splash;
  return splash ? splash->Handle() : nullptr;
}

void ShowStartupWindows() {
  // Starts from an empty state, so a repeated call replaces the windows instead of adding to them.
  CloseStartupWindows();
  TStartupWindowsState& state = StartupWindowsState();
  auto& splash = state.Splash;
  auto& setupInit = state.SetupInit;
  std::wstring picture = RunContext().ExeDir + kSplashPicture;
  if (GetFileAttributesW(picture.c_str()) != INVALID_FILE_ATTRIBUTES) {
    auto shown = std::make_unique<TSetupSplash>();
    // An unreadable picture costs the splash, not the setup.
    if (shown->LoadPicture(picture)) {
      shown->ShowCentred();
      // Kept only after the picture has loaded; otherwise the local pointer destroys the object at
      // the end of the block.
      splash = std::move(shown);
    }
  }
  setupInit = std::make_unique<TSetupInit>(RunContext().SupportDir);
  // Dropping the object makes the later progress and logo calls do nothing, and the setup goes on.
  // A splash already shown stays until CloseStartupWindows.
  if (!setupInit->Handle()) {
    setupInit.reset();
    return;
  }
  RECT splashRect{};
  bool haveSplash = splash && GetWindowRect(splash->Handle(), &splashRect);
  SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Without a splash, or when its rectangle cannot be read, the null pointer asks for the centre
  // of the screen.
  setupInit->Show(PreparationWindowPosition(haveSplash ? &splashRect : nullptr, setupInit->WindowSize(), screen));
}

void SetStartupProgress(int position, int maximum) {
  const auto& setupInit = StartupWindowsState().SetupInit;
  if (setupInit) setupInit->SetProgress(position, maximum);
}

void StepStartupProgress() {
  const TStartupWindowsState& state = StartupWindowsState();
  const auto& splash = state.Splash;
  const auto& setupInit = state.SetupInit;
  if (setupInit) {
    setupInit->StepProgress();
    // Both windows are redrawn at once on each step, since the start-up is busy registering
    // dialogs between the steps.
    setupInit->Repaint();
  }
  if (splash) splash->Repaint();
}

void ReloadStartupLogo(const std::wstring& picturePath) {
  const auto& setupInit = StartupWindowsState().SetupInit;
  // Only replaces a logo that is already showing; a window that came up without one stays that
  // way.
  if (!setupInit || !setupInit->LogoShown()) return;
  setupInit->LoadLogo(picturePath); // a picture that cannot be read leaves the old one
  setupInit->Repaint();
}

// May be called repeatedly, as resetting an empty pointer has no effect: RunSetup closes the
// windows before the script runs, and its guard calls this again on leaving.
void CloseStartupWindows() {
  TStartupWindowsState& state = StartupWindowsState();
  state.SetupInit.reset();
  state.Splash.reset();
}

HWND StartupOwnerWindow() {
  const auto& setupInit = StartupWindowsState().SetupInit;
  // Null is a valid message box owner, so errors can still be shown when there is no preparation
  // window.
  return setupInit ? setupInit->Handle() : nullptr;
}
