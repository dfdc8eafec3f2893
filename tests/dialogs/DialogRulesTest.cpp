// Dialog rules over the all-classes fixture form.
#include "dialogs/DialogRules.h"

#include <gtest/gtest.h>

#include "DialogFixtures.h"
#include <windows.h>

#include <filesystem>
#include <fstream>

namespace {

// Reads and parses the fixture file anew on each call, so a test can change its form without
// touching another's. The callback copies the log pointer, not the vector, so a vector passed in
// must outlive the form.
TFormModel FixtureForm(std::vector<std::wstring>* log = nullptr) {
  return TFormModel::FromTree(ReadFormFile(DialogFixturePath(L"AllClasses.dfm")), [log](const std::wstring& line) {
    // With the default null pointer the form's log lines are dropped.
    if (log) log->push_back(line);
  });
}

// Feeds single lines to ParseRuleLine and compares all seven pieces. No form is involved, so names
// and values come back as plain text that nobody has looked up yet.
TEST(RuleLine, Pieces) {
  struct Case {
    const wchar_t* line;
    TRuleLine expected;
  };
  // The second row shows that the four characters before the source are skipped whatever they are:
  // "xxxx" takes the place of "IF" and its two spaces. It also shows that text after the closing
  // semicolon is dropped. In the rows with missing pieces, a line without the semicolon loses its
  // new value but keeps its target, and a line without ")  THEN  " keeps its source and loses both
  // the compared value and the target.
  const Case cases[] = {
      {L"IF  CheckBox1.Checked = True)  THEN  NextButton.Enabled := True;",
       {L"CheckBox1", L"Checked", false, L"True", L"NextButton", L"Enabled", L"True"}},
      {L"xxxxEdit1.Text <> )  THEN  Label1.Caption := Edit1.Text; trailing",
       {L"Edit1", L"Text", true, L"", L"Label1", L"Caption", L"Edit1.Text"}},
      // The assignment's " <> " does not make an equality rule a negated one.
      {L"IF  Edit1.Text = a)  THEN  Label1.Caption := x <> y;",
       {L"Edit1", L"Text", false, L"a", L"Label1", L"Caption", L"x <> y"}},
      // Nor does a " <> " inside the compared value of a " = " rule.
      {L"IF  Edit1.Text = a <> b)  THEN  Label1.Caption := c;",
       {L"Edit1", L"Text", false, L"a <> b", L"Label1", L"Caption", L"c"}},
      {L"IF  Edit1.Text <> a = b)  THEN  Label1.Caption := c;",
       {L"Edit1", L"Text", true, L"a = b", L"Label1", L"Caption", L"c"}},
      {L"IF  Memo1.Lines = 1.5)  THEN  Label1.Caption := Please wait.;",
       {L"Memo1", L"Lines", false, L"1.5", L"Label1", L"Caption", L"Please wait."}},
      // Missing pieces are empty.
      {L"IF  Edit1.Text = a)  THEN  Label1.Caption := b", {L"Edit1", L"Text", false, L"a", L"Label1", L"Caption", L""}},
      {L"IF  Edit1.Text = a", {L"Edit1", L"Text", false, L"", L"", L"", L""}},
      {L"IF", {}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TRuleLine r = ParseRuleLine(c.line);
    EXPECT_EQ(r.SourceComponent, c.expected.SourceComponent);
    EXPECT_EQ(r.SourceProperty, c.expected.SourceProperty);
    EXPECT_EQ(r.Negated, c.expected.Negated);
    EXPECT_EQ(r.Value, c.expected.Value);
    EXPECT_EQ(r.TargetComponent, c.expected.TargetComponent);
    EXPECT_EQ(r.TargetProperty, c.expected.TargetProperty);
    EXPECT_EQ(r.NewValue, c.expected.NewValue);
  }
}

// Text counts as a reference when the part before its first dot names a component of the form,
// compared without regard to case. So "setup.exe" and "1.5" come back unchanged, while
// "Edit1.NoSuchProperty" is a reference whose property is absent and gives an empty string instead
// of its own text. "Label1.Font.Style" shows that the property part may hold a dot itself.
TEST(RuleReference, OnlyComponentNamesStartReferences) {
  TFormModel form = FixtureForm();
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"Edit1.Text", L"Jane"},
      {L"edit1.text", L"Jane"},
      {L"Memo1.Lines", L"first\r\nsecond"},
      {L"Label1.Font.Style", L"[]"},
      {L"Edit1.NoSuchProperty", L""},
      {L"abc", L"abc"},
      {L"1.5", L"1.5"},
      {L"Please wait.", L"Please wait."},
      {L"setup.exe", L"setup.exe"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResolvePropertyReference(form, c.text), c.expected);
  }
}

