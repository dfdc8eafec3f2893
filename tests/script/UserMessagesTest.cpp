/*
 * Runs the script commands that talk to the user, such as message boxes, task dialogs, pickers,
 * balloons and the tray icon, without showing a dialog. The fixture binds fakes for the dialogs,
 * the notification shell and the Windows version, then drives the interpreter through RunShown. A
 * test first sets the answers the fakes should give, runs its lines, and then checks what the
 * fakes recorded and what the script variables hold. The fakes keep their records between runs, so
 * looping tests clear them first or count across runs on purpose.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "dialogs/PoolWindow.h"
#include "dialogs/TrayIcon.h"
#include "fakes/PlatformFakes.h"
#include "foundation/EngineMessages.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "foundation/VersionSource.h"

namespace {

// Marks a variable that was not set, so that a missing assignment cannot pass for the empty text a
// cancelled prompt stores.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// A script line from its command and parameters.
std::wstring Line(const std::vector<std::wstring>& parts) {
  std::wstring line;
  // The bar is added once the line has text, so the first part must not be empty. Later empty
  // parts keep their place: "A", "" and "B" give "A||B".
  for (const auto& part : parts) line += (line.empty() ? L"" : L"|") + part;
  return line;
}

// Answers every box and picker as the test says and keeps what was asked.
class TScriptedDialogs : public IUserDialogs {
public:
  // MessageBox answers, one per call (IDOK when they run out).
  std::vector<int> boxAnswers;
  // The three box lists grow together, so the same index in each describes the same call.
  std::vector<UINT> boxTypes;
  std::vector<HWND> boxOwners;
  std::vector<std::wstring> boxTexts;
  bool taskDialogShown = true;
  TTaskDialogAnswer taskAnswer;
  std::vector<TTaskDialogLayout> taskLayouts;
  // FALSE plays the user cancelling; the output text is then left untouched, so an old
  // pickerAnswer cannot leak into the result.
  bool pickerAnswered = true;
  std::wstring pickerAnswer;
  // Holds the two texts of the latest text prompt or folder request. The file picker records its
  // request in fileOptions instead.
  std::vector<std::wstring> pickerInputs;
  TFileDialogOptions fileOptions;

  int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring&, UINT type) override {
    boxOwners.push_back(owner);
    boxTypes.push_back(type);
    boxTexts.push_back(text);
    if (boxAnswers.empty()) return IDOK;
    int answer = boxAnswers.front();
    // Answers are used up from the front, so {0, IDYES} makes the first box fail and the second
    // one return Yes.
    boxAnswers.erase(boxAnswers.begin());
    return answer;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout& layout, TTaskDialogAnswer& answer) override {
    taskLayouts.push_back(layout);
    if (taskDialogShown) answer = taskAnswer;
    return taskDialogShown;
  }
  bool PromptForText(HWND, const std::wstring& caption, const std::wstring& prompt, std::wstring& text) override {
    pickerInputs = {caption, prompt};
    if (pickerAnswered) text = pickerAnswer;
    return pickerAnswered;
  }
  bool BrowseForFolder(const std::wstring& title, const std::wstring& start, std::wstring& folder) override {
    pickerInputs = {title, start};
    if (pickerAnswered) folder = pickerAnswer;
    return pickerAnswered;
  }
  bool BrowseForFile(HWND, const TFileDialogOptions& options, std::wstring& path) override {
    fileOptions = options;
    if (pickerAnswered) path = pickerAnswer;
    return pickerAnswered;
  }
};

// Stands in for the notification area. It logs the messages in order and keeps a copy of the
// latest data, which stays readable after the command has ended.
class TRecordingShell : public INotifyIconShell {
public:
  bool refuseAdd = false;
  std::vector<DWORD> calls;
  NOTIFYICONDATAW last{};
  bool Notify(DWORD message, const NOTIFYICONDATAW& data) override {
    calls.push_back(message);
    last = data;
    // Refusal concerns adding an icon; other messages still succeed.
    return !(message == NIM_ADD && refuseAdd);
  }
};

// Members are destroyed in reverse order, so each fake is declared before the scope that binds it.
// The default version is Windows 10, which selects task dialogs; tests of older behaviour bind an
// XP version over it.
struct UserMessagesTest : testing::Test {
  TTestRun run;
  TScriptedDialogs dialogs;
  TSeamScope<BindUserDialogs> bindDialogs{&dialogs};
  TRecordingShell shell;
  TSeamScope<BindNotifyIconShell> bindShell{&shell};
  TFakeVersionSource windows10{10, 0, 19045};
  TSeamScope<BindVersionSource> bindVersion{&windows10};

  // Runs before the members are destroyed, so the pool window is released while the fake shell is
  // still bound. Clearing the wizard window keeps a test's destroyed handle from reaching the next
  // test.
  void TearDown() override {
    ReleasePoolWindow();
    SetWizardWindow(nullptr);
  }

  // Runs the lines as a run with a user at the screen; returns the exit code.
  int RunShown(const std::vector<std::wstring>& lines, bool silent = false) {
    LoadTestScript(lines);
    StartTestRunOver();
    RunContext().Silent = silent;
    SetVariable(L"SILENT", silent ? L"TRUE" : L"FALSE", L"Test");
    TInterpreter& state = Interpreter();
    PrepareInterpreter(state);
    RunMainLoop(state);
    return RunContext().ExitCode;
  }
};

TEST_F(UserMessagesTest, MessageBoxAsTaskDialog) {
  // Task dialogs have no Abort or Ignore among their common buttons, so Cancel and Close stand in
  // for them. The same IDCANCEL is therefore ABORT with button code 0 but CANCEL with code 2, and
  // the result depends on the set shown as well as on the button pressed.
  struct Case {
    const char* name;
    const wchar_t* icon;
    const wchar_t* buttons;
    int pressed;
    unsigned commonButtons;
    TTaskDialogIcon mainIcon;
    const wchar_t* result;
  } cases[] = {
      {"abort-retry-ignore: Cancel is ABORT", L"0", L"0", IDCANCEL,
       TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON, TTaskDialogIcon::kInformation, L"ABORT"},
      {"abort-retry-ignore: Close is IGNORE", L"0", L"0", IDCLOSE,
       TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON, TTaskDialogIcon::kInformation, L"IGNORE"},
      {"abort-retry-ignore: Retry", L"0", L"0", IDRETRY, TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON,
       TTaskDialogIcon::kInformation, L"RETRY"},
      {"question has no task-dialog icon", L"1", L"1", IDOK, TDCBF_OK_BUTTON, TTaskDialogIcon::kNone, L"OK"},
      {"ok-cancel: Cancel is CANCEL", L"2", L"2", IDCANCEL, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON,
       TTaskDialogIcon::kWarning, L"CANCEL"},
      {"retry-cancel", L"3", L"3", IDRETRY, TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON, TTaskDialogIcon::kError, L"RETRY"},
      {"yes-no", L"3", L"4", IDYES, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, TTaskDialogIcon::kError, L"YES"},
      {"yes-no-cancel", L"0", L"5", IDNO, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON,
       TTaskDialogIcon::kInformation, L"NO"},
      {"unknown codes: a plain OK box", L"9", L"6", IDOK, TDCBF_OK_BUTTON, TTaskDialogIcon::kNone, L"OK"},
      {"codes that are no numbers", L"x", L"-", IDOK, TDCBF_OK_BUTTON, TTaskDialogIcon::kNone, L"OK"},
      {"closed without a button", L"0", L"1", 0, TDCBF_OK_BUTTON, TTaskDialogIcon::kInformation, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.taskLayouts.clear();
    // The fake returns this as the pressed button; 0 plays a dialog closed without one and must
    // give empty text.
    dialogs.taskAnswer.Button = c.pressed;
    ASSERT_EQ(RunShown({L"Set Variable|TITLE|App", std::wstring(L"MessageBox|Head|Body|") + c.icon + L"|" + c.buttons +
                                                        L"|ANSWER"}),
              kExitNormal);
    ASSERT_EQ(dialogs.taskLayouts.size(), 1u);
    const TTaskDialogLayout& layout = dialogs.taskLayouts[0];
    EXPECT_EQ(layout.CommonButtons, c.commonButtons);
    EXPECT_EQ(layout.MainIcon, c.mainIcon);
    EXPECT_EQ(layout.Instruction, L"Head");
    EXPECT_EQ(layout.Content, L"Body");
    // MessageBox has no caption parameter: Head and Body fill the instruction and content, and the
    // caption is the wizard's.
    EXPECT_EQ(layout.Caption, GetWizardCaption());
    EXPECT_EQ(Var(L"ANSWER"), c.result);
  }
}

TEST_F(UserMessagesTest, MessageBoxBeforeVista) {
  TFakeVersionSource xp(5, 1, 2600);
  // Version 5.1 is below 6.0, where task dialogs begin, so the command has to fall back to the
  // classic box.
  TSeamScope<BindVersionSource> bindXp(&xp);
  // The classic box has real Abort and Ignore buttons and a question icon, so codes map directly
  // to MB flags. Unknown codes add no flag and leave a plain MB_OK box.
  struct Case {
    const char* name;
    const wchar_t* icon;
    const wchar_t* buttons;
    int answer;
    UINT type;
    const wchar_t* result;
  } cases[] = {
      {"information, abort-retry-ignore", L"0", L"0", IDABORT, MB_ICONINFORMATION | MB_ABORTRETRYIGNORE, L"ABORT"},
      {"question, ok", L"1", L"1", IDOK, MB_ICONQUESTION | MB_OK, L"OK"},
      {"warning, ok-cancel", L"2", L"2", IDCANCEL, MB_ICONWARNING | MB_OKCANCEL, L"CANCEL"},
      {"error, retry-cancel", L"3", L"3", IDRETRY, MB_ICONERROR | MB_RETRYCANCEL, L"RETRY"},
      {"yes-no", L"0", L"4", IDNO, MB_ICONINFORMATION | MB_YESNO, L"NO"},
      {"yes-no-cancel", L"0", L"5", IDYES, MB_ICONINFORMATION | MB_YESNOCANCEL, L"YES"},
      {"ignore", L"0", L"0", IDIGNORE, MB_ICONINFORMATION | MB_ABORTRETRYIGNORE, L"IGNORE"},
      {"unknown codes", L"4", L"7", IDOK, MB_OK, L"OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxTypes.clear();
    dialogs.boxAnswers = {c.answer};
    ASSERT_EQ(RunShown({std::wstring(L"MessageBox|Head|Body|") + c.icon + L"|" + c.buttons + L"|ANSWER"}), kExitNormal);
    // Shows that the task dialog was not tried first on the old version.
    EXPECT_TRUE(dialogs.taskLayouts.empty());
    ASSERT_EQ(dialogs.boxTypes.size(), 1u);
    EXPECT_EQ(dialogs.boxTypes[0], c.type);
    EXPECT_EQ(Var(L"ANSWER"), c.result);
  }
}

TEST_F(UserMessagesTest, MessageBoxAsksAgainWithoutAnOwnerThatFailed) {
  TFakeVersionSource xp(5, 1, 2600);
  TSeamScope<BindVersionSource> bindXp(&xp);
  // A real window is used so that the wizard has a valid, non-null handle to offer as owner. It is
  // created without WS_VISIBLE and stays hidden.
  HWND wizard = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  SetWizardWindow(wizard);
  // MessageBox returns 0 when it fails, so the first answer plays a box that could not be shown.
  dialogs.boxAnswers = {0, IDYES};
  ASSERT_EQ(RunShown({L"MessageBox|Head|Body|1|4|ANSWER"}), kExitNormal);
  // The second attempt drops the owner. Two entries also show that a successful answer ends the
  // retries.
  EXPECT_EQ(dialogs.boxOwners, (std::vector<HWND>{wizard, nullptr}));
  EXPECT_EQ(Var(L"ANSWER"), L"YES");
  DestroyWindow(wizard);
}

TEST_F(UserMessagesTest, SilentRunsAskNothing) {
  // Each script stores "kept" before it asks. A silent run must leave that value alone, which
  // differs from a cancelled prompt, where the variable becomes empty.
  const std::vector<std::wstring> lines[] = {
      {L"Set Variable|R|kept", L"MessageBox|Head|Body|0|1|R"},
      {L"Set Variable|R|kept", L"Prompt for Text|Caption|R|Prompt"},
      {L"Set Variable|R|kept", L"Browse for Folder|Title|C:\\|R"},
      {L"Set Variable|R|kept", L"Browse for File|Title||FALSE|R|txt|C:\\|"},
      {L"Set Variable|R|kept", L"Task Dialog|Main|Content|1|Ok,TRUE||||||||||0|R"},
      {L"Set Variable|R|kept", L"MessageBalloon|Title|Text|0|10"},
  };
  for (const auto& script : lines) {
    SCOPED_TRACE(testing::PrintToString(script.back()));
    ASSERT_EQ(RunShown(script, true), kExitNormal);
    EXPECT_EQ(Var(L"R"), L"kept");
  }
  // The fakes are not cleared between the six runs, so empty records here speak for the whole
  // loop.
  EXPECT_TRUE(dialogs.boxTypes.empty());
  EXPECT_TRUE(dialogs.taskLayouts.empty());
  EXPECT_TRUE(dialogs.pickerInputs.empty());
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(UserMessagesTest, AnEmptyResultParameterAssignsNothing) {
  dialogs.taskAnswer.Button = IDOK;
  // An empty result parameter and "$$" both name no variable. The boxes are still shown, as the
  // count of two proves, but their answers are dropped.
  ASSERT_EQ(RunShown({L"MessageBox|Head|Body|0|1|", L"MessageBox|Head|Body|0|1|$$"}), kExitNormal);
  EXPECT_EQ(dialogs.taskLayouts.size(), 2u);
  EXPECT_FALSE(IsVariableDefined(L""));
}

TEST_F(UserMessagesTest, TaskDialogFromItsFifteenParameters) {
  // The answer holds the pressed button, the chosen radio button and the check box state. Custom
  // and radio results are positions counted from 1: button 1001 is the second custom button and
  // gives "2", radio 2000 is the first and gives "1". A common button such as IDRETRY leaves the
  // custom result empty and is reported by name.
  struct Case {
    const char* name;
    TTaskDialogAnswer answer;
    const wchar_t* custom;
    const wchar_t* radio;
    const wchar_t* verified;
    const wchar_t* common;
  } cases[] = {
      {"the second custom button", {1001, 2001, true}, L"2", L"2", L"TRUE", L""},
      {"a common button", {IDRETRY, 2000, false}, L"", L"1", L"FALSE", L"RETRY"},
      {"Close", {IDCLOSE, 0, false}, L"", L"", L"FALSE", L"CLOSE"},
      {"closed without a button", {0, 0, false}, L"", L"", L"FALSE", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.taskLayouts.clear();
    dialogs.taskAnswer = c.answer;
    // These variables work in both directions: their values before the dialog choose the default
    // button, the default radio button and the check mark, and afterwards they hold the user's
    // answer. They may be named with or without dollar signs.
    ASSERT_EQ(RunShown({L"Set Variable|CUSTOM|2", L"Set Variable|RADIO|1", L"Set Variable|VERIFY|true",
                        Line({L"Task Dialog", L"Main", L"Content", L"5", L"Ok,TRUE,Cancel,FALSE,MyRetry,true,Close,TRUE",
                              L"\"First\r\nnote\",TRUE,Second,FALSE", L"$CUSTOM$", L"One,x,Two,y", L"RADIO", L"More",
                              L"Expanded", L"Check", L"VERIFY", L"Footer", L"7", L"COMMON"})}),
              kExitNormal);
    ASSERT_EQ(dialogs.taskLayouts.size(), 1u);
    const TTaskDialogLayout& layout = dialogs.taskLayouts[0];
    EXPECT_EQ(layout.Instruction, L"Main");
    EXPECT_EQ(layout.Content, L"Content");
    EXPECT_EQ(layout.MainIcon, TTaskDialogIcon::kProgramIcon);
    // Icon codes are read separately for the dialog and its footer: 5 gives the program icon and 7
    // gives none.
    EXPECT_EQ(layout.FooterIcon, TTaskDialogIcon::kNone);
    // The list is pairs of name and flag. Cancel is left out by its FALSE, "MyRetry" still counts
    // as Retry, and the flag's letter case does not matter.
    EXPECT_EQ(layout.CommonButtons, static_cast<unsigned>(TDCBF_OK_BUTTON | TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON));
    ASSERT_EQ(layout.Buttons.size(), 2u);
    // Quotes allow a line break inside one item, and its CR LF arrives as a single LF. The flag
    // after each text says whether the button is marked as elevated.
    EXPECT_EQ(layout.Buttons[0].Text, L"First\nnote");
    EXPECT_TRUE(layout.Buttons[0].Elevated);
    EXPECT_FALSE(layout.Buttons[1].Elevated);
    EXPECT_TRUE(layout.CommandLinks);
    // The script gives the default as position 2, but the layout needs the id of that button.
    EXPECT_EQ(layout.DefaultButton, layout.Buttons[1].Id);
    ASSERT_EQ(layout.RadioButtons.size(), 2u);
    EXPECT_EQ(layout.RadioButtons[1].Text, L"Two");
    // Position 1 in RADIO is turned into the id of the first radio button in the same way.
    EXPECT_EQ(layout.DefaultRadio, layout.RadioButtons[0].Id);
    EXPECT_EQ(layout.ExpandButtonCaption, L"More");
    EXPECT_EQ(layout.ExpandedText, L"Expanded");
    EXPECT_EQ(layout.VerificationText, L"Check");
    EXPECT_TRUE(layout.VerificationChecked);
    EXPECT_EQ(layout.Footer, L"Footer");
    EXPECT_EQ(Var(L"CUSTOM"), c.custom);
    EXPECT_EQ(Var(L"RADIO"), c.radio);
    EXPECT_EQ(Var(L"VERIFY"), c.verified);
    EXPECT_EQ(Var(L"COMMON"), c.common);
  }
}

TEST_F(UserMessagesTest, TaskDialogDefaultsAndItsAbsence) {
  // The fake reports a ticked check box on purpose, although this dialog is given no text for one.
  dialogs.taskAnswer = {IDOK, 0, true};
  // No verification text: its result is empty whatever the box said.
  ASSERT_EQ(RunShown({Line({L"Task Dialog", L"Main", L"Content", L"9", L"OK,TRUE,No,false", L"", L"", L"", L"", L"",
                            L"", L"", L"V", L"", L"3", L"COMMON"})}),
            kExitNormal);
  // The empty strings hold the places of skipped parameters; dropping one would shift those behind
  // it.
  ASSERT_EQ(dialogs.taskLayouts.size(), 1u);
  EXPECT_EQ(dialogs.taskLayouts[0].CommonButtons, static_cast<unsigned>(TDCBF_OK_BUTTON));
  EXPECT_EQ(dialogs.taskLayouts[0].MainIcon, TTaskDialogIcon::kNone);
  EXPECT_EQ(dialogs.taskLayouts[0].FooterIcon, TTaskDialogIcon::kError);
  // Without custom buttons there is no id to preselect, so the default stays 0.
  EXPECT_EQ(dialogs.taskLayouts[0].DefaultButton, 0);
  EXPECT_FALSE(dialogs.taskLayouts[0].VerificationChecked);
  EXPECT_EQ(Var(L"COMMON"), L"OK");
  EXPECT_EQ(Var(L"V"), L"");
  // Before Vista the command does nothing.
  TFakeVersionSource xp(5, 1, 2600);
  TSeamScope<BindVersionSource> bindXp(&xp);
  ASSERT_EQ(RunShown({L"Set Variable|COMMON|kept", L"Task Dialog|Main|Content|1|Ok,TRUE||||||||||0|COMMON"}),
            kExitNormal);
  // The list was not cleared after the first run, so a size of one means that no second dialog was
  // requested.
  EXPECT_EQ(dialogs.taskLayouts.size(), 1u);
  EXPECT_EQ(Var(L"COMMON"), L"kept");
}

TEST_F(UserMessagesTest, PromptsAndPickers) {
  struct Case {
    const char* name;
    std::wstring line;
    bool answered;
    std::wstring answer;
    std::vector<std::wstring> inputs;
    const wchar_t* result;
  } cases[] = {
      {"text entered", L"Prompt for Text|Caption $N$|R|Prompt", true, L"hello", {L"Caption 1", L"Prompt"}, L"hello"},
      {"text prompt cancelled", L"Prompt for Text|Caption|R|Prompt", false, L"", {L"Caption", L"Prompt"}, L""},
      {"a folder gets its backslash", L"Browse for Folder|Pick|C:\\Start|R", true, L"C:\\Data", {L"Pick", L"C:\\Start"},
       L"C:\\Data\\"},
      {"a root keeps one backslash", L"Browse for Folder|Pick||R", true, L"C:\\", {L"Pick", L""}, L"C:\\"},
      {"folder picker cancelled", L"Browse for Folder|Pick|C:\\|R", false, L"", {L"Pick", L"C:\\"}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.pickerAnswered = c.answered;
    dialogs.pickerAnswer = c.answer;
    // R starts as "before", so an empty result after a cancelled picker shows that the old value
    // was overwritten.
    ASSERT_EQ(RunShown({L"Set Variable|N|1", L"Set Variable|R|before", c.line}), kExitNormal);
    EXPECT_EQ(dialogs.pickerInputs, c.inputs);
    EXPECT_EQ(Var(L"R"), c.result);
  }
}

TEST_F(UserMessagesTest, FilePicker) {
  dialogs.pickerAnswer = L"C:\\out\\file.txt";
  // TRUE in the third parameter asks for a save dialog. Variables are replaced in the extension
  // and inside the filter text alike.
  ASSERT_EQ(RunShown({L"Set Variable|EXT|txt", L"Browse for File|Save as|unused|TRUE|R|$EXT$|C:\\out|Text files $EXT$"}),
            kExitNormal);
  EXPECT_EQ(dialogs.fileOptions.Title, L"Save as");
  EXPECT_TRUE(dialogs.fileOptions.Save);
  EXPECT_EQ(dialogs.fileOptions.DefaultExtension, L"txt");
  EXPECT_EQ(dialogs.fileOptions.InitialFolder, L"C:\\out");
  EXPECT_EQ(dialogs.fileOptions.Filter, L"Text files txt");
  EXPECT_EQ(Var(L"R"), L"C:\\out\\file.txt");
  // The earlier path is still set in the fake, but a cancelled picker does not hand it out, so R
  // must become empty.
  dialogs.pickerAnswered = false;
  ASSERT_EQ(RunShown({L"Browse for File|Open||FALSE|R|||"}), kExitNormal);
  EXPECT_FALSE(dialogs.fileOptions.Save);
  EXPECT_EQ(Var(L"R"), L"");
}

TEST_F(UserMessagesTest, BalloonTimeoutsAndIcons) {
  // The script gives seconds, the shell wants milliseconds, and the time is held between 10 and 30
  // seconds: 5 becomes 10000, 100 becomes 30000 and 20 becomes 20000. Text that is no number
  // counts as the least. The icon codes differ from those of MessageBox, where 1 is a question and
  // 2 a warning.
  struct Case {
    const char* name;
    const wchar_t* icon;
    const wchar_t* seconds;
    UINT timeout;
    DWORD flags;
  } cases[] = {
      {"below the least", L"0", L"5", 10000, NIIF_INFO},
      {"above the most", L"1", L"100", 30000, NIIF_WARNING},
      {"within", L"2", L"20", 20000, NIIF_ERROR},
      {"no number", L"3", L"soon", 10000, NIIF_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.calls.clear();
    ASSERT_EQ(RunShown({L"Set Variable|TITLE|My App",
                        std::wstring(L"MessageBalloon|Title|Text|") + c.icon + L"|" + c.seconds}),
              kExitNormal);
    // The icon has to be added before a balloon can hang on it, so the first message is checked
    // apart from the latest data.
    EXPECT_EQ(shell.calls.front(), static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(shell.last.uTimeout, c.timeout);
    EXPECT_EQ(shell.last.dwInfoFlags, c.flags);
    EXPECT_NE(shell.last.uFlags & NIF_INFO, 0u);
    EXPECT_STREQ(shell.last.szInfo, L"Text");
    EXPECT_STREQ(shell.last.szInfoTitle, L"Title");
    EXPECT_STREQ(shell.last.szTip, L"My App");
    // Removes the icon with its window, since the next case expects its first message to add one
    // again.
    ReleasePoolWindow();
  }
}

TEST_F(UserMessagesTest, ATrayTheShellRefusesIsSkipped) {
  shell.refuseAdd = true;
  ASSERT_EQ(RunShown({L"MessageBalloon|Title|Text|0|10", L"System Tray|TRUE|TRUE|FALSE|FALSE",
                      L"Set Variable|AFTER|yes"}),
            kExitNormal);
  EXPECT_EQ(Var(L"AFTER"), L"yes");
  // Hiding the wizard without an icon would leave the user no way back, so a refused icon must not
  // mark it as minimized.
  EXPECT_FALSE(PoolWindow().TrayState().MinimizedToSystemTray);
}

TEST_F(UserMessagesTest, SystemTrayHidesAndRestoresTheWizard) {
  HWND wizard = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // The window was created hidden, and the first case expects to find it visible.
  ShowWindow(wizard, SW_SHOW);
  SetWizardWindow(wizard);
  // The rows run in order and build on each other. The second hides the wizard and adds an icon,
  // the third undoes both, the fourth adds an icon beside the visible wizard, and the fifth still
  // finds that icon. Moving a row changes the state that the next one starts from.
  struct Case {
    const char* name;
    const wchar_t* params;
    bool silent;
    bool trayVisible;
    bool wizardVisible;
    bool minimized;
  } cases[] = {
      {"lower-case true does nothing", L"true|false|false|false", false, false, true, false},
      {"to the tray", L"TRUE|FALSE|FALSE|FALSE", false, true, false, true},
      {"back from the tray", L"FALSE|FALSE|FALSE|TRUE", false, false, true, false},
      {"icon only", L"FALSE|TRUE|FALSE|FALSE", false, true, true, false},
      {"restore keeps the icon", L"FALSE|FALSE|TRUE|FALSE", false, true, true, false},
      {"silent: hidden without an icon", L"FALSE|FALSE|FALSE|TRUE", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The silent case needs its own start: the old icon is dropped, then a silent run hides the
    // wizard without adding one. The command under test then has something to restore.
    if (c.silent) {
      ReleasePoolWindow();
      ShowWindow(wizard, SW_SHOW);
      ASSERT_EQ(RunShown({std::wstring(L"System Tray|TRUE|TRUE|FALSE|FALSE")}, true), kExitNormal);
      EXPECT_FALSE(PoolWindow().Tray().Visible());
      EXPECT_FALSE(IsWindowVisible(wizard));
      // Unlike a refused icon, a silent run does count as minimized, and the later restore depends
      // on that.
      EXPECT_TRUE(PoolWindow().TrayState().MinimizedToSystemTray);
    }
    // Runs against the pool window and wizard the previous commands left, so the three checks
    // below see the sum of the steps so far.
    ASSERT_EQ(RunShown({std::wstring(L"System Tray|") + c.params}, c.silent), kExitNormal);
    EXPECT_EQ(PoolWindow().Tray().Visible(), c.trayVisible);
    EXPECT_EQ(IsWindowVisible(wizard) != FALSE, c.wizardVisible);
    EXPECT_EQ(PoolWindow().TrayState().MinimizedToSystemTray, c.minimized);
  }
  DestroyWindow(wizard);
}

TEST_F(UserMessagesTest, SoundsAndShellRefresh) {
  // Marked as changed beforehand so that the command has something to announce and then clear.
  RunContext().AssociationsChanged = true;
  // The shell hears of associations even in a silent run.
  ASSERT_EQ(RunShown({L"Refresh Shell"}, true), kExitNormal);
  EXPECT_FALSE(RunContext().AssociationsChanged);
  // Sounds that cannot play never end the run.
  ASSERT_EQ(RunShown({L"Play Sound|SystemAsterisk||FALSE|FALSE", L"Play Sound|C:\\missing.wav||TRUE|FALSE",
                      L"Play Sound|||FALSE|TRUE", L"Set Variable|AFTER|yes"}),
            kExitNormal);
  // The sounds include a missing file and an empty name; this variable is set after them, so it
  // shows the script got past the three lines.
  EXPECT_EQ(Var(L"AFTER"), L"yes");
}

} // namespace
