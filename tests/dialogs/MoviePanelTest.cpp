// The movie panel: the movie header's frame size, the find-register-create
// steps against a recording fake, and the real control path, which under Wine
// (no movie control registered) ends in the panel's failure text.
#include "dialogs/MoviePanel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "DialogFixtures.h"
#include "foundation/EngineMessages.h"
#include "foundation/Seam.h"

namespace {

// An uncompressed movie header: signature, version, length, then the frame rectangle in twips.
std::string MovieHeader(unsigned bits, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
  std::string header = "FWS";
  header += '\x0A';
  // The length field stays zero although the tests expect a frame size, so the reader must not
  // rely on it.
  header += std::string(4, '\0');
  std::vector<bool> stream;
  // Appends the low bits of a value, highest first. A count of 0 appends nothing, which is how the
  // zero-bit header ends up with no fields at all.
  auto put = [&](uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) stream.push_back((value >> i) & 1);
  };
  // Five bits give the width of the fields, so 31 is the widest there is. The four values follow
  // in that width as two's complement: -200 in 16 bits is 0xFF38. A positive value must leave the
  // top bit free, so 15 bits reach up to 16383, enough for 11000 but not for 38400.
  put(bits, 5);
  for (int32_t v : {xMin, xMax, yMin, yMax}) put(static_cast<uint32_t>(v), bits);
  // Packs the bits into bytes, the first one highest, and fills the last byte with zeros. With
  // 15-bit fields the rectangle takes 5 + 4 * 15 = 65 bits and thus 9 bytes, of which 7 bits are
  // filling.
  for (size_t i = 0; i < stream.size(); i += 8) {
    unsigned char byte = 0;
    for (size_t j = 0; j < 8; ++j) byte = static_cast<unsigned char>((byte << 1) | (i + j < stream.size() && stream[i + j]));
    header += static_cast<char>(byte);
  }
  return header;
}

TEST(MovieHeader, FrameSizeInPixels) {
  // A pixel is 20 twips, and fractions are dropped: 8039 / 20 = 401.95 gives 401. The row with a
  // negative minimum expects 4000 / 20 = 200, so the maximum alone sets the size. The cut header
  // keeps 4 bytes after the first 8, 32 of its 65 bits, and ends within the second field. Zero-bit
  // fields are a valid size of 0 x 0, unlike a missing rectangle, which gives no size.
  struct Case {
    const char* Name;
    std::string Header;
    std::optional<TSwfFrameSize> Expected;
  } cases[] = {
      {"550 x 400", MovieHeader(15, 0, 11000, 0, 8000), TSwfFrameSize{550, 400}},
      {"wide fields", MovieHeader(31, 0, 20 * 1920, 0, 20 * 1080), TSwfFrameSize{1920, 1080}},
      {"negative minimum", MovieHeader(16, -200, 4000, -40, 2000), TSwfFrameSize{200, 100}},
      {"twips round down", MovieHeader(15, 0, 11019, 0, 8039), TSwfFrameSize{550, 401}},
      {"zero-bit fields", MovieHeader(0, 0, 0, 0, 0), TSwfFrameSize{0, 0}},
      {"cut inside the rectangle", MovieHeader(15, 0, 11000, 0, 8000).substr(0, 12), std::nullopt},
      {"no rectangle at all", std::string("FWS\x0A\0\0\0\0", 8), std::nullopt},
      {"empty", std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SwfFrameSizeOf(c.Header), c.Expected);
  }
}

// Named per test process: ctest runs the tests of this file side by side.
std::wstring TempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

TEST(MovieHeader, ReadFromAFileOrNothing) {
  std::wstring path = TempPath(L"vek-movie-test.swf");
  {
    // The inner block closes the stream, so the contents are on disk before the file is read.
    std::ofstream out(path.c_str(), std::ios::binary);
    out << MovieHeader(15, 0, 11000, 0, 8000) << std::string(32, '\0');
  }
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(ReadSwfFrameSize(path), (TSwfFrameSize{550, 400}));
  DeleteFileW(path.c_str());
  EXPECT_EQ(ReadSwfFrameSize(path), std::nullopt);
}

