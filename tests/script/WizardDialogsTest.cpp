/*
 * Plays a user against real dialog windows: a message filter watches the pump and clicks the next
 * control of a queue whenever a dialog waits for its answer. Run loads a script, gives its enabled
 * dialog lines a fixture page, starts the main loop and checks that no click is left over. The
 * tests then compare the order of the pages and the variables the script stored. The silent run
 * and the page that cannot be shown skip Run and start the interpreter themselves, and message
 * boxes go to a fake that keeps their text.
 */
#include <gtest/gtest.h>

#include <deque>

#include "ScriptFixture.h"
#include "dialogs/DialogFixtures.h"
#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "foundation/Application.h"
#include "foundation/UserDialogs.h"

namespace {

// Posted to the thread and not to a window, to give the filter a message to look at. Drive returns
// true for this message alone.
constexpr UINT kDriveMessage = WM_APP + 78;
constexpr wchar_t kPage[] = L"WizardWelcome";

// Answers message boxes at once, with Yes unless Answer is changed, so that none of them halts the
// run. The texts are kept for the tests, and the other kinds of dialog return false.
class TYesDialogs : public IUserDialogs {
public:
  std::vector<std::wstring> Boxes;
  int Answer = IDYES;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    Boxes.push_back(text);
    return Answer;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

// Runs a script of dialog lines; each waiting dialog is answered by the next
// control of the queue, clicked once the dialog is on screen.
class WizardLoopTest : public testing::Test {
protected:
  void SetUp() override {
    Application::Initialize();
    previous_ = BindUserDialogs(&boxes_);
    filter_ = Application::AddMessageFilter([this](MSG& msg) { return Drive(msg); });
  }
  // The filter goes first because it calls into this object and looks at the dialogs, which are
  // freed next.
  void TearDown() override {
    Application::RemoveMessageFilter(filter_);
    FreeAllDialogs();
    BindUserDialogs(previous_);
  }

  // Looks at every message the pump takes: a dialog on screen that waits for
  // its answer gets the next click. A page shown without waiting is on screen
  // with no answer due while the script goes on (and pumps between its lines).
  bool Drive(MSG& msg) {
    // A thread message has no window, so a window's own message with the same number is not taken
    // for it.
    bool kick = !msg.hwnd && msg.message == kDriveMessage;
    std::wstring current = GetCurrentDialogName();
    TDialogWindow* dialog = current.empty() ? nullptr : FindDialog(current, false);
    // The property is needed besides Result: a page shown without waiting can hold the waiting
    // result too, though nobody is due to answer it.
    if (!dialog || !dialog->Handle() || !IsWindowVisible(dialog->Handle()) || dialog->Result != kDialogResultWaiting ||
        !GetPropW(dialog->Handle(), kAwaitingAnswerProperty))
      return kick;
    if (clicks_.empty()) {
      ADD_FAILURE() << "dialog " << testing::PrintToString(current) << " waited with no click left";
      // Ends the wait, so that a missing click gives a failed test and not one that hangs.
      dialog->Result = kDialogResultCancel;
      return kick;
    }
    shown_.push_back(current);
    int index = dialog->Form().Find(clicks_.front());
    // Taken off before the click, because a click handler may pump messages and enter Drive again,
    // which must then find the next control.
    clicks_.pop_front();
    dialog->Controls()->Click(index);
    return kick;
  }

  // Loads LINES, registers every enabled "Display Dialog" line with the fixture page and runs.
  int Run(const std::vector<std::wstring>& lines, std::deque<std::wstring> clicks) {
    LoadTestScript(lines);
    StartTestRunOver();
    // A silent run stores NEXT without showing pages, so both the flag and the script variable are
    // switched off.
    RunContext().Silent = false;
    SetVariable(L"SILENT", L"FALSE", L"Test");
    std::vector<TScriptDialog> dialogs;
    const TSetupScript& script = SetupScript();
    for (int i = 0; i < script.LineCount(); ++i)
      if (script.CommandNames[i] == L"Display Dialog" && !script.IsLineDisabled(i))
        dialogs.push_back({std::to_wstring(i), DialogFixturePath(std::wstring(kPage) + L".dfm")});
    RegisterScriptDialogs(DialogFixturePath(L""), dialogs, nullptr);
    clicks_ = std::move(clicks);
    shown_.clear();
    PostThreadMessageW(GetCurrentThreadId(), kDriveMessage, 0, 0);
    int code = RunMainLoopWithLimit();
    EXPECT_TRUE(clicks_.empty()) << "clicks left over";
    return code;
  }

