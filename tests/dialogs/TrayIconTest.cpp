/*
 * Drives TTrayIcon through its setters and through messages sent to its window, while a recording
 * shell takes the notify calls. The fixture binds that shell before a test creates its icon, and
 * the icon is gone before the binding ends. Results are read from two places: the icon's own
 * record, which changes even while it is hidden, and the calls and last data the shell received.
 * SendMessageW returns only after the message is handled, so state can be checked on the next line
 * without waiting.
 */
#include "dialogs/TrayIcon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DialogFixtures.h"
#include "foundation/Seam.h"

namespace {

// Records what the tray asks of the shell; refuses adds or removes when told.
class TRecordingShell : public INotifyIconShell {
public:
  // Calls are stored before the refusal flags are consulted, so a refused add or delete is counted
  // too.
  std::vector<DWORD> calls;
  NOTIFYICONDATAW last{};
  bool refuseAdd = false, refuseDelete = false;
  bool Notify(DWORD message, const NOTIFYICONDATAW& data) override {
    calls.push_back(message);
    last = data;
    if (message == NIM_ADD && refuseAdd) return false;
    if (message == NIM_DELETE && refuseDelete) return false;
    return true;
  }
  size_t Count(DWORD message) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), message)); }
};

// The member order matters: the shell must exist before the binding takes its address, and it is
// destroyed after the binding.
struct TrayIconTest : testing::Test {
  TDialogsTestRun run;
  TRecordingShell shell;
  TSeamScope<BindNotifyIconShell> bind{&shell};
};

// The size field tells the shell how much of the structure is filled in. The identifier is the
// window handle cut to 32 bits, and 1025 is WM_USER + 1. An icon without a title must leave the
// tip flag off.
TEST_F(TrayIconTest, RecordHasTheVersionTwoLayout) {
  TTrayIcon tray(L"Title");
  const NOTIFYICONDATAW& r = tray.Record();
  EXPECT_EQ(r.cbSize, static_cast<DWORD>(NOTIFYICONDATAW_V2_SIZE));
  EXPECT_EQ(r.hWnd, tray.Window());
  EXPECT_EQ(r.uID, static_cast<UINT>(reinterpret_cast<UINT_PTR>(tray.Window())));
  EXPECT_EQ(r.uCallbackMessage, 1025u);
  EXPECT_EQ(r.uTimeout, 3000u);
  EXPECT_EQ(r.uFlags, static_cast<UINT>(NIF_ICON | NIF_MESSAGE | NIF_TIP));
  EXPECT_STREQ(r.szTip, L"Title");
  EXPECT_NE(r.hIcon, nullptr);
  TTrayIcon untitled;
  EXPECT_EQ(untitled.Record().uFlags & NIF_TIP, 0u);
}

