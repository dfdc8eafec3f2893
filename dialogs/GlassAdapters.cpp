// The glass-aware classes: the owner-drawn and PNG buttons, the PNG image,
// the glowing label and the glass component itself.
#include "dialogs/ControlAdapters.h"

#include "dialogs/DesktopComposition.h"
#include "dialogs/GlassControls.h"
#include "foundation/VersionSource.h"

namespace {

void CreateAeroButton(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"BUTTON";
  // BS_OWNERDRAW makes Windows ask the parent to paint through WM_DRAWITEM, which NotifyAeroButton
  // answers. The styles are ORed in so that bits already in the recipe survive.
  recipe.Style |= BS_OWNERDRAW | StyleIf(site.Boolean(L"WordWrap"), BS_MULTILINE);
}

// Serves both kinds of button, because the PNG button's window sends the same WM_COMMAND a
// standard button does. For anything but a click it returns false and leaves result untouched.
bool ClickedButton(const TControlSite& site, UINT message, WPARAM wParam, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  site.Event(L"OnClick");
  result = 0;
  return true;
}

bool NotifyAeroButton(const TControlSite& site, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message != WM_DRAWITEM) return ClickedButton(site, message, wParam, result);
  auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  IDesktopComposition& dwm = DesktopComposition();
  TAeroButtonLook look;
  look.Caption = site.Get(L"Caption");
  look.IsDefault = site.Boolean(L"Default");
  // Only a direct child of the form, parent index 0, can count as lying on glass. A button inside
  // another container is drawn the ordinary way wherever it sits.
  look.OnGlass = site.Form.At(site.Index).Parent == 0 &&
                 OnGlass(FormGlass(site.Form, dwm.VisualStylesActive(), dwm.CompositionEnabled()),
                         site.Controls.Bounds(site.Index));
  look.Background = site.Controls.ColourOf(site.Index);
  look.TextColour = ToColorRef(site.Form.Integer(FontSource(site.Form, site.Index), L"Font.Color"));
  look.Font = site.Controls.FontOf(site.Index);
  DrawAeroButton(*item, look);
  // TRUE tells Windows that the WM_DRAWITEM message was processed.
  result = TRUE;
  return true;
}

