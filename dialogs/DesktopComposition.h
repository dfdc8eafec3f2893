#pragma once
// The desktop composition calls of the dialog window (DWM attributes, the
// accent blur, frame extension, caption theme flags) behind one facade, and
// the per-build choices of what to call. Wine accepts the calls and draws
// nothing, so tests bind a recorder and check the choices.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class IDesktopComposition {
public:
  virtual ~IDesktopComposition() = default;
  virtual bool CompositionEnabled() = 0;
  virtual bool VisualStylesActive() = 0;
  virtual void SetWindowAttribute(HWND window, DWORD attribute, DWORD value) = 0;
  virtual void SetAccent(HWND window, DWORD state, DWORD flags, DWORD colour) = 0;
  virtual void ExtendFrame(HWND window, int left, int right, int top, int bottom) = 0;
  virtual void SetCaptionThemeFlags(HWND window, DWORD flags) = 0;
};

IDesktopComposition& DesktopComposition();
// The system's composition, what a run's seam binds first.
IDesktopComposition& RealDesktopComposition();
// Binds a replacement (nullptr: the real one again); returns the previous binding.
IDesktopComposition* BindDesktopComposition(IDesktopComposition* replacement);

// DWM attribute numbers the dialog window writes.
constexpr DWORD kDwmTransitionsForceDisabled = 3;
constexpr DWORD kDwmDarkModeBefore19041 = 19;
constexpr DWORD kDwmDarkMode = 20;
constexpr DWORD kDwmCornerPreference = 33;
constexpr DWORD kDwmSystemBackdrop = 38;
constexpr DWORD kDwmMicaBuild22494 = 2;
constexpr DWORD kDwmMicaBuild22000 = 1029;

// "#ROUNDING#": TRUE 2, FALSE 1, SMALL 3 (any case), anything else 0.
DWORD CornerPreference(const std::wstring& rounding);
// MICA asks for a system backdrop: TRUE, MICA, AUTO, UNTINTED or ACRYLIC in any case.
bool MicaRequested(const std::wstring& mica);

struct TDwmWrite {
  DWORD Attribute;
  DWORD Value;
  bool operator==(const TDwmWrite&) const = default;
};
// The dark title bar and backdrop attributes for a window made on this build.
std::vector<TDwmWrite> DarkAndBackdropWrites(uint32_t build, const std::wstring& dark, const std::wstring& mica);

// Accent blur: state by build, flags and gradient colour from the user's accent values.
struct TAccent {
  DWORD State = 0;
  DWORD Flags = 0;
  DWORD Colour = 0;
};
TAccent AccentFor(uint32_t build, const DWORD* startColorMenu, const DWORD* accentColorMenu);
// The same from the current user's "StartColorMenu" and "AccentColorMenu" accent values.
TAccent UserAccentFor(uint32_t build);
