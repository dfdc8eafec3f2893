// The component model: class tree, properties per class, text forms.
// AllClasses.dfm holds one control of each registered class and was made by
// Free Pascal's ObjectTextToBinary (fixtures/regenerate.sh).
#include "dialogs/FormComponents.h"

#include <gtest/gtest.h>

#include "DialogFixtures.h"
#include <windows.h>

#include <set>

namespace {

// Googletest builds a new fixture object for each test, so each one starts from a freshly read
// form and may change properties without affecting the others. Inside one test, however, changes
// add up, and the order of table rows matters.
class AllClasses : public ::testing::Test {
protected:
  void SetUp() override {
    // The callback captures this and appends to log. The model goes on using it after the load:
    // the test of absent names counts lines that arrive while properties are read and set.
    model = TFormModel::FromTree(ReadFormFile(DialogFixturePath(L"AllClasses.dfm")),
                                 [this](const std::wstring& line) { log.push_back(line); });
  }
  TFormModel model;
  std::vector<std::wstring> log;
};

TEST(ClassTree, DerivationFollowsTheToolkit) {
  struct Case {
    const wchar_t* cls;
    const wchar_t* base;
    bool expected;
  };
  // The false rows matter as much as the true ones. TRichEdit descends from TCustomMemo but not
  // from TMemo, so code that asks for TMemo must not pick up a rich edit. TLabel is graphic rather
  // than windowed, and TVistaGlass is no TControl at all. The lower-case row checks that both the
  // class lookup and the base comparison ignore case.
  const Case cases[] = {
      {L"TBitBtn", L"TButton", true},
      {L"TAeroButton", L"TButton", true},
      {L"TAeroBackButton", L"TAeroPngButton", true},
      {L"TRzFormShape", L"TImage", true},
      {L"TRichEdit", L"TMemo", false},
      {L"TRichEdit", L"TCustomMemo", true},
      {L"TMaskEdit", L"TEdit", false},
      {L"TGlowLabel", L"TLabel", false},
      {L"TCheckListBox", L"TListBox", false},
      {L"TFileListBox", L"TListBox", false},
      {L"TDirectoryListBox", L"TListBox", false},
      {L"TDriveComboBox", L"TComboBox", false},
      {L"TFilterComboBox", L"TComboBox", false},
      {L"TPTShellCombo", L"TComboBox", false},
      {L"TLabel", L"TWinControl", false},
      {L"TLabel", L"TGraphicControl", true},
      {L"TVistaGlass", L"TControl", false},
      {L"tbitbtn", L"tbutton", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.cls) + L" < " + c.base);
    const TClassInfo* cls = FindClassInfo(c.cls);
    // An ASSERT rather than an EXPECT, because the next line dereferences the pointer. A class
    // that is not found ends the whole test, and later rows are not run.
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(InheritsFrom(*cls, c.base), c.expected);
  }
}

TEST_F(AllClasses, EveryRegisteredClassIsReadOnceWithoutUnknownProperties) {
  std::multiset<std::wstring> seen;
  // Index 0 is the form itself, so the controls start at 1.
  for (int i = 1; i < model.Count(); ++i) seen.insert(model.At(i).Class->Name);
  // At least one is required, not exactly one, so the form may hold several controls of a class,
  // as it does with its radio buttons.
  for (const TClassInfo* cls : RegisteredControlClasses()) EXPECT_GE(seen.count(cls->Name), 1u) << cls->Name;
  // Registering another class means raising this number and adding such a control to the fixture
  // form, or the loop above fails for it.
  EXPECT_EQ(RegisteredControlClasses().size(), 45u);
  // Whatever the load logged counts as a failure, and each line is reported separately so that one
  // run shows them all.
  for (const auto& line : log) ADD_FAILURE() << line;
  // Stream order, with parents.
  EXPECT_EQ(model.At(1).Name, L"Label1");
  // Parent holds an index into the model, the same kind of number that Find returns, not a pointer
  // or a name.
  EXPECT_EQ(model.At(model.Find(L"RadioButton2")).Parent, model.Find(L"GroupBox1"));
  // Comparing the whole vector also proves that the scroll box has no other child.
  EXPECT_EQ(model.Children(model.Find(L"ScrollBox1")), std::vector<int>{model.Find(L"ScrollLabel")});
}

