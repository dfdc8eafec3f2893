#pragma once
// The engine's own dialog controls that draw correctly on a glass frame: the
// PNG image button (and its back-arrow form), the owner-drawn push button, the
// glowing label, the PNG picture and the glass settings component; and the
// window-corner preference of engine windows. Desktop composition calls go
// through the DesktopComposition facade.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "dialogs/FormComponents.h"
#include "dialogs/FormPicture.h"

// Removes each single "&"; "&&" gives one "&"; a "&" that ends the text stays.
std::wstring StripAccelerators(const std::wstring& text);

// A form's corner preference byte: 1 square, 2 round, 3 small round; any
// other value asks for the system default (0).
DWORD CornerPreferenceValue(BYTE preference);
// Applied only where the system honours it (major version above 9) and only to an existing window.
void ApplyCornerPreference(HWND window, BYTE preference, uint32_t major);

// A glowing label reaches this far beyond its text on every side; 0 without a glow.
int GlowMargin(bool glow, int glowSize);
// Where a glowing label draws its text inside its (grown) bounds.
RECT GlowTextRect(const RECT& bounds, int margin, const std::wstring& alignment, const std::wstring& layout);

// What decides whether a control sits on glass.
struct TGlassState {
  bool StylesOn = false;
  bool CompositionOn = false;
  bool FrameEnabled = false;
  bool Sheet = false;
  RECT Margins{}; // left, top, right, bottom widths of the glass frame
  SIZE Client{};
};
TGlassState FormGlass(const TFormModel& form, bool stylesOn, bool compositionOn);
// The rectangle (in the form's client area) touches the glass margins, or the form is a sheet of glass.
bool TouchesGlass(const TGlassState& glass, const RECT& bounds);
// Styles and composition on, the frame enabled and touching the control.
bool OnGlass(const TGlassState& glass, const RECT& bounds);

// The four images of a PNG button, in the order of their properties.
enum class TPngLook : uint8_t { Normal, Disabled, Down, Hot };
enum class TPngEffect : uint8_t { None, Grayscale, Darker, Lighter };
struct TPngChoice {
  TPngLook Image = TPngLook::Normal;
  TPngEffect Effect = TPngEffect::None;
  bool operator==(const TPngChoice&) const = default;
};
// The image a PNG button shows in a state; a missing state image is the normal one with an effect.
TPngChoice ChoosePngImage(bool enabled, bool pressed, bool hot, bool hasDisabled, bool hasDown, bool hasHot);
// Strength of the darker and lighter renderings, in luminance steps.
constexpr int kPngEffectStrength = 20;
// Applies an effect to premultiplied BGRA pixels in place.
void ApplyPngEffect(uint32_t* pixels, size_t count, TPngEffect effect);

// The program resource (RCDATA, PNG) of a back-button image for the screen's
// horizontal pixels per inch and the Windows version.
std::wstring BackButtonResource(TPngLook look, int dpiX, uint32_t major, uint32_t minor);

// The form side of the glass controls: glow bounds, image-sized controls,
// double buffering and the glass settings component, kept in line with the model.
class TGlassModel {
public:
  explicit TGlassModel(TFormModel& form) : form_(form) {}
  // After the form file was read.
  void Loaded(const TGlassState& glass);
  // After a setter changed a property (the model's OnChanged).
  void Changed(int index, int property);

private:
  void ApplyGlow(int index);
  void SizeToImage(int index);
  void GlassEnabledWritten(int index);
  void CopyFrameToGlassComponents();
  TFormModel& form_;
  std::map<int, int> glowMargins_; // margin each label's bounds hold now
  bool loading_ = false;
  bool syncing_ = false;
};

// The window class of TAeroPngButton and TAeroBackButton (registered on first use).
const wchar_t* PngButtonClass();
struct TPngButtonLooks {
  TFormPicture Images[4]; // by TPngLook
  COLORREF Background = 0;
  // Composition off and the button on the form's glass margin: the caption colour shows through.
  bool CaptionBackground = false;
  std::function<bool()> FormActive;
};
// Hands the button its images and background; the button owns them from then on.
void SetPngButtonLooks(HWND button, TPngButtonLooks looks);
// Loads the four back-button images from the resources of MODULE (the program when null).
void LoadBackButtonImages(TPngButtonLooks& looks, int dpiX, uint32_t major, uint32_t minor, HMODULE module = nullptr);

// Draws an owner-drawn TAeroButton (WM_DRAWITEM).
struct TAeroButtonLook {
  std::wstring Caption;
  bool IsDefault = false;
  bool OnGlass = false;
  COLORREF Background = 0;
  COLORREF TextColour = 0;
  HFONT Font = nullptr;
};
void DrawAeroButton(const DRAWITEMSTRUCT& item, const TAeroButtonLook& look);

// A glowing label's text: theme text with its glow on glass, else plain text;
// a disabled label embossed.
void DrawGlowLabelText(HDC dc, const std::wstring& text, RECT rect, UINT format, COLORREF colour, bool enabled,
                       int glowSize, bool onGlass);

// A disabled PNG picture is drawn blended at this opacity.
constexpr BYTE kDisabledPictureOpacity = 128;