// Answers from preset values and logs the calls, so a test can compare the exact order of steps.
// PercentLoaded is not logged; its effect shows in whether a destroy follows the create.
class TFakeMovieControls : public IMovieControls {
public:
  uint64_t installed = 0;
  uint64_t ownCopy = 0;
  bool registers = false;
  std::vector<bool> creates;    // one result per Create call; false past the end
  std::vector<int> percents;    // one per PercentLoaded call; 100 past the end
  bool notRegistered = true;
  std::vector<std::wstring> calls;
  HWND panel = nullptr;

  uint64_t HighestSystemVersion() override {
    calls.push_back(L"highest");
    return installed;
  }
  uint64_t SetupCopyVersion(const std::wstring&) override {
    calls.push_back(L"copy version");
    return ownCopy;
  }
  bool Register(const std::wstring& copy, bool copyFirst) override {
    calls.push_back(std::wstring(L"register ") + (copyFirst ? L"copied " : L"") + copy);
    return registers;
  }
  // Hands out a real child window, since the panel code sizes it and may free it. The flag is set
  // on success too, and a call past the end of the preset results fails.
  HWND Create(HWND parent, const std::wstring&, bool& notRegisteredOut) override {
    size_t n = createCalls++;
    calls.push_back(L"create");
    notRegisteredOut = notRegistered;
    if (n >= creates.size() || !creates[n]) return nullptr;
    return CreateWindowExW(0, L"STATIC", L"movie", WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  }
  int PercentLoaded(HWND) override {
    size_t n = percentCalls++;
    return n < percents.size() ? percents[n] : 100;
  }
  void SetLoop(HWND, bool loop) override { calls.push_back(loop ? L"loop" : L"once"); }
  void Activate(HWND) override { calls.push_back(L"activate"); }
  void Destroy(HWND control) override {
    calls.push_back(L"destroy");
    DestroyWindow(control);
  }

private:
  size_t createCalls = 0;
  size_t percentCalls = 0;
};

class MoviePanel : public ::testing::Test {
protected:
  void SetUp() override {
    // A popup without a border has a client area as large as the window, so the panel offers
    // exactly 300 x 200 to the control.
    panel = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    movie = TempPath(L"vek-panel-movie.swf");
    std::ofstream out(movie.c_str(), std::ios::binary);
    out << MovieHeader(15, 0, 11000, 0, 8000) << std::string(32, '\0');
  }
  void TearDown() override {
    DestroyWindow(panel);
    DeleteFileW(movie.c_str());
  }
  TDialogsTestRun run;
  HWND panel = nullptr;
  std::wstring movie;
};

TEST_F(MoviePanel, FindRegisterCreateSteps) {
  const std::wstring failed = EngineMessage(emFlashFailed);
  // With an empty copy path no versions are compared and the first step is to create. With a path,
  // the copy is registered first just when it is newer: 9 over 5 is, 5 over 9 is not. A failed
  // create, or a movie below 100 percent, leads to one registration and one more try; {50, 50}
  // therefore frees both controls and ends in the failure text, while {50, 100} keeps the second.
  struct Case {
    const char* Name;
    const wchar_t* Copy;
    uint64_t Installed, OwnCopy;
    bool Registers;
    std::vector<bool> Creates;
    std::vector<int> Percents;
    bool Plays;
    std::vector<std::wstring> Calls;
  } cases[] = {
      {"no control and no copy", L"", 0, 0, false, {false}, {}, false, {L"create", L"register copied "}},
      {"the setup's newer copy is placed and registered first", L"C:\\s\\flash.ocx", 5, 9, true, {true}, {}, true,
       {L"highest", L"copy version", L"register copied C:\\s\\flash.ocx", L"create", L"once", L"activate"}},
      {"an older copy is left alone", L"C:\\s\\flash.ocx", 9, 5, true, {true}, {}, true,
       {L"highest", L"copy version", L"create", L"once", L"activate"}},
      {"not registered: registered and tried once more", L"", 0, 0, true, {false, true}, {}, true,
       {L"create", L"register copied ", L"create", L"once", L"activate"}},
      {"half loaded twice: freed and the failure text", L"", 0, 0, true, {true, true}, {50, 50}, false,
       {L"create", L"destroy", L"register copied ", L"create", L"destroy"}},
      {"half loaded once: the second one plays", L"", 0, 0, true, {true, true}, {50, 100}, true,
       {L"create", L"destroy", L"register copied ", L"create", L"once", L"activate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new fake for each case starts the log and both call counters afresh.
    TFakeMovieControls fake;
    fake.installed = c.Installed;
    fake.ownCopy = c.OwnCopy;
    fake.registers = c.Registers;
    fake.creates = c.Creates;
    fake.percents = c.Percents;
    TSeamScope<BindMovieControls> bind(&fake);
    // The settings outlive a single load, so each case sets its own copy path, the empty one
    // included; otherwise the path of the case before would still count.
    MoviePanelSettings().SetupCopy = c.Copy;
    TMoviePanelResult result = LoadMovie(panel, movie, TMoviePanelOptions{});
    EXPECT_EQ(result.Control != nullptr, c.Plays);
    EXPECT_EQ(result.FailureText, c.Plays ? L"" : failed);
    EXPECT_EQ(fake.calls, c.Calls);
    // Destroyed directly and not through the fake, after the log has been compared.
    if (result.Control) DestroyWindow(result.Control);
  }
}

TEST_F(MoviePanel, SizesFromTheMovie) {
  // Auto size takes the movie's 550 x 400 for the panel. Without scaling the control is 2 pixels
  // smaller each way, 548 x 398. When the panel keeps its size, the control fills the 300 x 200 it
  // has, and a movie that cannot be read ends the same way even with auto size on, with the
  // control still created.
  struct Case {
    const char* Name;
    bool AutoSize, AutoScale, MissingMovie;
    std::optional<SIZE> Panel;
    RECT Control;
  } cases[] = {
      {"auto size and scale", true, true, false, SIZE{550, 400}, {0, 0, 550, 400}},
      {"auto size, not scaled", true, false, false, SIZE{550, 400}, {0, 0, 548, 398}},
      {"panel kept, scaled to it", false, true, false, std::nullopt, {0, 0, 300, 200}},
      {"a missing movie leaves the size", true, true, true, std::nullopt, {0, 0, 300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeMovieControls fake;
    fake.creates = {true};
    TSeamScope<BindMovieControls> bind(&fake);
    TMoviePanelOptions options;
    options.AutoSize = c.AutoSize;
    options.AutoScale = c.AutoScale;
    TMoviePanelResult result = LoadMovie(panel, c.MissingMovie ? movie + L".missing" : movie, options);
    ASSERT_NE(result.Control, nullptr);
    // A panel size is reported just where the row expects a new one; without auto size, or without
    // a readable movie, it has to stay empty.
    EXPECT_EQ(result.PanelClient.has_value(), c.Panel.has_value());
    if (c.Panel && result.PanelClient) {
      EXPECT_EQ(result.PanelClient->cx, c.Panel->cx);
      EXPECT_EQ(result.PanelClient->cy, c.Panel->cy);
    }
    ASSERT_TRUE(result.ControlBounds.has_value());
    EXPECT_TRUE(EqualRect(&*result.ControlBounds, &c.Control));
    // The fake creates its window 5 pixels wide, so this shows that the control was really resized
    // and not just reported so. The expected rectangles start at 0, which makes their right edge
    // the width.
    RECT placed{};
    GetWindowRect(result.Control, &placed);
    EXPECT_EQ(placed.right - placed.left, c.Control.right);
    DestroyWindow(result.Control);
  }
}

TEST_F(MoviePanel, WithoutAMovieControlThePanelShowsTheFailureText) {
  // The real path: no movie control is registered here (as under Wine), so
  // nothing is created and the panel says so.
  TMoviePanelResult result = LoadMovie(panel, movie, TMoviePanelOptions{});
  EXPECT_EQ(result.Control, nullptr);
  EXPECT_EQ(result.FailureText, L"Unable to play Flash movie");
  // No fake is bound in this test, so the failed attempt ran through the real controls and must
  // not leave a child window behind.
  EXPECT_EQ(GetWindow(panel, GW_CHILD), nullptr) << "a control was left in the panel";
}

} // namespace
