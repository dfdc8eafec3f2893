// The control handlers over small dialogs made in code: results, values
// written back, browsing, arrow keys, focus advance and the licence watch.
#include "dialogs/ControlHandlers.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include "BindingFixtures.h"

#include "fakes/PlatformFakes.h"
#include "foundation/EngineMessages.h"
#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/VariableManager.h"

namespace {

// Keeps the progress states in the order they were set, so a test can compare the whole sequence
// and not just the last state. Overlay icons are dropped.
class TRecordingTaskbar : public ITaskbar {
public:
  std::vector<int> states;
  bool Available() override { return true; }
  void SetProgressState(HWND, int state) override { states.push_back(state); }
  void SetOverlayIcon(HWND, HICON, const std::wstring&) override {}
};

class ControlHandlersTest : public TBindingTest {
protected:
  // Makes a new dialog and binds it in one go, so a table loop can call it once per row and start
  // from a fresh form. Tests that must set rules or files in between call MakeDialog and
  // BindDialogControls themselves.
  void Make(const std::vector<TControlRow>& controls) {
    dialog = MakeDialog(controls);
    BindDialogControls(*dialog, context);
  }
  int Index(const wchar_t* name) { return dialog->Form().Find(name); }
  std::wstring Get(const wchar_t* name, const wchar_t* property) { return dialog->GetComponentProperty(name, property); }
  // The tests ask for a control's window only after Show, and check the handle before they send
  // messages to it.
  HWND Window(const wchar_t* name) { return dialog->ControlWindow(Index(name)); }