bool ApplyAeroButton(const TControlSite& site, const std::wstring& property) {
  if (property != L"Default") return false;
  SendMessageW(site.Window(), BM_SETSTYLE, site.Boolean(L"Default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  return true;
}

// PngButtonClass registers the class on its first call, so the name is usable by the time the
// window is created.
void CreatePngButton(const TControlSite&, TWindowRecipe& recipe) { recipe.Class = PngButtonClass(); }

bool NotifyPngButton(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  return ClickedButton(site, message, wParam, result);
}

// The order of the names must match the TPngLook values, since painting indexes Images by them:
// normal, disabled, down, hot. A picture that is not stored leaves its slot alone, and
// ChoosePngImage then works from the normal one.
void ReadPngImages(const TControlSite& site, TPngButtonLooks& looks) {
  static constexpr const wchar_t* kImages[] = {L"PngImage.Data", L"PngImageDisabled.Data", L"PngImageDown.Data",
                                               L"PngImageHot.Data"};
  for (size_t n = 0; n < std::size(kImages); ++n) {
    std::wstring error;
    if (site.Form.IsStored(site.Index, kImages[n]))
      DecodeFormPicture(site.Form.Bytes(site.Index, kImages[n]), looks.Images[n], error);
  }
}

// The back button draws the system's own arrow for the screen's DPI and the Windows version.
void ReadBackButtonImages(TPngButtonLooks& looks) {
  HDC screen = GetDC(nullptr);
  // Without a screen DC the standard 96 DPI applies, which selects the smaller images.
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ReleaseDC(nullptr, screen);
  TOsVersionRecord v;
  bool known = ReadOsVersion(v);
  // An unknown version is passed as 0.0 and so gets the images for systems before Windows 8.
  LoadBackButtonImages(looks, dpi, known ? v.Major : 0, known ? v.Minor : 0);
}

// Runs as the Made step because SetPngButtonLooks needs an existing window to find the button's
// state.
void SetGlassLooks(const TControlSite& site) {
  TPngButtonLooks looks;
  if (site.Is(L"TAeroBackButton")) ReadBackButtonImages(looks);
  else ReadPngImages(site, looks);
  looks.Background = site.Controls.ColourOf(site.Index);
  IDesktopComposition& dwm = DesktopComposition();
  // With composition off there is no glass to show, so a button in the frame area takes the
  // caption's colour instead. TouchesGlass ignores the two flags given to FormGlass here; only the
  // frame and the bounds count.
  looks.CaptionBackground = site.Form.At(site.Index).Parent == 0 && OsVersionAtLeast(6, 0) &&
                            !dwm.CompositionEnabled() && dwm.VisualStylesActive() &&
                            TouchesGlass(FormGlass(site.Form, true, false), site.Controls.Bounds(site.Index));
  IControlHost* controls = &site.Controls;
  // Paint calls this each time, so the colour follows activation. It captures the host's address
  // rather than site, so the host must outlive the button.
  looks.FormActive = [controls] { return controls->FormActive(); };
  SetPngButtonLooks(site.Window(), std::move(looks));
}

void PaintPngImage(const TControlSite& site, HDC dc, const RECT& r) {
  PaintPicture(site, dc, r, site.Boolean(L"Enabled") ? 255 : kDisabledPictureOpacity);
}

void PaintGlowLabel(const TControlSite& site, HDC dc, const RECT& r) {
  UINT format = PrepareLabel(site, dc, r);
  int glowSize = static_cast<int>(site.Integer(L"GlowSize"));
  // A margin of 0 means no glow, and the size passed on below is then 0 too. GlowSize 10 gives a
  // margin of 6, which moves left-aligned text 6 pixels right.
  int margin = GlowMargin(site.Boolean(L"Glow"), glowSize);
  RECT text = GlowTextRect(r, margin, site.Get(L"Alignment"), site.Get(L"Layout"));
  IDesktopComposition& dwm = DesktopComposition();
  bool glass = site.Controls.ParentWindowComponent(site.Index) == 0 &&
               OnGlass(FormGlass(site.Form, dwm.VisualStylesActive(), dwm.CompositionEnabled()), r);
  COLORREF colour = ToColorRef(site.Form.Integer(FontSource(site.Form, site.Index), L"Font.Color"));
  DrawGlowLabelText(dc, site.Get(L"Caption"), text, format, colour, site.Boolean(L"Enabled"), margin > 0 ? glowSize : 0,
                    glass);
}

constexpr TControlAdapter kAeroButton{.Kind = TControlKind::Button, .Create = CreateAeroButton,
                                      .Notify = NotifyAeroButton, .Apply = ApplyAeroButton};
constexpr TControlAdapter kPngButton{.Kind = TControlKind::Button, .Create = CreatePngButton, .Made = SetGlassLooks,
                                     .Notify = NotifyPngButton};
constexpr TControlAdapter kPngImage{.Kind = TControlKind::Image, .Paint = PaintPngImage};
constexpr TControlAdapter kGlowLabel{.Kind = TControlKind::Label, .Paint = PaintGlowLabel};
// It has no steps of its own; the component's effect on the form comes from TGlassModel.
constexpr TControlAdapter kGlass{};

// The back button shares the PNG button's adapter, and SetGlassLooks tells them apart by class.
constexpr TAdapterRow kRows[] = {
    {L"TAeroButton", &kAeroButton},   {L"TAeroPngButton", &kPngButton}, {L"TAeroBackButton", &kPngButton},
    {L"TAeroPngImage", &kPngImage},   {L"TGlowLabel", &kGlowLabel},     {L"TVistaGlass", &kGlass},
};

} // namespace

std::span<const TAdapterRow> GlassAdapterRows() { return kRows; }