  TTestRun run_;
  TYesDialogs boxes_;
  IUserDialogs* previous_ = nullptr;
  int filter_ = 0;
  std::deque<std::wstring> clicks_;
  std::vector<std::wstring> shown_;
};

// A comment, an Ignore and a disabled page lie between the real pages, so Back has to find the
// previous page and not merely the previous line. The last line shows whether the script goes on
// after End.
const std::vector<std::wstring> kThreePages = {
    L"Wizard Loop",
    L"Display Dialog|WizardPage|R1|FALSE|||",
    L"Comment|between the pages",
    L"Display Dialog|WizardPage|R2|FALSE|||",
    L"Ignore",
    L"#Display Dialog|WizardPage|DISABLED|FALSE|||",
    L"Display Dialog|WizardPage|R3|FALSE|||",
    L"End",
    L"Set Variable|AFTER|reached",
};

TEST_F(WizardLoopTest, NextBackAndCancelWalkThePages) {
  struct Case {
    const char* name;
    std::deque<std::wstring> clicks;
    std::vector<std::wstring> shown; // dialog keys in the order the user saw them
    // A page visited twice keeps its last answer. In the Back case R2 is first BACK, then the
    // second visit overwrites it with NEXT; pages never reached stay undefined.
    const wchar_t *r1, *r2, *r3;
  } cases[] = {
      {"Next through all pages leaves after End", {L"NextButton", L"NextButton", L"NextButton"}, {L"1", L"3", L"6"},
       L"NEXT", L"NEXT", L"NEXT"},
      {"Back returns to the page before", {L"NextButton", L"BackButton", L"NextButton", L"NextButton", L"NextButton"},
       {L"1", L"3", L"1", L"3", L"6"}, L"NEXT", L"NEXT", L"NEXT"},
      {"Back on the first page leaves the loop", {L"BackButton"}, {L"1"}, L"BACK", L"<undefined>", L"<undefined>"},
      {"Cancel leaves the loop", {L"NextButton", L"CancelButton"}, {L"1", L"3"}, L"NEXT", L"CANCEL", L"<undefined>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(kThreePages, c.clicks), 0);
    EXPECT_EQ(shown_, c.shown);
    EXPECT_EQ(VariableOrUndefined(L"R1"), c.r1);
    EXPECT_EQ(VariableOrUndefined(L"R2"), c.r2);
    EXPECT_EQ(VariableOrUndefined(L"R3"), c.r3);
    EXPECT_EQ(VariableOrUndefined(L"DISABLED"), L"<undefined>");
    EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"reached") << "the flow did not go on after the loop's End";
    FreeAllDialogs();
  }
}

TEST_F(WizardLoopTest, ShowConditionsAndNegation) {
  struct Case {
    const char* name;
    const wchar_t* flag;
    const wchar_t* negate;
    // The page is shown when exactly one of flag and negate is TRUE; an empty negate counts as no
    // negation.
    bool shown;
  } cases[] = {
      {"true shows", L"TRUE", L"", true},
      {"false skips", L"FALSE", L"", false},
      {"negated true skips", L"TRUE", L"TRUE", false},
      {"negated false shows", L"FALSE", L"TRUE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outside a wizard loop, the TRUE after R makes the page wait for its answer. The next test
    // has FALSE there and gets NOTMODAL.
    std::vector<std::wstring> lines = {std::wstring(L"Set Variable|FLAG|") + c.flag,
                                       std::wstring(L"Display Dialog|WizardPage|R|TRUE|$FLAG$||") + c.negate};
    std::deque<std::wstring> clicks;
    // Back is clicked rather than Next, so the stored BACK cannot be confused with the NEXT that a
    // silent run stores without showing anything.
    if (c.shown) clicks.push_back(L"BackButton");
    EXPECT_EQ(Run(lines, clicks), 0);
    EXPECT_EQ(VariableOrUndefined(L"R"), c.shown ? L"BACK" : L"<undefined>");
    FreeAllDialogs();
  }
}

TEST_F(WizardLoopTest, ANonWaitingDialogStaysUpUntilHideDialog) {
  std::vector<std::wstring> lines = {
      L"Display Dialog|WizardPage|R|FALSE|||",
      L"Set Variable|SHOWN|$WINDOWHANDLE$",
      // A wait that pumps messages while the page is up: nobody answers a page that waits for nothing.
      L"Sleep|50",
      L"Hide Dialog",
      L"Set Variable|HIDDEN|$WINDOWHANDLE$",
  };
  // The empty queue is a check in itself: if the page waited for an answer, Drive would report a
  // failure.
  EXPECT_EQ(Run(lines, {}), 0);
  EXPECT_EQ(GetVariable(L"R"), L"NOTMODAL");
  EXPECT_NE(GetVariable(L"SHOWN"), L"0");
  // An empty variable would also pass the comparison with "0" above, so it is ruled out
  // separately.
  EXPECT_FALSE(GetVariable(L"SHOWN").empty());
  EXPECT_EQ(GetVariable(L"HIDDEN"), L"0");
  EXPECT_EQ(DialogHost().ShownWindow, nullptr);
}

TEST_F(WizardLoopTest, ASilentRunStoresNextForEveryPage) {
  std::vector<std::wstring> lines = kThreePages;
  // Placed after End, so this page is outside the loop and would not wait if it were shown.
  lines.push_back(L"Display Dialog|WizardPage|UNWAITED|FALSE|||");
  LoadTestScript(lines);
  RegisterScriptDialogs(DialogFixturePath(L""), {{L"1", DialogFixturePath(L"WizardWelcome.dfm")}}, nullptr);
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  EXPECT_EQ(GetVariable(L"R1"), L"NEXT");
  EXPECT_EQ(GetVariable(L"R2"), L"NEXT");
  EXPECT_EQ(GetVariable(L"R3"), L"NEXT");
  EXPECT_EQ(GetVariable(L"AFTER"), L"reached");
  EXPECT_EQ(GetVariable(L"UNWAITED"), L"NEXT") << "a page shown without waiting stores Next too";
  EXPECT_EQ(GetVariable(L"WINDOWHANDLE"), L"0");
  // The dialog is registered and can be found, yet it has no window: the silent run never created
  // one.
  EXPECT_EQ(FindDialog(L"1", false)->Handle(), nullptr);
}

TEST_F(WizardLoopTest, APageThatCannotBeShownIsARuntimeErrorNamingIt) {
  // Started without Run, which would give the line the welcome page; this test needs Licence.dfm
  // behind it.
  LoadTestScript({L"Wizard Loop", L"Display Dialog|Licence|R|FALSE|||", L"End", L"Set Variable|AFTER|reached"});
  RunContext().Silent = false;
  SetVariable(L"SILENT", L"FALSE", L"Test");
  RegisterScriptDialogs(DialogFixturePath(L""), {{L"1", DialogFixturePath(L"Licence.dfm")}}, nullptr);
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  EXPECT_EQ(RunContext().ExitCode.load(), kExitRuntimeError);
  EXPECT_EQ(VariableOrUndefined(L"R"), L"<undefined>") << "the licence page counted as passed";
  EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"<undefined>");
  // Exactly one box: the error is told once, and its text must name the form file.
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_NE(boxes_.Boxes[0].find(L"Licence.dfm"), std::wstring::npos);
}

} // namespace