  TScriptedDialogs answers;
  // The binding holds the address of the fake declared just above. Members are destroyed in
  // reverse order, so the binding ends while its fake still exists; keep each fake before its
  // binding.
  TSeamScope<BindUserDialogs> dialogsBinding{&answers};
  TRecordingTaskbar taskbar;
  TSeamScope<BindTaskbar> taskbarBinding{&taskbar};
};

// The Tag decides the role: 1 gives Next, 2 gives Back, 5 gives the custom result together with
// the control's own name, and 0 gives none.
TEST_F(ControlHandlersTest, ClicksGiveTheResultOfTheirTag) {
  struct Case {
    const char* name;
    const wchar_t *cls, *tag;
    bool muted;
    int result;
    std::wstring custom;
  } cases[] = {
      {"button next", L"TButton", L"1", false, kDialogResultNext, L""},
      {"label back", L"TLabel", L"2", false, kDialogResultBack, L""},
      {"image custom action", L"TImage", L"5", false, kDialogResultCustom, L"Control"},
      {"shape next", L"TShape", L"1", false, kDialogResultNext, L""},
      {"no role", L"TButton", L"0", false, kDialogResultWaiting, L""},
      {"muted", L"TButton", L"1", true, kDialogResultWaiting, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make({{c.cls, L"Control", {{L"Tag", c.tag}}}});
    // A leftover result from before the click. The rows that expect Waiting pass only if running
    // the handler resets it, even when handlers are muted.
    dialog->Result = kDialogResultBack;
    HandlersMuted() = c.muted;
    // The row sets no handler name, so it is read from the dialog once made and bound. A shape
    // carries it under OnMouseUp, the other classes here under OnClick.
    std::wstring handler = Get(L"Control", SameText(c.cls, L"TShape") ? L"OnMouseUp" : L"OnClick");
    // True is expected for the muted control and the one without a role too, so the return value
    // does not tell whether a result was set.
    EXPECT_TRUE(RunControlHandler(*dialog, Index(L"Control"), handler));
    // The flag does not belong to the dialog; left set, it would mute the next row as well.
    HandlersMuted() = false;
    EXPECT_EQ(dialog->Result, c.result);
    EXPECT_EQ(dialog->CustomControl, c.custom);
  }
}

TEST_F(ControlHandlersTest, CancelAsksAndOnlyYesCancels) {
  SetEngineMessage(40, L"Really cancel?");
  Make({{L"TButton", L"Cancel", {{L"Tag", L"3"}}}});
  answers.answer = IDNO;
  // The handler name is a shared one and need not match the control; the index says which control
  // was clicked.
  RunControlHandler(*dialog, Index(L"Cancel"), L"Button1Click");
  EXPECT_EQ(dialog->Result, kDialogResultWaiting);
  EXPECT_EQ(Get(L"Cancel", L"Enabled"), L"True");
  EXPECT_EQ(answers.asked, (std::vector<std::wstring>{L"Really cancel?"}));
  // The state must go back to normal after the answer, so exactly two states are recorded for one
  // question.
  EXPECT_EQ(taskbar.states, (std::vector<int>{kTaskbarPaused, kTaskbarNormal})) << "paused while asking";

  // Yes ends the dialog, disables the button and sets the cancel variable, while No above left the
  // result waiting and the button usable.
  answers.answer = IDYES;
  RunControlHandler(*dialog, Index(L"Cancel"), L"Button1Click");
  EXPECT_EQ(dialog->Result, kDialogResultCancel);
  EXPECT_EQ(Get(L"Cancel", L"Enabled"), L"False");
  EXPECT_EQ(GetVariable(L"QUIL_IsCancelled"), L"TRUE");

  // Shown again, the cancel button is usable again.
  UnbindDialogControls(*dialog);
  BindDialogControls(*dialog, context);
  EXPECT_EQ(Get(L"Cancel", L"Enabled"), L"True");
}

// The tail is added only when the chosen folder is not already above the shown path. D:\Apps with
// tail Vendor\Tool gives D:\Apps\Vendor\Tool, while C:\Program Files lies above the shown path,
// which is kept with its own letter case. The comparison respects folder boundaries: D:\App is not
// above D:\Apps\Tool. An empty choice gives an empty value even when a path was shown.
TEST(BrowsedTargetValue, KeepsTheMissingTailUnderTheChosenFolder) {
  struct Case {
    const char* name;
    std::wstring folder, shown, tail, expected;
  } cases[] = {
      {"another drive takes the tail", L"D:\\Apps", L"C:\\Program Files\\Vendor\\Tool", L"Vendor\\Tool",
       L"D:\\Apps\\Vendor\\Tool"},
      {"a folder above keeps the value", L"C:\\Program Files", L"C:\\Program Files\\Vendor\\Tool", L"Vendor\\Tool",
       L"C:\\Program Files\\Vendor\\Tool"},
      {"case does not matter", L"c:\\program files\\", L"C:\\Program Files\\Vendor\\Tool", L"Vendor\\Tool",
       L"C:\\Program Files\\Vendor\\Tool"},
      {"a name that only starts alike is no prefix", L"D:\\App", L"D:\\Apps\\Tool", L"Tool", L"D:\\App\\Tool"},
      {"the same folder", L"D:\\Apps\\Tool", L"D:\\Apps\\Tool", L"", L"D:\\Apps\\Tool"},
      {"nothing shown yet", L"E:\\Games", L"", L"", L"E:\\Games"},
      {"an empty pick empties", L"", L"C:\\Tool", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BrowsedTargetValue(c.folder, c.shown, c.tail), c.expected);
  }
}

TEST_F(ControlHandlersTest, BrowsingFillsThePathEditsAndAnEmptyPickKeepsThem) {
  // These two settings must be in place before the browse: they supply the shown path and the tail
  // for the value that the picked folder turns into.
  DialogSettings().ShownTargetDir = L"C:\\Program Files\\Vendor\\Tool";
  DialogSettings().TargetDirTail = L"Vendor\\Tool";
  SetVariable(L"INSTALLDIR", L"C:\\Program Files\\Vendor\\Tool", L"test");
  // Tag 2 makes the path edit that browsing fills, Tag 4 the browse control, be it button or
  // label. The Hint names the variable behind an edit.
  Make({{L"TEdit", L"Path", {{L"Tag", L"2"}, {L"Hint", L"INSTALLDIR"}}},
        {L"TEdit", L"Mirror", {{L"Tag", L"100"}, {L"Hint", L"INSTALLDIR"}}},
        {L"TButton", L"Browse", {{L"Tag", L"4"}}},
        {L"TLabel", L"BrowseLabel", {{L"Tag", L"4"}}}});
  // D:\Apps is not above the shown path on C:, so the tail is added and the edit and its variable
  // both become D:\Apps\Vendor\Tool.
  answers.pick = L"D:\\Apps";
  RunControlHandler(*dialog, Index(L"Browse"), L"Button1Click");
  EXPECT_EQ(Get(L"Path", L"Text"), L"D:\\Apps\\Vendor\\Tool");
  EXPECT_EQ(GetVariable(L"INSTALLDIR"), L"D:\\Apps\\Vendor\\Tool");
  EXPECT_EQ(Get(L"Mirror", L"Text"), L"D:\\Apps\\Vendor\\Tool") << "Tag-100 controls follow the variable";

  // Confirming without a folder and cancelling the picker must both leave the earlier value alone.
  // That matters because BrowsedTargetValue by itself would turn an empty folder into an empty
  // path.
  struct Case {
    const char* name;
    const wchar_t* control;
    bool confirmed;
  } keeps[] = {{"empty pick by a label", L"BrowseLabel", true},
               {"empty pick by a button", L"Browse", true},
               {"cancelled picker", L"Browse", false}};
  for (const Case& c : keeps) {
    SCOPED_TRACE(c.name);
    answers.pick.clear();
    answers.pickConfirmed = c.confirmed;
    RunControlHandler(*dialog, Index(c.control), Get(c.control, L"OnClick"));
    EXPECT_EQ(Get(L"Path", L"Text"), L"D:\\Apps\\Vendor\\Tool");
  }
}

// Here the control's name, not a Hint, leads to the variable: DataDir sets DATADIR. The stored
// folder ends in a backslash, unlike the path set by a Tag 4 browse, and the Tag 100 edit shows
// the same text.
TEST_F(ControlHandlersTest, ATag6BrowseSetsTheVariableNamedLikeTheControl) {
  Make({{L"TButton", L"DataDir", {{L"Tag", L"6"}}}, {L"TEdit", L"Shown", {{L"Tag", L"100"}, {L"Hint", L"DATADIR"}}}});
  answers.pick = L"D:\\Data";
  RunControlHandler(*dialog, Index(L"DataDir"), L"Button1Click");
  EXPECT_EQ(GetVariable(L"DATADIR"), L"D:\\Data\\");
  EXPECT_EQ(Get(L"Shown", L"Text"), L"D:\\Data\\");
}

TEST_F(ControlHandlersTest, ValueHandlersWriteTheirVariable) {
  Make({{L"TRzRadioButton", L"Typical", {{L"Hint", L"TYPICAL"}, {L"Checked", L"True"}}},
        {L"TRzRadioButton", L"Custom", {{L"Hint", L"CUSTOM"}}},
        {L"TListBox", L"List", {{L"Hint", L"PICKED"}, {L"Items", L"A\r\nB"}, {L"ItemIndex", L"1"}}},
        {L"TComboBox", L"Combo", {{L"Hint", L"COMBO"}, {L"Text", L"typed"}}},
        {L"TMemo", L"Notes", {{L"Hint", L"NOTES"}, {L"Lines", L"one\r\ntwo"}}}});
  // The handler runs for Custom while Typical still holds the check. Both variables are expected
  // to follow the stored Checked values, so being the sender does not make a button TRUE.
  RunControlHandler(*dialog, Index(L"Custom"), L"RadioButton1Click");
  EXPECT_EQ(GetVariable(L"TYPICAL"), L"TRUE");
  EXPECT_EQ(GetVariable(L"CUSTOM"), L"FALSE");
  RunControlHandler(*dialog, Index(L"List"), L"ListBox1Click");
  // ItemIndex counts from 0, so 1 picks B; the value of a list ends in a line break.
  EXPECT_EQ(GetVariable(L"PICKED"), L"B\r\n");
  RunControlHandler(*dialog, Index(L"Combo"), L"ComboBox1Change");
  EXPECT_EQ(GetVariable(L"COMBO"), L"typed");
  RunControlHandler(*dialog, Index(L"Notes"), L"Memo1Change");
  // A line break within the memo text becomes one $NEWLINE$ mark, and none is added after the last
  // line.
  EXPECT_EQ(GetVariable(L"NOTES"), L"one$NEWLINE$two");
  HandlersMuted() = true;
  // Store changes the form's property without running a handler, so the variable could only change
  // through the muted call that follows.
  dialog->Form().Store(Index(L"Combo"), L"Text", L"changed");
  RunControlHandler(*dialog, Index(L"Combo"), L"ComboBox1Change");
  HandlersMuted() = false;
  EXPECT_EQ(GetVariable(L"COMBO"), L"typed") << "muted handlers write nothing";
}

// Right stands for Next and Left for Back, and the target must be both enabled and visible. A
// disabled Next button does not end the search: an enabled label with the same Tag is used
// instead. Edits, check boxes, radio buttons and lists keep the arrow keys for themselves.
TEST_F(ControlHandlersTest, ArrowKeysPageOnlyFromControlsThatDoNotUseThem) {
  struct Case {
    const char* name;
    const wchar_t* focused;
    WPARAM key;
    bool nextEnabled, nextVisible, labelNext;
    int result;
  } cases[] = {
      {"right from a button", L"Other", VK_RIGHT, true, true, false, kDialogResultNext},
      {"left from a button", L"Other", VK_LEFT, true, true, false, kDialogResultBack},
      {"disabled next, enabled next label", L"Other", VK_RIGHT, false, true, true, kDialogResultNext},
      {"disabled next only", L"Other", VK_RIGHT, false, true, false, kDialogResultWaiting},
      {"hidden next", L"Other", VK_RIGHT, true, false, false, kDialogResultWaiting},
      {"from an edit", L"Edit", VK_RIGHT, true, true, false, kDialogResultWaiting},
      {"from a check box", L"Check", VK_RIGHT, true, true, false, kDialogResultWaiting},
      {"from a radio button", L"Radio", VK_LEFT, true, true, false, kDialogResultWaiting},
      {"from a list", L"List", VK_RIGHT, true, true, false, kDialogResultWaiting},
      {"up is no page key", L"Other", VK_UP, true, true, false, kDialogResultWaiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make({{L"TButton", L"Back", {{L"Tag", L"2"}}},
          {L"TButton", L"Next", {{L"Tag", L"1"}, {L"Enabled", c.nextEnabled ? L"True" : L"False"}, {L"Visible", c.nextVisible ? L"True" : L"False"}}},
          {L"TLabel", L"NextLabel", {{L"Tag", c.labelNext ? L"1" : L"0"}}},
          {L"TButton", L"Other", {}},
          {L"TEdit", L"Edit", {}},
          {L"TRzCheckBox", L"Check", {}},
          {L"TRzRadioButton", L"Radio", {}},
          {L"TListBox", L"List", {}}});
    dialog->Result = kDialogResultWaiting;
    // The focused control is passed as an index, so the dialog needs neither a visible window nor
    // the real keyboard focus.
    FormKeyDown(*dialog, c.key, Index(c.focused));
    EXPECT_EQ(dialog->Result, c.result);
  }
}

// MaxLength is 5: ABCD has four characters and keeps the focus, ABCDE has five and passes it to
// the edit next in TabOrder.
TEST_F(ControlHandlersTest, TypingTheLastAllowedCharacterMovesTheFocusOn) {
  Make({{L"TEdit", L"Serial1", {{L"Hint", L"SERIAL1"}, {L"MaxLength", L"5"}, {L"TabOrder", L"0"}}},
        {L"TEdit", L"Serial2", {{L"Hint", L"SERIAL2"}, {L"TabOrder", L"1"}}}});
  dialog->Show();
  HWND first = Window(L"Serial1"), second = Window(L"Serial2");
  ASSERT_TRUE(first && second);
  SetFocus(first);
  // Setting the text of a single-line edit sends the same change notice as typing does, so this
  // takes the place of key strokes.
  SetWindowTextW(first, L"ABCD");
  EXPECT_EQ(GetFocus(), first);
  SetWindowTextW(first, L"ABCDE");
  // The focus may move only once further messages are handled, so the test pumps until the second
  // edit has it.
  EXPECT_TRUE(PumpFor([&] { return GetFocus() == second; })) << "the focus stayed on the full edit";
  EXPECT_EQ(GetVariable(L"SERIAL1"), L"ABCDE");
}

TEST_F(ControlHandlersTest, ReadingTheLicenceToItsEndSetsTheMarkAndRunsTheRules) {
  std::string licence;
  // Two hundred lines cannot fit in a memo 80 high, so the end is out of sight until it is
  // scrolled to.
  for (int i = 0; i < 200; ++i) licence += "Licence line " + std::to_string(i) + "\r\n";
  support.Write(L"license.txt", licence);
  dialog = MakeDialog({{L"TMemo", L"Memo1", {{L"Tag", L"2"}, {L"Height", L"80"}}},
                       {L"TRzCheckBox", L"Agree", {{L"Enabled", L"False"}}}});
  // The rule is set before binding, which is why Make is not used here. The largest 32-bit signed
  // value in MaxLength is the mark that the licence was read, and the rule enables the check box
  // on it.
  dialog->Rules.Lines = {L"IF  Memo1.MaxLength = 2147483647)  THEN  Agree.Enabled := True;"};
  BindDialogControls(*dialog, context);
  dialog->Show();
  HWND memo = Window(L"Memo1");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(Get(L"Agree", L"Enabled"), L"False");
  SendMessageW(memo, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Get(L"Agree", L"Enabled"), L"False") << "one line down is not the end";
  // Jumping to the bottom sets the mark and must also run the rules at once, since the check box
  // is tested with no further event.
  SendMessageW(memo, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(Get(L"Memo1", L"MaxLength"), L"2147483647");
  EXPECT_EQ(Get(L"Agree", L"Enabled"), L"True");
}

// With nothing to scroll there would never be a scroll message to set the mark, so showing the
// dialog has to set it.
TEST_F(ControlHandlersTest, AShortLicenceIsReadAtOnce) {
  support.Write(L"license.txt", "Short licence");
  dialog = MakeDialog({{L"TMemo", L"Memo1", {{L"Tag", L"2"}, {L"Height", L"80"}}}});
  BindDialogControls(*dialog, context);
  dialog->Show();
  EXPECT_EQ(Get(L"Memo1", L"MaxLength"), L"2147483647");
}

} // namespace

namespace {

// The picker receives only a window and a point, so the test hands it the answer and reads the
// number of calls through these two variables.
TFeatureChoice menuAnswer = TFeatureChoice::None;
int menuShown = 0;
TFeatureChoice AnswerMenu(HWND, POINT) {
  ++menuShown;
  return menuAnswer;
}

// Searches depth first: an item, then its children, then its next sibling. A null start gives
// null, which ends the recursion at a leaf. The text must match exactly, and one longer than 63
// characters is cut by the buffer and not found.
HTREEITEM FindNode(HWND tree, HTREEITEM from, const std::wstring& text) {
  for (HTREEITEM item = from; item; item = TreeView_GetNextSibling(tree, item)) {
    wchar_t buffer[64] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = buffer;
    info.cchTextMax = 64;
    if (TreeView_GetItem(tree, &info) && text == buffer) return item;
    if (HTREEITEM child = FindNode(tree, TreeView_GetChild(tree, item), text)) return child;
  }
  return nullptr;
}

TEST_F(ControlHandlersTest, TheFeatureMenuKeySetsTheNodeItsSubtreeAndItsAncestors) {
  TFakeFeatures features;
  TFeatureBinding featureBinding(&features);
  // Returns the picker bound before, which is put back after the loop.
  TFeatureMenuPicker previous = BindFeatureMenuPicker(AnswerMenu);
  struct Case {
    const char* name;
    std::wstring node;
    TFeatureChoice choice;
    int shown;
    // Component index and new state in the order they were set. Docs is component 1 and its
    // ancestor 0, so choosing it gives {1, true} before {0, true}.
    std::vector<std::pair<int, bool>> states;
    int image; // of the node afterwards
  } cases[] = {
      {"install a free component", L"Extras", TFeatureChoice::InstallOnly, 1, {{2, true}}, 1},
      {"make it unavailable", L"Extras", TFeatureChoice::Unavailable, 1, {{2, false}}, 0},
      {"a child selects its ancestors", L"Docs", TFeatureChoice::InstallAll, 1, {{1, true}, {0, true}}, 1},
      {"a dismissed menu changes nothing", L"Extras", TFeatureChoice::None, 1, {}, 0},
      {"a component of fixed choice has no menu", L"Core", TFeatureChoice::InstallOnly, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make({{L"TTreeView", L"Features", {{L"Tag", L"1"}}}, {L"TStaticText", L"Required", {{L"Tag", L"4"}}}});
    dialog->Show();
    HWND tree = Window(L"Features");
    ASSERT_NE(tree, nullptr);
    HTREEITEM item = FindNode(tree, TreeView_GetRoot(tree), c.node);
    ASSERT_NE(item, nullptr);
    TreeView_SelectItem(tree, item);
    SetFocus(tree);
    // Making, showing and selecting may already have reached the fake, which all rows share. It is
    // cleared right before the key, so only what the menu does is counted.
    features.states.clear();
    features.requiredCalls = 0;
    menuShown = 0;
    menuAnswer = c.choice;
    // The key message goes straight to the dialog's hook, so no message pump is needed.
    MSG key{tree, WM_KEYUP, VK_APPS, 0};
    dialog->Hooks.Key(*dialog, key);
    EXPECT_EQ(menuShown, c.shown);
    EXPECT_EQ(features.states, c.states);
    TVITEMW info{};
    info.mask = TVIF_IMAGE;
    info.hItem = item;
    ASSERT_TRUE(TreeView_GetItem(tree, &info));
    EXPECT_EQ(info.iImage, c.image);
    // Core opens no menu, so no refresh of the texts is demanded for it.
    if (c.shown) {
      EXPECT_GT(features.requiredCalls, 0) << "the component texts follow the menu";
    }
  }
  BindFeatureMenuPicker(previous);
}

} // namespace

namespace {

// The mark must depend on whether the text fits, in plain and rich text alike. The long text
// guards the other side: merely showing it must not count as reading it.
TEST_F(ControlHandlersTest, ALicenceThatFitsIsReadAtOnceWhateverItsScrollBar) {
  std::string longRtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 200; ++i) longRtf += "Licence line " + std::to_string(i) + "\\par\n";
  longRtf += "}";
  struct Case {
    const char* name;
    const wchar_t* file;
    std::string text;
    bool read;
  } cases[] = {
      {"short rich text", L"license.rtf", "{\\rtf1\\ansi Short licence.\\par}", true},
      {"short plain text", L"license.txt", "Short licence.", true},
      {"long rich text", L"license.rtf", longRtf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per row keeps the licence file of one row from being found in the next. It must be
    // set and filled before the dialog is bound.
    TTempFolder folder;
    context.DialogsFolder = folder.Path();
    folder.Write(c.file, c.text);
    dialog = MakeDialog({{L"TRichEdit", L"Licence", {{L"Tag", L"2"}, {L"Height", L"80"}}}});
    BindDialogControls(*dialog, context);
    dialog->Show();
    EXPECT_EQ(Get(L"Licence", L"MaxLength") == L"2147483647", c.read);
  }
}

} // namespace
