/*
 * Checks the splash and preparation windows of the start-up as real Win32 windows: their
 * placement, the look chosen for a Windows version, the progress bar and the logo. The fixture
 * points the run context at a new folder and binds a recording effects object and a fixed version,
 * so the windows are built from what the test supplies. A test that wants another version or a
 * splash picture must therefore call UseVersion or write setup.bmp before ShowStartupWindows.
 * Results are read back from window handles, styles, rectangles and painted pixels.
 */
#include "archive/ModulePath.h"
#include "bootstrap/StartupWindows.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>


#include "bootstrap/BootstrapRun.h"
#include "fakes/FreshRun.h"
#include "fakes/TestProcess.h"
#include "foundation/RunContext.h"
#include "foundation/EngineMessages.h"
#include "foundation/PngFixture.h"
#include "foundation/VersionSource.h"

namespace {

// Reports the two numbers given at construction, so a look can be tested on a machine that runs
// another Windows version. Nothing else in the record is written.
class FixedVersion : public IVersionSource {
public:
  FixedVersion(uint32_t major, uint32_t minor) : major_(major), minor_(minor) {}
  bool Read(TOsVersionRecord& record) override {
    record.Major = major_;
    record.Minor = minor_;
    return true;
  }

private:
  uint32_t major_, minor_;
};

// Keeps the windows in call order instead of changing them. A repeated call adds a second entry,
// so comparing with a one-element vector also proves that the effect was asked for once.
class RecordingEffects : public IStartupWindowEffects {
public:
  void SetRoundCorners(HWND window) override { rounded.push_back(window); }
  void EnableAccentBlur(HWND window) override { blurred.push_back(window); }
  std::vector<HWND> rounded, blurred;
};

void PutFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed assertion returns from this helper only; the calling test is marked as failed but
  // runs on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  // The file was opened without sharing, so it must be closed before the code under test can open
  // it.
  CloseHandle(file);
}

// A W x H 24-bit bitmap file of one colour.
std::string SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16,
  // while 200 needs 600 and gets no padding.
  int stride = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  // A positive height means the rows are stored bottom up, which makes no difference here because
  // they are all equal.
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  file.bfType = 0x4D42; // "BM"
  // The pixels follow the two headers directly, at 14 + 40 = 54. A 200 x 120 picture has 600 * 120
  // = 72000 pixel bytes and a file size of 72054.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * h);
  std::string out(reinterpret_cast<const char*>(&file), sizeof file);
  out.append(reinterpret_cast<const char*>(&info), sizeof info);
  std::string row(static_cast<size_t>(stride), '\0');
  for (int x = 0; x < w; ++x) {
    // A 24-bit bitmap stores blue first, then green, then red.
    row[x * 3] = static_cast<char>(b);
    row[x * 3 + 1] = static_cast<char>(g);
    row[x * 3 + 2] = static_cast<char>(r);
  }
  for (int y = 0; y < h; ++y) out += row;
  return out;
}

