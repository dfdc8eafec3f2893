/*
 * Plays an animated change between two dialog windows. ShowPageWithTransition settles style,
 * duration and glass, shows the new window without activating it and hands both to RunTransition.
 * That renders each page to a canvas while both are intact, then takes over the old window's
 * procedure so that it paints a frame canvas, which is recomposed for the elapsed time until the
 * duration is used up. The new window is moved into place before the old one is hidden. Messages
 * are handled between frames and can destroy either window, so the handles are checked again
 * afterwards.
 */
#include "dialogs/Transitions.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <numbers>

#include "dialogs/DesktopComposition.h"
#include "dialogs/DialogWindow.h"
#include "dialogs/FormPicture.h"
#include "foundation/Application.h"
#include "foundation/CallbackGuard.h"
#include "foundation/VersionSource.h"

namespace {

constexpr wchar_t kWorkProperty[] = L"VekTransitionWork";
constexpr int kDefaultRefreshRate = 60;
constexpr int kSlowestPacedRate = 30;
constexpr int kFastestPacedRate = 200;
// Hermite easing between 0 and 1 with outer points 0 and 1.
constexpr double kHermiteTension = 1.3;
constexpr double kHermiteBias = 0.0;

// The classic cubic through four points at mu.
double CubicInterpolate(double y0, double y1, double y2, double y3, double mu) {
  double a0 = y3 - y2 - y0 + y1, a1 = y0 - y1 - a0, a2 = y2 - y0, a3 = y1;
  return ((a0 * mu + a1) * mu + a2) * mu + a3;
}

// m0 and m1 are the slopes at y1 and y2, and a tension above 1 turns them against the direction of
// travel. With points 0, 0, 1, 1, tension 1.3 and bias 0 both are -0.15: mu 0.25 gives about
// 0.142, mu 0.5 gives 0.5, and mu 0.01 falls just below 0, which Eased clamps.
double HermiteInterpolate(double y0, double y1, double y2, double y3, double mu, double tension, double bias) {
  double mu2 = mu * mu, mu3 = mu2 * mu;
  double m0 = (y1 - y0) * (1 + bias) * (1 - tension) / 2 + (y2 - y1) * (1 - bias) * (1 - tension) / 2;
  double m1 = (y2 - y1) * (1 + bias) * (1 - tension) / 2 + (y3 - y2) * (1 - bias) * (1 - tension) / 2;
  double a0 = 2 * mu3 - 3 * mu2 + 1, a1 = mu3 - 2 * mu2 + mu, a2 = mu3 - mu2, a3 = -2 * mu3 + 3 * mu2;
  return a0 * y1 + a1 * m0 + a2 * m1 + a3 * y2;
}

// The state of one running transition. It lives on RunTransition's stack and the host's property
// points at it, so the takeover must end before it does.
struct TTransitionWork {
  HWND Host = nullptr;
  WNDPROC Previous = nullptr;
  TCanvas Old;
  TCanvas New;
  TCanvas Frame;
  RECT Area{};
  bool WholeArea = true;
  // Only the children that were visible at the start, so that one hidden by the page itself is not
  // shown at the end.
  std::vector<HWND> Hidden;
};

void Blit(HDC dc, const TCanvas& canvas, int x, int y, const RECT& part) {
  BITMAPINFO info = TopDownBitmapInfo(canvas.Width, canvas.Height);
  // A top-down source counts its scan lines from the top.
  StretchDIBits(dc, x + part.left, y + part.top, part.right - part.left, part.bottom - part.top, part.left, part.top,
                part.right - part.left, part.bottom - part.top, canvas.Pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

void PaintFrame(const TTransitionWork& work, HDC dc) {
  RECT all{0, 0, work.Frame.Width, work.Frame.Height};
  if (work.WholeArea) {
    Blit(dc, work.Frame, 0, 0, all);
    return;
  }
  // The old page covers everything outside the animated area; an area that misses the window
  // leaves just the old page.
  Blit(dc, work.Old, 0, 0, RECT{0, 0, work.Old.Width, work.Old.Height});
  RECT inside{};
  if (IntersectRect(&inside, &all, &work.Area)) Blit(dc, work.Frame, 0, 0, inside);
}

LRESULT FramePainterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* work = static_cast<TTransitionWork*>(GetPropW(window, kWorkProperty));
  if (!work) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_ERASEBKGND:
    return 1;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    PaintFrame(*work, dc);
    EndPaint(window, &ps);
    return 0;
  }
  case WM_PRINTCLIENT:
    PaintFrame(*work, reinterpret_cast<HDC>(wParam));
    return 0;
  default:
    return CallWindowProcW(work->Previous, window, message, wParam, lParam);
  }
}