TEST_F(AllClasses, PropertiesReadAndSetAsText) {
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
    const wchar_t* set; // nullptr: only read
    // The text read back is the normalized form, which may differ from what was set. "+700" gives
    // "700", "TRUE" gives "True", set members come back in a fixed order without blanks, and a
    // lone \n in a string list becomes \r\n.
    const wchar_t* expected;
  };
  // Rows run in order on one model, so a row that reads a streamed value must stand before the row
  // that sets it: Edit1.Text is "Jane" only until the next row. Colors turn into a name where one
  // exists. 255 is $000000FF, red in the low byte, hence clRed; -16777201 is $FF00000F as 32 bits,
  // hence clBtnFace; $00804000 has no name and comes back in decimal, 128 * 65536 + 64 * 256 =
  // 8404992.
  const Case cases[] = {
      // The form.
      {L"PoolTemplate", L"BorderStyle", nullptr, L"bsDialog"},
      {L"PoolTemplate", L"Color", nullptr, L"clBtnFace"},
      {L"PoolTemplate", L"ClientWidth", L"+700", L"700"},
      {L"PoolTemplate", L"KeyPreview", L"true", L"True"},
      {L"PoolTemplate", L"GlassFrame.SheetOfGlass", L"TRUE", L"True"},
      {L"PoolTemplate", L"BorderIcons", L"[biMinimize, biSystemMenu]", L"[biSystemMenu,biMinimize]"},
      // Defaults of what the stream leaves out.
      {L"Label1", L"Visible", nullptr, L"True"},
      {L"Label1", L"Anchors", nullptr, L"[akLeft,akTop]"},
      {L"Edit1", L"Color", nullptr, L"clWindow"},
      {L"ListBox1", L"ItemIndex", nullptr, L"-1"},
      {L"Label1", L"FocusControl", nullptr, L"Edit1"},
      {L"Label1", L"Caption", L"Please wait.", L"Please wait."},
      {L"Label1", L"Font.Style", L"[fsItalic,FSBOLD]", L"[fsBold,fsItalic]"},
      {L"Label1", L"Font.Color", L"255", L"clRed"},
      {L"Label1", L"Font.Color", L"$00804000", L"8404992"},
      {L"Label1", L"Font.Color", L"-16777201", L"clBtnFace"},
      {L"Label1", L"Cursor", L"-21", L"crHandPoint"},
      {L"Label1", L"Cursor", L"crhourglass", L"crHourGlass"},
      {L"Label1", L"Align", L"ALCLIENT", L"alClient"},
      {L"Label1", L"Anchors", L"[]", L"[]"},
      {L"Edit1", L"Text", nullptr, L"Jane"},
      {L"Edit1", L"Text", L"C:\\Program Files\\App", L"C:\\Program Files\\App"},
      {L"Edit1", L"MaxLength", nullptr, L"40"},
      {L"Edit1", L"OnChange", nullptr, L"Edit1Change"},
      {L"Edit1", L"Font.Charset", L"204", L"RUSSIAN_CHARSET"},
      {L"Memo1", L"Lines", nullptr, L"first\r\nsecond"},
      {L"Memo1", L"Lines.Strings", L"a\nb", L"a\r\nb"},
      {L"Memo1", L"ScrollBars", L"ssboth", L"ssBoth"},
      {L"Button1", L"Caption", nullptr, L"&Browse..."},
      {L"Button1", L"Enabled", L"False", L"False"},
      {L"CheckBox1", L"Checked", L"True", L"True"},
      {L"CheckBox1", L"State", L"cbGrayed", L"cbGrayed"},
      {L"RadioButton1", L"Checked", nullptr, L"True"},
      {L"ListBox1", L"Items", nullptr, L"one\r\ntwo\r\nthree"},
      {L"ListBox1", L"ItemIndex", L"2", L"2"},
      {L"ComboBox1", L"Style", nullptr, L"csDropDownList"},
      {L"ComboBox1", L"ItemIndex", nullptr, L"1"},
      {L"GroupBox1", L"Caption", L"More", L"More"},
      {L"Panel1", L"BevelOuter", nullptr, L"bvLowered"},
      {L"Panel1", L"Color", L"clNone", L"clNone"},
      {L"BitBtn1", L"Kind", L"bkok", L"bkOK"},
      {L"BitBtn1", L"Default", L"True", L"True"},
      {L"SpeedButton1", L"Down", L"True", L"True"},
      {L"MaskEdit1", L"EditMask", nullptr, L"000;1;_"},
      {L"Image1", L"Stretch", nullptr, L"True"},
      {L"Image1", L"Picture.Data", L"0a0B", L"0A0B"},
      {L"Shape1", L"Shape", nullptr, L"stEllipse"},
      {L"Shape1", L"Brush.Color", nullptr, L"clRed"},
      {L"Shape1", L"Pen.Width", L"3", L"3"},
      {L"Bevel1", L"Shape", nullptr, L"bsTopLine"},
      {L"Bevel1", L"Style", L"bsRaised", L"bsRaised"},
      {L"StaticText1", L"BorderStyle", L"sbsSunken", L"sbsSunken"},
      {L"Gauge1", L"Progress", nullptr, L"40"},
      {L"Gauge1", L"Kind", L"gkPie", L"gkPie"},
      {L"PageControl1", L"ActivePage", nullptr, L"TabSheet1"},
      {L"PageControl1", L"ActivePage", L"tabsheet1", L"TabSheet1"},
      {L"TabSheet1", L"Caption", nullptr, L"General"},
      {L"RichEdit1", L"Lines", nullptr, L"Rich text"},
      {L"RichEdit1", L"PlainText", L"True", L"True"},
      {L"TrackBar1", L"Position", nullptr, L"5"},
      {L"TrackBar1", L"Orientation", L"trVertical", L"trVertical"},
      {L"ProgressBar1", L"Position", L"77", L"77"},
      {L"UpDown1", L"Associate", nullptr, L"SpinEdit"},
      {L"UpDown1", L"Associate", L"", L""},
      {L"Animate1", L"CommonAVI", nullptr, L"aviCopyFiles"},
      {L"CheckListBox1", L"Items", nullptr, L"Main\r\nHelp"},
      {L"CheckListBox1", L"OnClickCheck", L"CheckListBox1ClickCheck", L"CheckListBox1ClickCheck"},
      {L"TreeView1", L"ShowLines", L"False", L"False"},
      {L"HtmlViewer1", L"DefFontName", nullptr, L"Tahoma"},
      {L"FileListBox1", L"Mask", nullptr, L"*.txt"},
      {L"FileListBox1", L"FileType", L"[ftNormal,ftDirectory]", L"[ftDirectory,ftNormal]"},
      {L"DirectoryListBox1", L"FileList", nullptr, L"FileListBox1"},
      {L"DriveComboBox1", L"DirList", nullptr, L"DirectoryListBox1"},
      {L"FilterComboBox1", L"Filter", nullptr, L"Text files (*.txt)|*.txt"},
      {L"PTShellTree1", L"Path", L"C:\\", L"C:\\"},
      {L"PTShellList1", L"ViewStyle", L"vsList", L"vsList"},
      {L"PTShellCombo1", L"Path", L"C:\\Windows", L"C:\\Windows"},
      {L"FlashFrame1", L"FrameRate", nullptr, L"24"},
      {L"FlashFrame1", L"Zoom", L"0.5", L"0.5"},
      {L"RzFormShape1", L"Stretch", L"True", L"True"},
      {L"RzBmpButton1", L"Caption", nullptr, L"Bmp"},
      {L"VistaGlass1", L"GlassTop", nullptr, L"10"},
      {L"VistaGlass1", L"SheetofGlass", L"True", L"True"},
      {L"GlowLabel1", L"Glow", nullptr, L"True"},
      {L"GlowLabel1", L"GlowSize", nullptr, L"10"},
      {L"AeroButton1", L"Default", L"True", L"True"},
      {L"AeroPngImage1", L"Visible", L"False", L"False"},
      {L"AeroBackButton1", L"Enabled", L"False", L"False"},
      {L"AeroPngButton1", L"TabStop", nullptr, L"True"},
      {L"ScrollBox1", L"AutoScroll", L"False", L"False"},
      {L"ScrollLabel", L"Caption", nullptr, L"Inside"},
      {L"NextButton", L"Default", nullptr, L"True"},
      {L"CancelButton", L"Cancel", nullptr, L"True"},
      // Names match without regard to case.
      {L"nextbutton", L"CAPTION", nullptr, L"&Next >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.component) + L"." + c.property);
    // This tests the pointer, not the length. An empty string is still set, which is how the
    // UpDown1.Associate row clears its reference.
    if (c.set) model.SetComponentProperty(c.component, c.property, c.set);
    EXPECT_EQ(model.GetComponentProperty(c.component, c.property), c.expected);
  }
  // Every property of every class reads back what it was set to from its own text.
  for (int i = 0; i < model.Count(); ++i) {
    const TComponent& component = model.At(i);
    for (const TPropertyInfo* p : ClassProperties(*component.Class)) {
      if (p->Kind == TPropertyKind::Collection) continue;
      SCOPED_TRACE(component.Name + L"." + p->Name);
      std::wstring before = model.Get(i, p->Name);
      // Set returns whether the value changed. A true here means that writing the text and parsing
      // it are not exact inverses for this property.
      EXPECT_FALSE(model.Set(i, p->Name, before)) << "setting its own text changed the value";
      EXPECT_EQ(model.Get(i, p->Name), before);
    }
  }
}