RECT ChildRect(HWND parent, int id) {
  RECT r{};
  HWND child = GetDlgItem(parent, id);
  GetWindowRect(child, &r);
  // Turns screen coordinates into client coordinates of the parent. The rectangle is passed as its
  // two corner points, hence the count of 2.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Tests the control's own style bit, because IsWindowVisible would also depend on the parent being
// shown. A control that does not exist counts as not visible, so false alone does not tell hidden
// from absent.
bool ChildVisible(HWND parent, int id) {
  HWND child = GetDlgItem(parent, id);
  return child && (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

// Colour the logo control paints at (x, y), asked to draw into a memory bitmap.
COLORREF LogoPixel(HWND logo, int x, int y) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // Made from the screen context: a new memory context holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colours. Pixels asked for must lie within 64 x 64.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 64);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The control paints into the given context, so the result does not depend on other windows
  // covering it on the screen.
  SendMessageW(logo, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  COLORREF colour = GetPixel(memory, x, y);
  // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
  // first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return colour;
}

// The engine carries the logo resource; the test program does not.
HMODULE EngineResources() {
  std::wstring engine = ModuleFilePath(nullptr);
  engine = engine.substr(0, engine.find_last_of(L'\\'));
  // The first cut drops the file name, the second drops the last folder but keeps the backslash:
  // C:\\out\\tests\\t.exe leads to C:\\out\\vekstub.exe.
  engine = engine.substr(0, engine.find_last_of(L'\\') + 1) + L"vekstub.exe";
  // Loaded for its resources only, without running its code. The result is null when the file is
  // absent, and the caller has to free it otherwise.
  return LoadLibraryExW(engine.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

class StartupWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A folder of its own: never one that an earlier process of the same id left.
    for (unsigned n = GetTickCount(), tries = 0; tries < 1000; ++n, ++tries) {
      folder_ = std::wstring(temp) + L"vek-startwin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(n) + L"\\";
      // Creation fails on a folder that already exists, so the loop moves to the next number until
      // it gets a new one.
      if (CreateDirectoryW(folder_.c_str(), nullptr)) break;
    }
    // The path ends in a backslash, so file names can be appended to it directly.
    RunContext().ExeDir = RunContext().SupportDir = folder_;
    BindStartupWindowEffects(&effects_);
    UseVersion(6, 1);
  }
  void TearDown() override {
    // The windows go first, while the bound objects and the folder still exist. The bindings hold
    // addresses of objects owned by this fixture, so they are cleared before its members are
    // destroyed.
    CloseStartupWindows();
    BindStartupWindowEffects(nullptr);
    BindVersionSource(nullptr);
    RemoveTreePlain(folder_);
  }
  void UseVersion(uint32_t major, uint32_t minor) {
    version_ = std::make_unique<FixedVersion>(major, minor);
    // The binding keeps a bare address, so it has to be renewed whenever the object is replaced.
    BindVersionSource(version_.get());
  }
  SIZE Screen() const { return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  TFreshRun<TBootstrapRun, BindBootstrapRun> run_;
  std::wstring folder_;
  RecordingEffects effects_;
  std::unique_ptr<FixedVersion> version_;
};

} // namespace

TEST(StartupWindowPlacement, BesideTheSplashAndKeptOnScreen) {
  const SIZE screen{1024, 768};
  const SIZE window{375, 118};
  struct Case {
    const char* name;
    bool splash;
    RECT splashRect;
    // The small splash gives x = 100 + 100 + 50 = 250 and y = 250 + 25 = 275, which fits. The
    // large one gives x = 600 + 50 = 650, and 650 + 375 = 1025 passes the width of 1024, so x
    // becomes 624; y would be 725 and becomes 605. The last case keeps x = 100 and corrects y
    // only, so each axis is limited by itself.
    POINT expected;
  } cases[] = {
      {"no splash: centred", false, {}, {(1024 - 375) / 2, (768 - 118) / 2}},
      {"small splash: right of its middle, below it", true, {100, 100, 300, 250}, {100 + 100 + 50, 250 + 25}},
      {"large splash: pulled up and left", true, {200, 150, 1000, 700}, {1024 - 375 - 25, 768 - 118 - 45}},
      {"splash low only: pulled up", true, {0, 500, 100, 700}, {0 + 50 + 50, 768 - 118 - 45}},
  };
  for (const auto& c : cases) {
    POINT at = PreparationWindowPosition(c.splash ? &c.splashRect : nullptr, window, screen);
    EXPECT_EQ(at.x, c.expected.x) << c.name;
    EXPECT_EQ(at.y, c.expected.y) << c.name;
  }
}

// The looks do not simply add up with rising versions: translucency belongs to 6.2 and 6.3 and is
// gone again in 10.0, where white text and the missing border come in.
TEST(StartupWindowPlacement, LookFollowsTheWindowsVersion) {
  struct Case {
    uint32_t major, minor;
    bool newStyle, white, borderless, translucent;
  } cases[] = {
      {5, 0, false, false, false, false}, {5, 1, true, false, false, false}, {6, 0, true, false, false, false},
      {6, 1, true, false, false, false},  {6, 2, true, false, false, true},  {6, 3, true, false, false, true},
      {10, 0, true, true, true, false},
  };
  for (const auto& c : cases) {
    TStartupLook look = StartupLookFor(c.major, c.minor);
    EXPECT_EQ(look.NewStyle, c.newStyle) << c.major << "." << c.minor;
    EXPECT_EQ(look.WhiteText, c.white) << c.major << "." << c.minor;
    EXPECT_EQ(look.Borderless, c.borderless) << c.major << "." << c.minor;
    EXPECT_EQ(look.Translucent, c.translucent) << c.major << "." << c.minor;
  }
}

TEST_F(StartupWindowsTest, PreparationWindowAloneIsCentredWithItsControls) {
  ShowStartupWindows();
  HWND window = StartupOwnerWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(StartupSplashWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(window));

  RECT client{}, frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  // The fixed size applies to the client area; the centring below uses the outer frame, which also
  // holds caption and border.
  EXPECT_EQ(client.right, TSetupInit::kClientWidth);
  EXPECT_EQ(client.bottom, TSetupInit::kClientHeight);
  SIZE screen = Screen();
  EXPECT_EQ(frame.left, (screen.cx - (frame.right - frame.left)) / 2);
  EXPECT_EQ(frame.top, (screen.cy - (frame.bottom - frame.top)) / 2);

  LONG style = GetWindowLongW(window, GWL_STYLE);
  // WS_CAPTION is made of two style bits, so the masked value is compared with the whole mask; a
  // border alone would pass a test for non-zero.
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(style & WS_SYSMENU, 0) << "no border icons";
  EXPECT_EQ(TextOf(window), EngineMessage(emWizardName));
  EXPECT_EQ(TextOf(GetDlgItem(window, TSetupInit::kIdGlowLabel1)), EngineMessage(emPreparingWizard));
  EXPECT_TRUE(ChildVisible(window, TSetupInit::kIdGlowLabel1));
  EXPECT_FALSE(ChildVisible(window, TSetupInit::kIdLabel1));
  EXPECT_FALSE(ChildVisible(window, TSetupInit::kIdImage1));
  EXPECT_FALSE(ChildVisible(window, TSetupInit::kIdImage2));
  RECT bar = ChildRect(window, TSetupInit::kIdProgressBar);
  EXPECT_EQ(bar.left, 16);
  EXPECT_EQ(bar.top, 56);
  EXPECT_EQ(bar.right - bar.left, 337);
  EXPECT_EQ(bar.bottom - bar.top, 17);
  EXPECT_EQ(effects_.rounded, std::vector<HWND>{window});
  EXPECT_TRUE(effects_.blurred.empty());
  // The test program carries no logo: the window shows none rather than failing.
  EXPECT_FALSE(ChildVisible(window, TSetupInit::kIdLogo));
}

TEST_F(StartupWindowsTest, SplashShowsTheBitmapAndPlacesThePreparationWindow) {
  PutFile(folder_ + L"setup.bmp", SolidBmp(200, 120, 200, 30, 40));
  ShowStartupWindows();
  HWND splash = StartupSplashWindow();
  HWND window = StartupOwnerWindow();
  ASSERT_NE(splash, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(splash));
  EXPECT_EQ(GetWindowLongW(splash, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0) << "borderless";

  RECT s{}, w{};
  GetWindowRect(splash, &s);
  GetWindowRect(window, &w);
  SIZE screen = Screen();
  EXPECT_EQ(s.right - s.left, 200);
  EXPECT_EQ(s.bottom - s.top, 120);
  EXPECT_EQ(s.left, (screen.cx - 200) / 2);
  EXPECT_EQ(s.top, (screen.cy - 120) / 2);
  // The screen size varies between machines, so the expected place comes from the function that
  // the placement test checks with fixed numbers.
  POINT expected = PreparationWindowPosition(&s, SIZE{w.right - w.left, w.bottom - w.top}, screen);
  EXPECT_EQ(w.left, expected.x);
  EXPECT_EQ(w.top, expected.y);
  EXPECT_EQ(effects_.rounded.size(), 2u);

  // Closed here so that the old handles can be tested; TearDown then closes again with no window
  // left.
  CloseStartupWindows();
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(StartupOwnerWindow(), nullptr);
  EXPECT_EQ(StartupSplashWindow(), nullptr);
}

TEST_F(StartupWindowsTest, UnreadableSplashPictureIsSkipped) {
  // Starts with the right two letters, so a check of the signature alone would accept it.
  PutFile(folder_ + L"setup.bmp", "BM this is no bitmap");
  ShowStartupWindows();
  EXPECT_EQ(StartupSplashWindow(), nullptr);
  HWND window = StartupOwnerWindow();
  ASSERT_NE(window, nullptr);
  RECT w{};
  GetWindowRect(window, &w);
  // Without a usable picture the window is centred, as if there were no splash file.
  EXPECT_EQ(w.left, (Screen().cx - (w.right - w.left)) / 2);
}

TEST_F(StartupWindowsTest, ProgressCountsDialogsUpToItsRange) {
  ShowStartupWindows();
  HWND bar = GetDlgItem(StartupOwnerWindow(), TSetupInit::kIdProgressBar);
  SetStartupProgress(1, 3);
  // PBM_GETRANGE returns the upper limit for FALSE and the lower one for TRUE.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 3);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  StepStartupProgress();
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 2);
  StepStartupProgress();
  StepStartupProgress();
  // From 1 the three steps lead to 2, 3 and again 3, as the bar stops at its upper limit.
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 3) << "one step per dialog from 1 ends past the range";
}

TEST_F(StartupWindowsTest, CallsWithoutWindowsDoNothing) {
  // No window has been shown in this test, so each of these calls has nothing to act on and must
  // return quietly.
  SetStartupProgress(1, 2);
  StepStartupProgress();
  ReloadStartupLogo(folder_ + L"kestrune.png");
  CloseStartupWindows();
  EXPECT_EQ(StartupOwnerWindow(), nullptr);
}

TEST_F(StartupWindowsTest, Windows10HasNoBorderNoCaptionAndBlur) {
  UseVersion(10, 0);
  ShowStartupWindows();
  HWND window = StartupOwnerWindow();
  ASSERT_NE(window, nullptr);
  RECT client{}, frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  EXPECT_EQ(client.right, TSetupInit::kClientWidth);
  // Frame and client width are equal only when no border is drawn around the client area.
  EXPECT_EQ(frame.right - frame.left, TSetupInit::kClientWidth) << "no border";
  EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_EQ(TextOf(window), L"");
  EXPECT_EQ(effects_.blurred, std::vector<HWND>{window});
}

TEST_F(StartupWindowsTest, Windows8IsTranslucent) {
  UseVersion(6, 3);
  ShowStartupWindows();
  HWND window = StartupOwnerWindow();
  ASSERT_NE(window, nullptr);
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
  ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
  // An alpha of 224 out of 255 is about 88 percent opaque.
  EXPECT_EQ(alpha, 224);
  EXPECT_TRUE(flags & LWA_ALPHA);
}

TEST_F(StartupWindowsTest, OldWindowsShowsTheIconAndPlainLabel) {
  UseVersion(5, 0);
  ShowStartupWindows();
  HWND window = StartupOwnerWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(ChildVisible(window, TSetupInit::kIdImage2));
  EXPECT_TRUE(ChildVisible(window, TSetupInit::kIdLabel1));
  EXPECT_FALSE(ChildVisible(window, TSetupInit::kIdGlowLabel1));
  // The logo control is not created at all in this look. ChildVisible could not show that, since
  // it also returns false for a hidden control.
  EXPECT_EQ(GetDlgItem(window, TSetupInit::kIdLogo), nullptr);
}

TEST_F(StartupWindowsTest, LogoIsWrittenOutDrawnAndReplacedByTheArchivesPicture) {
  HMODULE engine = EngineResources();
  if (!engine) GTEST_SKIP() << "the engine is not built beside the tests";
  // Built directly instead of through ShowStartupWindows, so that the engine module can be passed
  // in as the source of the logo.
  TSetupInit window(folder_, engine);
  ASSERT_NE(window.Handle(), nullptr);
  window.Show(POINT{0, 0});
  HWND logo = GetDlgItem(window.Handle(), TSetupInit::kIdLogo);
  ASSERT_TRUE(window.LogoShown());
  EXPECT_NE(GetFileAttributesW((folder_ + L"kestrune.png").c_str()), INVALID_FILE_ATTRIBUTES);
  RECT r = ChildRect(window.Handle(), TSetupInit::kIdLogo);
  EXPECT_EQ(r.left, 16);
  EXPECT_EQ(r.top, 16);
  EXPECT_EQ(r.right - r.left, 32);
  COLORREF teal = LogoPixel(logo, 24, 24);
  // Bounds instead of an exact colour: little red and much blue are enough to recognise the logo.
  EXPECT_LT(GetRValue(teal), 40);
  EXPECT_GT(GetBValue(teal), 140);

  // A picture from the support archive replaces it; a damaged one leaves the old picture.
  PutFile(folder_ + L"other.png", SolidPng(8, 6, 0, 0, 255));
  EXPECT_TRUE(window.LoadLogo(folder_ + L"other.png"));
  r = ChildRect(window.Handle(), TSetupInit::kIdLogo);
  // The control takes the size of the new picture, from 32 wide to 8 x 6.
  EXPECT_EQ(r.right - r.left, 8);
  EXPECT_EQ(r.bottom - r.top, 6);
  EXPECT_EQ(LogoPixel(logo, 2, 2), RGB(0, 0, 255));
  PutFile(folder_ + L"broken.png", "\x89PNG broken");
  EXPECT_FALSE(window.LoadLogo(folder_ + L"broken.png"));
  EXPECT_FALSE(window.LoadLogo(folder_ + L"missing.png"));
  EXPECT_EQ(LogoPixel(logo, 2, 2), RGB(0, 0, 255));
  // Half-transparent red over the window background.
  PutFile(folder_ + L"half.png", SolidPng(4, 4, 255, 0, 0, 128));
  ASSERT_TRUE(window.LoadLogo(folder_ + L"half.png"));
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  COLORREF blended = LogoPixel(logo, 1, 1);
  // Alpha 128 weighs the red with 128 and the background with 127. For a background of 240 this
  // gives (32640 + 30480) / 255 = 247 for red and 30480 / 255 = 119 for green; the tolerance of 2
  // allows for rounding.
  EXPECT_NEAR(GetRValue(blended), (255 * 128 + GetRValue(face) * 127) / 255, 2);
  EXPECT_NEAR(GetGValue(blended), (GetGValue(face) * 127) / 255, 2);
  FreeLibrary(engine);
}