// The host paints frames instead of its page, its child windows hidden, until Restore.
class THostTakeover {
public:
  explicit THostTakeover(TTransitionWork& work) : work_(work) {
    // Set before the procedure is swapped, so the first message FramePainterProc gets already
    // finds its work.
    SetPropW(work.Host, kWorkProperty, &work);
    work.Previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(work.Host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GuardedCallback<&FramePainterProc>)));
    for (HWND child = GetWindow(work.Host, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) work.Hidden.push_back(child);
    for (HWND child : work.Hidden) ShowWindow(child, SW_HIDE);
    // Frames handle messages: a click on the page that is leaving would be lost in it.
    wasDisabled_ = EnableWindow(work.Host, FALSE) != FALSE;
  }
  ~THostTakeover() {
    if (!IsWindow(work_.Host)) return;
    // A procedure that was put on top during the frames is left in place rather than cut off.
    if (GetWindowLongPtrW(work_.Host, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(GuardedCallback<&FramePainterProc>))
      SetWindowLongPtrW(work_.Host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(work_.Previous));
    RemovePropW(work_.Host, kWorkProperty);
    if (restoreControls_)
      for (HWND child : work_.Hidden)
        if (IsWindow(child)) ShowWindow(child, SW_SHOWNA);
    InvalidateRect(work_.Host, nullptr, TRUE);
    if (!wasDisabled_) EnableWindow(work_.Host, TRUE);
  }
  THostTakeover(const THostTakeover&) = delete;
  THostTakeover& operator=(const THostTakeover&) = delete;
  void KeepControlsHidden() { restoreControls_ = false; }

private:
  TTransitionWork& work_;
  bool restoreControls_ = true;
  bool wasDisabled_ = false;
};

// A rectangle of a window in the root's client coordinates.
RECT RelativeTo(HWND root, const RECT& screen) {
  POINT origin{0, 0};
  ClientToScreen(root, &origin);
  RECT r = screen;
  OffsetRect(&r, -origin.x, -origin.y);
  return r;
}

// GetClientRect starts at 0, 0, so the rectangle is moved to the screen and back by the root's
// origin. A 200 by 20 client at screen 110, 80 under a root client at 100, 50 becomes 10, 30, 210,
// 50.
RECT ClientInRoot(HWND root, HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  OffsetRect(&client, origin.x, origin.y);
  return RelativeTo(root, client);
}