// The fields hold 128, 256 and 64 characters including the terminating zero, which leaves 127, 255
// and 63 for text. With 200 characters the tip is cut to 127 and the title to 63, while the
// balloon text fits whole.
TEST_F(TrayIconTest, TextsAreCutToTheRecordsLimits) {
  struct Case {
    const char* name;
    size_t length;
    size_t tip, text, title;
  } cases[] = {
      {"short", 5, 5, 5, 5},
      {"title limit", 63, 63, 63, 63},
      {"over the title limit", 64, 64, 64, 63},
      {"tip limit", 127, 127, 127, 63},
      {"200 characters", 200, 127, 200, 63},
      {"text limit", 255, 127, 255, 63},
      {"over every limit", 1000, 127, 255, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTrayIcon tray;
    std::wstring text(c.length, L'x');
    tray.SetHint(text);
    tray.SetBalloonHint(text);
    tray.SetBalloonTitle(text);
    EXPECT_EQ(wcslen(tray.Record().szTip), c.tip);
    EXPECT_EQ(wcslen(tray.Record().szInfo), c.text);
    EXPECT_EQ(wcslen(tray.Record().szInfoTitle), c.title);
    EXPECT_NE(tray.Record().uFlags & NIF_TIP, 0u);
  }
  TTrayIcon tray(L"t");
  // An empty hint takes back the flag that the title had set.
  tray.SetHint(L"");
  EXPECT_EQ(tray.Record().uFlags & NIF_TIP, 0u);
}

// Visible must follow what the shell accepted, not what was requested: a refused add leaves it
// false and a refused delete leaves it true. Once the shell agrees, the same request succeeds.
TEST_F(TrayIconTest, ShellRefusalsRaiseAndLeaveTheStateAlone) {
  TTrayIcon tray;
  shell.refuseAdd = true;
  EXPECT_THROW(tray.SetVisible(true), ETrayIconError);
  EXPECT_FALSE(tray.Visible());
  shell.refuseAdd = false;
  tray.SetVisible(true);
  EXPECT_TRUE(tray.Visible());
  shell.refuseDelete = true;
  EXPECT_THROW(tray.SetVisible(false), ETrayIconError);
  EXPECT_TRUE(tray.Visible());
  // The icon is still visible when it goes out of scope, so the shell accepts deletes again before
  // that.
  shell.refuseDelete = false;
}

// A hint set while hidden goes only into the record, since the shell has no icon to modify yet.
TEST_F(TrayIconTest, ModifiesOnlyWhileVisible) {
  TTrayIcon tray;
  tray.SetHint(L"hidden");
  EXPECT_EQ(shell.Count(NIM_MODIFY), 0u);
  tray.SetVisible(true);
  tray.SetHint(L"shown");
  EXPECT_EQ(shell.Count(NIM_MODIFY), 1u);
  EXPECT_STREQ(shell.last.szTip, L"shown");
}

// The shell announces a newly created taskbar with this message, and earlier icons are lost by
// then. A hidden icon must not appear because of it; a visible one is added again, which makes two
// adds with the one from SetVisible.
TEST_F(TrayIconTest, ShellRestartAddsAVisibleIconAgain) {
  TTrayIcon tray;
  SendMessageW(tray.Window(), TaskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(shell.Count(NIM_ADD), 0u);
  tray.SetVisible(true);
  SendMessageW(tray.Window(), TaskbarCreatedMessage(), 0, 0);
  EXPECT_EQ(shell.Count(NIM_ADD), 2u);
}

// Agreeing to the query removes nothing, because the session may still go on; WM_ENDSESSION with
// FALSE says just that. Only TRUE takes the icon away, with a single delete.
TEST_F(TrayIconTest, SessionEndRemovesTheIcon) {
  TTrayIcon tray;
  tray.SetVisible(true);
  EXPECT_EQ(SendMessageW(tray.Window(), WM_QUERYENDSESSION, 0, 0), 1);
  SendMessageW(tray.Window(), WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(tray.Visible());
  SendMessageW(tray.Window(), WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(tray.Visible());
  EXPECT_EQ(shell.Count(NIM_DELETE), 1u);
}

// The mouse message travels in lParam. A click belongs to the left button only and is raised
// between its down and up events. It needs a press seen by the icon, and the first release uses
// that press up, so a second release gives only "up L". A double click raises its own event
// without a down.
TEST_F(TrayIconTest, MouseMessagesBecomeEvents) {
  struct Case {
    const char* name;
    std::vector<UINT> messages;
    std::wstring events;
  } cases[] = {
      {"left click", {WM_LBUTTONDOWN, WM_LBUTTONUP}, L"down L,click,up L,"},
      {"a press that began elsewhere", {WM_LBUTTONUP}, L"up L,"},
      {"one click per press", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONUP}, L"down L,click,up L,up L,"},
      {"right click", {WM_RBUTTONDOWN, WM_RBUTTONUP}, L"down R,up R,"},
      {"middle click", {WM_MBUTTONDOWN, WM_MBUTTONUP}, L"down M,up M,"},
      {"double clicks", {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK}, L"dbl,dbl,dbl,"},
      {"move", {WM_MOUSEMOVE}, L"move,"},
      {"balloon click", {NIN_BALLOONUSERCLICK}, L"balloon,"},
      {"balloon gone", {NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTrayIcon tray;
    std::wstring events;
    auto name = [](TTrayButton b) { return b == TTrayButton::kLeft ? L"L" : b == TTrayButton::kRight ? L"R" : L"M"; };
    tray.Events.OnClick = [&] { events += L"click,"; };
    tray.Events.OnDblClick = [&] { events += L"dbl,"; };
    tray.Events.OnBalloonClick = [&] { events += L"balloon,"; };
    tray.Events.OnMouseDown = [&](TTrayButton b, TTrayKeys, POINT) { events += std::wstring(L"down ") + name(b) + L","; };
    tray.Events.OnMouseUp = [&](TTrayButton b, TTrayKeys, POINT) { events += std::wstring(L"up ") + name(b) + L","; };
    tray.Events.OnMouseMove = [&](TTrayKeys, POINT) { events += L"move,"; };
    for (UINT m : c.messages) SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, m);
    EXPECT_EQ(events, c.events);
  }
}

// Both ways a balloon can end must clear the flag. If it stayed set, the next modify would ask the
// shell to show the balloon again.
TEST_F(TrayIconTest, BalloonFlagIsClearedWhenTheBalloonGoes) {
  for (UINT gone : {static_cast<UINT>(NIN_BALLOONTIMEOUT), static_cast<UINT>(NIN_BALLOONHIDE)}) {
    TTrayIcon tray;
    tray.SetVisible(true);
    tray.SetBalloonFlags(NIIF_WARNING);
    tray.SetBalloonHint(L"text");
    tray.ShowBalloonHint();
    EXPECT_NE(shell.last.uFlags & NIF_INFO, 0u);
    EXPECT_EQ(shell.last.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING));
    SendMessageW(tray.Window(), TTrayIcon::kCallbackMessage, 0, gone);
    EXPECT_EQ(tray.Record().uFlags & NIF_INFO, 0u);
  }
}

// Steps are made by hand, so the test does not depend on a timer. The first step moves from a to
// b, and the third wraps round to a again. Animation requested while hidden begins once the icon
// is visible, and emptying the list afterwards keeps the last shown icon, b.
TEST_F(TrayIconTest, AnimationWrapsAndStopsOnTheFrameShown) {
  HICON a = LoadIconW(nullptr, IDI_APPLICATION), b = LoadIconW(nullptr, IDI_WARNING), c = LoadIconW(nullptr, IDI_ERROR);
  TTrayIcon tray;
  int animated = 0;
  tray.Events.OnAnimate = [&] { ++animated; };
  tray.SetIcons({a, b, c});
  tray.SetAnimate(true);
  EXPECT_FALSE(tray.Animating()); // not visible yet
  tray.SetVisible(true);
  EXPECT_TRUE(tray.Animating());
  const HICON expected[] = {b, c, a, b};
  for (HICON icon : expected) {
    tray.AnimateStep();
    EXPECT_EQ(tray.CurrentIcon(), icon);
  }
  EXPECT_EQ(animated, 4);
  tray.SetAnimate(false);
  EXPECT_FALSE(tray.Animating());
  tray.SetIcons({});
  EXPECT_EQ(tray.CurrentIcon(), b);
}

} // namespace
