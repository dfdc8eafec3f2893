// Reading time of the script data and cost of one parameter fetch.
//   script_data_bench [--smoke | SETUP.exe]
// Without an argument it builds script data of 200, 2,000 and 20,000 lines
// in memory (--smoke: the two smaller ones); with a path it reads that
// composed setup (tools/compose.py).
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "bootstrap/ScriptData.h"
#include "foundation/Utf8Text.h"
#include "tests/bootstrap/ScriptDataFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParamsPerLine = 4;
constexpr int kFetches = 1000000;
constexpr int kSmokeFetches = 10000;
int fetches = kFetches;
constexpr int kReadRounds = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string BuildData(int lines) {
  TScriptFixture f;
  for (int i = 0; i < lines; ++i) {
    std::vector<std::string> params;
    for (int p = 0; p < kParamsPerLine; ++p) params.push_back("PARAM_" + std::to_string(p) + "_$VALUE" + std::to_string(i) + "$");
    f.Add(i % 3 ? "Set Variable" : "If", params);
  }
  return f.Bytes();
}

void Measure(const char* label, const std::string& data) {
  // Each round reads into a fresh model, as the start-up does; freeing it is not timed.
  double read = 0;
  std::vector<TSetupScript> rounds(kReadRounds);
  for (auto& round : rounds) {
    auto start = Clock::now();
    ReadScriptData(data, round);
    read += Seconds(Clock::now() - start) / kReadRounds;
  }
  TSetupScript& script = rounds.back();
  AttachScriptStore(script);
  const int lines = script.LineCount();

  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(0, lines - 1);
  std::vector<std::wstring> keys;
  for (int i = 0; i < 1024; ++i) keys.emplace_back(script.LineKeys[pick(random)]);
  size_t sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < fetches; ++i) sink += ScriptLineParam(script.ParameterStores, keys[i & 1023], 1 + (i & 3)).size();
  double fetch = Seconds(Clock::now() - start) / fetches;

  printf("%-24s %7d lines  read %8.2f ms  %10.0f lines/s  fetch %7.1f ns  (%zu)\n", label, lines, read * 1e3,
         lines / read, fetch * 1e9, sink % 10);
}

} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool smoke = argv && argc > 1 && std::wstring(argv[1]) == L"--smoke";
  if (argv && argc > 1 && !smoke) {
    uint64_t end = FileImageEnd(argv[1]);
    std::string whole;
    if (end == 0 || !ReadWholeFile(argv[1], whole) || whole.size() <= end) {
      fprintf(stderr, "no script data in %ls\n", argv[1]);
      return 1;
    }
    Measure("composed setup", whole.substr(static_cast<size_t>(end)));
    return 0;
  }
  // The fetch must cost the same however long the script is.
  if (smoke) fetches = kSmokeFetches;
  Measure("generated", BuildData(200));
  Measure("generated", BuildData(2000));
  if (!smoke) Measure("generated", BuildData(20000));
  return 0;
}