// Paints a window's client area (and its border for a child), then its visible children, bottom first.
void PrintTree(HWND root, HWND window, HDC dc, const RECT& clip) {
  bool isRoot = window == root;
  RECT client = ClientInRoot(root, window);
  if (!isRoot) {
    RECT outer{};
    GetWindowRect(window, &outer);
    outer = RelativeTo(root, outer);
    RECT visibleOuter{};
    if (!IntersectRect(&visibleOuter, &clip, &outer)) return;
    // WM_PRINTCLIENT covers only the client area, so the sunken edge outside it has to be drawn
    // here.
    if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) {
      int saved = SaveDC(dc);
      IntersectClipRect(dc, visibleOuter.left, visibleOuter.top, visibleOuter.right, visibleOuter.bottom);
      DrawEdge(dc, &outer, EDGE_SUNKEN, BF_RECT);
      RestoreDC(dc, saved);
    }
  }
  RECT visible{};
  if (!IntersectRect(&visible, &clip, &client)) return;
  int saved = SaveDC(dc);
  // The clip is set while the origin is still the root's, as the visible rectangle is in root
  // coordinates; then the origin moves so that the window can paint from its own 0, 0. RestoreDC
  // undoes both before the children are printed.
  IntersectClipRect(dc, visible.left, visible.top, visible.right, visible.bottom);
  SetViewportOrgEx(dc, client.left, client.top, nullptr);
  SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  RestoreDC(dc, saved);
  // GW_CHILD gives the topmost child; the walk starts at the last one and goes up, so that upper
  // siblings paint over lower ones.
  HWND top = GetWindow(window, GW_CHILD);
  for (HWND child = top ? GetWindow(top, GW_HWNDLAST) : nullptr; child; child = GetWindow(child, GW_HWNDPREV))
    if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) PrintTree(root, child, dc, visible);
}

uint64_t MillisecondsNow() {
  LARGE_INTEGER frequency{}, counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return frequency.QuadPart ? static_cast<uint64_t>(counter.QuadPart * 1000 / frequency.QuadPart) : GetTickCount64();
}

} // namespace

double Eased(TEasing easing, double x) {
  x = std::clamp(x, 0.0, 1.0);
  double y = x;
  switch (easing) {
  case TEasing::Linear:
    break;
  case TEasing::Cosine:
    y = (1 - std::cos(x * std::numbers::pi)) / 2;
    break;
  case TEasing::Cubic:
    y = CubicInterpolate(0, 0, 1, 1, x);
    break;
  case TEasing::Hermite:
    y = HermiteInterpolate(0, 0, 1, 1, x, kHermiteTension, kHermiteBias);
    break;
  }
  return std::clamp(y, 0.0, 1.0);
}

// A sign alone, an empty text or any character that is no digit gives the default, also after a
// minus. So "250" gives 250, "-5" gives 0, "12.5" gives 1000 and "99999" gives 2000.
DWORD TransitionDuration(const std::wstring& fxTime) {
  size_t i = 0;
  bool negative = false;
  if (i < fxTime.size() && (fxTime[i] == L'-' || fxTime[i] == L'+')) negative = fxTime[i++] == L'-';
  if (i == fxTime.size()) return kDefaultTransitionMs;
  uint64_t value = 0;
  for (; i < fxTime.size(); ++i) {
    if (!iswdigit(fxTime[i])) return kDefaultTransitionMs;
    // Capped at each digit, so that a text of any length can't overflow the 64-bit value.
    value = std::min<uint64_t>(value * 10 + (fxTime[i] - L'0'), UINT32_MAX);
  }
  if (negative) return 0;
  return static_cast<DWORD>(std::min<uint64_t>(value, kMaxTransitionMs));
}

bool TransitionStyleFor(const std::wstring& fx, const std::wstring& wizard, TTransitionStyle& style) {
  if (fx == L"FADE") {
    style = TTransitionStyle::Fade;
    return true;
  }
  if (fx == L"SLIDE") {
    // Only BACK slides to the right; every other value, an empty one too, slides to the left.
    style = wizard == L"BACK" ? TTransitionStyle::SlideRight : TTransitionStyle::SlideLeft;
    return true;
  }
  return false;
}

uint32_t CanvasPixel(COLORREF colour) {
  // COLORREF keeps red in the low byte and the canvas keeps blue there, so the two are swapped:
  // RGB(255, 128, 0) becomes 0xFFFF8000.
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(colour)) << 16) | (static_cast<uint32_t>(GetGValue(colour)) << 8) |
         GetBValue(colour);
}

void TCanvas::Clear() { std::fill(Pixels.begin(), Pixels.end(), 0u); }

