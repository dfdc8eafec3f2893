#include "foundation/Taskbar.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/Seam.h"
#include "foundation/VariableManager.h"

namespace {

class RecordingTaskbar : public ITaskbar {
public:
  bool available = true;
  std::vector<int> states;
  std::vector<std::wstring> overlays;
  bool Available() override { return available; }
  void SetProgressState(HWND, int state) override { states.push_back(state); }
  void SetOverlayIcon(HWND, HICON icon, const std::wstring& description) override {
    overlays.push_back(icon || !description.empty() ? description : L"<off>");
  }
};

class TaskbarTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTaskbarState();
    Variables().Define(L"PROGRESSMODE", L"");
  }
  void TearDown() override {
    DeleteVariable(L"PROGRESSMODE");
    DeleteVariable(L"TITLE");
  }
  RecordingTaskbar taskbar;
  TSeamScope<BindTaskbar> bind_{&taskbar};
};

TEST_F(TaskbarTest, AlertsSaveAndRestoreTheModeInForce) {
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  SetProgressMode(true, true, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"ERROR");
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  SetProgressMode(true, false, false);
  SetProgressMode(true, true, false); // a second alert keeps the first saved value
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"MARQUEE");
  EXPECT_EQ(taskbar.states, (std::vector<int>{kTaskbarError, kTaskbarIndeterminate, kTaskbarPaused, kTaskbarError,
                                              kTaskbarIndeterminate}));
}

TEST_F(TaskbarTest, ModesMapExactly) {
  struct Case { const wchar_t* mode; int state; } cases[] = {
      {L"MARQUEE", kTaskbarIndeterminate}, {L"marquee", kTaskbarNormal}, {L"ERROR", kTaskbarError},
      {L"PAUSE", kTaskbarPaused}, {L"", kTaskbarNormal}, {L"NORMAL", kTaskbarNormal},
  };
  for (auto c : cases) {
    ResetTaskbarState();
    Variables().Define(L"PROGRESSMODE", c.mode);
    SetProgressMode(true, false, false);  // saves the mode
    SetProgressMode(false, false, false); // restores and maps it
    EXPECT_EQ(taskbar.states.back(), c.state) << c.mode;
  }
}

TEST_F(TaskbarTest, RestoreWithoutAlertAndReapply) {
  Variables().Define(L"PROGRESSMODE", L"MARQUEE");
  SetProgressMode(false, false, false);
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"");
  SetProgressMode(true, true, false);
  SetProgressMode(false, false, true); // reapply repeats the last alert
  EXPECT_EQ(GetVariable(L"PROGRESSMODE"), L"ERROR");
}

TEST_F(TaskbarTest, NothingHappensWithoutTaskbar) {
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
  SetTaskbarOverlay(true, true);
  EXPECT_EQ(taskbar.overlays, (std::vector<std::wstring>{L"My App", L"<off>", L"<off>"}));
}

} // namespace
