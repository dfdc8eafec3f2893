// The dialog window over the all-classes fixture: real windows under Wine,
// the desktop composition calls through a recorder, versions through the seam.
#include "dialogs/DialogWindow.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "DialogFixtures.h"

#include "dialogs/DesktopComposition.h"
#include "fakes/PlatformFakes.h"
#include "fakes/UserDialogFakes.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/TestHooks.h"
#include "foundation/VariableManager.h"

namespace {

// Stands in for the desktop composition calls and keeps the values passed to it in call order.
// Tests compare the lists with what a Windows build and a set of options should produce, so the
// outcome does not depend on the desktop the tests run on. Window handles are not recorded, so a
// test that looks at one showing of a dialog clears the list first.
class TRecordingComposition : public IDesktopComposition {
public:
  bool composition = true;
  std::vector<TDwmWrite> attributes;
  std::vector<TAccent> accents;
  int themeCalls = 0;
  bool CompositionEnabled() override { return composition; }
  bool VisualStylesActive() override { return true; }
  void SetWindowAttribute(HWND, DWORD attribute, DWORD value) override { attributes.push_back({attribute, value}); }
  void SetAccent(HWND, DWORD state, DWORD flags, DWORD colour) override { accents.push_back({state, flags, colour}); }
  void ExtendFrame(HWND, int, int, int, int) override {}
  void SetCaptionThemeFlags(HWND, DWORD) override { ++themeCalls; }
};

using TCompositionBinding = TSeamScope<BindDesktopComposition>;

// Pumps until the condition holds; false after the bound.
template <typename Fn>
bool PumpUntil(Fn condition) {
  // Allows up to 2000 rounds with a sleep of at least a millisecond each, roughly two seconds or
  // more. The condition is tested before each round, so one that already holds pumps no messages.
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds && !condition(); ++i) {
    Application::ProcessMessages();
    Sleep(1);
  }
  // Tested once more, so that a condition that came true in the last round still counts.
  return condition();
}

// Owns a dialog over the fixture form, with the Windows version and the composition calls
// replaced. The fakes are declared before the bindings that point to them, because members are
// destroyed in reverse order. The dialog is built in SetUp but not shown, which leaves a test free
// to set rules, hooks and properties before the window exists.
class DialogWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    dialog = std::make_unique<TDialogWindow>(DialogFixturePath(L"AllClasses.dfm"));
    // Notes an event as "Component:Handler", for example "Edit1:Edit1Change", so one list shows
    // both who fired and in what order.
    dialog->Hooks.Handler = [this](TDialogWindow&, int component, const std::wstring& handler) {
      events.push_back(dialog->Form().At(component).Name + L":" + handler);
    };
  }
  // Destroys the dialog while the bindings and the event list still exist. Left to the member
  // order, the list would go first, and a late event would write into a destroyed vector.
  void TearDown() override { dialog.reset(); }
  // Looks the window up on each call. Tests that hide and show the dialog again rely on this,
  // since a stored handle may no longer belong to the control.
  HWND Control(const wchar_t* name) { return dialog->ControlWindow(dialog->Form().Find(name)); }

  TDialogsTestRun run;
  // The version that tests see unless they bind another one of their own.
  TFakeVersionSource version{10, 0, 19045};
  TVersionBinding versionBinding{&version};
  TRecordingComposition composition;
  TCompositionBinding compositionBinding{&composition};
  std::unique_ptr<TDialogWindow> dialog;
  std::vector<std::wstring> events;
};