void TCanvas::Fill(const RECT& area, COLORREF colour) {
  uint32_t pixel = CanvasPixel(colour);
  int left = std::max<int>(area.left, 0), right = std::min<int>(area.right, Width);
  int top = std::max<int>(area.top, 0), bottom = std::min<int>(area.bottom, Height);
  for (int y = top; y < bottom; ++y)
    std::fill_n(Pixels.begin() + static_cast<ptrdiff_t>(y) * Width + left, std::max(0, right - left), pixel);
}

// Lays premultiplied pixels over each other: the source scaled by the opacity, plus what its alpha
// lets through of the canvas. At opacity 128 an opaque source's byte of 200 over a canvas byte of
// 100 gives 100 + 50 = 150.
void TCanvas::Draw(const TCanvas& source, int x, int y, BYTE opacity) {
  if (opacity == 0) return;
  // A negative x cuts off the source's left part: a 400 wide source at -300 fills columns 0 to 99
  // from its own columns 300 to 399.
  int left = std::max(x, 0), right = std::min(x + source.Width, Width);
  int top = std::max(y, 0), bottom = std::min(y + source.Height, Height);
  for (int row = top; row < bottom; ++row) {
    const uint32_t* from = &source.Pixels[static_cast<size_t>(row - y) * source.Width + (left - x)];
    uint32_t* to = &Pixels[static_cast<size_t>(row) * Width + left];
    for (int col = left; col < right; ++col, ++from, ++to) {
      uint32_t s = *from, d = *to, out = 0;
      uint32_t sa = ((s >> 24) * opacity + 127) / 255;
      for (int shift = 0; shift <= 24; shift += 8) {
        uint32_t sc = (((s >> shift) & 0xFF) * opacity + 127) / 255;
        uint32_t dc = (d >> shift) & 0xFF;
        // A source byte larger than its alpha could push the sum past 255, and the excess would
        // carry into the next channel.
        out |= std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255) << shift;
      }
      *to = out;
    }
  }
}

void ComposeFrame(TCanvas& frame, const TCanvas& oldPage, const TCanvas& newPage, TTransitionStyle style, double p,
                  int clientWidth, const TFrameGlass& glass) {
  // The canvas is reused for each frame; without clearing, the last frame would show through a
  // fade.
  frame.Clear();
  if (glass.Paint) {
    if (glass.Sheet) {
      frame.Fill(RECT{0, 0, frame.Width, frame.Height}, glass.Colour);
    } else {
      const RECT& m = glass.Margins;
      const LONG w = frame.Width, h = frame.Height;
      // Each band one pixel wider, so no seam shows between glass and page.
      RECT bands[] = {{0, 0, m.left + 1, h}, {0, 0, w, m.top + 1}, {w - m.right - 1, 0, w, h}, {0, h - m.bottom - 1, w, h}};
      for (size_t i = 0; i < std::size(bands); ++i) {
        // In the order of the bands. A margin of 0 is skipped, or its extra pixel would draw a
        // line along that side.
        const LONG widths[] = {m.left, m.top, m.right, m.bottom};
        if (widths[i] > 0) frame.Fill(bands[i], glass.Colour);
      }
    }
  }
  switch (style) {
  case TTransitionStyle::Fade:
    frame.Draw(oldPage, 0, 0, static_cast<BYTE>(std::lround((1 - p) * 255)));
    frame.Draw(newPage, 0, 0, static_cast<BYTE>(std::lround(p * 255)));
    break;
  case TTransitionStyle::SlideLeft: {
    // With a client 400 wide and p 0.25, the old page stands at -100 and the new one at 300, edge
    // to edge. SlideRight mirrors this with 100 and -300.
    int a = -static_cast<int>(std::lround(clientWidth * p));
    frame.Draw(oldPage, a, 0, 255);
    frame.Draw(newPage, a + oldPage.Width, 0, 255);
    break;
  }
  case TTransitionStyle::SlideRight: {
    int a = static_cast<int>(std::lround(clientWidth * p));
    frame.Draw(oldPage, a, 0, 255);
    frame.Draw(newPage, a - oldPage.Width, 0, 255);
    break;
  }
  }
}

