/*
 * Checks how a progress refresh reaches the dialog's form, the bar's window and the taskbar. The
 * fixture shows a real progress dialog under the id "4" with a recording taskbar bound. The tests
 * then set variables and call BindProgress, which takes its numbers from its arguments or, for the
 * text "$QUIL$", from the variables a worker thread fills. Results are read from the form's
 * properties, from messages to the bar's window and from the recorded taskbar calls. The variables
 * and the form keep their values between calls, so the order of the rows in a table can matter.
 */
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

#include "DialogFixtures.h"
#include "dialogs/DialogManager.h"
#include "dialogs/PoolWindow.h"
#include "foundation/Application.h"
#include "foundation/RunContext.h"
#include "foundation/Taskbar.h"
#include "foundation/VariableManager.h"

namespace {

class TRecordingTaskbar : public ITaskbar {
public:
  std::vector<int> States;
  std::vector<std::pair<uint64_t, uint64_t>> Values;
  bool Available() override { return true; }
  void SetProgressState(HWND, int state) override { States.push_back(state); }
  void SetProgressValue(HWND, uint64_t done, uint64_t total) override { Values.emplace_back(done, total); }
  void SetOverlayIcon(HWND, HICON, const std::wstring&) override {}
};

class ProgressDisplayTest : public testing::Test {
protected:
  void SetUp() override {
    Application::Initialize();
    // The earlier taskbar is kept, so TearDown can put it back.
    previous_ = BindTaskbar(&taskbar_);
    InitDialogManager(DialogFixturePath(L""));
    ASSERT_TRUE(RegisterDialog(L"4", DialogFixturePath(L"WizardProgress.dfm")));
    BindDialog(L"4");
    ASSERT_NE(ShowDialog(L"4", false).Window, nullptr);
    // Points into the dialog, so it is good until TearDown frees the dialogs.
    form_ = &FindDialog(L"4", false)->Form();
  }
  void TearDown() override {
    // The dialogs are freed first, so whatever they still tell the taskbar goes to the recorder.
    FreeAllDialogs();
    BindTaskbar(previous_);
  }
  // Bar and Status read the form model, while BarWindow gives the real control; a test needs both
  // to see that the window follows the model.
  std::wstring Bar(const wchar_t* property) { return form_->Get(form_->Find(L"ProgressBar1"), property); }
  std::wstring Status() { return form_->Get(form_->Find(L"StatusText"), L"Caption"); }
  HWND BarWindow() { return FindDialog(L"4", false)->ControlWindow(form_->Find(L"ProgressBar1")); }