TEST_F(DialogWindowTest, EveryComponentIsShownWithItsIndexAndName) {
  HWND window = dialog->Show();
  ASSERT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(dialog->Key(), L"AllClasses.dfm");
  wchar_t caption[64];
  GetWindowTextW(window, caption, 64);
  EXPECT_STREQ(caption, L"All classes");
  RECT client{};
  GetClientRect(window, &client);
  // The form's size is that of the client area; borders and title bar come on top.
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 420);
  const TFormModel& form = dialog->Form();
  // Index 0 is the form itself, so the components start at 1.
  for (int i = 1; i < form.Count(); ++i) {
    const TComponent& c = form.At(i);
    SCOPED_TRACE(c.Name + L" " + c.Class->Name);
    TControlKind kind = ControlKindOf(*c.Class);
    HWND control = dialog->ControlWindow(i);
    // Windowless and non-visual components have no handle at all, so a null window is the right
    // answer for them and the remaining checks do not apply.
    if (IsWindowless(kind) || kind == TControlKind::NonVisual) {
      EXPECT_EQ(control, nullptr);
      continue;
    }
    ASSERT_NE(control, nullptr);
    // The control id equals the component's index in the form. Other tests use this to get from a
    // window back to its component and to build WM_COMMAND messages.
    EXPECT_EQ(GetDlgCtrlID(control), i);
    // The component's name is part of the window property's name, so it can be tested for without
    // reading any memory of the process.
    EXPECT_NE(GetPropW(control, (std::wstring(kComponentNameProperty) + L":" + c.Name).c_str()), nullptr);
    bool hiddenSheet = false;
    EXPECT_EQ(IsWindowVisible(control) != FALSE, !hiddenSheet) << "every control of the fixture is visible";
    RECT r{};
    GetWindowRect(control, &r);
    // GetWindowRect answers in screen coordinates while the form stores positions relative to the
    // parent. The rectangle is mapped as two points, its corners.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    // Combo boxes and tab sheets are left out of the position check, and height is not compared
    // for any class.
    if (c.Class->Name != std::wstring(L"TComboBox") && kind != TControlKind::ComboBox &&
        c.Class->Name != std::wstring(L"TTabSheet")) {
      EXPECT_EQ(r.left, form.Integer(i, L"Left"));
      EXPECT_EQ(r.top, form.Integer(i, L"Top"));
      EXPECT_EQ(r.right - r.left, form.Integer(i, L"Width"));
    }
  }
  // Texts, checks and items come from the form.
  wchar_t text[64];
  GetWindowTextW(Control(L"Edit1"), text, 64);
  EXPECT_STREQ(text, L"Jane");
  EXPECT_EQ(SendMessageW(Control(L"RadioButton1"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Control(L"ListBox1"), LB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(Control(L"ComboBox1"), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(Control(L"TrackBar1"), TBM_GETPOS, 0, 0), 5);
  // Components nested in the form file become child windows of their container, not of the dialog.
  EXPECT_EQ(GetParent(Control(L"RadioButton2")), Control(L"GroupBox1"));
  EXPECT_EQ(GetParent(Control(L"TabSheet1")), Control(L"PageControl1"));
  // The buddy is stored in the form as a component name and must arrive at the up-down control as
  // that component's window.
  EXPECT_EQ(SendMessageW(Control(L"UpDown1"), UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(Control(L"SpinEdit")));
}

// Drives the controls with window messages and checks three things together: the form's property
// values, the order of the events and the effect of the rules.
TEST_F(DialogWindowTest, ControlsFireEventsInTheToolkitsOrderAndRunTheRules) {
  dialog->Rules.Lines = {L"IF  CheckBox1.Checked = True)  THEN  NextButton.Enabled := True;",
                         L"IF  CheckBox1.Checked = False)  THEN  NextButton.Enabled := False;"};
  dialog->Show();
  dialog->RunRules();
  EXPECT_FALSE(IsWindowEnabled(Control(L"NextButton")));
  // BM_CLICK makes the button act as if clicked: it changes its check state and notifies its
  // parent, so the dialog's own notification path is tested.
  SendMessageW(Control(L"CheckBox1"), BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindowEnabled(Control(L"NextButton"))) << "the rules run after the click";
  EXPECT_EQ(dialog->GetComponentProperty(L"CheckBox1", L"Checked"), L"True");
  // Checked and State are two views of one value and must change together.
  EXPECT_EQ(dialog->GetComponentProperty(L"CheckBox1", L"State"), L"cbChecked");
  // Setting the text of a single-line edit control makes it send EN_CHANGE, which is where the
  // Edit1Change event comes from.
  SetWindowTextW(Control(L"Edit1"), L"Max");
  EXPECT_EQ(dialog->GetComponentProperty(L"Edit1", L"Text"), L"Max");
  SendMessageW(Control(L"NextButton"), BM_CLICK, 0, 0);
  std::vector<std::wstring> expected = {L"CheckBox1:CheckBox1Click", L"Edit1:Edit1Change", L"NextButton:Button1Click"};
  EXPECT_EQ(events, expected);
  // A rule changing a check box from code clicks it, as the toolkit does.
  events.clear();
  dialog->SetComponentProperty(L"CheckBox1", L"Checked", L"False");
  EXPECT_EQ(SendMessageW(Control(L"CheckBox1"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(events, std::vector<std::wstring>{L"CheckBox1:CheckBox1Click"});
  // The click raised by the property change also ran the rules, and the second one disabled the
  // button again.
  EXPECT_FALSE(IsWindowEnabled(Control(L"NextButton")));
}

// SendMessage calls the window procedure directly, and a C++ exception must not travel through the
// system's frames between the two. The error has to be caught inside, so the call below returns
// normally.
TEST_F(DialogWindowTest, AConversionErrorInARuleStopsAtTheWindowProcedure) {
  dialog->Rules.Lines = {L"IF  CheckBox1.Checked = True)  THEN  Edit1.MaxLength := abc;",
                         L"IF  CheckBox1.Checked = True)  THEN  Label1.Caption := after;"};
  dialog->Show();
  SendMessageW(Control(L"CheckBox1"), BM_CLICK, 0, 0);
  // The click itself stands; what the error ends is the evaluation of the rules after it.
  EXPECT_EQ(dialog->GetComponentProperty(L"CheckBox1", L"Checked"), L"True");
  EXPECT_EQ(dialog->GetComponentProperty(L"Label1", L"Caption"), L"&Name:") << "the evaluation stops at the bad line";
  // The dialog goes on working.
  SendMessageW(Control(L"NextButton"), BM_CLICK, 0, 0);
  EXPECT_EQ(events.back(), L"NextButton:Button1Click");
}

// Changes state in several ways, by typing, clicking, selecting, scrolling and setting a property,
// then hides and shows the dialog and reads everything back from the controls.
TEST_F(DialogWindowTest, ANewHandleKeepsEveryControlsState) {
  dialog->Show();
  SetWindowTextW(Control(L"Edit1"), L"typed");
  SendMessageW(Control(L"CheckBox1"), BM_CLICK, 0, 0);
  SendMessageW(Control(L"ListBox1"), LB_SETCURSEL, 2, 0);
  // LB_SETCURSEL does not notify the parent, so the notification is sent by hand. Without it the
  // dialog would not be told of the new selection. The low word is the control id, which is the
  // component's index.
  SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(dialog->Form().Find(L"ListBox1"), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(Control(L"ListBox1")));
  std::wstring lines;
  // Enough lines to overflow the memo; a text that fits could not be scrolled.
  for (int i = 0; i < 40; ++i) lines += L"line " + std::to_wstring(i) + L"\r\n";
  dialog->SetComponentProperty(L"Memo1", L"Lines", lines);
  SendMessageW(Control(L"Memo1"), EM_LINESCROLL, 0, 10);
  int top = static_cast<int>(SendMessageW(Control(L"Memo1"), EM_GETFIRSTVISIBLELINE, 0, 0));
  // Makes sure that the memo did scroll. Otherwise the comparison after the second showing would
  // hold with 0 on both sides and prove nothing.
  ASSERT_GT(top, 0);
  dialog->SetComponentProperty(L"Button1", L"Enabled", L"False");
  dialog->Hide();
  HWND again = dialog->Show();
  ASSERT_TRUE(IsWindowVisible(again));
  wchar_t text[64];
  GetWindowTextW(Control(L"Edit1"), text, 64);
  EXPECT_STREQ(text, L"typed");
  EXPECT_EQ(SendMessageW(Control(L"CheckBox1"), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Control(L"ListBox1"), LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(Control(L"Memo1"), EM_GETFIRSTVISIBLELINE, 0, 0), top);
  EXPECT_FALSE(IsWindowEnabled(Control(L"Button1")));
}

// Passes hand-made key messages to DialogPreTranslate, as a message loop would before dispatching
// them, and checks which button was clicked.
TEST_F(DialogWindowTest, EnterAndEscapeClickTheDefaultAndCancelButtons) {
  dialog->Show();
  struct Case {
    const wchar_t* focus;
    WPARAM key;
    const wchar_t* expected;
  };
  // The last row shows that a focused button takes Enter for itself, ahead of the form's default
  // button.
  const Case cases[] = {
      {L"Edit1", VK_RETURN, L"NextButton:Button1Click"},
      {L"Edit1", VK_ESCAPE, L"CancelButton:Button1Click"},
      {L"Button1", VK_RETURN, L"Button1:Button1Click"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.focus) + L" " + std::to_wstring(c.key));
    events.clear();
    SetFocus(Control(c.focus));
    MSG msg{Control(c.focus), WM_KEYDOWN, c.key, 0};
    EXPECT_TRUE(DialogPreTranslate(msg));
    // Exactly one event: the key must not click the focused button and the default button both.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], c.expected);
  }
  // A disabled default button is not clicked.
  events.clear();
  dialog->SetComponentProperty(L"NextButton", L"Enabled", L"False");
  SetFocus(Control(L"Edit1"));
  MSG msg{Control(L"Edit1"), WM_KEYDOWN, VK_RETURN, 0};
  DialogPreTranslate(msg);
  EXPECT_TRUE(events.empty());
  // Alt+N goes to the label's focus control.
  SetFocus(Control(L"Memo1"));
  // The label's caption is "&Name:", so Alt+N is its mnemonic. A label cannot take the focus and
  // hands it to the edit control.
  MSG alt{Control(L"Memo1"), WM_SYSCHAR, L'n', 0};
  EXPECT_TRUE(DialogPreTranslate(alt));
  EXPECT_EQ(GetFocus(), Control(L"Edit1"));
}

TEST_F(DialogWindowTest, TheFormSeesKeysFirstAndTheSystemMenuOffersAbout) {
  // The fixture's root component is named PoolTemplate, so this gives the form itself a key
  // handler.
  dialog->Form().SetComponentProperty(L"PoolTemplate", L"OnKeyDown", L"FormKeyDown");
  dialog->Show();
  // The right arrow on a focused button still reaches the form.
  SetFocus(Control(L"Button1"));
  // Dialog navigation uses the arrow keys to move between buttons. The form's handler has to see
  // the key before that happens, or it would miss it.
  MSG msg{Control(L"Button1"), WM_KEYDOWN, VK_RIGHT, 0};
  DialogPreTranslate(msg);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), L"PoolTemplate:FormKeyDown");
  wchar_t item[64] = {};
  // With FALSE, GetSystemMenu returns the window's own copy of the menu, which is where an added
  // command can be found by its id.
  GetMenuStringW(GetSystemMenu(dialog->Handle(), FALSE), kAboutCommand, item, 64, MF_BYCOMMAND);
  EXPECT_STREQ(item, L"About Kestrune Wizard...");
  // Keys of other windows are not the dialog's.
  events.clear();
  // A message without a window belongs to no dialog. The false result reports it as not handled.
  MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0};
  EXPECT_FALSE(DialogPreTranslate(other));
  EXPECT_TRUE(events.empty());
}

TEST_F(DialogWindowTest, TabWalksTheControlsInTabOrder) {
  dialog->Show();
  HWND window = dialog->Handle();
  std::vector<std::wstring> order;
  // A null control asks for the first tab stop of the dialog.
  HWND at = GetNextDlgTabItem(window, nullptr, FALSE);
  // GetNextDlgTabItem wraps round after the last control, so the walk is bounded by a count and
  // not by reaching an end.
  for (int i = 0; i < 6 && at; ++i) {
    order.push_back(dialog->Form().At(GetDlgCtrlID(at)).Name);
    at = GetNextDlgTabItem(window, at, FALSE);
  }
  std::vector<std::wstring> expected = {L"Edit1", L"Memo1", L"Button1", L"CheckBox1", L"RadioButton1", L"ListBox1"};
  EXPECT_EQ(order, expected);
}

// Follows one dialog through a refused close, a second showing and an allowed close. The single
// counter shows at the end that the question came up once in all.
TEST_F(DialogWindowTest, CloseQueryAsksAndNeverClosesAndAShownAgainDialogIsUsable) {
  int asked = 0;
  dialog->Hooks.AskCancel = [&](TDialogWindow&) {
    ++asked;
    return true;
  };
  dialog->CanClose = false;
  HWND window = dialog->Show();
  dialog->Result = kDialogResultWaiting;
  // The system command that Alt+F4 and the title bar's close button send.
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  // The question may come through the message queue instead of inside SendMessage, so messages are
  // pumped until it has been asked.
  ASSERT_TRUE(PumpUntil([&] { return asked > 0; })) << "Alt+F4 did not ask the cancel question";
  EXPECT_EQ(dialog->Result, kDialogResultCancel);
  EXPECT_TRUE(IsWindow(window) && IsWindowVisible(window)) << "the window never closes by itself";
  dialog->Hide();
  HWND again = dialog->Show();
  EXPECT_TRUE(IsWindowEnabled(again)) << "a dialog shown again must be usable";
  // Closing an allowed dialog hides it.
  dialog->CanClose = true;
  // With CanClose set, WM_CLOSE hides the window without a question, which is why the counter
  // stays at 1.
  SendMessageW(again, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(again));
  EXPECT_EQ(asked, 1);
}

// Without a hook the cancel question, and the About box, are boxes of the
// user dialogs: a test answers them, as a user would.
constexpr int kCancelQuestionMessage = 40;

// Clears the AskCancel hook, so the question goes to the user dialogs, where the recorder gives
// each case's answer.
TEST_F(DialogWindowTest, CloseQueryWithoutAHookAsksTheUserDialogs) {
  struct Case {
    const char* name;
    int answer;
    int result;
  } cases[] = {
      {"yes cancels", IDYES, kDialogResultCancel},
      {"no goes on", IDNO, kDialogResultWaiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the binding that points to it, so the binding ends first.
    TRecordingMessageBoxes boxes;
    boxes.answer = c.answer;
    TUserDialogsBinding bind(&boxes);
    dialog->Hooks.AskCancel = nullptr;
    dialog->Hooks.Caption = L"Setup - Kestrune Wizard";
    dialog->CanClose = false;
    HWND window = dialog->Show();
    // Set after showing, so that the "no" case can tell an untouched result from one that was
    // written.
    dialog->Result = kDialogResultWaiting;
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{EngineMessage(kCancelQuestionMessage)});
    EXPECT_EQ(boxes.captions, std::vector<std::wstring>{L"Setup - Kestrune Wizard"});
    // The second button is the default, so pressing Enter without thinking answers No and does not
    // cancel.
    EXPECT_EQ(boxes.types, std::vector<UINT>{MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2});
    EXPECT_EQ(dialog->Result, c.result);
    dialog->Hide();
  }
}

TEST_F(DialogWindowTest, AboutIsABoxOfTheUserDialogs) {
  TRecordingMessageBoxes boxes;
  TUserDialogsBinding bind(&boxes);
  HWND window = dialog->Show();
  SendMessageW(window, WM_SYSCOMMAND, kAboutCommand, 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.captions[0], L"Kestrune Wizard");
  EXPECT_EQ(boxes.types[0], static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
}

// Covers components without a window: clicks on them arrive at the window that contains them, and
// a test program can ask the dialog about them through a registered message.
TEST_F(DialogWindowTest, WindowlessControlsAreClickedAndDescribedOnlyWhenAsked) {
  dialog->Show();
  int shape = dialog->Form().Find(L"Shape1");
  // There is no window to ask for a rectangle, so the bounds come from the dialog's controls.
  RECT r = dialog->Controls()->Bounds(shape);
  // The handler is set after the window was shown and still fires, so handler names are read when
  // the event happens.
  dialog->Form().SetComponentProperty(L"Shape1", L"OnMouseUp", L"Shape1MouseUp");
  LPARAM at = MAKELPARAM(r.left + 5, r.top + 12);
  SendMessageW(dialog->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(dialog->Handle(), WM_LBUTTONUP, 0, at);
  EXPECT_EQ(events, std::vector<std::wstring>{L"Shape1:Shape1MouseUp"});
  // A label inside a scroll box is hit-tested by its container.
  dialog->Form().SetComponentProperty(L"ScrollLabel", L"OnClick", L"Label1Click");
  events.clear();
  HWND box = Control(L"ScrollBox1");
  // The coordinates are relative to the scroll box, because the message goes straight to its
  // window.
  SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
  SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
  EXPECT_EQ(events, std::vector<std::wstring>{L"ScrollLabel:Label1Click"});

  // The message number is assigned by the system from the name, so sender and receiver agree
  // without sharing a constant.
  UINT request = RegisterWindowMessageW(kIntrospectionMessageName);
  SetEnvironmentVariableW(kTestHookUiIntrospection, nullptr);
  EXPECT_EQ(SendMessageW(dialog->Handle(), request, shape, 0), 0) << "introspection must be off by default";
  // Set while the window is already open and after a first request was turned down: the switch is
  // read at each request and not once at creation.
  SetEnvironmentVariableW(kTestHookUiIntrospection, L"1");
  ATOM answer = static_cast<ATOM>(SendMessageW(dialog->Handle(), request, shape, 0));
  // Switched off before the first assertion that could end the test, so later tests do not run
  // with it on.
  SetEnvironmentVariableW(kTestHookUiIntrospection, nullptr);
  ASSERT_NE(answer, 0);
  // A global atom's name has at most 255 characters, so this buffer holds any of them with its
  // terminator.
  wchar_t text[256];
  UINT n = GlobalGetAtomNameW(answer, text, 256);
  // The answer is a global atom that outlives the message, and whoever asked for it has to release
  // it.
  GlobalDeleteAtom(answer);
  EXPECT_EQ(std::wstring(text, n), L"TShape|Shape1|0|1|1|232,104,256,128|");
}

// Works on form models alone and creates no windows. Composition is on unless the option says
// "false" in any case or the form holds a class that rules it out. The rich edit row shows that
// such a class wins even when the option is "True".
TEST(DialogStyles, ComposedUnlessAControlCannotBeAndNeverLayered) {
  struct Case {
    const char* name;
    const wchar_t* extraClass; // a control added to a plain form
    const wchar_t* enableComposer;
    bool composited;
  };
  const Case cases[] = {
      {"plain dialog", nullptr, L"", true},
      {"composer switched off", nullptr, L"FALSE", false},
      {"composer off in lower case", nullptr, L"false", false},
      {"composer on", nullptr, L"True", true},
      {"rich edit", L"TRichEdit", L"True", false},
      {"html viewer", L"THtmlViewer", L"", false},
      {"check list box", L"TCheckListBox", L"", false},
      {"file list box", L"TFileListBox", L"", false},
      {"folder list box", L"TDirectoryListBox", L"", false},
      {"memo", L"TMemo", L"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFormObject root{L"TPoolTemplate", L"Form"};
    // A null class leaves the form without children, which is the plain dialog.
    if (c.extraClass) root.Children.push_back(TFormObject{c.extraClass, L"Control1"});
    TFormModel form = TFormModel::FromTree(root);
    form.SetComponentProperty(L"Form", L"BorderStyle", L"bsDialog");
    TDialogStyles styles = DialogStylesFor(form, c.enableComposer, false, 10);
    EXPECT_EQ((styles.ExStyle & WS_EX_COMPOSITED) != 0, c.composited);
    EXPECT_EQ(styles.ExStyle & WS_EX_LAYERED, 0u) << "a layered window without attributes is never drawn";
    EXPECT_NE(styles.ExStyle & WS_EX_APPWINDOW, 0u);
  }
}

// Checks the pure functions that turn option texts and a build number into attribute writes and
// accent values. No window is needed, and builds on both sides of each limit can be tried on any
// machine.
TEST(DesktopChoices, CornersBackdropsAndDarkMode) {
  struct Corner {
    const wchar_t* text;
    DWORD expected;
  };
  // Case does not matter, and a text that is not recognised gives the same 0 as an empty one.
  for (const Corner& c : {Corner{L"TRUE", 2}, Corner{L"false", 1}, Corner{L"small", 3}, Corner{L"", 0}, Corner{L"ROUND", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CornerPreference(c.text), c.expected);
  }
  struct Case {
    const char* name;
    uint32_t build;
    const wchar_t* dark;
    const wchar_t* mica;
    std::vector<TDwmWrite> expected;
  };
  // Each expected pair is an attribute number and its value. The same option leads to different
  // attributes on different builds: dark mode writes 19 on 18363 and 20 on 19041. With both
  // options set, the dark write comes before the backdrop.
  const Case cases[] = {
      {"acrylic on 22621", 22621, L"", L"acrylic", {{38, 3}}},
      {"acrylic on 22500", 22500, L"", L"acrylic", {{2, 1}}},
      {"acrylic on 22100", 22100, L"", L"ACRYLIC", {{1029, 1}}},
      {"untinted on 22621", 22621, L"", L"Untinted", {{38, 4}}},
      {"auto on 22621", 22621, L"", L"auto", {{38, 0}}},
      {"mica empty", 22621, L"", L"", {}},
      {"disable is no request", 22621, L"", L"DISABLE", {}},
      {"mica before 22000", 19045, L"", L"MICA", {}},
      {"dark on 18363", 18363, L"TRUE", L"", {{19, 1}}},
      {"dark on 19041", 19041, L"true", L"", {{20, 1}}},
      {"dark other text", 19041, L"yes", L"", {}},
      {"dark and mica", 22631, L"TRUE", L"MICA", {{20, 1}, {38, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DarkAndBackdropWrites(c.build, c.dark, c.mica), c.expected);
  }
  // The start colour has its top bit set and the expected colour has not: 0x80FF8040 becomes
  // 0x00FF8040.
  DWORD start = 0x80FF8040, accentValue = 0x00112233;
  struct AccentCase {
    const char* name;
    uint32_t build;
    const DWORD* start;
    const DWORD* accent;
    TAccent expected;
  };
  // A null pointer means that the user has no such value. Builds 17133 and 17134 lie on either
  // side of the change from state 3 to state 4. Without any colour the state still follows the
  // build, but flags and colour are 0.
  const AccentCase accents[] = {
      {"acrylic from the start colour", 17134, &start, &accentValue, {4, 480, 0x00FF8040}},
      {"blur from the accent colour", 17133, nullptr, &accentValue, {3, 2, 0x00112233}},
      {"no values", 19041, nullptr, nullptr, {4, 0, 0}},
  };
  for (const auto& c : accents) {
    SCOPED_TRACE(c.name);
    TAccent a = AccentFor(c.build, c.start, c.accent);
    EXPECT_EQ(a.State, c.expected.State);
    EXPECT_EQ(a.Flags, c.expected.Flags);
    EXPECT_EQ(a.Colour, c.expected.Colour);
  }
}

// Checks the same choices from end to end, from the settings and variables through showing the
// dialog to the recorded calls. The expected order is corners, dark mode, backdrop.
TEST_F(DialogWindowTest, WindowCreationWritesTheChoicesOfTheBuild) {
  struct Case {
    const char* name;
    uint32_t major, build;
    const wchar_t* rounding;
    const wchar_t* mica;
    const wchar_t* dark;
    std::vector<TDwmWrite> expected;
  };
  // An unknown rounding text is still written, as {33, 0}, while Windows 8.1 gets no writes
  // although all three options are set.
  const Case cases[] = {
      {"Windows 11 small corners, acrylic, dark", 10, 22621, L"small", L"acrylic", L"TRUE", {{33, 3}, {20, 1}, {38, 3}}},
      {"Windows 10 unknown rounding", 10, 19045, L"x", L"", L"", {{33, 0}}},
      {"Windows 8.1 writes nothing", 6, 9600, L"TRUE", L"MICA", L"TRUE", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows 8.1 reports itself as version 6.3, hence the minor number for major 6.
    TFakeVersionSource v{c.major, c.major == 6 ? 3u : 0u, c.build};
    TVersionBinding bind(&v);
    // The options are set before the dialog is shown, because they are read while the window is
    // being created.
    DialogSettings().Rounding = c.rounding;
    SetVariable(L"MICA", c.mica, L"test");
    SetVariable(L"DARK", c.dark, L"test");
    composition.attributes.clear();
    dialog->Show();
    std::vector<TDwmWrite> writes;
    // Writes of the transitions attribute are not among the choices tested here, so they are
    // filtered out before the comparison.
    for (const auto& w : composition.attributes)
      if (w.Attribute != kDwmTransitionsForceDisabled) writes.push_back(w);
    EXPECT_EQ(writes, c.expected);
    // Hiding lets the next round go through window creation again with its own options.
    dialog->Hide();
  }
}

// Runs the accent choice with colours from a fake registry. The start menu colour is preferred,
// and the accent colour is used when the first is absent.
TEST_F(DialogWindowTest, TheAccentBlurTakesTheUsersAccentColours) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent";
  struct Case {
    const char* name;
    uint32_t build;
    // Values left out of this list are absent from the registry for that case.
    std::vector<std::pair<const wchar_t*, DWORD>> values;
    // The first row traces the colour: 0xFF3366CC loses its top bit and is passed on as
    // 0x7F3366CC.
    DWORD state, flags, colour;
  } cases[] = {
      {"the start menu colour first", 19045, {{L"StartColorMenu", 0xFF3366CC}, {L"AccentColorMenu", 0xFF112233}}, 4, 480,
       0x7F3366CC},
      {"else the accent colour", 19045, {{L"AccentColorMenu", 0x80112233}}, 4, 480, 0x00112233},
      {"blur before acrylic", 17133, {{L"AccentColorMenu", 0x00445566}}, 3, 2, 0x00445566},
      {"no values", 19045, {}, 4, 0, 0},
  };
  // Turns on the glass frame over the whole form, which is index 0, before the first showing.
  dialog->Form().Store(0, L"GlassFrame.Enabled", L"True");
  dialog->Form().Store(0, L"GlassFrame.SheetOfGlass", L"True");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeVersionSource v{10, 0, c.build};
    TVersionBinding bindVersion(&v);
    // A new probe for each case, so no colour is left over from the case before.
    TFakeRegistryProbe probe;
    TRegistryProbeBinding bindProbe(&probe);
    for (const auto& [name, value] : c.values) probe.numbers[TFakeRegistryProbe::Slot(L"64", key, name)] = value;
    composition.accents.clear();
    dialog->Show();
    // One showing makes exactly one accent call.
    ASSERT_EQ(composition.accents.size(), 1u);
    EXPECT_EQ(composition.accents[0].State, c.state);
    EXPECT_EQ(composition.accents[0].Flags, c.flags);
    EXPECT_EQ(composition.accents[0].Colour, c.colour);
    dialog->Hide();
  }
}

// The tail is what remains of the target after its deepest existing folder. For
// C:\Apps\Vendor\Tool with C:\Apps present, that is Vendor\Tool. A trailing backslash of the
// target is kept. A target that exists has no tail, and neither has one for which no folder exists
// at all.
TEST(TargetDirTail, PartBelowTheDeepestExistingFolder) {
  struct Case {
    const wchar_t* target;
    std::vector<std::wstring> existing;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Apps\\Vendor\\Tool", {L"C:\\Apps\\"}, L"Vendor\\Tool"},
      {L"C:\\Apps\\Vendor\\Tool\\", {L"C:\\Apps\\", L"C:\\"}, L"Vendor\\Tool\\"},
      {L"C:\\Apps", {L"C:\\Apps"}, L""},
      {L"Q:\\Nowhere\\x", {}, L""},
      {L"", {}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Compares spellings exactly. Parent folders are listed with a trailing backslash and the full
    // target without one, so the cases also fix the form in which paths are passed to this
    // callback.
    auto exists = [&](const std::wstring& path) {
      return std::find(c.existing.begin(), c.existing.end(), path) != c.existing.end();
    };
    EXPECT_EQ(TargetDirTail(c.target, exists), c.expected);
  }
}

} // namespace

namespace {

// The four helpers from here on build form trees in code, so a layout test can state its positions
// next to the results it expects.
TFormValue IntValue(int64_t v) {
  TFormValue value;
  value.Kind = TFormValueKind::Int32;
  value.Integer = v;
  return value;
}

// Carries the name of an enumeration value, such as alTop, as it would stand in a form file.
TFormValue IdentValue(const wchar_t* text) {
  TFormValue value;
  value.Kind = TFormValueKind::Ident;
  value.Text = text;
  return value;
}

TFormValue SetValue(std::vector<std::wstring> elements) {
  TFormValue value;
  value.Kind = TFormValueKind::Set;
  value.Elements = std::move(elements);
  return value;
}

// Gives a component its four position properties first and appends the extra ones after them. This
// free function builds a form object, while the fixture's method of the same name finds a window.
TFormObject Control(const wchar_t* cls, const wchar_t* name, int left, int top, int width, int height,
                    std::vector<TFormProperty> extra = {}) {
  TFormObject object{cls, name};
  object.Properties = {{L"Left", IntValue(left)}, {L"Top", IntValue(top)}, {L"Width", IntValue(width)},
                       {L"Height", IntValue(height)}};
  for (auto& p : extra) object.Properties.push_back(std::move(p));
  return object;
}

// Lays out two panels in a form built in code. The first tests aligned children, the second tests
// anchors while it grows, and the labels in it test font inheritance.
TEST(DialogLayout, AlignAnchorsAndInheritedFonts) {
  // Declared before the dialog, so the fake version is still bound while the dialog is being
  // destroyed.
  TFakeVersionSource version{10, 0, 19045};
  TVersionBinding versionBinding{&version};
  TFormObject root{L"TPoolTemplate", L"Layout"};
  root.Properties = {{L"ClientWidth", IntValue(400)}, {L"ClientHeight", IntValue(300)}};
  TFormObject panel = Control(L"TPanel", L"Panel1", 0, 0, 200, 100);
  panel.Children = {
      Control(L"TPanel", L"Top1", 0, 0, 10, 20, {{L"Align", IdentValue(L"alTop")}}),
      Control(L"TPanel", L"Bottom1", 0, 0, 10, 10, {{L"Align", IdentValue(L"alBottom")}}),
      Control(L"TPanel", L"Left1", 0, 0, 30, 10, {{L"Align", IdentValue(L"alLeft")}}),
      Control(L"TPanel", L"Client1", 0, 0, 5, 5, {{L"Align", IdentValue(L"alClient")}}),
  };
  TFormObject box = Control(L"TPanel", L"Box", 0, 110, 200, 100);
  box.Children = {
      Control(L"TButton", L"Right1", 120, 70, 75, 25, {{L"Anchors", SetValue({L"akRight", L"akBottom"})}}),
      Control(L"TEdit", L"Wide1", 10, 10, 180, 21, {{L"Anchors", SetValue({L"akLeft", L"akTop", L"akRight"})}}),
      Control(L"TLabel", L"Plain1", 10, 40, 50, 13),
      Control(L"TLabel", L"Own1", 10, 55, 50, 13, {{L"ParentFont", {TFormValueKind::False}}}),
  };
  // The list copies both panels, so their children must be complete before this point.
  root.Children = {panel, box};
  TDialogWindow dialog(root, L"Layout.dfm");
  dialog.Show();
  TFormModel& form = dialog.Form();
  struct Case {
    const wchar_t* name;
    RECT expected;
  };
  // Compares the bounds kept by the dialog and, for a component with a window, the place of the
  // real window too, so the two cannot drift apart unnoticed.
  auto check = [&](std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      RECT r = dialog.Controls()->Bounds(form.Find(c.name));
      EXPECT_EQ(r.left, c.expected.left);
      EXPECT_EQ(r.top, c.expected.top);
      EXPECT_EQ(r.right, c.expected.right);
      EXPECT_EQ(r.bottom, c.expected.bottom);
      HWND window = dialog.ControlWindow(form.Find(c.name));
      // Labels have no window, and for them the bounds are all there is to compare.
      if (!window) continue;
      RECT w{};
      GetWindowRect(window, &w);
      MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&w), 2);
      EXPECT_EQ(w.left, c.expected.left);
      EXPECT_EQ(w.bottom, c.expected.bottom);
    }
  };
  // Top, then bottom, then left edges; the client takes what is left.
  check({{L"Top1", {0, 0, 200, 20}}, {L"Bottom1", {0, 90, 200, 100}}, {L"Left1", {0, 20, 30, 90}},
         {L"Client1", {30, 20, 200, 90}}});
  // Growing the container moves right-anchored controls and stretches left-and-right ones.
  dialog.SetComponentProperty(L"Box", L"Width", L"260");
  // Together with the width set just above, the box has now grown by 60 across and 20 down from
  // 200 by 100.
  dialog.SetComponentProperty(L"Box", L"Height", L"120");
  // Right1 keeps its size and moves by the full growth: left 120 + 60 = 180, top 70 + 20 = 90.
  // Wide1 is held on both sides, so its right edge goes from 190 to 250 while its left stays at
  // 10. Plain1 has no anchors set and stays where it was.
  check({{L"Right1", {180, 90, 255, 115}}, {L"Wide1", {10, 10, 250, 31}}, {L"Plain1", {10, 40, 60, 53}}});
  // A label shares its parent's font unless it has its own.
  TFormControls& controls = *dialog.Controls();
  // Sharing means the very same font handle as the parent's, not just an equal font.
  EXPECT_EQ(controls.FontOf(form.Find(L"Plain1")), controls.FontOf(form.Find(L"Box")));
  EXPECT_NE(controls.FontOf(form.Find(L"Own1")), controls.FontOf(form.Find(L"Box")));
}

} // namespace
