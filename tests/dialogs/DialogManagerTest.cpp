/*
 * Runs the dialog manager over form files on disk: first the caption, text and charset rules
 * alone, then registering, binding, showing, answering and freeing dialogs. The fixture replaces
 * the message boxes with a fixed answer and hangs a filter into the message pump. A waiting
 * ShowDialog returns only once it has a result, so a test queues its clicks first; the filter then
 * delivers them from inside that call, one at a time, when the page is visible and waiting.
 * Dialogs are registered under a key and bound before they wait for an answer.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "BindingFixtures.h"
#include "DialogFixtures.h"
#include "dialogs/DialogManager.h"
#include "dialogs/PoolWindow.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"

namespace {

constexpr wchar_t kPage[] = L"WizardPage.dfm";
// Must differ in size from kPage, because the position test tells the two cases apart by size.
constexpr wchar_t kLargePage[] = L"Welcome.dfm";
// A thread message that wakes the pump of a waiting show.
constexpr UINT kDriveMessage = WM_APP + 77;

// Gives every message box the same settable answer and counts the questions. The other kinds of
// question return false and leave their output untouched.
class TAnsweringDialogs : public IUserDialogs {
public:
  int Answer = IDYES;
  int Asked = 0;
  int ShowMessageBox(HWND, const std::wstring&, const std::wstring&, UINT) override {
    ++Asked;
    return Answer;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

class DialogManagerTest : public testing::Test {
protected:
  // The fresh run is a member and so exists before this, which the seam fakes bound here need. The
  // empty fixture name gives the fixtures folder itself, ending in a backslash.
  void SetUp() override {
    Application::Initialize();
    previousDialogs_ = BindUserDialogs(&dialogs_);
    InitDialogManager(DialogFixturePath(L""));
    filter_ = Application::AddMessageFilter([this](MSG& msg) { return Drive(msg); });
  }
  void TearDown() override {
    // The filter calls into this object, so it goes first. The dialogs are then freed while the
    // fake is still bound, and the earlier binding comes back last.
    Application::RemoveMessageFilter(filter_);
    FreeAllDialogs();
    BindUserDialogs(previousDialogs_);
  }

  // Clicks the named control of the waiting dialog once its window is up.
  void ClickWhenShown(const std::wstring& key, const std::wstring& control) {
    clicks_.push_back({key, control});
    // A waiting pump may sleep until a message arrives, so without this one the queued click might
    // never be looked at.
    PostThreadMessageW(GetCurrentThreadId(), kDriveMessage, 0, 0);
  }

  // Looks at every message the pump takes: the dialog waiting on screen gets the next click.
  bool Drive(MSG& msg) {
    // Only the wake-up message, which has no window, is reported as taken; other messages return
    // false and go on as usual, even when one of them led to a click.
    bool kick = !msg.hwnd && msg.message == kDriveMessage;
    if (clicks_.empty()) return kick;
    TDialogWindow* dialog = FindDialog(clicks_.front().first, false);
    // A click that comes too early stays in the queue for a later message: the page may have no
    // window yet, be hidden, or have been answered already.
    if (!dialog || !dialog->Handle() || !IsWindowVisible(dialog->Handle()) || dialog->Result != kDialogResultWaiting)
      return kick;
    int index = dialog->Form().Find(clicks_.front().second);
    // Removed before the click, so that messages handled during the click cannot deliver it a
    // second time.
    clicks_.pop_front();
    // Noted before the click, since the click may end the wait and take the mark away.
    markedAtClick_.push_back(GetPropW(dialog->Handle(), kAwaitingAnswerProperty) != nullptr);
    dialog->Controls()->Click(index);
    return kick;
  }

  std::wstring Fixture(const wchar_t* name) { return DialogFixturePath(name); }

  // Declared first and therefore destroyed last, after the other members of the fixture.
  TDialogsTestRun run_;
  TAnsweringDialogs dialogs_;
  IUserDialogs* previousDialogs_ = nullptr;
  int filter_ = 0;
  std::deque<std::pair<std::wstring, std::wstring>> clicks_;
  // Per click: the page carried the mark of a show that waits for the answer.
  std::vector<bool> markedAtClick_;
};

// Without the logo flag the suffix is added unless the caption already holds it; with the flag one
// occurrence is removed. The separator belongs to the suffix, so removal leaves Tool with no
// trailing blank, and an empty caption becomes the bare suffix.
TEST(DialogTexts, CaptionRule) {
  const std::wstring suffix = L" - Kestrune Wizard";
  struct Case {
    const char* name;
    std::wstring caption;
    bool logo;
    std::wstring expected;
  } cases[] = {
      {"the suffix is appended", L"Welcome", false, L"Welcome - Kestrune Wizard"},
      {"a caption that holds it keeps it once", L"Tool - Kestrune Wizard", false, L"Tool - Kestrune Wizard"},
      {"the logo flag removes it", L"Tool - Kestrune Wizard", true, L"Tool"},
      {"the logo flag removes only the first", L"A - Kestrune Wizard - Kestrune Wizard", true, L"A - Kestrune Wizard"},
      {"the logo flag leaves other captions alone", L"Tool", true, L"Tool"},
      {"an empty caption takes the suffix", L"", false, L" - Kestrune Wizard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DialogCaption(c.caption, suffix, c.logo), c.expected);
  }
}

TEST(DialogTexts, TextProcedureStartsFromTheDesignTextOrItsTranslation) {
  TDialogsTestRun run;
  struct Case {
    const char* name;
    bool translated;
    bool expand;
    std::wstring design;
    std::wstring firstValue, secondValue;
    std::wstring firstShown, secondShown;
  } cases[] = {
      {"each binding expands the design text anew", false, true, L"Install $TITLE$", L"One", L"Two", L"Install One",
       L"Install Two"},
      {"an unexpanded text keeps its reference", false, false, L"$TITLE$", L"One", L"Two", L"$TITLE$", L"$TITLE$"},
      {"a translation replaces the design text and is expanded", true, true, L"Install $TITLE$", L"One", L"Two",
       L"Installer One", L"Installer Two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one dialog and one control name, so a design text stored by one row would win
    // over that of the next.
    ClearDialogTexts();
    ClearVariables();
    // Set again in each row because it captures that row's case by reference.
    DialogManager().Hooks.Translation = [&c](const std::wstring& dialog, const std::wstring& component, std::wstring& text) {
      if (!c.translated || dialog != L"Page.dfm" || component != L"Label1") return false;
      text = L"Installer $TITLE$";
      return true;
    };
    SetVariable(L"TITLE", c.firstValue, L"Test");
    std::wstring shown = DialogControlText(L"Page.dfm", L"Label1", c.design, c.expand);
    EXPECT_EQ(shown, c.firstShown);
    // The second call passes the text already shown, Install One, which holds no reference any
    // more. Install Two can only come out if the stored design text is expanded again.
    SetVariable(L"TITLE", c.secondValue, L"Test");
    // The control now holds the first binding's text; the stored design text wins.
    EXPECT_EQ(DialogControlText(L"Page.dfm", L"Label1", shown, c.expand), c.secondShown);
  }
}

TEST(DialogTexts, TranslationLooksUpWithoutCaseAndFallsBackToTheStoredText) {
  TDialogsTestRun run;
  // Returning false means there is no translation, and the lookup then falls back to the stored
  // text.
  DialogManager().Hooks.Translation = [](const std::wstring& dialog, const std::wstring& component, std::wstring& text) {
    if (!SameText(dialog, L"page.dfm") || !SameText(component, L"label1")) return false;
    text = L"Bonjour";
    return true;
  };
  StoreOriginalDialogText(L"Page.dfm", L"Label2", L"Hello");
  EXPECT_EQ(GetTranslatedDialogText(L"PAGE.DFM", L"LABEL1"), L"Bonjour");
  EXPECT_EQ(GetTranslatedDialogText(L"Page.dfm", L"Label2"), L"Hello");
  // An unknown control gives an empty text, not an error.
  EXPECT_EQ(GetStoredDialogText(L"Page.dfm", L"Missing"), L"");
}

// The number 0 is both the value of ANSI_CHARSET and the answer when nothing is overridden, so
// callers need IsCharsetOverridden to tell the two apart. An unknown name counts as no override.
TEST(DialogCharset, OverrideNamesAndValues) {
  TDialogsTestRun run;
  struct Case {
    const char* name;
    std::wstring value;
    bool overridden;
    int charset;
  } cases[] = {
      {"a name in lower case", L"russian_charset", true, 204},
      {"ANSI is an override of 0", L"ANSI_CHARSET", true, 0},
      {"the last of the table", L"OEM_CHARSET", true, 255},
      {"a name outside the table", L"KLINGON_CHARSET", false, 0},
      {"empty", L"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearVariables();
    // The empty row leaves the variable undefined instead of defining it as empty.
    if (!c.value.empty()) SetVariable(L"CHARSET_OVERRIDE", c.value, L"Test");
    EXPECT_EQ(IsCharsetOverridden(), c.overridden);
    EXPECT_EQ(GetCharsetOverride(), c.charset);
  }
}

TEST_F(DialogManagerTest, RegistrationKeepsUnreadableDialogsAndReRegistrationFreesTheOld) {
  EXPECT_TRUE(RegisterDialog(L"3", Fixture(kPage)));
  // Registration reports an unreadable file by returning false and does not throw.
  EXPECT_FALSE(RegisterDialog(L"4", Fixture(L"Missing.dfm")));
  TDialogWindow* first = FindDialog(L"3", true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FindDialog(L"4", true), nullptr) << "a dialog whose file is missing cannot be made";
  EXPECT_EQ(FindDialog(L"5", true), nullptr);
  EXPECT_FALSE(first->Rules.Lines.empty()) << "the rules file beside the form was not read";

  // A freed dialog is made again from its first registration.
  EXPECT_TRUE(RegisterDialog(L"3", Fixture(kLargePage)));
  // Key 3 now leads to the second file. The pointer taken above belongs to the old dialog and must
  // not be used from here on.
  TDialogWindow* again = FindDialog(L"3", true);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Key(), kLargePage);
}

TEST_F(DialogManagerTest, AFailedCreationIsRetriedAfterFreeingHiddenDialogs) {
  ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
  ASSERT_TRUE(RegisterDialog(L"2", Fixture(kPage)));
  // The entry goes as if its window could not be made; asking for it makes it again.
  DialogManager().Dialogs[1].Dialog.reset();
  // Making the second dialog gives up the hidden first one, which loses its dialog but keeps its
  // registration, so the last check can have it made again.
  TDialogWindow* made = FindDialog(L"2", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(DialogManager().Dialogs[0].Dialog, nullptr) << "the hidden dialog before it was not freed first";
  EXPECT_NE(FindDialog(L"1", true), nullptr) << "a freed dialog is made again when needed";
}

// One binding serves both shows. The Cancel row relies on the fake's default answer Yes; with No
// the page would go on waiting.
TEST_F(DialogManagerTest, WaitingShowReturnsTheClickedRole) {
  ASSERT_TRUE(RegisterDialog(L"7", Fixture(kPage)));
  BindDialog(L"7");
  struct Case {
    const char* name;
    std::wstring control;
    int code;
  } cases[] = {
      {"Back", L"BackButton", kDialogResultBack},
      {"Cancel after Yes", L"CancelButton", kDialogResultCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClickWhenShown(L"7", c.control);
    TShowResult shown = ShowDialog(L"7", true);
    EXPECT_EQ(shown.Code, c.code);
    // Neither Back nor Cancel reports a control name.
    EXPECT_EQ(shown.Control, L"");
    EXPECT_EQ(GetCurrentDialogName(), L"") << "a finished dialog is no longer current";
  }
  // The variable outlives the dialog that set it.
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");
}

// Outside drivers click only once the page takes the answer: a click that came
// while the engine still hid the page before sat in the queue behind it.
TEST_F(DialogManagerTest, APageIsMarkedAsAwaitingTheAnswerOnlyWhileItDoes) {
  ASSERT_TRUE(RegisterDialog(L"7", Fixture(kPage)));
  BindDialog(L"7");
  TDialogWindow* dialog = FindDialog(L"7", true);
  struct Case {
    const char* name;
    std::vector<std::wstring> clicks;
    int code;
  } cases[] = {
      {"answered at once", {L"BackButton"}, kDialogResultBack},
      {"a question answered No first", {L"CancelButton", L"BackButton"}, kDialogResultBack},
  };
  // With No, a click on Cancel does not end the wait, so the second row needs Back to finish and
  // the mark must still be there at that second click.
  dialogs_.Answer = IDNO;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    markedAtClick_.clear();
    for (const std::wstring& control : c.clicks) ClickWhenShown(L"7", control);
    EXPECT_EQ(ShowDialog(L"7", true).Code, c.code);
    // Comparing whole vectors also proves that every queued click was delivered once.
    EXPECT_EQ(markedAtClick_, std::vector<bool>(c.clicks.size(), true)) << "a waiting page was not marked at a click";
    // With the window still up, a missing mark means that the answer removed it, not that the page
    // went away.
    ASSERT_TRUE(IsWindowVisible(dialog->Handle())) << "the page stays up until the next one comes";
    EXPECT_EQ(GetPropW(dialog->Handle(), kAwaitingAnswerProperty), nullptr) << "an answered page still looks as if waiting";
  }
  // A show that does not wait returns at once and must never set the mark.
  HWND shown = ShowDialog(L"7", false).Window;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(GetPropW(shown, kAwaitingAnswerProperty), nullptr) << "a page that waits for nothing was marked";
}

TEST_F(DialogManagerTest, ACancelButtonDisabledByTheQuestionIsEnabledAtTheNextShow) {
  ASSERT_TRUE(RegisterDialog(L"7", Fixture(kPage)));
  BindDialog(L"7");
  TDialogWindow* dialog = FindDialog(L"7", true);
  int cancel = dialog->Form().Find(L"CancelButton");
  // "No" first: the page stays up; then "Yes" ends it with the button disabled.
  dialogs_.Answer = IDNO;
  // Both clicks are queued before the show. The second is held back until the question is answered
  // and the result is Waiting again.
  ClickWhenShown(L"7", L"CancelButton");
  ClickWhenShown(L"7", L"BackButton");
  EXPECT_EQ(ShowDialog(L"7", true).Code, kDialogResultBack);
  EXPECT_TRUE(dialog->Form().Boolean(cancel, L"Enabled"));
  dialogs_.Answer = IDYES;
  ClickWhenShown(L"7", L"CancelButton");
  EXPECT_EQ(ShowDialog(L"7", true).Code, kDialogResultCancel);
  EXPECT_FALSE(dialog->Form().Boolean(cancel, L"Enabled"));

  // Binding and showing the same dialog again must undo what Yes left behind: the disabled button,
  // both in the form and in its real window, and the cancel variable, which goes back to FALSE.
  BindDialog(L"7");
  ShowDialog(L"7", false);
  EXPECT_TRUE(dialog->Form().Boolean(cancel, L"Enabled")) << "the cancel button stayed disabled";
  EXPECT_TRUE(IsWindowEnabled(dialog->ControlWindow(cancel)));
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"FALSE");
}

TEST_F(DialogManagerTest, AWaitingDialogThatCannotBeShownFailsNamingIt) {
  // The fixtures hold no such form, so registration fails but the key can still be asked for.
  EXPECT_FALSE(RegisterDialog(L"9", Fixture(L"Licence.dfm")));
  try {
    ShowDialog(L"9", true);
    FAIL() << "the page was skipped in silence";
  } catch (const EDialogShowError& e) {
    // The caller passed only key 9, so the file name in the message must come from the
    // registration.
    EXPECT_NE(std::string(e.what()).find("Licence.dfm"), std::string::npos) << e.what();
  }
  // Without waiting the failure gives result 0, as before.
  EXPECT_EQ(ShowDialog(L"9", false).Code, 0);
}

// Handlers are muted while a page is bound: only the user's own changes reach
// the variables, so a page shown and left again and again writes nothing.
TEST_F(DialogManagerTest, APageShownAndLeftWritesNothingTheUserDidNotChange) {
  struct Case {
    const char* name;
    std::wstring tag;
    bool defined;
    std::wstring value;
  } cases[] = {
      {"a path edit keeps the doubled backslashes of its variable", L"2", true, L"C:\\a\\\\b\\c"},
      {"a path edit leaves its undefined variable undefined", L"2", false, L""},
      {"a plain edit does not take its design text as the value", L"0", false, L""},
      {"a plain edit keeps its value", L"0", true, L"a\\\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearVariables();
    ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
    // Registering has already made the dialog, so it is found without asking for it to be made.
    TFormModel& form = FindDialog(L"1", false)->Form();
    // Stored before binding, because the Tag decides whether the edit is treated as a path. A path
    // edit shows C:\a\b\c for the value C:\a\\b\c, so writing the shown text back would lose the
    // doubled backslash.
    form.Store(form.Find(L"Edit1"), L"Tag", c.tag);
    // The check box has no variable; checked, the page's rules enable Next.
    form.Store(form.Find(L"CheckBox1"), L"Checked", L"True");
    if (c.defined) SetVariable(L"TARGETDIR", c.value, L"Test");
    // The second round leaves the page and enters it again, which would reveal a write made while
    // unbinding or rebinding.
    for (int round = 0; round < 2; ++round) {
      if (round > 0) UnbindDialog(L"1");
      BindDialog(L"1");
      ClickWhenShown(L"1", L"NextButton");
      ASSERT_EQ(ShowDialog(L"1", true).Code, kDialogResultNext);
    }
    // Undefined and empty are different states, so a value that merely reads as empty is not
    // enough here.
    EXPECT_EQ(IsVariableDefined(L"TARGETDIR"), c.defined) << GetVariable(L"TARGETDIR");
    if (c.defined) { EXPECT_EQ(GetVariable(L"TARGETDIR"), c.value); }
    FreeAllDialogs();
    // The changed Tag and check mark live in the form, so the next row needs a manager that makes
    // the page anew.
    InitDialogManager(Fixture(L""));
  }
}

TEST_F(DialogManagerTest, ADialogThatCannotBeReadNamesTheCause) {
  // A genuine page cut short inside its stream.
  std::ifstream whole(std::filesystem::path(Fixture(L"WizardWelcome.dfm")), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  // Ensures that cutting at 150 really removes part of the form.
  ASSERT_GT(bytes.size(), 200u);
  constexpr size_t kCut = 150;
  TTempFolder folder;
  folder.Write(L"WizardCut.dfm", bytes.substr(0, kCut));
  struct Case {
    const char* name;
    std::wstring file, shownName, cause;
  } cases[] = {
      {"a class no dialog may hold", Fixture(L"WizardGadget.dfm"), L"WizardGadget.dfm", L"Class TGadget not found."},
      {"a stream cut short", folder.Path() + L"WizardCut.dfm", L"WizardCut.dfm", L"Damaged form stream at offset "},
      {"a missing file", Fixture(L"Missing.dfm"), L"Missing.dfm", L"Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses key 3, so the manager starts empty each time.
    InitDialogManager(Fixture(L""));
    // The failure is only reported as false here; its cause has to be kept until BindDialog throws
    // it.
    EXPECT_FALSE(RegisterDialog(L"3", c.file));
    std::wstring message;
    try {
      BindDialog(L"3");
    } catch (const EEngineError& e) {
      message = e.Message();
    }
    const std::wstring lead = L"The dialog " + c.shownName + L" could not be made: ";
    EXPECT_EQ(message.substr(0, lead.size()), lead) << message;
    EXPECT_NE(message.find(c.cause), std::wstring::npos) << message;
    // The lead already names the file, so the cause must come without its own path in front.
    EXPECT_EQ(message.find(c.file + L": "), std::wstring::npos) << "the file is named twice: " << message;
    size_t at = message.find(L"offset ");
    // Only a message with an offset is checked. Skipping the seven characters of the search text
    // leaves the number, which cannot lie beyond the 150 bytes that were kept.
    if (at != std::wstring::npos) { EXPECT_LE(std::stoul(message.substr(at + 7)), kCut) << message; }
  }
}

TEST_F(DialogManagerTest, PositionIsKeptForTheSameSizeAndCentredForAnother) {
  ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
  ASSERT_TRUE(RegisterDialog(L"2", Fixture(kPage)));
  ASSERT_TRUE(RegisterDialog(L"3", Fixture(kLargePage)));
  HWND first = ShowDialog(L"1", false).Window;
  ASSERT_NE(first, nullptr);
  RECT centred{};
  GetWindowRect(first, &centred);
  // The user drags the page away.
  SetWindowPos(first, nullptr, centred.left - 37, centred.top - 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  HideDialog(L"1");
  // The second page comes from the same file and so has the same size; it must open where the
  // first was left, not in the centre.
  HWND second = ShowDialog(L"2", false).Window;
  RECT kept{};
  GetWindowRect(second, &kept);
  EXPECT_EQ(kept.left, centred.left - 37);
  EXPECT_EQ(kept.top, centred.top - 23);
  EXPECT_FALSE(IsWindowVisible(first));

  HWND third = ShowDialog(L"3", false).Window;
  RECT other{}, work{};
  GetWindowRect(third, &other);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Halving whole pixels can round either way, so the centres may differ by one.
  EXPECT_NEAR((other.left + other.right) / 2, (work.left + work.right) / 2, 1) << "a page of another size is centred";
  EXPECT_FALSE(IsWindowVisible(second)) << "the page shown before stays up";
}

TEST_F(DialogManagerTest, ADialogFreedWhileDeferredIsNeverShownAfterwards) {
  ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
  TTrayState& tray = PoolWindow().TrayState();
  // Set directly, so the dialog manager sees the tray state without a window really being
  // minimised.
  tray.MinimizedToSystemTray = true;
  HWND window = ShowDialog(L"1", false).Window;
  ASSERT_NE(window, nullptr);
  // The window is made and returned but kept back for the restore.
  EXPECT_EQ(tray.DeferredDialog, window);
  EXPECT_FALSE(IsWindowVisible(window)) << "a dialog asked for while in the tray showed at once";
  FreeAllDialogs();
  // A handle left here would be shown by the restore below although its dialog is gone.
  EXPECT_EQ(tray.DeferredDialog, nullptr);
  PoolWindow().RestoreFromTray();
  // The handle may no longer name a window, so either outcome passes as long as nothing is
  // visible.
  EXPECT_FALSE(IsWindow(window) && IsWindowVisible(window));
}

TEST_F(DialogManagerTest, ASilentRunShowsNothingAndAnswersNext) {
  ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
  // Must be set before binding and showing. No click is queued, so the waiting show can only
  // return if it answers Next by itself.
  RunContext().Silent = true;
  wchar_t before[MAX_PATH]{};
  GetCurrentDirectoryW(MAX_PATH, before);
  BindDialog(L"1");
  TShowResult shown = ShowDialog(L"1", true);
  EXPECT_EQ(shown.Code, kDialogResultNext);
  // The dialog object still exists in a silent run; only its window is missing.
  EXPECT_EQ(FindDialog(L"1", false)->Handle(), nullptr) << "a silent run made a window";
  wchar_t after[MAX_PATH]{};
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(std::wstring(before), std::wstring(after));
}

TEST_F(DialogManagerTest, BindingExpandsCaptionsAndShowsBoundValues) {
  ASSERT_TRUE(RegisterDialog(L"1", Fixture(kPage)));
  // The variable holds D:\\Apps\\Tool and keeps its doubled backslashes; only the text shown in
  // the edit has them collapsed.
  SetVariable(L"TARGETDIR", L"D:\\\\Apps\\\\Tool", L"Test");
  MessageContext().CaptionTitle = L"Tool";
  BindDialog(L"1");
  TFormModel& form = FindDialog(L"1", false)->Form();
  EXPECT_EQ(form.Get(form.Find(L"Edit1"), L"Text"), L"D:\\Apps\\Tool") << "a path edit shows the collapsed path";
  // Index 0 is the form itself, so this is the window caption: the title is filled in first and
  // the suffix follows it.
  EXPECT_EQ(form.Get(0, L"Caption"), L"Welcome to Tool - Kestrune Wizard");
  // Binding again does not append the suffix twice.
  BindDialog(L"1");
  EXPECT_EQ(form.Get(0, L"Caption"), L"Welcome to Tool - Kestrune Wizard");
}

} // namespace
