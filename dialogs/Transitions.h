#pragma once
// Page transitions of the wizard: the old page cross-fades or slides into the
// new one. Both pages are rendered into 32-bit canvases, each frame is
// composed off-screen and painted over the old page's window by one blit, at
// the display's pace, handling messages between frames so a long transition
// never freezes the wizard.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDialogWindow;

enum class TTransitionStyle : uint8_t { Fade = 0, SlideLeft = 1, SlideRight = 2 };
enum class TEasing : uint8_t { Linear = 0, Cosine = 1, Cubic = 2, Hermite = 3 };

// The eased position of x (0 to 1), held within 0 and 1.
double Eased(TEasing easing, double x);

constexpr DWORD kDefaultTransitionMs = 1000;
// A script may ask for any FXTIME; longer than this the wizard would look hung.
constexpr DWORD kMaxTransitionMs = 2000;
// FXTIME as milliseconds: a decimal integer (negative gives 0), else the default; at most the cap.
DWORD TransitionDuration(const std::wstring& fxTime);
// The style FX and WIZARD ask for; false when FX is neither "SLIDE" nor "FADE" (case-sensitive).
bool TransitionStyleFor(const std::wstring& fx, const std::wstring& wizard, TTransitionStyle& style);

// A premultiplied BGRA picture, top-down.
struct TCanvas {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  TCanvas() = default;
  TCanvas(int width, int height) : Width(width), Height(height), Pixels(static_cast<size_t>(width) * height) {}
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
  void Clear();
  // An opaque colour over a rectangle (clipped to the canvas).
  void Fill(const RECT& area, COLORREF colour);
  // SOURCE laid over this canvas at (x, y) with an opacity (0 to 255).
  void Draw(const TCanvas& source, int x, int y, BYTE opacity);
};
// An opaque pixel of a colour, as the canvas holds it.
uint32_t CanvasPixel(COLORREF colour);

// The glass margins painted under a frame when composition is off but styles are on.
struct TFrameGlass {
  bool Paint = false;
  bool Sheet = false;
  RECT Margins{}; // left, top, right, bottom widths
  COLORREF Colour = 0;
};
// Composes the frame at position p (0 to 1) into FRAME (of the old page's size).
void ComposeFrame(TCanvas& frame, const TCanvas& oldPage, const TCanvas& newPage, TTransitionStyle style, double p,
                  int clientWidth, const TFrameGlass& glass);

// Renders a window's client area with all its visible child windows into a
// canvas of the client's size; a hidden window renders too. False when the
// client area is empty or no drawing surface could be made.
bool RenderWindowToCanvas(HWND window, TCanvas& canvas);

// What the page changes keep for a run.
struct TTransitionsRunState {
  // 0 until read.
  int DisplayRefreshRate = 0;
};
TTransitionsRunState& TransitionsRun();

// The display's vertical refresh rate, taken once a run (60 when unknown).
int DisplayRefreshRate();
// Milliseconds between frames for a refresh rate; 0 (no wait) outside 31 to 200.
DWORD FrameInterval(int refreshRate);

struct TTransitionOptions {
  DWORD DurationMs = kDefaultTransitionMs;
  TTransitionStyle Style = TTransitionStyle::Fade;
  TEasing Easing = TEasing::Hermite;
  RECT Area{};         // the animated part of the old window's client area; empty: all of it
  bool Restore = true; // the old window's controls and painting come back at the end
  TFrameGlass Glass;
  // Runs after the last frame, while the old window still shows it and before its controls come back.
  std::function<void()> AtLastFrame;
};
// The transition's clock and frame wait; tests drive them, production uses the
// system's tick and a wait that handles messages.
struct TTransitionPacing {
  std::function<uint64_t()> Now;
  std::function<void(DWORD intervalMs)> WaitFrame;
};
TTransitionPacing SystemPacing();

// Plays a transition from the window FROM (painted over) to the window TO.
// FROM takes no input while the frames play. Nothing happens when either
// window has an empty client area. Returns the number of frames shown, frame 0
// included.
int RunTransition(HWND from, HWND to, const TTransitionOptions& options, const TTransitionPacing& pacing);

// DWM's own show and hide animations, switched off for the pages of a transition.
void SetDwmTransitionsDisabled(HWND window, bool disabled);

// What the script asks of a page change: the variables FX, WIZARD, FXTIME, FXGROUND.
struct TPageTransition {
  std::wstring Fx;
  std::wstring Wizard;
  std::wstring FxTime;
  std::wstring FxGround;
};
// The wizard's page change: shows TO, played from FROM (when given and shown)
// with the transition FX asks for, else plainly; TO ends at FROM's place with
// the focus. A played FROM is hidden once TO is up, before its controls come
// back, so nothing of the old page can be clicked after the change; the
// caller hides FROM in every case. Returns TO's window.
HWND ShowPageWithTransition(TDialogWindow* from, TDialogWindow& to, const TPageTransition& request,
                            const TTransitionPacing& pacing = SystemPacing());