TEST_F(AllClasses, UnconvertibleTextsRaiseAndKeepTheValue) {
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
    const wchar_t* text;
  };
  // Each row breaks a different conversion rule. 99999999999 does not fit in 32 bits, Booleans
  // refuse "1" and "yes", and a set needs its brackets. One unknown member rejects the whole set,
  // so akLeft is not applied alone. A reference must name an existing component, an event needs a
  // valid identifier, and an empty text is not taken as zero for Columns.
  const Case cases[] = {
      {L"Edit1", L"MaxLength", L"abc"},
      {L"Edit1", L"MaxLength", L"1.5"},
      {L"Edit1", L"MaxLength", L"99999999999"},
      {L"Edit1", L"Enabled", L"yes"},
      {L"Edit1", L"Enabled", L"1"},
      {L"Label1", L"Align", L"alMiddle"},
      {L"Label1", L"Anchors", L"akLeft"},
      {L"Label1", L"Anchors", L"[akLeft,akNowhere]"},
      {L"Label1", L"Font.Color", L"clPink"},
      {L"Label1", L"FocusControl", L"NoSuchControl"},
      {L"Button1", L"OnClick", L"not a name"},
      {L"Image1", L"Picture.Data", L"XYZ"},
      {L"FlashFrame1", L"FrameRate", L"fast"},
      {L"PTShellList1", L"Columns", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.component) + L"." + c.property + L" := " + c.text);
    // Read before the attempt, so the last check can show that a failed conversion left no partial
    // value.
    std::wstring before = model.GetComponentProperty(c.component, c.property);
    EXPECT_THROW(model.SetComponentProperty(c.component, c.property, c.text), EFormPropertyError);
    EXPECT_EQ(model.GetComponentProperty(c.component, c.property), before);
  }
}