// Each case sets up a form, runs its lines once from top to bottom and reads back a single
// property. The fixture's Label1 caption is "&Name:", so a case that expects this text expects
// that no rule wrote to the label.
TEST(RunRules, EvaluatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::wstring> setup; // "Component.Property=value" before the rules run
    std::vector<std::wstring> rules;
    const wchar_t* component;
    const wchar_t* property;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"literal comparison is case-sensitive", {L"Edit1.Text=ABC"},
       {L"IF  Edit1.Text = abc)  THEN  Label1.Caption := matched;"}, L"Label1", L"Caption", L"&Name:"},
      {"literal comparison holds", {L"Edit1.Text=abc"},
       {L"IF  Edit1.Text = abc)  THEN  Label1.Caption := matched;"}, L"Label1", L"Caption", L"matched"},
      {"checked enables Next", {L"NextButton.Enabled=False", L"CheckBox1.Checked=True"},
       {L"IF  CheckBox1.Checked = True)  THEN  NextButton.Enabled := True;"}, L"NextButton", L"Enabled", L"True"},
      {"negated rule", {L"NextButton.Enabled=True"},
       {L"IF  CheckBox1.Checked <> True)  THEN  NextButton.Enabled := False;"}, L"NextButton", L"Enabled", L"False"},
      {"reference on both sides", {L"MaskEdit1.Text=Jane"},
       {L"IF  Edit1.Text = MaskEdit1.Text)  THEN  Label1.Caption := Edit1.Text;"}, L"Label1", L"Caption", L"Jane"},
      {"a version number compares literally", {L"Edit1.Text=1.5"},
       {L"IF  Edit1.Text = 1.5)  THEN  Label1.Caption := ok;"}, L"Label1", L"Caption", L"ok"},
      {"a sentence with a full stop is assigned as it is", {},
       {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := Please wait.;"}, L"Label1", L"Caption", L"Please wait."},
      {"an equality rule whose new value holds <>", {},
       {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := a <> b;"}, L"Label1", L"Caption", L"a <> b"},
      {"an equality rule with <> in its value does not hold when unequal", {},
       {L"IF  Edit1.Text = Bob)  THEN  Label1.Caption := a <> b;"}, L"Label1", L"Caption", L"&Name:"},
      {"later lines see earlier effects",
       {},
       {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := step1;",
        L"IF  Label1.Caption = step1)  THEN  Button1.Caption := step2;"},
       L"Button1", L"Caption", L"step2"},
      {"a rule that no longer holds undoes nothing",
       {},
       {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := set;", L"IF  Edit1.Text = Jane)  THEN  Edit1.Text := Bob;"},
       L"Label1", L"Caption", L"set"},
      {"absent source reads empty", {},
       {L"IF  Ghost.Caption = )  THEN  Label1.Caption := empty;"}, L"Label1", L"Caption", L"empty"},
      {"absent target writes nothing", {},
       {L"IF  Edit1.Text = Jane)  THEN  Ghost.Caption := x;", L"IF  Edit1.Text = Jane)  THEN  Label1.Nope := x;"},
       L"Label1", L"Caption", L"&Name:"},
      {"no rules", {}, {}, L"Label1", L"Caption", L"&Name:"},
      {"blank lines are skipped", {}, {L"", L""}, L"Label1", L"Caption", L"&Name:"},
      {"enumeration text of the inspector", {L"Label1.Align=alclient"},
       {L"IF  Label1.Align = alClient)  THEN  Label1.Caption := filled;"}, L"Label1", L"Caption", L"filled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each case, because rules and setup entries both write to it.
    TFormModel form = FixtureForm();
    for (const auto& s : c.setup) {
      // Splits at the first dot and the first equals sign, so each entry needs both.
      // "NextButton.Enabled=False" has its dot at 10 and its equals sign at 18, which gives a
      // property of 18 - 10 - 1 = 7 characters, "Enabled". A value may hold further dots, as in
      // "Edit1.Text=1.5".
      size_t dot = s.find(L'.'), eq = s.find(L'=');
      form.SetComponentProperty(s.substr(0, dot), s.substr(dot + 1, eq - dot - 1), s.substr(eq + 1));
    }
    // No change handler is installed on the form here, so the result comes from one pass over the
    // lines and not from nested runs.
    TDialogRules rules;
    rules.Lines = c.rules;
    rules.Run(form);
    EXPECT_EQ(form.GetComponentProperty(c.component, c.property), c.expected);
  }
}

// The second line assigns text that is no number to an integer property. The error leaves Run in
// the middle of the list, and the checks below tell apart the lines before, at and after that
// point.
TEST(RunRules, ConversionErrorStopsAtThatLine) {
  TFormModel form = FixtureForm();
  TDialogRules rules;
  rules.Lines = {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := before;",
                 L"IF  Edit1.Text = Jane)  THEN  Edit1.MaxLength := abc;",
                 L"IF  Edit1.Text = Jane)  THEN  Button1.Caption := after;"};
  EXPECT_THROW(rules.Run(form), EFormPropertyError);
  // Writes made before the error stay; nothing is rolled back.
  EXPECT_EQ(form.GetComponentProperty(L"Label1", L"Caption"), L"before");
  // The failed assignment leaves the fixture's value of 40 in place.
  EXPECT_EQ(form.GetComponentProperty(L"Edit1", L"MaxLength"), L"40");
  EXPECT_EQ(form.GetComponentProperty(L"Button1", L"Caption"), L"&Browse...");
  EXPECT_EQ(rules.Depth(), 0) << "the nesting count must unwind with the error";
}

// A change handler runs the rules again, as the controls' handlers do.
TEST(RunRules, ChangeHandlersNestOnlyOnRealChangesAndTheNestingIsCut) {
  struct Case {
    const char* name;
    std::vector<std::wstring> rules;
    int maxEvaluations; // at most this many evaluations in all
    // Whether the run is expected to log a line containing "cut", the sign that the nesting was
    // stopped.
    bool cut;
  };
  // In the second case the outer run writes "x", the handler starts a nested run, and that one
  // finds the caption already set, so the count ends at 2. In the third, each write makes the
  // other rule hold, so the nested runs would go on until the stack is used up if Run did not
  // limit its depth.
  const Case cases[] = {
      {"setting the value it has raises no change",
       {L"IF  Edit1.Text = Jane)  THEN  Edit1.Text := Jane;"}, 1, false},
      {"one change nests once", {L"IF  Edit1.Text = Jane)  THEN  Label1.Caption := x;"}, 2, false},
      {"two rules that flip each other",
       {L"IF  CheckBox1.Checked = False)  THEN  CheckBox1.Checked := True;",
        L"IF  CheckBox1.Checked = True)  THEN  CheckBox1.Checked := False;"},
       1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> log;
    TFormModel form = FixtureForm(&log);
    TDialogRules rules;
    rules.Lines = c.rules;
    int evaluations = 0;
    // The handler enters Run again on the same rules object while the outer call is still in its
    // loop, which is how the nesting depth builds up. Both objects are captured by reference and
    // must outlive the form's use of the handler.
    form.OnChanged = [&](int, int) {
      ++evaluations;
      rules.Run(form);
    };
    // The handler counts nested runs; the outermost one is counted here.
    ++evaluations;
    rules.Run(form);
    EXPECT_LE(evaluations, c.maxEvaluations);
    bool cut = false;
    for (const auto& line : log) cut = cut || line.find(L"cut") != std::wstring::npos;
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(rules.Depth(), 0);
  }
}

// Writes a small rules file, reads it back, and then runs its lines against a form, so that the
// decoded text is compared with a property value as well as with a literal.
TEST(RulesFile, ReadsUtf8LinesAndRefusesAMissingFile) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / L"vek-rules-test.dfm.vekf";
  {
    // Binary mode keeps the "\r\n" pairs as written; text mode on Windows would turn each into
    // "\r\r\n". The block closes the stream, so the data is on disk before the file is read.
    std::ofstream out(path, std::ios::binary);
    // The text starts with the UTF-8 byte order mark. The bytes C3 A9 encode U+00E9 and E2 82 AC
    // encode U+20AC.
    out << "\xEF\xBB\xBFIF  Edit1.Text = Caf\xC3\xA9)  THEN  Label1.Caption := \xE2\x82\xAC;\r\n"
           "IF  CheckBox1.Checked = True)  THEN  NextButton.Enabled := True;\r\n";
  }
  std::vector<std::wstring> lines = ReadRulesFile(path.wstring());
  // Removed before the assertions, so a failed one leaves no file behind. The same path then
  // serves as the missing file at the end of the test.
  std::filesystem::remove(path);
  // The line break after the second rule must not produce a third, empty line. The check is an
  // ASSERT because the next one indexes the vector.
  ASSERT_EQ(lines.size(), 2u);
  // The first line starts at "IF": a byte order mark left in the text would shift the source name,
  // since the parser skips a fixed number of characters.
  EXPECT_EQ(lines[0], L"IF  Edit1.Text = Caf\u00E9)  THEN  Label1.Caption := \u20AC;");
  TFormModel form = FixtureForm();
  form.SetComponentProperty(L"Edit1", L"Text", L"Caf\u00E9");
  TDialogRules rules;
  rules.Lines = lines;
  rules.Run(form);
  EXPECT_EQ(form.GetComponentProperty(L"Label1", L"Caption"), L"\u20AC");
  // A missing file is an error and not an empty list of rules.
  EXPECT_THROW(ReadRulesFile(path.wstring()), EEngineError);
}

} // namespace
