/*
 * Builds small setup scripts in memory, passes them to CompileSetupScript and compares the
 * reported line and message with the expected ones; the commands themselves are not run. Test
 * lines are written as TLine values, which MakeScript turns into the parallel lists and the
 * parameter store that the check reads. The variable store is shared state: the check clears it,
 * fills it with predefined and declared names and leaves them there, so tests read it straight
 * after the call. Besides a table of single cases, one test walks every registered command's
 * descriptor and another repeats selected cases in a script of 70,000 lines.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "script/CommandRegistry.h"
#include "script/ScriptCheck.h"
#include "script/ScriptIndex.h"
#include "script/SetupScript.h"

namespace {

// One script line in short form. Params may be shorter than a real line's list, as MakeScript
// fills up the rest. An IncludeMarker such as "INCRESULT*1" carries a variable name before its
// star, which the check declares at the line returning from the include.
struct TLine {
  std::wstring Command;
  std::vector<std::wstring> Params;
  bool Disabled = false;
  std::wstring IncludeMarker = L"0*0";
};

// The script data writes every parameter of a line, so a line's fetch never
// runs into the next line's key.
constexpr size_t kParamsPerLine = 16;

// A script model as the script-data reader leaves it: one store, one key per line.
TSetupScript MakeScript(const std::vector<TLine>& lines) {
  // The four lists run in parallel: index i in each of them belongs to line i, so a line has to
  // add one entry to every list, disabled or not.
  TSetupScript script;
  auto store = std::make_shared<TParameterStore>();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The index makes each key unique, so two lines with the same command and parameters still
    // find their own values.
    std::wstring key = L"{LINE-" + std::to_wstring(i) + L"}";
    script.CommandNames.Add(lines[i].Command);
    script.LineKeys.Add(key);
    // "C" marks a disabled line; it keeps its index, so the line numbers expected in the tables
    // count disabled lines too.
    script.LineFlags.Add(lines[i].Disabled ? L"C" : L"");
    script.IncludeMarkers.Add(lines[i].IncludeMarker);
    store->Add(key);
    for (size_t n = 0; n < kParamsPerLine; ++n) store->Add(n < lines[i].Params.size() ? lines[i].Params[n] : L"");
  }
  script.ParameterStores.push_back(store);
  return script;
}

class ScriptCheck : public ::testing::Test {
protected:
  // The check leaves its names in the global variable store, so they are removed here before
  // another test can see them.
  void TearDown() override { ClearVariables(); }
};

// Line is the zero-based index of the line at fault, -1 for a script that passes, or kEnd when the
// fault is found by comparing the block counts and so belongs to no single line.
struct TCase {
  const char* Name;
  std::vector<TLine> Lines;
  int Line;
  std::wstring Message;
};

constexpr int kEnd = kScriptCheckFinalCountsLine;
// A std::wstring here and below lets the tables append a name with +, as in kUndefined + L"X".
const std::wstring kOk = kScriptCompiled;
const std::wstring kUndefined = kVariableNotDefinedPrefix;

TEST_F(ScriptCheck, ReportsTheFirstOffendingLineAndMessage) {
  const std::vector<TCase> cases = {
      // Passing scripts.
      {"empty script", {}, -1, kOk},
      {"every block kind, nested",
       {{L"Set Variable", {L"X", L"1"}},
        {L"If", {L"X", L"0", L"1", L"FALSE"}},
        {L"While", {L"$X$", L"0", L"$TARGETDIR$"}},
        {L"For Each", {L"ITEM", L",", L"a,b"}},
        {L"Repeat", {}},
        {L"Break", {}},
        {L"Until", {L"ITEM", L"4", L"b"}},
        {L"Next", {}},
        {L"Continue", {}},
        {L"Wend", {}},
        {L"Else If", {L"X", L"5"}},
        {L"Else", {}},
        {L"End", {}},
        {L"Wizard Loop", {}},
        {L"Display Dialog", {L"Welcome", L"DLGRESULT", L"TRUE", L"X"}},
        {L"Comment", {}},
        {L"Set Variable", {L"X", L"2"}, true},
        {L"End", {}},
        {L"If", {L"DLGRESULT", L"0", L"NEXT"}},
        {L"End", {}}},
       -1, kOk},

      // Block structure.
      {"If closed inside a While it encloses",
       {{L"If", {L"TARGETDIR", L"5"}}, {L"While", {L"TARGETDIR", L"5"}}, {L"End", {}}, {L"Wend", {}}}, 2,
       kIfClosedOutsideLoop},
      {"End without If", {{L"Comment", {}}, {L"End", {}}}, 1, kIfClosedOutsideIf},
      {"Break outside loops", {{L"If", {L"TARGETDIR", L"5"}}, {L"Break", {}}, {L"End", {}}}, 1,
       L"Break not allowed outside of LOOP scope"},
      {"Continue after its loop closed", {{L"Repeat", {}}, {L"Until", {L"TARGETDIR", L"5"}}, {L"Continue", {}}}, 2,
       L"Continue not allowed outside of LOOP scope"},
      {"disabled loop opening does not count", {{L"While", {L"TARGETDIR", L"5"}, true}, {L"Break", {}}}, 1,
       L"Break not allowed outside of LOOP scope"},
      {"Wend inside an If it encloses",
       {{L"While", {L"TARGETDIR", L"5"}}, {L"If", {L"TARGETDIR", L"5"}}, {L"Wend", {}}, {L"End", {}}}, 2,
       kWhileClosedOutsideScope},
      {"Wend without While", {{L"Wend", {}}}, 0, kWhileClosedOutsideWhile},
      {"Until across a For Each",
       {{L"Repeat", {}}, {L"For Each", {L"I", L",", L"a"}}, {L"Until", {L"TARGETDIR", L"5"}}, {L"Next", {}}}, 2,
       kRepeatClosedOutsideScope},
      {"Until without Repeat", {{L"Until", {L"TARGETDIR", L"5"}}}, 0, kRepeatClosedOutsideRepeat},
      {"Next inside a Repeat it encloses",
       {{L"For Each", {L"I", L",", L"a"}}, {L"Repeat", {}}, {L"Next", {}}, {L"Until", {L"TARGETDIR", L"5"}}}, 2,
       kForEachClosedOutsideScope},
      {"Next without For Each", {{L"Next", {}}}, 0, kForEachClosedOutsideForEach},
      {"nested For Each re-uses the variable in other case and as a reference",
       {{L"For Each", {L"item", L",", L"a"}}, {L"For Each", {L"$ITEM$", L",", L"b"}}, {L"Next", {}}, {L"Next", {}}},
       1, kForEachVariableReused},
      {"an If closed after a finished Wizard Loop is still tested",
       {{L"If", {L"TARGETDIR", L"5"}},
        {L"Wizard Loop", {}},
        {L"Display Dialog", {L"Welcome"}},
        {L"End", {}},
        {L"While", {L"TARGETDIR", L"5"}},
        {L"End", {}},
        {L"Wend", {}}},
       5, kIfClosedOutsideLoop},
      {"missing End (a disabled one does not count)", {{L"If", {L"TARGETDIR", L"5"}}, {L"End", {}, true}}, kEnd,
       kInsufficientEnd},
      {"missing End of a Wizard Loop", {{L"Wizard Loop", {}}}, kEnd, kInsufficientEnd},
      {"End counts are compared before Wend counts",
       {{L"While", {L"TARGETDIR", L"5"}}, {L"If", {L"TARGETDIR", L"5"}}}, kEnd, kInsufficientEnd},
      {"missing Wend", {{L"While", {L"TARGETDIR", L"5"}}}, kEnd, kInsufficientWend},
      {"missing Until", {{L"Repeat", {}}}, kEnd, kInsufficientUntil},
      {"missing Next", {{L"For Each", {L"I", L",", L"a"}}}, kEnd, kInsufficientNext},
      {"block errors come before command errors on earlier lines",
       {{L"If", {L"UNDEFINED", L"0", L"x"}}, {L"End", {}}, {L"Wend", {}}}, 2, kWhileClosedOutsideWhile},
      {"block errors come before wizard-loop errors on earlier lines",
       {{L"Wizard Loop", {}}, {L"Set Variable", {L"X", L"1"}}, {L"End", {}}, {L"End", {}}}, 3, kIfClosedOutsideIf},
      {"command errors come before wizard-loop errors on earlier lines",
       {{L"Wizard Loop", {}},
        {L"Set Variable", {L"X", L"1"}},
        {L"End", {}},
        {L"If", {L"UNDEFINED", L"0", L"x"}},
        {L"End", {}}},
       3, kUndefined + L"UNDEFINED"},

      // Labels.
      {"label names differ only in case", {{L"Label", {L"Start"}}, {L"Comment", {}}, {L"Label", {L"START"}}}, 2,
       std::wstring(kLabelRedefinedPrefix) + L"START"},
      {"a disabled label still counts as defined",
       {{L"Label", {L"Start"}, true}, {L"Label", {L"start"}}}, 1, std::wstring(kLabelRedefinedPrefix) + L"start"},
      {"a label named like a line index is no duplicate",
       {{L"Label", {L"A"}}, {L"Label", {L"0"}}, {L"GoTo Label", {L"0"}}}, -1, kOk},
      {"GoTo a later or disabled label",
       {{L"GoTo Label", {L"later"}}, {L"GoTo Label", {L"off"}}, {L"Label", {L"LATER"}}, {L"Label", {L"off"}, true}},
       -1, kOk},
      {"GoTo an unknown label", {{L"Label", {L"A"}}, {L"GoTo Label", {L"Missing"}}}, 1,
       std::wstring(kLabelUndefinedPrefix) + L"Missing"},

      // Conditions and variable references.
      {"If on a variable no earlier line defines",
       {{L"If", {L"LATER", L"0", L"x"}}, {L"End", {}}, {L"Set Variable", {L"LATER", L"1"}}}, 0, kUndefined + L"LATER"},
      {"operator 5 only asks whether it is defined", {{L"While", {L"NOWHERE", L"5", L"$ALSO_NOWHERE$"}}, {L"Wend", {}}},
       -1, kOk},
      {"undefined reference in the value",
       {{L"Repeat", {}}, {L"Until", {L"TARGETDIR", L"0", L"$NOWHERE$"}}}, 1, kUndefined + L"$NOWHERE$"},
      {"both sides undefined: the value is reported",
       {{L"Else If", {L"$LEFT$", L"0", L"$RIGHT$"}}}, 0, kUndefined + L"$RIGHT$"},
      {"a value with text around a reference counts as no reference",
       {{L"If", {L"$TARGETDIR$", L"3", L"x $NOWHERE$ y"}}, {L"End", {}}}, -1, kOk},
      {"condition without variable", {{L"If", {L"", L"5"}}, {L"End", {}}}, 0, kVariableRequired},
      {"disabled Set Variable declares nothing",
       {{L"Set Variable", {L"X", L"1"}, true}, {L"If", {L"X", L"0", L"1"}}, {L"End", {}}}, 1, kUndefined + L"X"},
      {"Set Variable written as a reference declares the name",
       {{L"Set Variable", {L"$X$", L"1"}}, {L"If", {L"X", L"0", L"1"}}, {L"End", {}}}, -1, kOk},
      {"a persisted variable counts as defined from the start",
       {{L"If", {L"KEPT", L"0", L"1"}}, {L"End", {}}, {L"Set Variable", {L"Kept$QUIL$QUIL$TRUE", L"1"}}}, -1, kOk},
      {"persist flag other than TRUE declares only from its line on",
       {{L"If", {L"KEPT", L"0", L"1"}}, {L"End", {}}, {L"Set Variable", {L"KEPT$QUIL$QUIL$true", L"1"}}}, 0,
       kUndefined + L"KEPT"},
      {"a disabled line persists nothing",
       {{L"If", {L"KEPT", L"0", L"1"}}, {L"End", {}}, {L"Set Variable", {L"KEPT$QUIL$QUIL$TRUE", L"1"}, true}}, 0,
       kUndefined + L"KEPT"},
      {"a not-persisted marked name is declared without its marker",
       {{L"Set Variable", {L"KEPT$QUIL$QUIL$FALSE", L"1"}}, {L"If", {L"KEPT", L"0", L"1"}}, {L"End", {}}}, -1, kOk},
      {"For Each on a predefined variable", {{L"For Each", {L"TARGETDIR", L",", L"a"}}, {L"Next", {}}}, 0,
       kForEachVariablePredefined},
      {"For Each without variable", {{L"For Each", {L"", L",", L"a"}}, {L"Next", {}}}, 0, kVariableRequired},
      {"the loop variable ends with its loop",
       {{L"For Each", {L"I", L",", L"a"}}, {L"Next", {}}, {L"If", {L"I", L"0", L"a"}}, {L"End", {}}}, 2,
       kUndefined + L"I"},
      {"the loop variable read inside its loop still ends with it",
       {{L"For Each", {L"I", L",", L"a"}},
        {L"If", {L"I", L"0", L"a"}},
        {L"End", {}},
        {L"Next", {}},
        {L"If", {L"I", L"0", L"a"}},
        {L"End", {}}},
       4, kUndefined + L"I"},
      {"a finished loop's variable may be used by a later loop",
       {{L"For Each", {L"I", L",", L"a"}}, {L"Next", {}}, {L"For Each", {L"I", L",", L"b"}}, {L"Next", {}}}, -1, kOk},
      {"Convert Path on an undefined variable", {{L"Convert Path", {L"$NOWHERE$", L"1"}}}, 0,
       kUndefined + L"$NOWHERE$"},
      {"Replace String on a defined one", {{L"Replace String", {L"TARGETDIR", L"a", L"b"}}}, -1, kOk},

      // Result variables.
      {"required result variable missing", {{L"Get Environment", {L"PATH", L""}}}, 0, kVariableRequired},
      {"result variable declared for later lines",
       {{L"Read Registry", {L"REGVALUE|HKLM", L"x"}}, {L"If", {L"$REGVALUE$", L"0", L"1"}}, {L"End", {}}}, -1, kOk},
      {"empty name before the bar", {{L"Check Registry", {L"|HKLM", L"x"}}}, 0, kVariableRequired},
      {"optional result variable may be empty", {{L"Run Program", {L"a.exe", L"FALSE", L"", L"TRUE", L""}}}, -1, kOk},
      {"optional result variable declared when given",
       {{L"Task Dialog", {L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"CHOICE"}},
        {L"If", {L"CHOICE", L"0", L"1"}},
        {L"End", {}}},
       -1, kOk},
      {"Parse String needs one of two results", {{L"Parse String", {L"a;b", L";", L"", L""}}}, 0, kVariableRequired},
      {"Parse String with the second result only",
       {{L"Parse String", {L"a;b", L";", L"", L"RIGHT"}}, {L"Convert Case", {L"RIGHT"}}}, -1, kOk},
      {"Mathematics needs a result", {{L"Mathematics", {L"1", L"2", L"0", L""}}}, 0, kVariableRequired},
      {"Mathematics in place needs none", {{L"Mathematics", {L"1", L"2", L"13", L""}}}, -1, kOk},
      {"Display Dialog declares its result",
       {{L"Display Dialog", {L"Welcome", L"DLG"}}, {L"If", {L"DLG", L"0", L"NEXT"}}, {L"End", {}}}, -1, kOk},
      {"include result declared at its return",
       {{L"Return from Include Script", {L"1"}, false, L"INCRESULT*1"},
        {L"If", {L"INCRESULT", L"0", L"1"}},
        {L"End", {}}},
       -1, kOk},
      {"System Restore that starts a point needs a result",
       {{L"System Restore", {L"TRUE", L"Install", L""}}}, 0, kVariableRequired},
      {"System Restore that ends a point needs none", {{L"System Restore", {L"FALSE", L"", L""}}}, -1, kOk},

      // Command rules.
      {"Delete Files without a mode", {{L"Delete Files", {L"*.tmp", L"$TARGETDIR$", L"FALSE", L"no"}}}, 0,
       kDeleteModeRequired},
      {"Delete Files with the second mode", {{L"Delete Files", {L"*.tmp", L"$TARGETDIR$", L"FALSE", L"true"}}}, -1,
       kOk},
      {"Install Files without target", {{L"Install Files", {L"src", L"", L""}}}, 0, kTargetFolderRequired},
      {"Evaluate Expression with a bad operator", {{L"Evaluate Expression", {L"$TARGETDIR$ == \"x\"", L"R"}}}, 0,
       kExpressionSyntaxError},
      {"Evaluate Expression over 64 bits is malformed, not fatal",
       {{L"Evaluate Expression", {L"\"1\" < \"99999999999999999999\"", L"R"}}}, 0, kExpressionSyntaxError},
      {"Evaluate Expression nested 5,000 brackets deep",
       {{L"Comment", {}},
        {L"Evaluate Expression", {std::wstring(5000, L'(') + L"$TITLE$ = \"x\"" + std::wstring(5000, L')'), L"R"}}},
       1, kExpressionSyntaxError},
      {"Evaluate Expression without result", {{L"Evaluate Expression", {L"\"1\" = \"1\"", L""}}}, 0,
       kVariableRequired},
      {"Evaluate Expression well formed",
       {{L"Evaluate Expression", {L"($TARGETDIR$ = \"x\" and \"1\" < \"2\") or $TITLE$ <> \"\"", L"R"}},
        {L"If", {L"R", L"0", L"TRUE"}},
        {L"End", {}}},
       -1, kOk},
      {"Web Media Block with an illegal name", {{L"Web Media Block", {L"a*b", L"http://x/"}}}, 0,
       kWebMediaBlockIllegalName},
      {"Web Media Block without URL", {{L"Web Media Block", {L"block", L""}}}, 0, kWebMediaBlockNeedsUrl},
      {"missing URL wins over an illegal name", {{L"Web Media Block", {L"a?b", L""}}}, 0, kWebMediaBlockNeedsUrl},
      {"Get File Size without file", {{L"Get File Size", {L"SIZE", L""}}}, 0, kFileOrFolderRequired},
      {"Set File Compression without file", {{L"Set File Compression", {L""}}}, 0, kFileOrFolderRequired},
      {"Display Dialog without name", {{L"Display Dialog", {L""}}}, 0, kDialogNameRequired},
      {"Display Dialog on an undefined condition", {{L"Display Dialog", {L"Welcome", L"", L"TRUE", L"SHOWIT"}}}, 0,
       kUndefined + L"SHOWIT"},
      {"Halt Compilation", {{L"Comment", {}}, {L"Halt Compilation", {L""}}}, 1, kHaltCompilation},
      {"Halt Compilation with a reason over lines",
       {{L"Halt Compilation", {L"Not yet$NEWLINE$done$newline$"}}}, 0,
       std::wstring(kHaltCompilation) + L": Not yet\r\ndone$newline$"},
      {"disabled Halt Compilation", {{L"Halt Compilation", {L"x"}, true}}, -1, kOk},

      // Wizard loops.
      {"Set Variable inside a Wizard Loop",
       {{L"Wizard Loop", {}}, {L"Display Dialog", {L"A"}}, {L"Set Variable", {L"X", L"1"}}, {L"End", {}}}, 2,
       kWizardLoopStatements},
      {"lines after the Wizard Loop are free",
       {{L"Wizard Loop", {}}, {L"Ignore", {}}, {L"End", {}}, {L"Set Variable", {L"X", L"1"}}}, -1, kOk},
  };

  // Cases need no clearing between them, as every check empties the variable store before it
  // starts. The expectations do not stop the loop, so one run shows all failing cases, each with
  // its name.
  for (const auto& c : cases) {
    TSetupScript script = MakeScript(c.Lines);
    TScriptCheckResult result = CompileSetupScript(script);
    EXPECT_EQ(result.Line, c.Line) << c.Name;
    EXPECT_EQ(result.Message, c.Message) << c.Name;
  }
}

// The check declares exactly the parameters that a command's descriptor names
// as results, and requires those that are not optional, for every command.
TEST_F(ScriptCheck, DeclaresTheResultParametersOfEveryDescriptor) {
  // Inputs that let a command's own rule pass, so that only its results decide.
  const std::map<TCheckRule, std::map<int, std::wstring>> ruleInputs = {
      {TCheckRule::kCondition, {{1, L"TARGETDIR"}, {2, L"0"}, {3, L"x"}}},
      {TCheckRule::kVariableDefined, {{1, L"TARGETDIR"}}},
      {TCheckRule::kExpression, {{1, L"\"1\" = \"1\""}}},
      {TCheckRule::kLabelDefined, {{1, L"HERE"}}},
      {TCheckRule::kDialog, {{4, L"TARGETDIR"}}},
      {TCheckRule::kResultUnlessInPlace, {{3, L"0"}}},
      {TCheckRule::kDeleteMode, {{3, L"TRUE"}}},
  };
  // Lines around the command that keep the blocks balanced.
  struct TContext {
    std::vector<TLine> Before, After;
  };
  // This line cannot fail by itself: TARGETDIR is predefined, and operator 5 only asks whether the
  // variable exists.
  const TLine anyCondition = {L"If", {L"TARGETDIR", L"5"}};
  // An opening command gets its closing line after it, a closing command its opening line before
  // it, and one that leaves a loop needs both. A role without an entry gets no lines around it.
  const std::map<TBlockRole, TContext> blockContext = {
      {TBlockRole::kOpensIf, {{}, {{L"End", {}}}}},
      {TBlockRole::kOpensWizardLoop, {{}, {{L"End", {}}}}},
      {TBlockRole::kClosesIf, {{anyCondition}, {}}},
      {TBlockRole::kOpensWhile, {{}, {{L"Wend", {}}}}},
      {TBlockRole::kClosesWhile, {{{L"While", {L"TARGETDIR", L"5"}}}, {}}},
      {TBlockRole::kOpensRepeat, {{}, {{L"Until", {L"TARGETDIR", L"5"}}}}},
      {TBlockRole::kClosesRepeat, {{{L"Repeat", {}}}, {}}},
      {TBlockRole::kOpensForEach, {{}, {{L"Next", {}}}}},
      {TBlockRole::kClosesForEach, {{{L"For Each", {L"ITEM", L",", L"a"}}}, {}}},
      {TBlockRole::kLeavesLoop, {{{L"Repeat", {}}}, {{L"Until", {L"TARGETDIR", L"5"}}}}},
  };
  // Gives each parameter position its own name, R4 for position 4, so a name found defined after
  // the check tells which position declared it.
  auto probeName = [](int position) { return L"R" + std::to_wstring(position); };

  // Each command is first checked with all its parameters filled, then once for each required
  // result with that one emptied, and, where parameter 1 switches the results on, once more with
  // it off. A newly registered command is covered without a change here, unless it has a rule or
  // block role that the tables above must know.
  for (const TCommandDescriptor* command : AllCommands()) {
    if (command->Check == TCheckRule::kHalt) continue; // fails every script
    const std::string name = WideToUtf8(std::wstring(command->Name));
    SCOPED_TRACE(name);

    std::vector<std::wstring> params;
    // Positions count from 1 as in the descriptors, hence the "- 1" wherever one of them indexes
    // params.
    for (size_t n = 1; n <= kParamsPerLine; ++n) params.push_back(probeName(int(n)));
    std::set<int> inputs;
    // The rule's inputs replace the probe names at their positions. For a condition, positions 1
    // to 3 become TARGETDIR, 0 and x, because the probe name R1 would be reported as undefined.
    if (auto rule = ruleInputs.find(command->Check); rule != ruleInputs.end())
      for (const auto& [position, value] : rule->second) {
        params[position - 1] = value;
        inputs.insert(position);
      }
    std::set<int> results;
    bool enabledByFirst = false;
    for (const TResultParam& result : command->Results) {
      // Position 0 marks the end of the descriptor's results, so entries from there on are not
      // read.
      if (result.Position == 0) break;
      results.insert(result.Position);
      // Collected with |= because a single such result is enough to make parameter 1 a switch for
      // this command.
      enabledByFirst |= result.Need == TResultNeed::kWhenFirstParamTrue;
    }
    // With TRUE in parameter 1 these results count as required, and position 1 becomes an input
    // instead of a probe.
    if (enabledByFirst) {
      params[0] = L"TRUE";
      inputs.insert(1);
    }
    // An input on a result position would overwrite its probe name; the result would then seem
    // undeclared, and the fault would be in the tables here, not in the check.
    for (int position : inputs) ASSERT_FALSE(results.count(position)) << "probe input on result " << position;

    TContext context;
    // A copy is taken, since the label line below is added for this command alone and must not end
    // up in the shared table.
    if (auto found = blockContext.find(command->Block); found != blockContext.end()) context = found->second;
    // The label is placed after the command; a jump forward is allowed, and the command's own line
    // index stays as it was.
    if (command->Check == TCheckRule::kLabelDefined) context.After.push_back({L"Label", {L"HERE"}});
    const int commandLine = int(context.Before.size());

    // The check's answer and the probe names it declared.
    auto check = [&](const std::vector<std::wstring>& lineParams, std::set<int>& declared) {
      // The surrounding lines are copied anew for each call, so the calls for one command differ
      // in the command's parameters alone.
      std::vector<TLine> lines = context.Before;
      lines.push_back({std::wstring(command->Name), lineParams});
      lines.insert(lines.end(), context.After.begin(), context.After.end());
      TSetupScript script = MakeScript(lines);
      TScriptCheckResult result = CompileSetupScript(script);
      // The caller passes the same set again and again, so names of the previous check must go
      // first. The variable store itself needs no such step, because the check clears it.
      declared.clear();
      for (int n = 1; n <= int(kParamsPerLine); ++n)
        if (IsVariableDefined(probeName(n))) declared.insert(n);
      return result;
    };

    std::set<int> declared;
    TScriptCheckResult result = check(params, declared);
    // If the complete line already fails, the comparisons below mean nothing. The assertion leaves
    // the whole test, so the commands after this one are not checked in that run.
    ASSERT_EQ(result.Line, kScriptCheckPassed) << WideToUtf8(result.Message);
    // Comparing whole sets catches both directions: a result that is not declared, and an input
    // that is declared as if it were a result.
    EXPECT_EQ(declared, results);

    for (const TResultParam& entry : command->Results) {
      if (entry.Position == 0) break;
      // Leaving out an optional result is no error, so there is no failure to expect. Results that
      // depend on parameter 1 stay in, as it holds TRUE at this point.
      if (entry.Need == TResultNeed::kOptional) continue;
      std::vector<std::wstring> missing = params;
      // One result is emptied at a time while the others keep their names, so the failure can be
      // traced to that position.
      missing[entry.Position - 1].clear();
      result = check(missing, declared);
      // The failure must fall on the command itself and not on one of the lines around it, which
      // is why the index counts the Before lines.
      EXPECT_EQ(result.Line, commandLine) << "without result " << int(entry.Position);
      EXPECT_EQ(result.Message, kVariableRequired) << "without result " << int(entry.Position);
    }
    // The same line with FALSE in parameter 1 must pass and leave no probe name defined, even
    // though its result parameters still hold names.
    if (enabledByFirst) {
      std::vector<std::wstring> disabled = params;
      disabled[0] = L"FALSE";
      result = check(disabled, declared);
      EXPECT_EQ(result.Line, kScriptCheckPassed) << WideToUtf8(result.Message);
      EXPECT_TRUE(declared.empty()) << "declared with parameter 1 false";
    }
  }
}

// A long script has its passes split across threads: it fails where a short
// one does, and a failure before the command rules leaves none of their names.
TEST_F(ScriptCheck, LongScriptsFailAndDeclareAsShortOnes) {
  // The number of lines each case is padded to, so that the check takes its threaded path.
  constexpr size_t kLongScript = 70000;
  struct Case {
    const char* Name;
    std::vector<TLine> Lines;
    int Line;
    std::wstring Message;
    bool Declared; // X defined after the check
  };
  const Case cases[] = {
      {"passes", {{L"Set Variable", {L"X", L"1"}}, {L"If", {L"X", L"0", L"1"}}, {L"End", {}}}, -1, kOk, true},
      {"block error after a declaring line", {{L"Set Variable", {L"X", L"1"}}, {L"End", {}}}, 1, kIfClosedOutsideIf,
       false},
      {"block error after a command error",
       {{L"Set Variable", {L"X", L"1"}}, {L"If", {L"UNDEFINED", L"0", L"x"}}, {L"End", {}}, {L"Wend", {}}}, 3,
       kWhileClosedOutsideWhile, false},
      {"label error after a declaring line",
       {{L"Set Variable", {L"X", L"1"}}, {L"Label", {L"A"}}, {L"Label", {L"a"}}}, 2,
       std::wstring(kLabelRedefinedPrefix) + L"a", false},
      {"command error before a wizard-loop error",
       {{L"Set Variable", {L"X", L"1"}},
        {L"Wizard Loop", {}},
        {L"Set Variable", {L"Y", L"1"}},
        {L"End", {}},
        {L"If", {L"UNDEFINED", L"0", L"x"}},
        {L"End", {}}},
       4, kUndefined + L"UNDEFINED", true},
      {"wizard-loop error", {{L"Set Variable", {L"X", L"1"}}, {L"Wizard Loop", {}}, {L"Set Variable", {L"Y", L"1"}}, {L"End", {}}},
       2, kWizardLoopStatements, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TLine> lines = c.Lines;
    // The padding goes behind the case's own lines, so their indexes, and with them the expected
    // line numbers, are the same as in a short script. Comment lines open no block and declare
    // nothing.
    lines.resize(kLongScript, {L"Comment", {L"padding"}});
    TSetupScript script = MakeScript(lines);
    TScriptCheckResult result = CompileSetupScript(script);
    EXPECT_EQ(result.Line, c.Line);
    EXPECT_EQ(result.Message, c.Message);
    EXPECT_EQ(IsVariableDefined(L"X"), c.Declared);
    // Predefined names are there whatever the outcome, even when the check fails before its
    // command rules.
    EXPECT_TRUE(IsVariableDefined(L"TARGETDIR"));
  }
}

// Looks at what a passing check leaves for later use: the label index and the variable store.
TEST_F(ScriptCheck, FindsLabelsAndLeavesTheDeclaredNamesBehind) {
  // Set before the check to show that a name from earlier use does not survive it.
  SetVariable(L"LEFTOVER", L"x", L"Test");
  TSetupScript script = MakeScript({{L"Comment", {}},
                                    {L"Label", {L"First"}},
                                    {L"Label", {L"second"}, true},
                                    {L"Get Environment", {L"PATH", L"$ENVPATH$"}},
                                    {L"For Each", {L"ITEM", L",", L"a"}},
                                    {L"Next", {}}});

  // A single call fills both things examined below, so the script must pass before either is worth
  // reading.
  TScriptCheckResult result = CompileSetupScript(script);

  ASSERT_EQ(result.Line, kScriptCheckPassed) << WideToUtf8(result.Message);
  // Any case; the disabled label too.
  EXPECT_EQ(ScriptIndex(script).Labels.Find(L"FIRST"), 1);
  // Find returns the zero-based line of the label, here 2 although that line is disabled, and -1
  // for a name that no Label line has.
  EXPECT_EQ(ScriptIndex(script).Labels.Find(L"Second"), 2);
  EXPECT_EQ(ScriptIndex(script).Labels.Find(L"STALE"), -1);
  EXPECT_FALSE(IsVariableDefined(L"LEFTOVER")); // the store was cleared first
  EXPECT_TRUE(IsVariableDefined(L"QK_VERSION"));
  // Written as $ENVPATH$ in the script; the name is declared without its dollar signs.
  EXPECT_TRUE(IsVariableDefined(L"ENVPATH"));
  // The loop variable was removed at Next, so it is not among the names left behind.
  EXPECT_FALSE(IsVariableDefined(L"ITEM"));
  // TARGETDIR is defined, but the check gives it no value.
  EXPECT_EQ(GetVariable(L"TARGETDIR"), L"");
}

} // namespace
