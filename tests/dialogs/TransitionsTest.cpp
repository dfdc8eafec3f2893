// Page transitions: easing, durations and styles from the script's
// variables, frame composition on small canvases, rendering real (hidden)
// windows, and whole transitions driven by a fake clock.
#include "dialogs/Transitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "DialogFixtures.h"

#include "dialogs/DialogWindow.h"
#include "fakes/PlatformFakes.h"

namespace {

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr COLORREF kGreen = RGB(0, 160, 0);

// The Hermite case at 0.75 works out to -0.00703125 + 0.02109375 + 0.84375 = 0.8578125; at 0.5 the
// two -0.15 terms cancel and leave 0.5. The last two cases lie outside 0 to 1 and must be held to
// the nearest end: the bare cosine formula would give 0.5 at 1.5, not 1.
TEST(Easing, ValuesOfTheFourCurves) {
  struct Case {
    TEasing Easing;
    double X;
    double Expected;
  } cases[] = {
      {TEasing::Linear, 0.25, 0.25},
      {TEasing::Cosine, 0.5, 0.5},
      {TEasing::Cosine, 0.25, (1 - std::cos(0.25 * 3.14159265358979)) / 2},
      {TEasing::Cubic, 0.3, 0.3},
      {TEasing::Hermite, 0.5, 0.5},
      // (h^3 - 2h^2 + h)(-0.15) + (h^3 - h^2)(-0.15) + 3h^2 - 2h^3 at h = 0.75
      {TEasing::Hermite, 0.75, 0.046875 * -0.15 + -0.140625 * -0.15 + 0.84375},
      {TEasing::Hermite, 0.0, 0.0},
      {TEasing::Hermite, 1.0, 1.0},
      {TEasing::Linear, -0.5, 0.0},
      {TEasing::Cosine, 1.5, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.Easing) << " at " << c.X);
    EXPECT_NEAR(Eased(c.Easing, c.X), c.Expected, 1e-9);
  }
}

// The two bounds carry no tolerance, unlike the comparison with the linear curve, so a rounding
// error that lands just above 1 or below 0 already fails.
TEST(Easing, CubicFramesEqualLinearOnesAndEveryCurveStaysWithinZeroAndOne) {
  for (int i = 0; i <= 1000; ++i) {
    double x = i / 1000.0;
    SCOPED_TRACE(x);
    EXPECT_NEAR(Eased(TEasing::Cubic, x), Eased(TEasing::Linear, x), 1e-12);
    for (TEasing e : {TEasing::Linear, TEasing::Cosine, TEasing::Cubic, TEasing::Hermite}) {
      double y = Eased(e, x);
      EXPECT_GE(y, 0.0);
      EXPECT_LE(y, 1.0);
    }
  }
}

// Text that is not a whole number from its first character to its last falls back to the default,
// which covers a trailing letter, a leading space and a lone sign. A number is always used, but
// held to the range: -5 becomes 0, and 2001 or a value too large for a DWORD becomes the maximum.
TEST(TransitionRequest, DurationFromFxTime) {
  struct Case {
    const wchar_t* FxTime;
    DWORD Expected;
  } cases[] = {
      {L"", kDefaultTransitionMs},       {L"abc", kDefaultTransitionMs}, {L"12x", kDefaultTransitionMs},
      {L"0", 0},                         {L"500", 500},                  {L"+250", 250},
      {L"2000", 2000},                   {L"2001", kMaxTransitionMs},    {L"99999999999999", kMaxTransitionMs},
      {L"-5", 0},                        {L" 500", kDefaultTransitionMs}, {L"-", kDefaultTransitionMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FxTime);
    EXPECT_EQ(TransitionDuration(c.FxTime), c.Expected);
  }
}

