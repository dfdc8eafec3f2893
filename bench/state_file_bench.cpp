// Saving and reading back the state file of a large component model:
// COMPONENTS components (default 2,000) defined, sized and every other one
// selected, with a few persisted variables; the file is written in full and
// read in full ROUNDS times (default 100). Prints the median time per save
// and per load.
//   state_file_bench [COMPONENTS [ROUNDS]]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/RunContext.h"
#include "foundation/SupportFolder.h"
#include "foundation/VariableManager.h"
#include "script/ComponentModel.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"
#include "script/StateFile.h"

namespace {

using bench::Clock;
constexpr int kDefaultComponents = 2000;
constexpr int kDefaultRounds = 100;
constexpr int kPersisted = 20;
// Three levels deep, as feature trees are.
constexpr int kPerGroup = 10;

using bench::Median;
using bench::Milliseconds;

std::wstring ComponentName(int i) {
  return L"Group" + std::to_wstring(i / (kPerGroup * kPerGroup)) + L"\\Part" + std::to_wstring(i / kPerGroup) +
         L"\\Feature " + std::to_wstring(i);
}

void BuildModel(int components) {
  TComponentModel& model = Components();
  model = TComponentModel();
  model.Define(kPredefinedComponent, L"", true);
  for (int i = 0; i < components; ++i) {
    std::wstring name = ComponentName(i);
    model.Define(name, L"Description of " + name, i % 2 == 0);
    model.SetSizeAt(model.SizeEntry(name), std::to_wstring(1000 + i * 37));
  }
  TInterpreter& state = Interpreter();
  state.PersistedNames.clear();
  for (int i = 0; i < kPersisted; ++i) {
    std::wstring name = L"KEEP" + std::to_wstring(i);
    SetVariable(name, L"value\r\nof " + name, L"Bench");
    state.PersistedNames.push_back(name);
  }
  SetVariable(L"TARGETDIR", L"C:\\Program Files\\Bench\\", L"Bench");
}

} // namespace

int main(int argc, char** argv) {
  int components = argc > 1 ? std::atoi(argv[1]) : kDefaultComponents;
  int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  if (components <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: state_file_bench [COMPONENTS [ROUNDS]]\n");
    return 2;
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"vekbench-state-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring path = dir + L"setup.dat";

  BuildModel(components);
  std::vector<double> saves, loads;
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    if (!SaveFeatureSelections(path, true)) {
      std::fprintf(stderr, "the state file was not written\n");
      return 1;
    }
    saves.push_back(Milliseconds(Clock::now() - start));

    Components().Clear();
    start = Clock::now();
    bool read = LoadFeatureSelections(path, false, true);
    loads.push_back(Milliseconds(Clock::now() - start));
    if (!read || Components().Names.Count() != components + 1) {
      std::fprintf(stderr, "the state file did not read back\n");
      return 1;
    }
  }
  RemoveSupportFolder(dir);
  std::printf("state file, %d components, %d rounds: median save %.3f ms, median load %.3f ms\n", components, rounds,
              Median(saves), Median(loads));
  return 0;
}