  TDialogsTestRun run_;
  TRecordingTaskbar taskbar_;
  ITaskbar* previous_ = nullptr;
  TFormModel* form_ = nullptr;
};

TEST_F(ProgressDisplayTest, TheRefreshShowsTheThreadVariables) {
  // In the second row both numbers are divided by 1024 to fit the bar: 3221225472 becomes 3145728
  // and 6442450944 becomes 6291456, so the bar stays half full. The marquee row passes 9 but
  // expects 5, which is the position the pause row before it left; moving the rows would change
  // that number.
  struct Case {
    const char* name;
    std::wstring progress, maximum, minimum, mode;
    std::wstring position, max, min, style, state;
    int taskbarState;
  } cases[] = {
      {"a plain range", L"30", L"60", L"0", L"", L"30", L"60", L"0", L"pbstNormal", L"pbsNormal", kTaskbarNormal},
      {"a range above 2^31 is scaled", L"3221225472", L"6442450944", L"0", L"", L"3145728", L"6291456", L"0",
       L"pbstNormal", L"pbsNormal", kTaskbarNormal},
      {"an error", L"5", L"10", L"0", L"ERROR", L"5", L"10", L"0", L"pbstNormal", L"pbsError", kTaskbarError},
      {"a pause", L"5", L"10", L"0", L"PAUSE", L"5", L"10", L"0", L"pbstNormal", L"pbsPaused", kTaskbarPaused},
      {"a marquee keeps the numbers", L"9", L"10", L"0", L"MARQUEE", L"5", L"10", L"0", L"pbstMarquee", L"pbsNormal",
       kTaskbarIndeterminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taskbar_.States.clear();
    SetVariable(L"PROGRESSMODE", c.mode, L"Test");
    Variables().Define(L"QUIL_thProgress", c.progress);
    Variables().Define(L"QUIL_thMax", c.maximum);
    Variables().Define(L"QUIL_thMin", c.minimum);
    Variables().Define(L"QUIL_thProgressText", L"Copying files");
    // The zeros passed here must not show up, since the marker text sends the refresh to the
    // thread variables. The result is false because no cancel was requested.
    EXPECT_FALSE(BindProgress(L"$QUIL$", true, 0, 0, 0));
    EXPECT_EQ(Bar(L"Position"), c.position);
    EXPECT_EQ(Bar(L"Max"), c.max);
    EXPECT_EQ(Bar(L"Min"), c.min);
    EXPECT_EQ(Bar(L"Style"), c.style);
    EXPECT_EQ(Bar(L"State"), c.state);
    EXPECT_EQ(Status(), L"Copying files");
    // Asserted because back() on an empty vector is undefined.
    ASSERT_FALSE(taskbar_.States.empty());
    EXPECT_EQ(taskbar_.States.back(), c.taskbarState);
  }
  // The window follows the model.
  SetVariable(L"PROGRESSMODE", L"", L"Test");
  // With any other text the passed numbers are used, although the thread variables are still
  // defined.
  BindProgress(L"Almost", false, 9, 10, 0);
  EXPECT_EQ(SendMessageW(BarWindow(), PBM_GETPOS, 0, 0), 9);
  EXPECT_EQ(Status(), L"Almost");
}

// What the bar's window was told, as the bar would keep it: Wine ignores the
// state message, so the test reads the messages themselves.
struct TBarMessages {
  bool MarqueeRunning = false;
  LPARAM MarqueeInterval = 0;
  WPARAM State = PBST_NORMAL;
};

LRESULT CALLBACK RecordBarMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  auto* seen = reinterpret_cast<TBarMessages*>(data);
  if (message == PBM_SETMARQUEE) {
    seen->MarqueeRunning = wParam != 0;
    // The interval is kept on a start alone, so the message that stops the marquee does not
    // overwrite it.
    if (wParam) seen->MarqueeInterval = lParam;
  }
  if (message == PBM_SETSTATE) seen->State = wParam;
  // Messages are passed on after being noted, so the bar goes on working and can still be asked
  // for its position.
  return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(ProgressDisplayTest, TheShownBarTurnsIntoAMarqueeAndShowsItsState) {
  HWND bar = BarWindow();
  ASSERT_NE(bar, nullptr);
  TBarMessages seen;
  // The address of the record travels as the subclass's reference data, so the record must outlive
  // the subclass.
  ASSERT_TRUE(SetWindowSubclass(bar, RecordBarMessages, 1, reinterpret_cast<DWORD_PTR>(&seen)));
  struct Case {
    const char* name;
    std::wstring mode;
    bool marquee;
    WPARAM state;
  } cases[] = {
      {"normal", L"", false, PBST_NORMAL},
      {"marquee", L"MARQUEE", true, PBST_NORMAL},
      {"an error stops the marquee", L"ERROR", false, PBST_ERROR},
      {"paused", L"PAUSE", false, PBST_PAUSED},
      {"marquee again", L"MARQUEE", true, PBST_NORMAL},
      {"back to normal", L"", false, PBST_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable(L"PROGRESSMODE", c.mode, L"Test");
    BindProgress(L"Working", false, 5, 10, 0);
    // The style has to change on the existing window. A new one would not carry the subclass, and
    // its messages would go unrecorded.
    ASSERT_EQ(BarWindow(), bar) << "the refresh made the bar anew";
    EXPECT_EQ((GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0, c.marquee);
    EXPECT_EQ(seen.MarqueeRunning, c.marquee);
    if (c.marquee) { EXPECT_EQ(seen.MarqueeInterval, 40); }
    EXPECT_EQ(seen.State, c.state);
    // The position is checked outside the marquee, where it has to be back at 5 although the style
    // was switched in between.
    if (!c.marquee) { EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5) << "the bar lost its position"; }
  }
  // The bar lives until TearDown, longer than the local record, so the subclass is taken off here.
  RemoveWindowSubclass(bar, RecordBarMessages, 1);
}

TEST_F(ProgressDisplayTest, ADamagedThreadVariableKeepsThePassedValuesFromThereOn) {
  Variables().Define(L"QUIL_thProgress", L"4");
  Variables().Define(L"QUIL_thMax", L"lots");
  Variables().Define(L"QUIL_thMin", L"1");
  // The variables are read in the order progress, maximum, minimum, and reading ends at the first
  // that is no number. So 4 is taken, "lots" leaves the passed 8, and the passed minimum 0 stays
  // although "1" could be read.
  BindProgress(L"$QUIL$", false, 0, 8, 0);
  EXPECT_EQ(Bar(L"Position"), L"4");
  EXPECT_EQ(Bar(L"Max"), L"8");
  EXPECT_EQ(Bar(L"Min"), L"0");
}

TEST_F(ProgressDisplayTest, TheTaskbarShowsTheWorkOrTheScriptsOwnValue) {
  BindProgress(L"x", false, 3, 4, 0);
  ASSERT_FALSE(taskbar_.Values.empty());
  EXPECT_EQ(taskbar_.Values.back(), std::make_pair(uint64_t{3}, uint64_t{4}));
  // Once enabled, the script's 7 of 9 replaces the 3 of 4 from the same call on the taskbar.
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_ENABLED", L"true", L"Test");
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"7", L"Test");
  SetVariable(L"CUSTOM_TASKBAR_PROGRESS_MAX", L"9", L"Test");
  BindProgress(L"x", false, 3, 4, 0);
  EXPECT_EQ(taskbar_.Values.back(), std::make_pair(uint64_t{7}, uint64_t{9}));
}

TEST_F(ProgressDisplayTest, TheCancelRequestIsCopiedForTheWorkers) {
  struct Case {
    const char* name;
    std::wstring cancelled;
    bool copy, silent;
    bool answer;
    std::wstring copied;
  } cases[] = {
      {"true in lower case", L"true", true, false, true, L"TRUE"},
      {"false", L"FALSE", true, false, false, L"FALSE"},
      {"not copied when not asked", L"TRUE", false, false, true, L"<none>"},
      {"silent runs copy it too", L"TRUE", true, true, true, L"TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variables().Delete(L"QUIL_thCancelled");
    RunContext().Silent = c.silent;
    SetVariable(L"QUIL_IsCancelled", c.cancelled, L"Test");
    std::wstring before = Bar(L"Position");
    // The answer follows the request in any row, copied or not. The copy is written in upper case
    // even when the variable holds "true".
    EXPECT_EQ(BindProgress(L"text", c.copy, 77, 100, 0), c.answer);
    EXPECT_EQ(IsVariableDefined(L"QUIL_thCancelled") ? GetVariable(L"QUIL_thCancelled") : L"<none>", c.copied);
    // The 77 passed above would show if the silent run had updated the bar.
    if (c.silent) { EXPECT_EQ(Bar(L"Position"), before) << "a silent refresh touched the dialog"; }
    // The run context is shared, so the silent flag must not reach the next row or test.
    RunContext().Silent = false;
  }
}

TEST_F(ProgressDisplayTest, ABarBoundToAVariableShowsItsPercentage) {
  int bar = form_->Find(L"ProgressBar1");
  // With this tag the hint names the variable that supplies the position, so the passed 1 of 2
  // does not set it.
  form_->Set(bar, L"Tag", L"100");
  form_->Set(bar, L"Hint", L"DOWNLOADED");
  SetVariable(L"DOWNLOADED", L"64", L"Test");
  BindProgress(L"x", false, 1, 2, 0);
  EXPECT_EQ(Bar(L"Position"), L"64");
  SetVariable(L"DOWNLOADED", L"many", L"Test");
  BindProgress(L"x", false, 1, 2, 0);
  EXPECT_EQ(Bar(L"Position"), L"100") << "a value that is no number shows the bar full";
}

} // namespace
