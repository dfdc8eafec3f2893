// Scripts far deeper and longer than authored ones: the whole-script check
// and the run must stay right however deep the blocks nest and however many
// labels there are (their speed is measured in bench/, not asserted here).
#include <gtest/gtest.h>

#include <functional>

#include "ScriptFixture.h"
#include "script/ScriptCheck.h"

namespace {

constexpr int kDepth = 100000;
constexpr int kLabels = 100000;

struct TRun {
  TScriptCheckResult Check;
  int ExitCode = kTestRanAway;
  int Executed = 0;
};

// Checks LINES in the bound run, then runs them from a clean store; a run
// that executes more than LIMIT lines is stopped and reported as ran away.
TRun CheckAndRun(const std::vector<std::wstring>& lines, int limit) {
  TRun run;
  LoadTestScript(lines);
  run.Check = CompileSetupScript(SetupScript());
  if (run.Check.Line != kScriptCheckPassed) return run;
  StartTestRunOver();
  TInterpreter& state = Interpreter();
  state.LineCallback = [&run, limit](int) { return ++run.Executed < limit; };
  PrepareInterpreter(state);
  RunMainLoop(state);
  state.LineCallback = nullptr;
  if (run.Executed < limit) run.ExitCode = RunContext().ExitCode.load();
  return run;
}

std::wstring Var(const wchar_t* name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

} // namespace

TEST(LongScripts, DeeplyNestedBlocksCheckAndRun) {
  // Each level is entered once; the innermost line records that it ran.
  struct Case {
    const char* what;
    const wchar_t* start; // sets GO before the blocks
    std::function<std::wstring(int)> open, close;
    const wchar_t* inner;  // what the innermost line ran as
  } cases[] = {
      {"While, each left when GO turns false", L"TRUE", [](int) { return L"While|GO|0|TRUE"; },
       [](int) { return L"Wend"; }, L"yes"},
      {"Repeat, each left at its first Until", L"TRUE", [](int) { return L"Repeat"; },
       [](int) { return L"Until|GO|0|FALSE"; }, L"yes"},
      {"If, every branch taken", L"TRUE", [](int) { return L"If|GO|0|TRUE"; }, [](int) { return L"End"; }, L"yes"},
      {"If, the outermost skipped to its End", L"FALSE", [](int) { return L"If|GO|0|TRUE"; },
       [](int) { return L"End"; }, L"<undefined>"},
      {"For Each, one variable per level",
       L"TRUE", [](int level) { return L"For Each|I" + std::to_wstring(level) + L"|,|item"; },
       [](int) { return L"Next"; }, L"yes"},
      {"If, While and Repeat in turn", L"TRUE",
       [](int level) {
         const wchar_t* openers[] = {L"If|GO|0|TRUE", L"While|GO|0|TRUE", L"Repeat"};
         return std::wstring(openers[level % 3]);
       },
       [](int level) {
         const wchar_t* closers[] = {L"End", L"Wend", L"Until|GO|0|FALSE"};
         return std::wstring(closers[level % 3]);
       },
       L"yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> lines = {std::wstring(L"Set Variable|GO|") + c.start};
    for (int level = 0; level < kDepth; ++level) lines.push_back(c.open(level));
    lines.push_back(L"Set Variable|INNER|yes");
    lines.push_back(L"Set Variable|GO|FALSE");
    for (int level = kDepth - 1; level >= 0; --level) lines.push_back(c.close(level));
    lines.push_back(L"Set Variable|AFTER|yes");

    TTestRun fresh;
    TRun run = CheckAndRun(lines, 10 * static_cast<int>(lines.size()));
    ASSERT_EQ(run.Check.Line, kScriptCheckPassed) << run.Check.Message;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Var(L"INNER"), c.inner);
    EXPECT_EQ(Var(L"AFTER"), L"yes");
    EXPECT_TRUE(Interpreter().Flow.LoopStack.empty());
    EXPECT_EQ(Interpreter().Flow.IfDepth, 0);
  }
}

TEST(LongScripts, ManyLabelsCheckAndRun) {
  // A chain of jumps: label i jumps to label i + 1, which lies half the
  // script away (even labels first, then odd ones), then to DONE.
  struct Case {
    const char* what;
    std::function<std::wstring(int)> label, target;
    bool redefine; // the last label repeats the first name
  } cases[] = {
      {"names", [](int i) { return L"L" + std::to_wstring(i); }, [](int i) { return L"L" + std::to_wstring(i); },
       false},
      // Names that are also the line numbers of the label table's other entries.
      {"numbers", [](int i) { return std::to_wstring(i); }, [](int i) { return std::to_wstring(i); }, false},
      {"any case", [](int i) { return L"Label" + std::to_wstring(i); },
       [](int i) { return L"LABEL" + std::to_wstring(i); }, false},
      {"one name defined twice", [](int i) { return L"L" + std::to_wstring(i); },
       [](int i) { return L"L" + std::to_wstring(i); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> lines = {L"GoTo Label|" + c.target(0)};
    for (int parity = 0; parity < 2; ++parity) {
      for (int i = parity; i < kLabels; i += 2) {
        bool repeated = c.redefine && i == kLabels - 1;
        lines.push_back(L"Label|" + c.label(repeated ? 0 : i));
        lines.push_back(L"GoTo Label|" + (i + 1 < kLabels ? c.target(i + 1) : std::wstring(L"DONE")));
      }
    }
    lines.push_back(L"Label|DONE");
    lines.push_back(L"Set Variable|DONE|yes");

    TTestRun fresh;
    TRun run = CheckAndRun(lines, 10 * static_cast<int>(lines.size()));
    if (c.redefine) {
      EXPECT_EQ(run.Check.Message, kLabelRedefinedPrefix + c.label(0));
      EXPECT_EQ(lines[static_cast<size_t>(run.Check.Line)], L"Label|" + c.label(0));
      continue;
    }
    ASSERT_EQ(run.Check.Line, kScriptCheckPassed) << run.Check.Message;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Var(L"DONE"), L"yes");
    // Every label is reached once: its Label and GoTo lines, then DONE's two and the first GoTo.
    EXPECT_EQ(run.Executed, 2 * kLabels + 3);
  }
}