// Both words are matched with their exact case. An unknown effect plays nothing, while an unknown
// wizard word such as "back" still plays and only falls back to sliding left. The wizard word has
// no influence on a fade.
TEST(TransitionRequest, StyleFromFxAndWizard) {
  struct Case {
    const wchar_t* Fx;
    const wchar_t* Wizard;
    bool Plays;
    TTransitionStyle Expected;
  } cases[] = {
      {L"FADE", L"", true, TTransitionStyle::Fade},
      {L"FADE", L"BACK", true, TTransitionStyle::Fade},
      {L"SLIDE", L"NEXT", true, TTransitionStyle::SlideLeft},
      {L"SLIDE", L"BACK", true, TTransitionStyle::SlideRight},
      {L"SLIDE", L"back", true, TTransitionStyle::SlideLeft},
      {L"slide", L"BACK", false, {}},
      {L"Fade", L"", false, {}},
      {L"", L"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.Fx) + L"/" + c.Wizard);
    TTransitionStyle style{};
    ASSERT_EQ(TransitionStyleFor(c.Fx, c.Wizard, style), c.Plays);
    // When nothing plays, only the return value counts; the style then has no expected value.
    if (c.Plays) { EXPECT_EQ(style, c.Expected); }
  }
}

// The interval is 1000 / rate with the fraction dropped: 60 gives 16, 75 gives 13, 144 gives 6.
// Rates of 30 and below or above 200 give 0 instead of a quotient, so 31 and 200 are the outermost
// rates with an interval.
TEST(TransitionPacing, FramesFollowTheRefreshRateWithinItsBounds) {
  struct Case {
    int Rate;
    DWORD Expected;
  } cases[] = {{60, 16}, {75, 13}, {31, 32}, {30, 0}, {200, 5}, {201, 0}, {0, 0}, {144, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    EXPECT_EQ(FrameInterval(c.Rate), c.Expected);
  }
}

TCanvas Filled(int width, int height, COLORREF colour) {
  TCanvas canvas(width, height);
  canvas.Fill(RECT{0, 0, width, height}, colour);
  return canvas;
}

// Pixels holds the rows one after another, Width entries each, so row 1 of a canvas 6 wide is
// entries 6 to 11. The row must exist: y is not checked against the height.
std::vector<uint32_t> Row(const TCanvas& canvas, int y) {
  return std::vector<uint32_t>(canvas.Pixels.begin() + y * canvas.Width, canvas.Pixels.begin() + (y + 1) * canvas.Width);
}

// Pages four pixels wide and one high make the slide offset countable: progress 0.5 moves by two
// pixels and 0.25 by one. Red and blue pages show which page each pixel came from, and at progress
// 0 and 1 a single page must fill the whole row.
TEST(ComposeFrame, FadesAndSlides) {
  const TCanvas oldPage = Filled(4, 1, kRed), newPage = Filled(4, 1, kBlue);
  const uint32_t r = CanvasPixel(kRed), b = CanvasPixel(kBlue);
  struct Case {
    const char* Name;
    TTransitionStyle Style;
    double P;
    std::vector<uint32_t> Expected;
  } cases[] = {
      {"fade start shows the old page", TTransitionStyle::Fade, 0.0, {r, r, r, r}},
      {"fade end shows the new page", TTransitionStyle::Fade, 1.0, {b, b, b, b}},
      {"slide left moves the old page out to the left", TTransitionStyle::SlideLeft, 0.5, {r, r, b, b}},
      {"slide left ends on the new page", TTransitionStyle::SlideLeft, 1.0, {b, b, b, b}},
      {"slide right (back) brings the new page in from the left", TTransitionStyle::SlideRight, 0.5, {b, b, r, r}},
      {"slide right a quarter in", TTransitionStyle::SlideRight, 0.25, {b, r, r, r}},
      {"slide start shows the old page", TTransitionStyle::SlideRight, 0.0, {r, r, r, r}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCanvas frame(4, 1);
    ComposeFrame(frame, oldPage, newPage, c.Style, c.P, 4, TFrameGlass{});
    EXPECT_EQ(Row(frame, 0), c.Expected);
  }
}

TEST(ComposeFrame, AHalfFadeMixesBothPages) {
  TCanvas frame(1, 1);
  ComposeFrame(frame, Filled(1, 1, RGB(0, 0, 0)), Filled(1, 1, RGB(255, 255, 255)), TTransitionStyle::Fade, 0.5, 1,
               TFrameGlass{});
  // The old page at half opacity, the new one at half over it: three quarters
  // covered, half of it the new page's white.
  uint32_t p = frame.At(0, 0);
  // White has equal channels, so the lowest byte stands for all three. Half of 255 is 127.5 and
  // three quarters is 191.25; the tolerance of 1 leaves the rounding direction open.
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(p >> 24), 192, 1);
}

// Both pages are empty canvases, so whatever shows in the frame is the glass paint itself. A top
// margin of 1 colours rows 0 and 1, the second being the extra pixel, and row 2 stays zero.
TEST(ComposeFrame, GlassMarginsArePaintedUnderThePagesWithOnePixelMore) {
  TCanvas empty(6, 5);
  TFrameGlass glass;
  glass.Paint = true;
  glass.Margins = RECT{0, 1, 0, 0};
  glass.Colour = kGreen;
  TCanvas frame(6, 5);
  ComposeFrame(frame, empty, empty, TTransitionStyle::Fade, 0.0, 6, glass);
  const uint32_t g = CanvasPixel(kGreen);
  EXPECT_EQ(Row(frame, 0), std::vector<uint32_t>(6, g));
  EXPECT_EQ(Row(frame, 1), std::vector<uint32_t>(6, g));
  EXPECT_EQ(Row(frame, 2), std::vector<uint32_t>(6, 0u));
  // With Sheet set the margins no longer limit the paint, so even the last row, number 4, takes
  // the glass colour.
  glass.Sheet = true;
  ComposeFrame(frame, empty, empty, TTransitionStyle::Fade, 0.0, 6, glass);
  EXPECT_EQ(Row(frame, 4), std::vector<uint32_t>(6, g));
}

// A window of one colour (the colour in its user data), painted for WM_PAINT and WM_PRINTCLIENT.
LRESULT CALLBACK SolidProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // One fill routine serves both messages, so the window looks the same whether the system asks it
  // to paint or a caller has it draw into its own device context.
  auto fill = [&](HDC dc) {
    RECT client{};
    GetClientRect(window, &client);
    SetDCBrushColor(dc, static_cast<COLORREF>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  };
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint also mark the area as painted; without them the system would keep
    // sending WM_PAINT.
    fill(BeginPaint(window, &ps));
    EndPaint(window, &ps);
    return 0;
  }
  if (message == WM_PRINTCLIENT) {
    // WM_PRINTCLIENT hands over the target device context in wParam. It belongs to the sender, so
    // it is neither validated nor released here.
    fill(reinterpret_cast<HDC>(wParam));
    return 0;
  }
  // Returning nonzero reports the background as erased; the fill covers the whole client area
  // anyway.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Without a parent the result is a hidden popup with no border, so its client area has exactly the
// requested size. With a parent it is a visible child, which is destroyed along with that parent
// and needs no clean-up of its own.
HWND Solid(COLORREF colour, int width, int height, HWND parent = nullptr, int x = 0, int y = 0) {
  // The static initialiser runs once per process, because registering the same class name a second
  // time would fail.
  static bool registered = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = SolidProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"VekTestSolid";
    return RegisterClassW(&cls) != 0;
  }();
  (void)registered;
  HWND window = CreateWindowExW(0, L"VekTestSolid", L"", parent ? WS_CHILD | WS_VISIBLE : WS_POPUP, x, y, width, height,
                                parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The colour arrives only after creation, so anything painted while CreateWindowExW runs would
  // still read zero from the user data.
  SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  return window;
}

TEST(RenderWindow, AHiddenWindowRendersWithItsChildWindows) {
  HWND page = Solid(kRed, 40, 30);
  ASSERT_NE(page, nullptr);
  Solid(kBlue, 10, 10, page, 20, 5);
  TCanvas canvas;
  ASSERT_TRUE(RenderWindowToCanvas(page, canvas));
  EXPECT_EQ(canvas.Width, 40);
  EXPECT_EQ(canvas.Height, 30);
  // The child starts at (20, 5) and is 10 by 10, so it covers x 20 to 29 and y 5 to 14. The cases
  // test its first and last pixel and a neighbour just outside on either side, which catches a
  // position that is off by one.
  struct Case {
    int X, Y;
    COLORREF Expected;
  } cases[] = {{0, 0, kRed}, {39, 29, kRed}, {20, 5, kBlue}, {29, 14, kBlue}, {30, 14, kRed}, {19, 5, kRed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    EXPECT_EQ(canvas.At(c.X, c.Y), CanvasPixel(c.Expected));
  }
  DestroyWindow(page);
}

// A clock that moves STEP milliseconds per reading.
struct TFakeClock {
  uint64_t now = 1000;
  uint64_t step = 100;
  // The first callable returns the present time and then advances it, so the first reading is
  // 1000, the next 1100. The second ignores its argument and does not sleep; it only runs the
  // hook. The hook is copied in, but the clock is captured by pointer and must outlive the pacing.
  TTransitionPacing Pacing(std::function<void()> eachFrame = {}) {
    return TTransitionPacing{[this] {
                               uint64_t t = now;
                               now += step;
                               return t;
                             },
                             [eachFrame](DWORD) {
                               if (eachFrame) eachFrame();
                             }};
  }
};

class Transition : public ::testing::Test {
protected:
  void SetUp() override {
    from = Solid(kRed, 40, 30);
    to = Solid(kBlue, 40, 30);
    child = Solid(kGreen, 10, 10, from, 5, 5);
    // Kept so that a test can tell whether the old window's procedure was replaced during a
    // transition and put back afterwards.
    fromProc = GetWindowLongPtrW(from, GWLP_WNDPROC);
  }
  void TearDown() override {
    // Destroying the old window takes its child along, so the child is not destroyed separately.
    DestroyWindow(from);
    DestroyWindow(to);
  }
  HWND from = nullptr, to = nullptr, child = nullptr;
  LONG_PTR fromProc = 0;
};

// With 100 milliseconds per reading the expected count for a nonzero duration is duration / 100 +
// 2: 500 gives 7, and 60000 is first cut to 2000, which gives 22. Each case needs a fresh clock,
// since a clock keeps the time it has reached.
TEST_F(Transition, FramesRunForTheDurationAndNeverLongerThanTheCap) {
  struct Case {
    const char* Name;
    DWORD Duration;
    int ExpectedFrames;
  } cases[] = {
      // Frame 0, then one frame per clock reading up to the end.
      {"FXTIME 0 shows frame 0 only", 0, 1},
      {"half a second", 500, 7},
      {"a minute is capped at two seconds", 60000, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeClock clock;
    TTransitionOptions options;
    options.DurationMs = c.Duration;
    EXPECT_EQ(RunTransition(from, to, options, clock.Pacing()), c.ExpectedFrames);
  }
}

TEST_F(Transition, TheOldWindowShowsTheFramesThenComesBack) {
  std::vector<uint32_t> shown;
  bool takenOver = true;
  TFakeClock clock;
  // takenOver only ever goes from true to false, so one bad frame is enough to fail the check at
  // the end. The child's own WS_VISIBLE bit is tested as well as IsWindowVisible, because the
  // latter is also false when merely the parent is hidden.
  auto eachFrame = [&] {
    // Disabled too: a click on the page that is leaving would be lost in it.
    takenOver = takenOver && GetWindowLongPtrW(from, GWLP_WNDPROC) != fromProc && !IsWindowVisible(child) &&
                !(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) && !IsWindowEnabled(from);
    TCanvas seen;
    ASSERT_TRUE(RenderWindowToCanvas(from, seen));
    // The point (20, 20) lies outside the green child, which covers 5 to 14 in both directions, so
    // the sample shows page colours and not the control.
    shown.push_back(seen.At(20, 20));
  };
  TTransitionOptions options;
  options.DurationMs = 1000;
  options.Easing = TEasing::Linear;
  RunTransition(from, to, options, clock.Pacing(eachFrame));
  ASSERT_EQ(shown.size(), 11u);
  EXPECT_TRUE(takenOver) << "the old window painted its page or showed its controls during the transition";
  EXPECT_TRUE(IsWindowEnabled(from)) << "the old window takes no input after the transition";
  // The first frame is nearly the old page, the last one the new page.
  EXPECT_EQ(shown.back(), CanvasPixel(kBlue));
  // The red channel sits in bits 16 to 23. The old page has 200 (0xC8) there and the new one 0, so
  // a value above 0xB0 means that the first frame is still mostly the old page.
  EXPECT_GT(shown.front() & 0xFF0000, 0xB00000u);
  EXPECT_EQ(GetWindowLongPtrW(from, GWLP_WNDPROC), fromProc);
  EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
}

// A global, because a window procedure is a plain function and cannot capture a test's local
// variable.
bool postedMessageHandled = false;

LRESULT CALLBACK PostBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) postedMessageHandled = true;
  return DefWindowProcW(window, message, wParam, lParam);
}

// The message is posted before the transition starts, and the test has no message loop of its own.
// The flag can therefore turn true only if messages are dispatched while RunTransition is running.
TEST_F(Transition, TheWizardsMessagesAreHandledBetweenFrames) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = PostBoxProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"VekTestPostBox";
  RegisterClassW(&cls);
  HWND box = CreateWindowExW(0, L"VekTestPostBox", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(box, nullptr);
  postedMessageHandled = false;
  ASSERT_TRUE(PostMessageW(box, WM_APP, 0, 0));
  TTransitionOptions options;
  options.DurationMs = 50;
  // This run uses the system's pacing and real time, hence the short 50 milliseconds. The fake
  // clock's callables dispatch no messages.
  RunTransition(from, to, options, SystemPacing());
  EXPECT_TRUE(postedMessageHandled) << "the transition froze the message queue";
  DestroyWindow(box);
}

// An empty window is tried on either side, as the new page and as the old one. Both runs must
// return 0, unlike a zero duration, which still shows one frame, and must leave the old window's
// procedure and its child's visible bit as they were.
TEST_F(Transition, AnEmptyClientAreaChangesNothing) {
  struct Case {
    const char* Name;
    int Width, Height;
  } cases[] = {{"zero height", 40, 0}, {"zero width", 0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND empty = Solid(kBlue, c.Width, c.Height);
    int frames = 0;
    TFakeClock clock;
    EXPECT_EQ(RunTransition(from, empty, TTransitionOptions{}, clock.Pacing([&] { ++frames; })), 0);
    EXPECT_EQ(RunTransition(empty, to, TTransitionOptions{}, clock.Pacing([&] { ++frames; })), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(GetWindowLongPtrW(from, GWLP_WNDPROC), fromProc);
    EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(empty);
  }
}

// The version source is declared before the binding that points to it, so it is built first and
// destroyed last.
class PageTransition : public ::testing::Test {
protected:
  TFakeVersionSource version{6, 1, 7601};
  TVersionBinding versionBinding{&version};
};

TEST_F(PageTransition, TheNewPageTakesTheOldPagesPlaceOpaqueAndActive) {
  struct Case {
    const char* Name;
    const wchar_t* Fx;
    bool Animated;
  } cases[] = {
      {"SLIDE plays", L"SLIDE", true},
      {"FADE plays", L"FADE", true},
      {"lower-case slide shows the page plainly", L"slide", false},
      {"no FX shows the page plainly", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialogWindow oldPage(DialogFixturePath(L"WizardPage.dfm")), newPage(DialogFixturePath(L"GlassPage.dfm"));
    HWND oldWindow = oldPage.Show();
    // SWP_NOSIZE makes the two zeros for the size irrelevant; only the position changes. The
    // coordinates 33 and 44 are distinctive, so the new page can hardly match them by chance.
    SetWindowPos(oldWindow, nullptr, 33, 44, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    int frames = 0;
    TFakeClock clock;
    HWND shown = ShowPageWithTransition(&oldPage, newPage, TPageTransition{c.Fx, L"NEXT", L"300", L""},
                                        clock.Pacing([&] { ++frames; }));
    ASSERT_EQ(shown, newPage.Handle());
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_FALSE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_LAYERED) << "the new page stayed transparent";
    // The hook runs only when frames are played, so its count tells an animated change from a
    // plain one. The position is compared for animated changes only.
    EXPECT_EQ(frames > 0, c.Animated);
    if (c.Animated) {
      RECT place{};
      GetWindowRect(shown, &place);
      EXPECT_EQ(place.left, 33);
      EXPECT_EQ(place.top, 44);
    }
  }
}

// Whether the old page was on screen each time one of its controls was shown.
HWND watchedPage = nullptr;
WNDPROC watchedControlProc = nullptr;
std::vector<bool> pageShownAtControlShow;

// WM_SHOWWINDOW with a nonzero wParam arrives as the control is about to be shown, so the page's
// visibility is sampled at that very moment. All messages still go on to the control's former
// procedure, which keeps the control working.
LRESULT CALLBACK WatchedControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SHOWWINDOW && wParam) pageShownAtControlShow.push_back(IsWindowVisible(watchedPage) != FALSE);
  return CallWindowProcW(watchedControlProc, window, message, wParam, lParam);
}

TEST_F(PageTransition, NothingOfTheOldPageCanBeClickedOnceTheNewOneIsUp) {
  // The wizard's Back path hung when a click meant for the returning page
  // went to the page still playing its way out, under the same caption.
  TDialogWindow oldPage(DialogFixturePath(L"WizardPage.dfm")), newPage(DialogFixturePath(L"GlassPage.dfm"));
  HWND oldWindow = oldPage.Show();
  // The search takes the first child whose own visible bit is set. A control that was hidden from
  // the start would not have to be shown again, and the watch would then record nothing.
  HWND control = GetWindow(oldWindow, GW_CHILD);
  while (control && !(GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE)) control = GetWindow(control, GW_HWNDNEXT);
  ASSERT_NE(control, nullptr) << "the fixture page has no shown control";
  watchedPage = oldWindow;
  pageShownAtControlShow.clear();
  watchedControlProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchedControlProc)));
  // One entry is added per run of the frame hook, so a page that accepts input during just a
  // single frame is noticed.
  std::vector<bool> oldPageTookInput;
  TFakeClock clock;
  HWND shown = ShowPageWithTransition(&oldPage, newPage, TPageTransition{L"SLIDE", L"BACK", L"300", L""},
                                      clock.Pacing([&] { oldPageTookInput.push_back(IsWindowEnabled(oldWindow) != FALSE); }));
  // Counting in an empty list also gives zero, so both lists must be shown to have entries before
  // a count of zero proves anything.
  ASSERT_FALSE(oldPageTookInput.empty());
  EXPECT_EQ(std::count(oldPageTookInput.begin(), oldPageTookInput.end(), true), 0)
      << "the old page took input while the frames played";
  ASSERT_FALSE(pageShownAtControlShow.empty()) << "the old page's controls did not come back";
  EXPECT_EQ(std::count(pageShownAtControlShow.begin(), pageShownAtControlShow.end(), true), 0)
      << "the old page's controls came back while the old page was still on screen";
  EXPECT_FALSE(IsWindowVisible(oldWindow));
  EXPECT_TRUE(IsWindowVisible(shown));
  EXPECT_TRUE(IsWindowEnabled(shown));
  // The control gets its former procedure back before the pages go out of scope, so their
  // destruction no longer runs through the watcher and its globals.
  SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchedControlProc));
}

} // namespace
