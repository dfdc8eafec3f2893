// Binding over small dialogs made in code: what each control shows of its
// variable, the Tag roles and the texts from the support folder.
#include "dialogs/ControlBinding.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "BindingFixtures.h"

#include "dialogs/ControlHandlers.h"
#include "dialogs/DesktopComposition.h"
#include "fakes/PlatformFakes.h"
#include "foundation/Seam.h"
#include "foundation/VariableManager.h"

namespace {

// Tests set variables and the context first, then call Make and Bind, and read the result from the
// dialog's properties. No window is needed for that; tests call Show only where real controls
// matter.
class ControlBindingTest : public TBindingTest {
protected:
  // A second call builds the new dialog before the assignment destroys the old one, so for a
  // moment both exist.
  void Make(const std::vector<TControlRow>& controls) { dialog = MakeDialog(controls); }
  void Bind() { BindDialogControls(*dialog, context); }
  std::wstring Get(const wchar_t* name, const wchar_t* property) { return dialog->GetComponentProperty(name, property); }

  TScriptedDialogs answers;
  // Declared after ANSWERS, so it is built later and destroyed earlier and never points at a dead
  // object.
  TSeamScope<BindUserDialogs> dialogsBinding{&answers};
};

// The Tag picks the role: 2 collapses a path, 3 and 4 fall back to the user's name and company,
// and 0 shows the value untouched. A design text such as $USERNAME$ stays as it is, although
// USERNAME is defined.
TEST_F(ControlBindingTest, EditsShowTheirVariableAndCollapseBackslashesOnlyInPathRoles) {
  struct Case {
    const char* name;
    std::wstring tag, hint, design;
    bool defined;
    std::wstring value, expected;
  } cases[] = {
      {"path edit without its variable shows TARGETDIR collapsed", L"2", L"INSTALLPATH", L"", false, L"",
       L"C:\\Program Files\\Tool"},
      {"path edit with its variable collapses it", L"2", L"INSTALLPATH", L"", true, L"D:\\\\Apps\\\\Tool", L"D:\\Apps\\Tool"},
      {"a network path keeps its leading pair", L"2", L"INSTALLPATH", L"", true, L"\\\\server\\\\share", L"\\\\server\\share"},
      {"user data keeps its doubled backslashes", L"0", L"PATTERN", L"", true, L"a\\\\b", L"a\\\\b"},
      {"a design text is not expanded", L"0", L"NOTSET", L"$USERNAME$", false, L"", L"$USERNAME$"},
      {"an empty Tag-3 edit shows the user name", L"3", L"NOTSET", L"", false, L"", L"Ann"},
      {"an empty variable gives the Tag default", L"4", L"COMPANY", L"", true, L"", L"Vendor Ltd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a variable set by an earlier row would still be defined in a row that needs it
    // undefined.
    ClearVariables();
    SetVariable(L"TARGETDIR", L"C:\\Program Files\\\\Tool", L"test");
    SetVariable(L"USERNAME", L"Ann", L"test");
    SetVariable(L"USERCOMPANY", L"Vendor Ltd", L"test");
    // Undefined and defined as empty are separate cases: the last row defines COMPANY as empty and
    // still gets the Tag's default.
    if (c.defined) SetVariable(c.hint, c.value, L"test");
    Make({{L"TEdit", L"Edit1", {{L"Tag", c.tag}, {L"Hint", c.hint}, {L"Text", c.design}}}});
    Bind();
    EXPECT_EQ(Get(L"Edit1", L"Text"), c.expected);
    EXPECT_EQ(Get(L"Edit1", L"OnChange"), L"Edit1Change");
  }
}

// Binding and making the windows are not the user's changes: no variable is
// written, not even the collapsed form of a path or an edit's design text.
TEST_F(ControlBindingTest, ShowingABoundPageWritesNoVariable) {
  // Each value holds doubled backslashes, so a write of the collapsed form would show. COMMENT is
  // left undefined to catch a write of the design text.
  SetVariable(L"PATTERN", L"\\\\d+\\\\.txt", L"test");
  SetVariable(L"NOTES", L"line\\\\one", L"test");
  SetVariable(L"INSTALLPATH", L"C:\\a\\\\b\\c", L"test");
  Make({{L"TEdit", L"Edit1", {{L"Hint", L"PATTERN"}}},
        {L"TMemo", L"Memo1", {{L"Hint", L"NOTES"}}},
        {L"TEdit", L"Path", {{L"Hint", L"INSTALLPATH"}, {L"Tag", L"2"}}},
        {L"TEdit", L"Comment", {{L"Hint", L"COMMENT"}, {L"Text", L"design words"}}}});
  Bind();
  ASSERT_NE(dialog->Show(), nullptr);
  // Lets messages posted while the windows were made arrive before the variables are checked.
  Application::ProcessMessages();
  EXPECT_EQ(Get(L"Path", L"Text"), L"C:\\a\\b\\c") << "the edit shows the collapsed path";
  EXPECT_EQ(GetVariable(L"PATTERN"), L"\\\\d+\\\\.txt");
  EXPECT_EQ(GetVariable(L"NOTES"), L"line\\\\one");
  EXPECT_EQ(GetVariable(L"INSTALLPATH"), L"C:\\a\\\\b\\c");
  EXPECT_FALSE(IsVariableDefined(L"COMMENT")) << GetVariable(L"COMMENT");
}

// The hint $userdir$ must end up as the variable USERDIR: the dollar signs go and the name is put
// in upper case.
TEST_F(ControlBindingTest, WhatTheUserChangesIsStoredInUpperCaseNames) {
  Make({{L"TEdit", L"Edit1", {{L"Hint", L"$userdir$"}}},
        {L"TRzCheckBox", L"CheckBox1", {{L"Hint", L"AGREE"}}},
        {L"TTrackBar", L"TrackBar1", {{L"Hint", L"LEVEL"}, {L"Max", L"10"}}}});
  Bind();
  ASSERT_NE(dialog->Show(), nullptr);
  auto window = [this](const wchar_t* name) { return dialog->ControlWindow(dialog->Form().Find(name)); };
  // Setting an edit's text makes it notify its parent as typing does, so the change handler runs.
  SetWindowTextW(window(L"Edit1"), L"C:\\a\\\\Data");
  SendMessageW(window(L"CheckBox1"), BM_CLICK, 0, 0);
  HWND track = window(L"TrackBar1");
  // TBM_SETPOS moves the thumb without telling the parent. The WM_HSCROLL a drag would cause is
  // therefore sent by hand, with the track bar as its source.
  SendMessageW(track, TBM_SETPOS, TRUE, 7);
  SendMessageW(dialog->Handle(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 7), reinterpret_cast<LPARAM>(track));
  EXPECT_EQ(GetVariable(L"USERDIR"), L"C:\\a\\\\Data") << "typed text goes back as typed";
  EXPECT_EQ(GetVariable(L"AGREE"), L"TRUE");
  EXPECT_EQ(GetVariable(L"LEVEL"), L"7");
}

// The whole value must be an integer: "7x" gives the minimum 2, not 7. Only an undefined variable
// leaves the design position 5, and the three differing numbers show which rule was used.
TEST_F(ControlBindingTest, TrackBarTakesAnIntegerAndFallsBackToItsMinimum) {
  struct Case {
    const char* name;
    bool defined;
    std::wstring value, expected;
  } cases[] = {
      {"integer", true, L"7", L"7"},
      {"not an integer", true, L"seven", L"2"},
      {"trailing text", true, L"7x", L"2"},
      {"empty", true, L"", L"2"},
      {"undefined keeps the design", false, L"", L"5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearVariables();
    if (c.defined) SetVariable(L"LEVEL", c.value, L"test");
    Make({{L"TTrackBar", L"TrackBar1", {{L"Hint", L"LEVEL"}, {L"Min", L"2"}, {L"Max", L"10"}, {L"Position", L"5"}}}});
    // A value such as "seven" must be handled within the binding; an exception here would stop the
    // whole page from being bound.
    EXPECT_NO_THROW(Bind());
    EXPECT_EQ(Get(L"TrackBar1", L"Position"), c.expected);
  }
}

// Progress is held within 0 to 100, and a text that is no number counts as 100. The two controls
// part only on an empty value: the bar keeps its 30 while the gauge goes to 100.
TEST_F(ControlBindingTest, ProgressControlsClampTheProgress) {
  struct Case {
    const char* name;
    bool defined;
    std::wstring progress, bar, gauge;
  } cases[] = {
      {"within", true, L"42", L"42", L"42"},
      {"above", true, L"150", L"100", L"100"},
      {"below", true, L"-5", L"0", L"0"},
      {"not an integer", true, L"half", L"100", L"100"},
      {"empty: the bar keeps its design, the gauge is full", true, L"", L"30", L"100"},
      {"undefined", false, L"", L"30", L"30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearVariables();
    if (c.defined) SetVariable(L"PROGRESS", c.progress, L"test");
    // Neither control has a Hint; a Tag of 1 is enough to tie both to PROGRESS.
    Make({{L"TProgressBar", L"Bar", {{L"Tag", L"1"}, {L"Position", L"30"}}},
          {L"TGauge", L"Gauge", {{L"Tag", L"1"}, {L"Progress", L"30"}}}});
    Bind();
    EXPECT_EQ(Get(L"Bar", L"Position"), c.bar);
    EXPECT_EQ(Get(L"Gauge", L"Progress"), c.gauge);
  }
}

TEST_F(ControlBindingTest, ChoicesShowTheirVariable) {
  SetVariable(L"AGREE", L"TRUE", L"test");
  SetVariable(L"PORTABLE", L"FALSE", L"test");
  // The order here is the reverse of the list's. That separates the stored value from one the list
  // writes, which follows the items.
  SetVariable(L"LANGS", L"German\r\nFrench", L"test");
  SetVariable(L"EDITION", L"pro", L"test");
  SetVariable(L"MISSING", L"Enterprise", L"test");
  SetVariable(L"FREE", L"anything", L"test");
  Make({{L"TRzCheckBox", L"CheckBox1", {{L"Hint", L"AGREE"}}},
        {L"TRzRadioButton", L"Radio1", {{L"Hint", L"PORTABLE"}, {L"Checked", L"True"}}},
        {L"TListBox", L"List1", {{L"Hint", L"LANGS"}, {L"MultiSelect", L"True"}, {L"Items", L"English\r\nFrench\r\n\r\nGerman"}}},
        {L"TComboBox", L"Combo1", {{L"Hint", L"EDITION"}, {L"Style", L"csDropDownList"}, {L"Items", L"Home\r\nPro"}, {L"ItemIndex", L"0"}}},
        {L"TComboBox", L"Combo2", {{L"Hint", L"MISSING"}, {L"Style", L"csDropDownList"}, {L"Items", L"Home\r\nPro"}, {L"ItemIndex", L"1"}}},
        {L"TComboBox", L"Combo3", {{L"Hint", L"FREE"}, {L"Items", L"Home"}}}});
  Bind();
  EXPECT_EQ(Get(L"CheckBox1", L"Checked"), L"True");
  EXPECT_EQ(Get(L"Radio1", L"Checked"), L"False");
  // With the empty item gone, English is 0, French 1 and German 2. The selection checks below
  // count on these positions.
  EXPECT_EQ(Get(L"List1", L"Items"), L"English\r\nFrench\r\nGerman") << "empty items go";
  EXPECT_EQ(Get(L"Combo1", L"ItemIndex"), L"1") << "matched without regard to case";
  // The design selection is 1 and not 0, so a fallback to the first item would be noticed.
  EXPECT_EQ(Get(L"Combo2", L"ItemIndex"), L"1") << "no match keeps the design selection";
  EXPECT_EQ(Get(L"Combo3", L"Text"), L"anything");
  EXPECT_EQ(Get(L"Combo3", L"OnClick"), L"ComboBox1Click");

  // Both lines of the variable select their item once the window is made.
  HWND window = dialog->Show();
  ASSERT_NE(window, nullptr);
  HWND list = dialog->ControlWindow(dialog->Form().Find(L"List1"));
  ASSERT_NE(list, nullptr);
  // LB_GETSEL gives a positive number for a selected item, 0 for an unselected one and -1 for an
  // error, so neither form of check lets an error pass.
  EXPECT_GT(SendMessageW(list, LB_GETSEL, 1, 0), 0);
  EXPECT_GT(SendMessageW(list, LB_GETSEL, 2, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETSEL, 0, 0), 0);
  EXPECT_EQ(GetVariable(L"LANGS"), L"German\r\nFrench") << "showing the page wrote the list's value";
  // Runs the click handler directly. It writes the selected items in list order with a line break
  // after each, so the value changes from German, French to French, German with a closing break.
  RunControlHandler(*dialog, dialog->Form().Find(L"List1"), L"ListBox1Click");
  EXPECT_EQ(GetVariable(L"LANGS"), L"French\r\nGerman\r\n");
}

// The Tag chooses the text, 1 for the readme and 2 for the licence. A language file such as
// license.de.txt comes before the plain one; French has none here and gets license.txt. A bare
// line feed in the file becomes a carriage return and line feed in the control.
TEST_F(ControlBindingTest, ReadmeAndLicenceTextsComeFromTheSupportFolder) {
  support.Write(L"readme.txt", "Read me\nsecond line");
  support.Write(L"license.de.txt", "Lizenz");
  support.Write(L"license.txt", "Licence");
  struct Case {
    const char* name;
    const wchar_t* cls;
    std::wstring tag, language, expected;
  } cases[] = {
      {"readme memo", L"TMemo", L"1", L"", L"Read me\r\nsecond line"},
      {"licence in the active language", L"TMemo", L"2", L"de", L"Lizenz"},
      {"licence without a language file", L"TMemo", L"2", L"fr", L"Licence"},
      {"rich edit readme falls back to the text file", L"TRichEdit", L"1", L"", L"Read me\r\nsecond line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BindDialogControls gets the context at each Bind, so the language must be set before that
    // call.
    context.Language = c.language;
    Make({{c.cls, L"Memo1", {{L"Tag", c.tag}}}});
    Bind();
    EXPECT_EQ(Get(L"Memo1", L"Lines"), c.expected);
    EXPECT_EQ(Get(L"Memo1", L"ReadOnly"), L"True");
    EXPECT_EQ(Get(L"Memo1", L"MaxLength"), L"1048576");
  }
}

// The memo's message names text files only, while the rich edit's names the rtf files first. No
// language is set here; the doubled dot stands where license.de.txt has its language.
TEST_F(ControlBindingTest, MissingReadmeShowsWhatToAdd) {
  Make({{L"TMemo", L"Memo1", {{L"Tag", L"1"}}}, {L"TRichEdit", L"Rich1", {{L"Tag", L"2"}}}});
  Bind();
  EXPECT_EQ(Get(L"Memo1", L"Lines"),
            L"Add a readme..txt or readme.txt file to your project as a support file/creative to display it here.");
  EXPECT_EQ(Get(L"Rich1", L"Lines"),
            L"Add a license..rtf or license.rtf, or license..txt or license.txt file to your project as a support "
            L"file/creative to display it here.");
}

TEST_F(ControlBindingTest, TheReadToTheEndMarkSurvivesTheNextBinding) {
  support.Write(L"license.txt", "Licence");
  Make({{L"TMemo", L"Memo1", {{L"Tag", L"2"}}}});
  Bind();
  // Index 1 is the memo, as 0 is the form. A licence text normally gets a MaxLength of 1048576 at
  // binding; a mark already there must not be replaced by it, or the reader would have to scroll
  // through the text again.
  dialog->Form().Store(1, L"MaxLength", std::to_wstring(kReadToEndMark));
  UnbindDialogControls(*dialog);
  Bind();
  EXPECT_EQ(Get(L"Memo1", L"MaxLength"), std::to_wstring(kReadToEndMark));
}

// A Tag of 1 replaces the caption of the static text and the glow label with PROGRESSTEXT, but the
// button with the same Tag keeps its own caption, with its variable filled in.
TEST_F(ControlBindingTest, TextsAreExpandedAndProgressTextsShown) {
  SetVariable(L"PRODUCT", L"Tool", L"test");
  SetVariable(L"PROGRESSTEXT", L"Copying files", L"test");
  Make({{L"TLabel", L"Label1", {{L"Caption", L"Welcome to $PRODUCT$"}}},
        {L"TButton", L"Next", {{L"Caption", L"&Install $PRODUCT$"}, {L"Tag", L"1"}}},
        {L"TStaticText", L"Status", {{L"Tag", L"1"}, {L"Caption", L"design"}}},
        {L"TGlowLabel", L"Glow", {{L"Tag", L"1"}}}});
  dialog->Form().Store(0, L"Caption", L"$PRODUCT$ Setup");
  // The rule gets the caption after expansion: "$PRODUCT$ Setup" becomes "Tool Setup" and then
  // "Tool Setup - Wizard".
  context.CaptionRule = [](const std::wstring& caption) { return caption + L" - Wizard"; };
  Bind();
  EXPECT_EQ(Get(L"Label1", L"Caption"), L"Welcome to Tool");
  EXPECT_EQ(Get(L"Next", L"Caption"), L"&Install Tool");
  EXPECT_EQ(Get(L"Status", L"Caption"), L"Copying files");
  EXPECT_EQ(Get(L"Glow", L"Caption"), L"Copying files");
  EXPECT_EQ(dialog->Form().Get(0, L"Caption"), L"Tool Setup - Wizard");
}

// The procedure sees the controls in their order and the form's caption last, with the form's file
// name as both key and name. Label and form come with step 0, the edit with 1 and the memo with 2.
// What it returns is what the control shows.
TEST_F(ControlBindingTest, TheTextProcedureGetsEachControlWithItsStep) {
  std::vector<std::wstring> calls;
  context.TextProcedure = [&](const std::wstring& key, const std::wstring& name, const std::wstring& text, TTextStep step) {
    calls.push_back(key + L"." + name + L"=" + text + L"/" + std::to_wstring(static_cast<int>(step)));
    return L"[" + text + L"]";
  };
  Make({{L"TLabel", L"Label1", {{L"Caption", L"a"}}},
        {L"TEdit", L"Edit1", {{L"Text", L"b"}}},
        {L"TMemo", L"Memo1", {{L"Lines", L"c"}}}});
  Bind();
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"Page.dfm.Label1=a/0", L"Page.dfm.Edit1=b/1", L"Page.dfm.Memo1=c/2",
                                              L"Page.dfm.Page.dfm=Page/0"}));
  EXPECT_EQ(Get(L"Edit1", L"Text"), L"[b]");
}

TEST_F(ControlBindingTest, ComponentTextsFollowTheModelAtEveryBinding) {
  TFakeFeatures features;
  // Declared after FEATURES, so the earlier source is back in place before this one is destroyed.
  TFeatureBinding featureBinding(&features);
  Make({{L"TStaticText", L"Required", {{L"Tag", L"4"}}},
        {L"TStaticText", L"Description", {{L"Tag", L"2"}}},
        {L"TStaticText", L"Plain", {{L"Tag", L"7"}, {L"Caption", L"kept"}}},
        {L"TTreeView", L"Tree", {{L"Tag", L"1"}, {L"Hint", L"FEATURE"}}}});
  Bind();
  EXPECT_EQ(Get(L"Required", L"Caption"), L"12 MB");
  // The Description row stands before the tree's, yet its text must already fit the node the tree
  // selects.
  EXPECT_EQ(Get(L"Description", L"Caption"), L"About Core") << "the first node is selected";
  EXPECT_EQ(Get(L"Plain", L"Caption"), L"kept");
  // Here binding does write a variable: the tree stores its first selection under the name in its
  // Hint.
  EXPECT_EQ(GetVariable(L"FEATURE"), L"Core");
  features.required = L"20 MB";
  // The same dialog is bound a second time, so the text from the first binding is still in the
  // form. It must be fetched again from the source and not kept.
  UnbindDialogControls(*dialog);
  Bind();
  EXPECT_EQ(Get(L"Required", L"Caption"), L"20 MB");
}

// With a Tag of 1 the list takes items and marks from the feature source; with a Hint it keeps its
// own items and follows the variable.
TEST_F(ControlBindingTest, FeatureCheckListTakesTheModelsMarks) {
  TFakeFeatures features;
  TFeatureBinding featureBinding(&features);
  Make({{L"TCheckListBox", L"Features", {{L"Tag", L"1"}}},
        {L"TCheckListBox", L"Options", {{L"Hint", L"OPTIONS"}, {L"Items", L"Alpha\r\nBeta\r\nGamma"}}}});
  SetVariable(L"OPTIONS", L"Gamma\r\nAlpha", L"test");
  Bind();
  EXPECT_EQ(Get(L"Features", L"Items"), L"Core\r\nExtras");
  // The value went in as Gamma, Alpha and comes out in item order with a break after each line.
  EXPECT_EQ(GetVariable(L"OPTIONS"), L"Alpha\r\nGamma\r\n") << "the click-check handler ran after binding";
  dialog->Show();
  HWND list = dialog->ControlWindow(dialog->Form().Find(L"Features"));
  ASSERT_NE(list, nullptr);
  // The marks are read with list view messages, so the check list's window must be a list view.
  // Core is checked and Extras is not, as in the fake's items.
  EXPECT_TRUE(ListView_GetCheckState(list, 0));
  EXPECT_FALSE(ListView_GetCheckState(list, 1));
}

// Handler names are fixed for a kind of control and do not follow the control's name: Aero1 gets
// AeroButton1Click and Mask1 gets MaskEdit1KeyUp. A memo without a Hint has no variable to write,
// so it gets no handler and is read-only.
TEST_F(ControlBindingTest, BindingAttachesHandlersAndUnbindingDetachesThem) {
  Make({{L"TButton", L"Button1", {}},
        {L"TBitBtn", L"BitBtn1", {}},
        {L"TAeroButton", L"Aero1", {}},
        {L"TShape", L"Shape1", {}},
        {L"TMaskEdit", L"Mask1", {}},
        {L"TMemo", L"Memo1", {{L"Hint", L"NOTES"}}},
        {L"TMemo", L"Memo2", {}},
        {L"THtmlViewer", L"Html1", {}}});
  Bind();
  struct Case {
    const wchar_t *name, *event, *handler;
  } cases[] = {
      {L"Button1", L"OnClick", L"Button1Click"},
      {L"BitBtn1", L"OnClick", L"Button1Click"}, // a bit button is a button to the first match
      {L"Aero1", L"OnClick", L"AeroButton1Click"},
      {L"Shape1", L"OnMouseUp", L"Shape1MouseUp"},
      {L"Mask1", L"OnKeyUp", L"MaskEdit1KeyUp"},
      {L"Memo1", L"OnChange", L"Memo1Change"},
      {L"Memo2", L"OnChange", L""},
      {L"Html1", L"OnHotSpotClick", L"htmlLite1HotSpotClick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.name, c.event), c.handler);
  }
  EXPECT_EQ(Get(L"Memo1", L"ReadOnly"), L"False");
  EXPECT_EQ(Get(L"Memo2", L"ReadOnly"), L"True");
  UnbindDialogControls(*dialog);
  // Unbinding must leave each event empty; a handler name left behind would still be called for a
  // page no longer bound.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.name, c.event), L"");
  }
}

// Each bar depends on its own direction: 400 characters are too wide for the 300 of the control
// unless they wrap, and 40 lines are too tall for a height of 100.
TEST_F(ControlBindingTest, MemoScrollBarsFitTheText) {
  std::wstring longLine(400, L'x'), manyLines;
  for (int i = 0; i < 40; ++i) manyLines += L"line\r\n";
  struct Case {
    const char* name;
    std::wstring text, wrap, expected;
  } cases[] = {
      {"short text needs none", L"short", L"False", L"ssNone"},
      {"a long line without wrap", longLine, L"False", L"ssHorizontal"},
      {"a long line with wrap", longLine, L"True", L"ssNone"},
      {"many lines", manyLines, L"True", L"ssVertical"},
      {"both", manyLines + longLine, L"False", L"ssBoth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default height of 24 is replaced by 100, which leaves room for the short text without a
    // vertical bar.
    Make({{L"TMemo", L"Memo1", {{L"Lines", c.text}, {L"WordWrap", c.wrap}, {L"Height", L"100"}}}});
    Bind();
    EXPECT_EQ(Get(L"Memo1", L"ScrollBars"), c.expected);
  }
}

// The first two characters are kept when both are backslashes, and pairs after that become one.
// Four backslashes before y give three: the kept two and one for the second pair. Three in the
// middle of a text give two, since the odd one has no partner.
TEST(CollapseBackslashes, CollapsesPairsAndKeepsANetworkPrefix) {
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\\\A\\\\B", L"C:\\A\\B"}, {L"\\\\\\\\y", L"\\\\\\y"}, {L"\\\\srv\\\\s", L"\\\\srv\\s"},
      {L"a\\\\\\b", L"a\\\\b"},       {L"", L""},               {L"plain", L"plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in);
    EXPECT_EQ(CollapseBackslashes(c.in), c.out);
  }
}

TEST(DeepestExistingFolder, WalksUpToAnExistingFolder) {
  TTempFolder folder;
  // Neither Vendor nor Tool exists, so the walk goes up two levels. The result ends with a
  // backslash, as Path does.
  EXPECT_EQ(DeepestExistingFolder(folder.Path() + L"Vendor\\Tool"), folder.Path());
  EXPECT_EQ(DeepestExistingFolder(folder.Path()), folder.Path());
}

} // namespace

namespace {

// Reports composition and visual styles as on, so the result does not depend on the desktop the
// tests run on. The setters do nothing, which leaves real windows unchanged.
class TGlassComposition : public IDesktopComposition {
public:
  bool CompositionEnabled() override { return true; }
  bool VisualStylesActive() override { return true; }
  void SetWindowAttribute(HWND, DWORD, DWORD) override {}
  void SetAccent(HWND, DWORD, DWORD, DWORD) override {}
  void ExtendFrame(HWND, int, int, int, int) override {}
  void SetCaptionThemeFlags(HWND, DWORD) override {}
};

// White needs glass, a label in clWindowText and version 10. A full sheet of glass is enough by
// itself, but a mere band, or a sheet with MICA set on build 22621, also needs DARK. The values
// "true" and "TRUE" count alike.
TEST_F(ControlBindingTest, GlowLabelsTurnWhiteOnGlassWhenTheThemeAllows) {
  TGlassComposition composition;
  TSeamScope<BindDesktopComposition> compositionBinding(&composition);
  struct Case {
    const char* name;
    uint32_t major, build;
    std::wstring sheet, dark, mica, colour, expected;
  } cases[] = {
      {"sheet of glass", 10, 19045, L"True", L"", L"", L"clWindowText", L"clWhite"},
      {"glass band needs the dark theme", 10, 19045, L"False", L"", L"", L"clWindowText", L"clWindowText"},
      {"glass band in the dark theme", 10, 19045, L"False", L"true", L"", L"clWindowText", L"clWhite"},
      {"a sheet with Mica needs the dark theme", 10, 22621, L"True", L"", L"TRUE", L"clWindowText", L"clWindowText"},
      {"a sheet with Mica in the dark theme", 10, 22621, L"True", L"TRUE", L"TRUE", L"clWindowText", L"clWhite"},
      {"another colour stays", 10, 19045, L"True", L"", L"", L"clNavy", L"clNavy"},
      {"before Windows 10", 6, 7601, L"True", L"", L"", L"clWindowText", L"clWindowText"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeVersionSource version{c.major, 0, c.build};
    // Lives for one round only, so each case sees its own version, and it is gone before the
    // VERSION it points to.
    TVersionBinding versionBinding(&version);
    ClearVariables();
    // An empty cell leaves the variable undefined instead of defining it as empty.
    if (!c.dark.empty()) SetVariable(L"DARK", c.dark, L"test");
    if (!c.mica.empty()) SetVariable(L"MICA", c.mica, L"test");
    Make({{L"TGlowLabel", L"Glow", {{L"Font.Color", c.colour}, {L"ParentFont", L"False"}}}});
    // Enabled is on in each case, so a SheetOfGlass of False means a band of glass and not a
    // window without any.
    dialog->Form().Store(0, L"GlassFrame.Enabled", L"True");
    dialog->Form().Store(0, L"GlassFrame.SheetOfGlass", c.sheet);
    Bind();
    EXPECT_EQ(Get(L"Glow", L"Font.Color"), c.expected);
  }
}

} // namespace
