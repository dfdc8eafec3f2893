// The support archive's extraction at start-up against a fake library whose
// extraction waits until the test lets it go.
#include "bootstrap/SupportArchive.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bootstrap/StartupWindows.h"
#include "fakes/TestProcess.h"
#include "foundation/Application.h"
#include "foundation/RunContext.h"
#include "system/ArchiveLibrary.h"

namespace {

// Bound of every wait here; reached only when the code under test is broken.
constexpr DWORD kBoundMs = 30000;
constexpr wchar_t kArchive[] = L"C:\\media\\setup.res";

// Shared through a global because the fake export is a plain function without a context argument.
// The thread id is atomic, as the extracting thread writes it and the test thread reads it.
struct TSlowExtraction {
  HANDLE started = nullptr; // the extraction began
  HANDLE release = nullptr; // the test lets it finish
  bool succeeds = true;
  std::atomic<DWORD> threadId{0};
} g_slow;

int32_t VEKAPI SlowExtract(const wchar_t*, uint32_t, const wchar_t*, const TSZW_TARGETFILES*, uint32_t, const wchar_t*,
                           TArchivePasswordProc, TArchiveProgressProc, TArchiveErrorProc, TArchiveOverwriteProc) {
  g_slow.threadId = GetCurrentThreadId();
  SetEvent(g_slow.started);
  // Holds the extraction open until the test signals. The bound lets the call end even if that
  // never happens.
  WaitForSingleObject(g_slow.release, kBoundMs);
  return g_slow.succeeds ? 1 : 0;
}
uint32_t VEKAPI SlowLastError() { return kArchiveErrBadArgument; }

class SupportArchiveTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application::Initialize();
    // Both events are manual-reset: once set, they stay set until ResetEvent, so a signal given
    // before the wait is not lost.
    g_slow.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_slow.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(g_slow.started && g_slow.release);
    exports_.ExtractArchive = SlowExtract;
    exports_.GetLastArchiveError = SlowLastError;
    SetArchiveExports(&exports_);
    // The fake exports are function pointers of this process, so the extraction has to stay in it.
    SetExtractionChildProcess(false);
  }
  void TearDown() override {
    SetArchiveExports(nullptr);
    // The run context outlives the test, so a silent run must not carry over to the next one.
    RunContext().Silent = false;
    CloseHandle(g_slow.started);
    CloseHandle(g_slow.release);
  }
  TArchiveExports exports_;
};

TEST_F(SupportArchiveTest, ThePreparationWindowAnswersWhileTheArchiveIsExtracted) {
  struct Case {
    const char* name;
    bool succeeds;
  } cases[] = {{"extraction succeeds", true}, {"extraction fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The events are still set from the previous case; without the reset the second extraction
    // would not be held.
    ResetEvent(g_slow.started);
    ResetEvent(g_slow.release);
    g_slow.succeeds = c.succeeds;
    TScratchFolder support;
    TSetupInit window(support.Path() + L"\\");
    ASSERT_NE(window.Handle(), nullptr);
    window.Show(POINT{0, 0});
    HWND target = window.Handle();

    // Another thread asks the window while the extraction is held; only then is it let go.
    LRESULT answered = 0;
    DWORD_PTR length = 0;
    wchar_t caption[256] = {};
    // A message sent from another thread is answered only when the window's own thread handles
    // messages. If that thread just waited for the extraction, the send would time out and return
    // 0. The release is set in either case, so the test fails instead of hanging.
    std::thread probe([&] {
      if (WaitForSingleObject(g_slow.started, kBoundMs) == WAIT_OBJECT_0)
        answered = SendMessageTimeoutW(target, WM_GETTEXT, std::size(caption), reinterpret_cast<LPARAM>(caption),
                                       SMTO_NORMAL, kBoundMs, &length);
      SetEvent(g_slow.release);
    });
    bool extracted = ExtractSupportArchive(kArchive, support.Path());
    // The probe writes plain variables, so they may be read only after the join.
    probe.join();

    EXPECT_EQ(extracted, c.succeeds);
    EXPECT_NE(g_slow.threadId.load(), GetCurrentThreadId()) << "the extraction ran on the GUI thread";
    EXPECT_NE(answered, 0) << "the preparation window did not answer during the extraction";
    wchar_t expected[256] = {};
    // Reads the caption without sending a message, which gives a value independent of the probe's
    // answer.
    InternalGetWindowText(target, expected, static_cast<int>(std::size(expected)));
    EXPECT_STREQ(caption, expected);
  }
}

TEST_F(SupportArchiveTest, ASilentRunWaitsForTheExtraction) {
  struct Case {
    const char* name;
    bool succeeds;
  } cases[] = {{"extraction succeeds", true}, {"extraction fails", false}};
  RunContext().Silent = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_slow.succeeds = c.succeeds;
    // Released in advance, since no probe runs here and the extraction would otherwise wait out
    // its bound.
    SetEvent(g_slow.release);
    TScratchFolder support;
    EXPECT_EQ(ExtractSupportArchive(kArchive, support.Path()), c.succeeds);
    EXPECT_NE(g_slow.threadId.load(), GetCurrentThreadId());
  }
}

} // namespace