TEST_F(AllClasses, AbsentComponentsAndPropertiesReadEmptyAndWriteNothing) {
  int changes = 0;
  // Counts notifications, so a write to an absent name that reached some other property would show
  // up in the final check.
  model.OnChanged = [&](int, int) { ++changes; };
  struct Case {
    const wchar_t* component;
    const wchar_t* property;
  };
  // Empty names are treated like unknown ones: they read as empty text and do not raise.
  const Case cases[] = {
      {L"Nope", L"Caption"}, {L"Edit1", L"Nope"}, {L"", L"Caption"}, {L"Edit1", L""},
      // A label has no Text and an edit no Caption.
      {L"Label1", L"Text"}, {L"Edit1", L"Caption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.component) + L"." + c.property);
    // The log already holds lines from earlier rows, so growth is measured from here. One new line
    // from the three calls below is enough.
    size_t logged = log.size();
    EXPECT_EQ(model.GetComponentProperty(c.component, c.property), L"");
    EXPECT_NO_THROW(model.SetComponentProperty(c.component, c.property, L"x"));
    EXPECT_EQ(model.GetComponentProperty(c.component, c.property), L"");
    EXPECT_GT(log.size(), logged) << "no debug-log line";
  }
  EXPECT_EQ(changes, 0);
}

TEST_F(AllClasses, OnlyRealChangesAreReported) {
  std::vector<std::pair<int, std::wstring>> changes;
  model.OnChanged = [&](int index, int property) {
    // The second argument is a position in the property list of the component's own class, so it
    // can only be turned into a name through that class.
    changes.emplace_back(index, ClassProperties(*model.At(index).Class)[property]->Name);
  };
  // Edit1 already holds "Jane" and the check box is already unchecked, so these two calls must
  // stay silent. "false" differs from the stored value only in case, which shows that values are
  // compared after conversion.
  model.SetComponentProperty(L"Edit1", L"Text", L"Jane");
  model.SetComponentProperty(L"CheckBox1", L"Checked", L"false");
  model.SetComponentProperty(L"Edit1", L"Text", L"John");
  // Store writes the value without calling OnChanged. The last check proves that the text did
  // arrive, while the count stays at one.
  model.Store(model.Find(L"Edit1"), L"Text", L"typed");
  // Stops the test on a wrong count, since the next lines index the first element.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, model.Find(L"Edit1"));
  EXPECT_EQ(changes[0].second, L"Text");
  EXPECT_EQ(model.GetComponentProperty(L"Edit1", L"Text"), L"typed");
}

TEST(FormModelReading, UnregisteredClassesAndBadValuesFailTheRead) {
  struct Case {
    const char* name;
    TFormObject root;
  };
  TFormObject unknown{L"TPoolTemplate", L"F"};
  unknown.Children.push_back(TFormObject{L"TStringGrid", L"Grid1"});
  TFormObject formInside{L"TPoolTemplate", L"F"};
  // The root's own class name is used again for the child, so what is refused is the place in the
  // tree, not an odd name.
  formInside.Children.push_back(TFormObject{L"TPoolTemplate", L"Inner"});
  TFormObject badValue{L"TPoolTemplate", L"F"};
  TFormValue ident;
  ident.Kind = TFormValueKind::Ident;
  // An identifier that is not among the border styles. In a stream, such a value fails the whole
  // read with EFormStreamError, whereas setting a bad text later raises EFormPropertyError.
  ident.Text = L"bsRounded";
  badValue.Properties.push_back(TFormProperty{L"BorderStyle", ident});
  Case cases[] = {{"unregistered class", unknown}, {"form inside a form", formInside}, {"bad value", badValue}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // FromTree is called without a log callback here, so that argument is optional.
    EXPECT_THROW(TFormModel::FromTree(c.root), EFormStreamError);
  }
}

} // namespace
