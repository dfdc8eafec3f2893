/*
 * Checks how the progress mode and the overlay icon reach the taskbar, first through a recorder
 * bound in place of the shell's object, then through the real one. The mode lives in the
 * PROGRESSMODE variable. An alert saves it, writes its own mode and passes a state to the taskbar;
 * the call that ends the alert puts the saved mode back and maps it to a state. The saved value
 * outlasts a single call, so tests need a run of their own and must bind the taskbar before they
 * set a mode.
 */
#include "foundation/Taskbar.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "fakes/FreshRun.h"
#include "foundation/Application.h"
#include "foundation/FoundationRun.h"
#include "foundation/Seam.h"
#include "foundation/VariableManager.h"

namespace {

using TBoundRun = TFreshRun<TFoundationRun, BindFoundationRun>;

// Keeps the calls in the order they came, so a test can compare the whole sequence and not just
// the last state. The window handle is ignored.
class RecordingTaskbar : public ITaskbar {
public:
  bool available = true;
  std::vector<int> states;
  std::vector<std::wstring> overlays;
  bool Available() override { return available; }
  void SetProgressState(HWND, int state) override { states.push_back(state); }
  void SetOverlayIcon(HWND, HICON icon, const std::wstring& description) override {
    // An overlay counts as taken off only when both the icon is null and the description is empty.
    // An icon with an empty description is recorded as an empty text, not as "<off>".
    overlays.push_back(icon || !description.empty() ? description : L"<off>");
  }
};

class TaskbarTest : public ::testing::Test {
protected:
  void SetUp() override { Variables().Define(L"PROGRESSMODE", L""); }
  TBoundRun run_;
  RecordingTaskbar taskbar;
  // Declared after the recorder it points to: members are destroyed in reverse order, so the
  // recorder outlives the binding.
  TSeamScope<BindTaskbar> bind_{&taskbar};
};

TEST_F(TaskbarTest, AlertsSaveAndRestoreTheModeInForce) {
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  SetProgressMode(true, true, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"ERROR");
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  // The first alert saves MARQUEE and shows the pause. If the second alert saved the mode it
  // finds, the restore would bring back the pause and not MARQUEE.
  SetProgressMode(true, false, false);
  SetProgressMode(true, true, false); // a second alert keeps the first saved value
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  // One state for each of the five calls above, so a restore also tells the taskbar and does not
  // merely write the variable.
  EXPECT_EQ(taskbar.states, (std::vector<int>{kTaskbarError, kTaskbarIndeterminate, kTaskbarPaused, kTaskbarError,
                                              kTaskbarIndeterminate}));
}

TEST_F(TaskbarTest, ModesMapExactly) {
  // The comparison is case-sensitive: "marquee" is no known mode and falls back to the normal
  // state, as the empty text does.
  struct Case { const wchar_t* mode; int state; } cases[] = {
      {L"MARQUEE", kTaskbarIndeterminate}, {L"marquee", kTaskbarNormal}, {L"ERROR", kTaskbarError},
      {L"PAUSE", kTaskbarPaused}, {L"", kTaskbarNormal}, {L"NORMAL", kTaskbarNormal},
  };
  for (auto c : cases) {
    // A fresh run for each case, so no saved mode is left from the case before. The fixture's
    // binding is covered while this one lives.
    TBoundRun run;
    TSeamScope<BindTaskbar> bind(&taskbar);
    Variables().Define(L"PROGRESSMODE", c.mode);
    SetProgressMode(true, false, false);  // saves the mode
    SetProgressMode(false, false, false); // restores and maps it
    // The alert has already recorded a state of its own, so only the last entry belongs to the
    // restored mode.
    EXPECT_EQ(taskbar.states.back(), c.state) << c.mode;
  }
}

TEST_F(TaskbarTest, RestoreWithoutAlertAndReapply) {
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  // With no alert before it, the restore writes back a saved value that is still empty, and
  // MARQUEE is lost.
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"");
  SetProgressMode(true, true, false);
  SetProgressMode(false, false, true); // reapply repeats the last alert
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"ERROR");
}

TEST_F(TaskbarTest, NothingHappensWithoutTaskbar) {
  // An unavailable taskbar stops the mode variable from changing too, not only the calls to the
  // taskbar.
  taskbar.available = false;
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  SetProgressMode(true, true, false);
  SetTaskbarOverlay(true, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  EXPECT_TRUE(taskbar.states.empty());
  EXPECT_TRUE(taskbar.overlays.empty());
}

TEST_F(TaskbarTest, OverlayCarriesTitleAndReapplies) {
  Variables().Define(L"TITLE", L"My App");
  SetTaskbarOverlay(true, false);
  SetTaskbarOverlay(false, false);
  // The second argument asks for a reapply and outweighs the first: the last overlay was off, so
  // "off" is repeated although the first argument is true.
  SetTaskbarOverlay(true, true);
  EXPECT_EQ(taskbar.overlays, (std::vector<std::wstring>{L"My App", L"<off>", L"<off>"}));
}

// The shell's own object rather than a recorder. It can be made only inside
// a COM apartment, which the start-up opens on the GUI thread; Wine's object
// takes the calls and draws nothing.
TEST(ShellTaskbar, TheRealBindingWorksInTheGuiThreadApartment) {
  struct Case {
    const char* name;
    bool apartment;
    bool available;
  } cases[] = {{"in the start-up's apartment", true, true}, {"without an apartment", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by the thread and read only after join, so they need no lock.
    bool entered = false, available = false;
    std::wstring alertMode, restoredMode;
    // A thread of its own: nothing of the test runner's COM state carries over.
    std::thread([&] {
      TBoundRun run;
      // Left empty in the second case, so that thread never enters an apartment and the shell's
      // object reports itself unavailable.
      std::optional<Application::TComApartment> apartment;
      if (c.apartment) apartment.emplace();
      entered = apartment && apartment->Entered();
      HWND window = CreateWindowExW(0, L"STATIC", L"taskbar", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
      std::unique_ptr<ITaskbar> shell = NewShellTaskbar();
      ITaskbar* previous = BindTaskbar(shell.get());
      SetTaskbarWindow(window);
      Variables().Define(L"PROGRESSMODE", L"MARQUEE");
      available = shell->Available();
      // The mode changes only when the shell's object took the call.
      SetProgressMode(true, true, false);
      alertMode = GetVariable(L"PROGRESSMODE");
      SetProgressMode(false, false, false);
      restoredMode = GetVariable(L"PROGRESSMODE");
      SetTaskbarOverlay(true, false);
      SetTaskbarOverlay(false, false);
      // The binding is taken back before the object it points to is destroyed.
      BindTaskbar(previous);
      SetTaskbarWindow(nullptr);
      shell.reset(); // before the apartment goes
      if (window) DestroyWindow(window);
    }).join();
    EXPECT_EQ(entered, c.apartment);
    EXPECT_EQ(available, c.available);
    EXPECT_EQ(alertMode, c.available ? L"ERROR" : L"MARQUEE");
    // Holds in both cases: with a taskbar the mode was restored, without one it never changed.
    EXPECT_EQ(restoredMode, L"MARQUEE");
  }
}

} // namespace