bool RenderWindowToCanvas(HWND window, TCanvas& canvas) {
  RECT client{};
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
  BITMAPINFO info = TopDownBitmapInfo(client.right, client.bottom);
  void* bits = nullptr;
  TUniqueBitmap surface(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  HDC dc = surface ? CreateCompatibleDC(nullptr) : nullptr;
  if (!dc || !bits) return false;
  HGDIOBJ old = SelectObject(dc, surface.Get());
  PrintTree(window, window, dc, client);
  // GDI may still hold batched calls; the bits are complete only after the flush.
  GdiFlush();
  canvas = TCanvas(client.right, client.bottom);
  const auto* pixels = static_cast<const uint32_t*>(bits);
  // GDI leaves the alpha byte alone: the page is opaque.
  for (size_t i = 0; i < canvas.Pixels.size(); ++i) canvas.Pixels[i] = pixels[i] | 0xFF000000u;
  SelectObject(dc, old);
  DeleteDC(dc);
  return true;
}

int DisplayRefreshRate() {
  int& rate = TransitionsRun().DisplayRefreshRate;
  if (rate == 0) {
    HWND main = Application::Handle();
    HDC dc = main ? GetDC(main) : nullptr;
    int r = dc ? GetDeviceCaps(dc, VREFRESH) : 0;
    if (dc) ReleaseDC(main, dc);
    // VREFRESH gives 0 or 1 for the hardware's default rate, which says nothing about its speed.
    // The reference stores the result, so the display isn't asked again.
    rate = r > 1 ? r : kDefaultRefreshRate;
  }
  return rate;
}

DWORD FrameInterval(int refreshRate) {
  // 60 gives 16 ms and 144 gives 6; the fraction is dropped.
  return refreshRate > kSlowestPacedRate && refreshRate <= kFastestPacedRate ? static_cast<DWORD>(1000 / refreshRate) : 0;
}

TTransitionPacing SystemPacing() {
  TTransitionPacing pacing;
  pacing.Now = MillisecondsNow;
  pacing.WaitFrame = [](DWORD intervalMs) {
    // The frame's wait handles the wizard's messages; input ends it early, the next frame is placed by time.
    Application::ProcessMessages();
    MsgWaitForMultipleObjectsEx(0, nullptr, intervalMs + 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    Application::ProcessMessages();
  };
  return pacing;
}

int RunTransition(HWND from, HWND to, const TTransitionOptions& options, const TTransitionPacing& pacing) {
  RECT fromClient{}, toClient{};
  if (!from || !to || !GetClientRect(from, &fromClient) || !GetClientRect(to, &toClient) || IsRectEmpty(&fromClient) ||
      IsRectEmpty(&toClient))
    return 0;
  TTransitionWork work;
  work.Host = from;
  // Both pages are rendered before the takeover, which hides the host's children and replaces its
  // painting.
  if (!RenderWindowToCanvas(from, work.Old) || !RenderWindowToCanvas(to, work.New)) return 0;
  work.Frame = TCanvas(work.Old.Width, work.Old.Height);
  work.Area = IsRectEmpty(&options.Area) ? fromClient : options.Area;
  work.WholeArea = EqualRect(&work.Area, &fromClient) != FALSE;

  // Declared after the work and so destroyed before it, also on an exception.
  THostTakeover takeover(work);
  if (!options.Restore) takeover.KeepControlsHidden();
  int frames = 0;
  auto compose = [&](double x) {
    ComposeFrame(work.Frame, work.Old, work.New, options.Style, Eased(options.Easing, x), fromClient.right, options.Glass);
    ++frames;
  };
  auto repaint = [&] {
    InvalidateRect(from, nullptr, FALSE);
    // UpdateWindow paints at once; InvalidateRect alone would leave the frame waiting for the
    // message queue.
    UpdateWindow(from);
  };
  compose(0);
  repaint();
  const uint64_t duration = std::min<DWORD>(options.DurationMs, kMaxTransitionMs);
  const DWORD interval = FrameInterval(DisplayRefreshRate());
  const uint64_t t0 = pacing.Now();
  // Starts one millisecond in, as frame 0 is already shown. The position comes from the clock, so
  // a slow machine shows fewer frames, not a longer transition. A duration of 0 skips the loop and
  // with it the division.
  for (uint64_t t = t0 + 1; t <= t0 + duration && IsWindow(from); t = pacing.Now()) {
    compose(std::min(1.0, static_cast<double>(t - t0) / static_cast<double>(duration)));
    pacing.WaitFrame(interval);
    // The wait handled messages, and one of them may have destroyed the window.
    if (!IsWindow(from)) break;
    repaint();
  }
  if (options.AtLastFrame && IsWindow(from)) options.AtLastFrame();
  return frames;
}

void SetDwmTransitionsDisabled(HWND window, bool disabled) {
  if (!window || !OsVersionAtLeast(6, 0) || !DesktopComposition().CompositionEnabled()) return;
  DesktopComposition().SetWindowAttribute(window, kDwmTransitionsForceDisabled, disabled ? TRUE : FALSE);
}

HWND ShowPageWithTransition(TDialogWindow* from, TDialogWindow& to, const TPageTransition& request,
                            const TTransitionPacing& pacing) {
  TTransitionStyle style{};
  HWND fromWindow = from && from != &to ? from->Handle() : nullptr;
  if (!fromWindow || !IsWindowVisible(fromWindow) || !TransitionStyleFor(request.Fx, request.Wizard, style))
    return to.Show();
  SetDwmTransitionsDisabled(fromWindow, true);
  RECT place{};
  GetWindowRect(fromWindow, &place);
  HWND toWindow = to.ShowInactive();
  SetDwmTransitionsDisabled(toWindow, true);
  if (request.FxGround == L"BACKGROUND") SetForegroundWindow(toWindow);
  Application::ProcessMessages();

  TTransitionOptions options;
  options.DurationMs = TransitionDuration(request.FxTime);
  options.Style = style;
  options.Easing = TEasing::Hermite;
  options.Restore = true;
  const TFormModel& form = from->Form();
  IDesktopComposition& dwm = DesktopComposition();
  if (OsVersionAtLeast(6, 0) && dwm.VisualStylesActive() && !dwm.CompositionEnabled() &&
      form.Boolean(0, L"GlassFrame.Enabled")) {
    options.Glass.Paint = true;
    options.Glass.Sheet = form.Boolean(0, L"GlassFrame.SheetOfGlass");
    options.Glass.Margins = RECT{static_cast<LONG>(form.Integer(0, L"GlassFrame.Left")),
                                 static_cast<LONG>(form.Integer(0, L"GlassFrame.Top")),
                                 static_cast<LONG>(form.Integer(0, L"GlassFrame.Right")),
                                 static_cast<LONG>(form.Integer(0, L"GlassFrame.Bottom"))};
    options.Glass.Colour = GetSysColor(COLOR_GRADIENTACTIVECAPTION);
  }
  auto putInPlace = [&] {
    // The messages handled while frames play can close the new dialog or give it another window; a
    // stale handle is then left alone.
    if (!IsWindow(toWindow) || to.Handle() != toWindow) return;
    SetWindowPos(toWindow, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    to.Reveal();
  };
  options.AtLastFrame = [&] {
    // The new window comes up before the old one goes, so the desktop doesn't show through between
    // them.
    putInPlace();
    ShowWindow(fromWindow, SW_HIDE);
  };
  RunTransition(fromWindow, toWindow, options, pacing);

  if (!IsWindow(toWindow) || to.Handle() != toWindow) return to.Handle();
  // Also when no frame played (a page with an empty client area).
  putInPlace();
  SetForegroundWindow(toWindow);
  HWND first = GetNextDlgTabItem(toWindow, nullptr, FALSE);
  if (first) SetFocus(first);
  SetDwmTransitionsDisabled(toWindow, false);
  return toWindow;
}
