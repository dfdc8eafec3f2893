#pragma once
// Runs small scripts through the interpreter's main loop in process. A line
// is written "Command|p1|p2|..."; a leading "#" disables it; a leading
// "[NAME*D]" gives its include marker (main-script lines are "0*0").
#include <memory>
#include <string>
#include <vector>

#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/ExitCodes.h"
#include "foundation/VariableManager.h"
#include "fakes/FreshRun.h"
#include "script/Interpreter.h"
#include "script/ScriptRun.h"
#include "script/SetupScript.h"

// The revision code of this test process's scripts. It names the engine-cache
// folder, the single-instance mutex and marker, and ctest runs every test as a
// process of its own side by side in one prefix: each process has its own.
inline const std::wstring& TestRevisionCode() {
  static const std::wstring code = NewGuidText();
  return code;
}

inline void LoadTestScript(const std::vector<std::wstring>& lines) {
  TSetupScript& script = SetupScript();
  script.Clear();
  auto store = std::make_shared<TParameterStore>();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::wstring text = lines[i];
    std::wstring flag, marker = L"0*0";
    if (!text.empty() && text[0] == L'#') {
      flag = L"C";
      text.erase(0, 1);
    }
    if (!text.empty() && text[0] == L'[') {
      size_t close = text.find(L']');
      marker = text.substr(1, close - 1);
      text.erase(0, close + 1);
    }
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
      size_t bar = text.find(L'|', start);
      parts.push_back(text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
    std::wstring key = L"{KEY-" + std::to_wstring(i) + L"}";
    script.CommandNames.Add(parts[0]);
    script.LineKeys.Add(key);
    script.LineFlags.Add(flag);
    script.IncludeMarkers.Add(marker);
    script.SourceRefs.Add(L"C:\\src\\main.vsc*" + std::to_wstring(i));
    script.MediaFolders.Add(L"");
    store->Add(key);
    for (size_t p = 1; p < parts.size(); ++p) store->Add(parts[p]);
  }
  script.ParameterStores = {store};
  // It names the engine-cache folder, which the loop derives before every line.
  script.RevisionCode = TestRevisionCode();
}

inline constexpr int kTestLineLimit = 100000;
inline constexpr int kTestRanAway = -999;

// Silent, so that errors show no box.
inline void MakeTestRunSilent() {
  RunContext().Silent = true;
  SetVariable(L"SILENT", L"TRUE", L"Test");
}

// A test's own run, fresh and bound for its scope, silent. Bind seam fakes
// and load the script after it; a second run inside one test is a second one.
class TTestRun {
public:
  TTestRun() { MakeTestRunSilent(); }
  TScriptRun& operator*() const { return *run_; }
  TScriptRun* operator->() const { return &*run_; }

private:
  TFreshRun<TScriptRun, BindScriptRun> run_;
};

// The bound run starts the loaded script over: no variables and the context
// a fresh run has, silent. The script, the seams and the rest of the run stay.
inline void StartTestRunOver() {
  ClearVariables();
  const TRunContext fresh;
  TRunContext& context = RunContext();
  static_cast<TRunValues&>(context) = fresh;
  context.ExitCode = fresh.ExitCode.load();
  context.SingleInstanceFound = fresh.SingleInstanceFound.load();
  context.WaitingForWorker = fresh.WaitingForWorker.load();
  context.AssociationsChanged = fresh.AssociationsChanged.load();
  MakeTestRunSilent();
}

// Runs the main loop over the loaded script as it stands; returns the exit
// code the run leaves (11 after a runtime error). A flow fault must fail the
// test, not hang it: after kTestLineLimit lines it gives kTestRanAway.
inline int RunMainLoopWithLimit() {
  TInterpreter& state = Interpreter();
  int executed = 0;
  state.LineCallback = [&executed](int) { return ++executed < kTestLineLimit; };
  PrepareInterpreter(state);
  RunMainLoop(state);
  state.LineCallback = nullptr;
  return executed >= kTestLineLimit ? kTestRanAway : RunContext().ExitCode.load();
}

// The same after StartTestRunOver.
inline int RunLoadedTestScript() {
  StartTestRunOver();
  return RunMainLoopWithLimit();
}

inline int RunTestScript(const std::vector<std::wstring>& lines) {
  LoadTestScript(lines);
  return RunLoadedTestScript();
}

// The same for lines whose "^" stands for a "|" inside a parameter ("NAME|computer"),
// which the line syntax above would split.
inline void LoadTestScriptWithBars(const std::vector<std::wstring>& lines) {
  LoadTestScript(lines);
  TSetupScript& script = SetupScript();
  auto store = std::make_shared<TParameterStore>();
  for (std::wstring item : script.ParameterStores[0]->Items()) {
    for (auto& c : item)
      if (c == L'^') c = L'|';
    store->Add(item);
  }
  script.ParameterStores = {store};
}

inline int RunTestScriptWithBars(const std::vector<std::wstring>& lines) {
  LoadTestScriptWithBars(lines);
  return RunLoadedTestScript();
}

inline std::wstring VariableOrUndefined(const std::wstring& name) {
  return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>";
}

// One script line (with "^" for a "|" inside a parameter) and what one
// variable holds after it ran.
struct TLineCase {
  const char* name;
  std::wstring line;
  std::wstring variable;
  std::wstring expected;
};

inline void RunLineCases(const std::vector<TLineCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScriptWithBars({c.line}), kExitNormal);
    EXPECT_EQ(VariableOrUndefined(c.variable), c.expected);
  }
}
