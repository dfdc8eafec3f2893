// Time and memory of each phase of a run, in process: reading the script
// data, the whole-script check, the preamble and the main loop.
//   startup_phases [LINES | SETUP.exe]
// With a number (default 100,000) it builds script data of that many lines
// in memory (the mixed script of bench/whole_run.py); with a path it reads
// the script data appended to that composed setup.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bootstrap/ScriptData.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "script/ScriptCheck.h"
#include "script/ScriptIndex.h"
#include "script/SetupScript.h"
#include "tests/bootstrap/ScriptDataFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultLines = 100000;
constexpr int kVariables = 50;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double MiB(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

// The mixed script: If/End blocks taken and skipped, references, comments.
std::string MixedScript(int lines) {
  TScriptFixture f;
  // The codes name the engine cache, and the smoke run goes side by side with
  // the tests in one prefix: codes of this process's own.
  auto code = [] {
    std::wstring text = NewGuidText();
    return std::string(text.begin(), text.end());
  };
  f.ProductCode = code();
  f.RevisionCode = code();
  f.Add("Set Variable", {"BASE", "value"});
  int group = 0;
  while (static_cast<int>(f.Lines.size()) + 8 <= lines - 1) {
    std::string v = "V";
    v += std::to_string(group++ % kVariables);
    f.Add("If", {"BASE", "0", "value", "FALSE"});
    f.Add("Set Variable", {v, "x$BASE$y"});
    f.Add("End");
    f.Add("If", {"BASE", "0", "other", "FALSE"});
    f.Add("Set Variable", {"SKIPPED", "never"});
    f.Add("End");
    f.Add("Comment", {"a comment"});
    f.Add("Set Variable", {v, "x$BASE$y"});
  }
  while (static_cast<int>(f.Lines.size()) < lines) f.Add("Comment", {"a comment"});
  return f.Bytes();
}

// Processor time of the process (user and kernel): less disturbed by other
// load on the machine than the wall time.
double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  constexpr double kFileTimeUnitsPerSecond = 1e7;
  return static_cast<double>(value(kernel) + value(user)) / kFileTimeUnitsPerSecond;
}

class TPhases {
public:
  void Mark(const char* phase) {
    Clock::time_point now = Clock::now();
    double cpu = CpuSeconds();
    PROCESS_MEMORY_COUNTERS m = Memory();
    std::printf("  %-28s %7.3f s (processor %7.3f s)   pagefile %8.1f MiB   peak %8.1f MiB\n", phase,
                Seconds(now - last_), cpu - lastCpu_, MiB(m.PagefileUsage), MiB(m.PeakPagefileUsage));
    last_ = now;
    lastCpu_ = cpu;
  }

private:
  Clock::time_point last_ = Clock::now();
  double lastCpu_ = CpuSeconds();
};

} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring arg = argc > 1 ? argv[1] : L"";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  RunContext().TempDir = temp;
  RunContext().Silent = true;

  PROCESS_MEMORY_COUNTERS before = Memory();
  std::string data;
  if (!arg.empty() && !iswdigit(arg[0])) {
    uint64_t end = FileImageEnd(arg);
    if (end == 0 || !ReadWholeFile(arg, data) || data.size() <= end) {
      std::fprintf(stderr, "no script data in %ls\n", arg.c_str());
      return 1;
    }
    data.erase(0, static_cast<size_t>(end));
  } else {
    int lines = arg.empty() ? kDefaultLines : _wtoi(arg.c_str());
    data = MixedScript(lines < 2 ? 2 : lines);
  }
  before = Memory();
  std::printf("script data %.1f MiB (UTF-8); process before reading: pagefile %.1f MiB\n", MiB(data.size()),
              MiB(before.PagefileUsage));

  TPhases phases;
  TSetupScript& script = SetupScript();
  ReadScriptData(data, script);
  phases.Mark("read script data");
  std::string().swap(data);
  AttachScriptStore(script);
  phases.Mark("input freed, store attached");
  ScriptIndex(script);
  phases.Mark("index");
  TScriptCheckResult check = CompileSetupScript(script);
  phases.Mark("whole-script check");
  if (check.Line != kScriptCheckPassed) {
    std::printf("the check failed at line %d: %ls\n", check.Line, check.Message.c_str());
    return 1;
  }
  int executed = 0;
  RunSetupScript(L"", true, [&](int) {
    if (executed++ == 0) phases.Mark("preamble (check again)");
    return true;
  });
  phases.Mark("main loop");
  std::printf("%d lines, %d executed\n", script.LineCount(), executed);
  return executed > 0 ? 0 : 1;
}
