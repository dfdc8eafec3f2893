// Interpretation speed of the main loop and the preamble's cost.
//   interpreter_bench [LINES]
// Builds a script of LINES lines (default 100,000) in memory: "Set Variable"
// with references, If/End blocks (taken and skipped) and Comment lines; runs
// it silently through the whole interpreter (preamble, then main loop) and
// prints the lines per second and the time from the start of the
// interpreter to its first script line.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultLines = 100000;
constexpr int kRounds = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::AddLine;

void BuildCommentScript(int lines) {
  auto store = bench::StartScript();
  while (SetupScript().LineCount() < lines) AddLine(*store, L"Comment", {L"a comment"});
}

// The 8-line groups of bench/whole_run.py's mixed script; the cut is filled
// with comments, so every block is closed.
void BuildScript(int lines) {
  TSetupScript& script = SetupScript();
  auto store = bench::StartScript();
  AddLine(*store, L"Set Variable", {L"BASE", L"value"});
  constexpr int kGroupLines = 8;
  for (int group = 0; script.LineCount() + kGroupLines <= lines; ++group) {
    std::wstring v = L"V" + std::to_wstring(group % 50);
    AddLine(*store, L"If", {L"BASE", L"0", L"value", L"FALSE"}); // taken
    AddLine(*store, L"Set Variable", {v, L"x$BASE$y"});
    AddLine(*store, L"End", {});
    AddLine(*store, L"If", {L"BASE", L"0", L"other", L"FALSE"}); // skipped
    AddLine(*store, L"Set Variable", {L"SKIPPED", L"never"});
    AddLine(*store, L"End", {});
    AddLine(*store, L"Comment", {L"a comment"});
    AddLine(*store, L"Set Variable", {v, L"x$BASE$y"});
  }
  while (script.LineCount() < lines) AddLine(*store, L"Comment", {L"a comment"});
}

template <typename Fn>
void TimePart(const char* label, Fn fn) {
  constexpr int kCalls = 100000;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kCalls; ++i) fn();
  std::printf("  %-28s %8.0f ns per call\n", label, Seconds(Clock::now() - start) * 1e9 / kCalls);
}

// Costs of the per-line building blocks, for the profile.
void TimeParts() {
  TSetupScript& script = SetupScript();
  const std::wstring key(script.LineKeys[1]);
  std::printf("per-call costs:\n");
  TimePart("GetVariable", [] { GetVariable(L"BASE"); });
  TimePart("IsVariableDefined", [] { IsVariableDefined(L"BASE"); });
  TimePart("SetVariableGuarded", [] { SetVariableGuarded(L"V1", L"xvaluey", L"Set Variable Action"); });
  TimePart("ExpandVariables", [] { ExpandVariables(L"x$BASE$y"); });
  TimePart("ScriptLineParam", [&] { ScriptLineParam(script.ParameterStores, key, 2); });
  TimePart("GetTickCount64", [] { GetTickCount64(); });
  TimePart("store lock + unlock", [] { Variables().Lock(false); Variables().Unlock(false); });
  TimePart("wstring copy (8 chars)", [] { std::wstring a(L"xvaluey!"); std::wstring b = a; (void)b; });
  TimePart("UpperCase", [] { UpperCase(L"variable"); });
  SYSTEMTIME now;
  TimePart("GetLocalTime", [&] { GetLocalTime(&now); });
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    ULONG lfh = 2;
    for (DWORD i = 0; i < n && i < 64; ++i)
      std::printf("heap %lu: LFH %s\n", i, HeapSetInformation(heaps[i], HeapCompatibilityInformation, &lfh, sizeof lfh) ? "on" : "refused");
  }
  int lines = argc > 1 ? std::atoi(argv[1]) : kDefaultLines;
  if (lines < 10) lines = kDefaultLines;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  RunContext().TempDir = temp;
  RunContext().Silent = true;
  for (int round = 0; round < kRounds + 1; ++round) {
    // The last round measures the loop's own cost per line: Comment lines only.
    bool comments = round == kRounds;
    if (comments)
      BuildCommentScript(lines);
    else
      BuildScript(lines);
    RunContext().SilentOverrides = {L"SILENT", L"TRUE"};
    Clock::time_point start = Clock::now(), first{};
    int executed = 0;
    // A script the check refuses must end the benchmark, not measure nothing.
    bool ran = RunSetupScript(L"", true, [&](int) {
      if (executed++ == 0) first = Clock::now();
      return true;
    });
    Clock::time_point end = Clock::now();
    if (!ran || executed == 0) {
      std::printf("the script did not run: the whole-script check refused it\n");
      return 1;
    }
    double loop = Seconds(end - first);
    std::printf("%s %d: %d lines in the script, %d executed, %.3f s in the loop: %.0f lines/s; "
                "interpreter start to first line: %.2f ms\n",
                comments ? "comments only" : "mixed round", round + 1, SetupScript().LineCount(), executed, loop, executed / loop,
                Seconds(first - start) * 1000.0);
  }
  TimeParts();
  return 0;
}
