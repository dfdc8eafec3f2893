// The glass-aware controls: accelerator stripping, corner preference through
// a recorder (Wine draws no glass), PNG button looks, glow bounds and the
// glass settings component over the glass page fixture.
#include "archive/ModulePath.h"
#include "dialogs/GlassControls.h"

#include <gtest/gtest.h>

#include "DialogFixtures.h"

#include "dialogs/DesktopComposition.h"
#include "dialogs/FormStream.h"
#include "foundation/Seam.h"

namespace {

// Tests the glass controls in two ways. Rules without state, such as image choice, pixel effects
// and margins, are called directly with tables of inputs; the corner preference writes through a
// recorder bound in place of the desktop. The page tests connect a TFormModel with a TGlassModel:
// a property change reaches the glass model through OnChanged, and the glass model adjusts bounds,
// buffering or the frame in the same form. That hook has to be set before Loaded runs, and values
// that Loaded should see have to be stored before it.
class TCornerRecorder : public IDesktopComposition {
public:
  std::vector<TDwmWrite> writes;
  bool CompositionEnabled() override { return true; }
  bool VisualStylesActive() override { return true; }
  void SetWindowAttribute(HWND, DWORD attribute, DWORD value) override { writes.push_back({attribute, value}); }
  void SetAccent(HWND, DWORD, DWORD, DWORD) override {}
  void ExtendFrame(HWND, int, int, int, int) override {}
  void SetCaptionThemeFlags(HWND, DWORD) override {}
};

// The text is read from left to right in pairs: in "E&&xit &now&" the pair gives one ampersand,
// the one before n is dropped, and the last has nothing after it and stays, giving "E&xit now&".
// In "&&&a" the first two form the pair and the third is the accelerator.
TEST(StripAccelerators, SingleAmpersandsGoDoubledOnesStayOnceAFinalOneStays) {
  struct Case {
    const wchar_t* Text;
    const wchar_t* Expected;
  } cases[] = {
      {L"E&&xit &now&", L"E&xit now&"},
      {L"&Next >", L"Next >"},
      {L"&&&a", L"&a"},
      {L"&", L"&"},
      {L"&&", L"&"},
      {L"", L""},
      {L"No accelerator", L"No accelerator"},
      {L"a&&&&b", L"a&&b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StripAccelerators(c.Text), c.Expected);
  }
}

TEST(CornerPreference, WrittenOnlyWhereHonouredAndOnlyToAWindow) {
  TDialogsTestRun run;
  // A real window handle is needed to tell the rows apart from the one without a window. It has no
  // WS_VISIBLE style and so never appears on the screen.
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* Name;
    uint32_t Major;
    BYTE Preference;
    HWND Window;
    std::vector<TDwmWrite> Expected;
  } cases[] = {
      {"square", 10, 1, window, {{kDwmCornerPreference, 1}}},
      {"round", 10, 2, window, {{kDwmCornerPreference, 2}}},
      {"small", 10, 3, window, {{kDwmCornerPreference, 3}}},
      {"4 is the system default", 10, 4, window, {{kDwmCornerPreference, 0}}},
      {"0 is the system default", 10, 0, window, {{kDwmCornerPreference, 0}}},
      {"Windows 8.1 and earlier: nothing", 9, 2, window, {}},
      {"Windows 7: nothing", 6, 2, window, {}},
      {"no window yet: nothing", 10, 2, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCornerRecorder recorder;
    // The recorder is declared before the binding, so the binding is undone first at the end of
    // each round and never points to a destroyed recorder. A new recorder per round also keeps
    // writes from adding up across cases.
    TSeamScope<BindDesktopComposition> bind(&recorder);
    ApplyCornerPreference(c.Window, c.Preference, c.Major);
    EXPECT_EQ(recorder.writes, c.Expected);
  }
  DestroyWindow(window);
}

// The order of precedence is disabled, pressed, hot. The third row shows it: the button is also
// pressed and hot and has both of those images, yet it gets the normal one in grayscale. A state
// without its image falls back to the normal image with an effect, not to the image of another
// state.
TEST(PngButton, AMissingStateImageIsTheNormalOneChanged) {
  using L = TPngLook;
  using E = TPngEffect;
  struct Case {
    const char* Name;
    bool Enabled, Pressed, Hot, HasDisabled, HasDown, HasHot;
    TPngChoice Expected;
  } cases[] = {
      {"normal", true, false, false, true, true, true, {L::Normal, E::None}},
      {"disabled with its image", false, false, false, true, false, false, {L::Disabled, E::None}},
      {"disabled without: grayscale", false, true, true, false, true, true, {L::Normal, E::Grayscale}},
      {"pressed with its image", true, true, true, false, true, false, {L::Down, E::None}},
      {"pressed without: darker", true, true, false, true, false, true, {L::Normal, E::Darker}},
      {"hot with its image", true, false, true, false, false, true, {L::Hot, E::None}},
      {"hot without: lighter", true, false, true, true, true, false, {L::Normal, E::Lighter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ChoosePngImage(c.Enabled, c.Pressed, c.Hot, c.HasDisabled, c.HasDown, c.HasHot), c.Expected);
  }
}

// Pixels are 0xAARRGGBB with the colours already multiplied by alpha, so no channel may exceed
// alpha. Gray uses the usual weights: red 255 * 0.299 = 76, or 0x4C. The step of 20 is scaled by
// alpha as well, so at alpha 0x80 it is 10 and 0x40 becomes 0x36.
TEST(PngButton, EffectsKeepPremultipliedPixelsValid) {
  struct Case {
    const char* Name;
    TPngEffect Effect;
    uint32_t Pixel;
    uint32_t Expected;
  } cases[] = {
      {"grayscale red", TPngEffect::Grayscale, 0xFFFF0000u, 0xFF4C4C4Cu},
      {"grayscale keeps alpha", TPngEffect::Grayscale, 0x80800000u, 0x80262626u},
      {"darker by 20", TPngEffect::Darker, 0xFF808080u, 0xFF6C6C6Cu},
      {"darker stops at black", TPngEffect::Darker, 0xFF100000u, 0xFF000000u},
      {"lighter by 20", TPngEffect::Lighter, 0xFF808080u, 0xFF949494u},
      {"lighter never above alpha", TPngEffect::Lighter, 0x80808080u, 0x80808080u},
      {"half alpha moves half as far", TPngEffect::Darker, 0x80404040u, 0x80363636u},
      {"transparent stays transparent", TPngEffect::Lighter, 0x00000000u, 0x00000000u},
      {"none changes nothing", TPngEffect::None, 0x80123456u, 0x80123456u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    uint32_t pixel = c.Pixel;
    ApplyPngEffect(&pixel, 1, c.Effect);
    EXPECT_EQ(pixel, c.Expected);
  }
}

// Below 120 dpi the 100 images are used, from 120 up the 125 ones, even at 192. The suffix _8
// starts with version 6.2 and follows the state suffix. Major and minor have to be compared
// together, since 10.0 has a lower minor number than 6.2 and still counts as newer.
TEST(BackButton, ImagesFollowThePixelDensityAndTheWindowsVersion) {
  struct Case {
    TPngLook Look;
    int Dpi;
    uint32_t Major, Minor;
    const wchar_t* Expected;
  } cases[] = {
      {TPngLook::Normal, 96, 6, 1, L"AEROBUTTONS_BACK_100"},
      {TPngLook::Disabled, 119, 6, 1, L"AEROBUTTONS_BACK_100_DISABLED"},
      {TPngLook::Down, 120, 6, 1, L"AEROBUTTONS_BACK_125_DOWN"},
      {TPngLook::Hot, 144, 6, 0, L"AEROBUTTONS_BACK_125_HOT"},
      {TPngLook::Normal, 96, 6, 2, L"AEROBUTTONS_BACK_100_8"},
      {TPngLook::Disabled, 96, 10, 0, L"AEROBUTTONS_BACK_100_DISABLED_8"},
      {TPngLook::Down, 120, 6, 3, L"AEROBUTTONS_BACK_125_DOWN_8"},
      {TPngLook::Hot, 192, 10, 0, L"AEROBUTTONS_BACK_125_HOT_8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(BackButtonResource(c.Look, c.Dpi, c.Major, c.Minor), c.Expected);
  }
}

TEST(BackButton, TheEngineCarriesEveryImageItMayAskFor) {
  std::wstring self = ModuleFilePath(nullptr);
  // The test programs live in <build>\tests, the engine in <build>.
  std::wstring tests = self.substr(0, self.find_last_of(L'\\'));
  HMODULE engine = LoadLibraryExW((tests.substr(0, tests.find_last_of(L'\\') + 1) + L"vekstub.exe").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(engine, nullptr) << "the engine is built before the tests";
  struct Case {
    int Dpi;
    uint32_t Major, Minor;
    int Size;
  } cases[] = {{96, 6, 1, 24}, {120, 6, 1, 30}, {96, 10, 0, 24}, {144, 6, 2, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Dpi << " dpi on " << c.Major << "." << c.Minor);
    TPngButtonLooks looks;
    // The 125 images are 24 * 125 / 100 = 30 pixels wide and high, and 144 dpi gets the same ones.
    // The looks live inside the loop, so they are gone before the engine is unloaded.
    LoadBackButtonImages(looks, c.Dpi, c.Major, c.Minor, engine);
    for (const TFormPicture& image : looks.Images) {
      EXPECT_EQ(image.Width, c.Size);
      EXPECT_EQ(image.Height, c.Size);
    }
  }
  FreeLibrary(engine);
}

// The rectangle is moved, not resized. With a margin of 6, left and top alignment add 6, right and
// bottom alignment subtract 6, and a centred axis stays where it is.
TEST(GlowLabel, TheTextMovesAwayFromItsAlignedSides) {
  const RECT bounds{10, 20, 110, 60};
  struct Case {
    const wchar_t* Alignment;
    const wchar_t* Layout;
    RECT Expected;
  } cases[] = {
      {L"taLeftJustify", L"tlTop", {16, 26, 116, 66}},
      {L"taRightJustify", L"tlBottom", {4, 14, 104, 54}},
      {L"taCenter", L"tlCenter", {10, 20, 110, 60}},
      {L"taLeftJustify", L"tlCenter", {16, 20, 116, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.Alignment) + L" " + c.Layout);
    RECT r = GlowTextRect(bounds, GlowMargin(true, 10), c.Alignment, c.Layout);
    EXPECT_TRUE(EqualRect(&r, &c.Expected)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // The expected margins are half the glow size rounded up, plus 1: size 9 gives 5 + 1 = 6. A size
  // of zero or less, or no glow, gives no margin.
  struct MarginCase {
    bool Glow;
    int Size;
    int Expected;
  } margins[] = {{true, 10, 6}, {true, 9, 6}, {true, 1, 2}, {true, 0, 0}, {true, -3, 0}, {false, 10, 0}};
  for (const auto& m : margins) {
    SCOPED_TRACE(m.Size);
    EXPECT_EQ(GlowMargin(m.Glow, m.Size), m.Expected);
  }
}

// The member order matters: glass is constructed from form, so form has to be declared first.
class GlassPage : public ::testing::Test {
protected:
  void SetUp() override {
    form = TFormModel::FromTree(ReadFormFile(DialogFixturePath(L"GlassPage.dfm")));
    // Set after the assignment above, which replaces the whole model and would overwrite a hook
    // set earlier.
    form.OnChanged = [this](int index, int property) { glass.Changed(index, property); };
  }
  RECT BoundsOf(const wchar_t* name) {
    int i = form.Find(name);
    int left = static_cast<int>(form.Integer(i, L"Left")), top = static_cast<int>(form.Integer(i, L"Top"));
    return RECT{left, top, left + static_cast<int>(form.Integer(i, L"Width")), top + static_cast<int>(form.Integer(i, L"Height"))};
  }
  // Kept out of SetUp so that a test can first store frame values, which FormGlass reads at the
  // moment of the call. A test may also call it again with other flags.
  void Load(bool styles = true, bool composition = true) { glass.Loaded(FormGlass(form, styles, composition)); }
  TFormModel form;
  TGlassModel glass{form};
};

TEST_F(GlassPage, AGlowingLabelReachesItsMarginFurtherOnEverySide) {
  Load();
  // Read as 72,16 320 x 20 with a glow of 10: 6 pixels on every side.
  RECT expected{66, 10, 398, 42};
  RECT grown = BoundsOf(L"GlowTitle");
  EXPECT_TRUE(EqualRect(&grown, &expected));
  // Each step starts from the state the one before left, so the rows cannot be reordered. Bounds
  // have to be worked out from the rectangle as read: growing the current one would add up
  // margins, and 72 - 11 = 61 would not come out in the last step. The third step changes the size
  // while the glow is off, and it takes effect only when the glow returns.
  struct Step {
    const wchar_t* Property;
    const wchar_t* Value;
    RECT Expected;
  } steps[] = {
      {L"GlowSize", L"4", {69, 13, 395, 39}}, // margin 3
      {L"Glow", L"False", {72, 16, 392, 36}}, // as read
      {L"GlowSize", L"20", {72, 16, 392, 36}}, // no glow, no margin
      {L"Glow", L"True", {61, 5, 403, 47}},    // margin 11
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::wstring(s.Property) + L"=" + s.Value);
    form.SetComponentProperty(L"GlowTitle", s.Property, s.Value);
    RECT r = BoundsOf(L"GlowTitle");
    EXPECT_TRUE(EqualRect(&r, &s.Expected)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST_F(GlassPage, PngControlsTakeTheirImagesSize) {
  Load();
  // The face is 32 x 32; a button keeps 2 pixels round its image.
  RECT image = BoundsOf(L"Face"), button = BoundsOf(L"BackButton");
  EXPECT_EQ(image.right - image.left, 32);
  EXPECT_EQ(image.bottom - image.top, 32);
  EXPECT_EQ(button.right - button.left, 36);
  EXPECT_EQ(button.bottom - button.top, 36);
}

TEST_F(GlassPage, GlassButtonsAreNotDoubleBufferedOnGlass) {
  // Index 0 is the form itself. The frame is stored before the first Load, because the glass band
  // decides which buttons count as lying on glass.
  form.Store(0, L"GlassFrame.Enabled", L"True");
  form.Store(0, L"GlassFrame.Top", L"60");
  struct Case {
    const char* Name;
    bool Styles, Composition;
    const wchar_t* BackButton; // on the top glass band
    const wchar_t* NextButton; // below it
  } cases[] = {
      {"composition on", true, true, L"False", L"True"},
      {"composition off", true, false, L"True", L"True"},
      {"styles off", false, true, L"True", L"True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Loads the same form again in each round. The first leaves BackButton without double
    // buffering, so the second passes only if loading also turns it back on and does not merely
    // turn it off.
    Load(c.Styles, c.Composition);
    EXPECT_EQ(form.GetComponentProperty(L"BackButton", L"DoubleBuffered"), c.BackButton);
    EXPECT_EQ(form.GetComponentProperty(L"NextButton", L"DoubleBuffered"), c.NextButton);
  }
}

TEST_F(GlassPage, TheGlassComponentReadsAndWritesTheFormsFrame) {
  form.Store(0, L"GlassFrame.Top", L"12");
  Load();
  // What the component held in the file has no effect; it shows the form's frame.
  EXPECT_EQ(form.GetComponentProperty(L"VistaGlass1", L"GlassTop"), L"12");
  // From here the link is tested in both directions: two writes to the component have to arrive in
  // the form's frame, and the last write, made to the frame, has to show through the component.
  form.SetComponentProperty(L"VistaGlass1", L"GlassBottom", L"30");
  EXPECT_EQ(form.Get(0, L"GlassFrame.Bottom"), L"30");
  form.SetComponentProperty(L"VistaGlass1", L"SheetofGlass", L"True");
  EXPECT_EQ(form.Get(0, L"GlassFrame.SheetOfGlass"), L"True");
  form.SetComponentProperty(L"PoolTemplate", L"GlassFrame.Left", L"7");
  EXPECT_EQ(form.GetComponentProperty(L"VistaGlass1", L"GlassLeft"), L"7");
}

TEST(GlassComponent, GlassEnabledSetsTheFrameAndBufferingUnlessTheFormIsTaggedOne) {
  struct Case {
    const char* Name;
    const wchar_t* Tag;
    const wchar_t* Frame;
    const wchar_t* EditBuffered;
  } cases[] = {
      {"tag 0", L"0", L"True", L"True"},
      {"tag 1 changes nothing", L"1", L"False", L"False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormModel form = TFormModel::FromTree(ReadFormFile(DialogFixturePath(L"GlassPage.dfm")));
    TGlassModel glass(form);
    // The hook holds references to glass and form, so both have to outlive the last property
    // change. Each round builds its own pair, which keeps the frame set under tag 0 out of the tag
    // 1 case.
    form.OnChanged = [&](int index, int property) { glass.Changed(index, property); };
    form.Store(0, L"Tag", c.Tag);
    glass.Loaded(FormGlass(form, true, false));
    // Stored after loading, because with composition off loading sets this button's double
    // buffering to True. The False has to be in place before GlassEnabled is set, or the last
    // check could not tell whether that step left the button alone.
    form.Store(form.Find(L"NextButton"), L"DoubleBuffered", L"False");
    form.SetComponentProperty(L"VistaGlass1", L"GlassEnabled", L"True");
    EXPECT_EQ(form.Get(0, L"GlassFrame.Enabled"), c.Frame);
    EXPECT_EQ(form.GetComponentProperty(L"Edit1", L"DoubleBuffered"), c.EditBuffered);
    // An owner-drawn glass button keeps its own setting.
    EXPECT_EQ(form.GetComponentProperty(L"NextButton", L"DoubleBuffered"), L"False");
  }
}

} // namespace
