// Speed of the XML edit and of the system settings.
//   query_commands_bench [--smoke]
// Writes an XML file of 100,000 elements (about 10 MB), then 20 times finds
// one attribute with an XPath query and changes it with "Edit XML File"
// (read, edit, write): prints the median per query and per edit. Then runs
// a script that asks "Get System Settings" for every setting code and prints
// the total and the slowest codes. --smoke: 2,000 elements and 3 edits.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Milliseconds;
constexpr int kFullElements = 100000;
constexpr int kFullEdits = 20;
constexpr int kSmokeElements = 2000;
constexpr int kSmokeEdits = 3;
constexpr int kLastSetting = 130;
constexpr int kSlowestShown = 5;
constexpr int kSettingsGoalMs = 100;

// Loads one script line and runs it through the main loop; the time it took.
double RunLine(const std::wstring& command, const std::vector<std::wstring>& params) {
  auto store = bench::StartScript();
  bench::AddLine(*store, command, params);
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  Clock::time_point start = Clock::now();
  RunMainLoop(state);
  return Milliseconds(Clock::now() - start);
}

bool WriteXmlFile(const std::wstring& path, int elements) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<catalog>\r\n";
  for (int i = 0; i < elements; ++i)
    text += "  <item id=\"" + std::to_string(i) + "\" value=\"" + std::to_string(i * 7) +
            "\" note=\"a note long enough to make each element about a hundred bytes\"/>\r\n";
  text += "</catalog>\r\n";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  std::printf("XML file: %d elements, %.1f MB\n", elements, text.size() / 1048576.0);
  return ok && written == text.size();
}

int BenchXml(int elements, int edits) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"vek-xml-bench-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
  if (!WriteXmlFile(path, elements)) {
    std::printf("cannot write %ls\n", path.c_str());
    return 1;
  }
  const std::wstring target = std::to_wstring(elements / 2);
  std::vector<double> queries, changes;
  for (int i = 0; i < edits; ++i) {
    queries.push_back(RunLine(L"Evaluate XPath Query", {path, L"item[@id='" + target + L"']/@value", L"FOUND", L"2"}));
    // The last "item" in document order is the one a single edit changes.
    changes.push_back(RunLine(L"Edit XML File", {path, L"UTF-8", L"0", L"catalog\\item", L"",
                                                 L"\"value," + std::to_wstring(i) + L"\"", L"1", L"FALSE", L"TRUE",
                                                 L"FALSE"}));
  }
  bool found = !GetVariable(L"FOUND").empty();
  DeleteFileW(path.c_str());
  if (!found) {
    std::printf("the XPath query found nothing\n");
    return 1;
  }
  std::printf("XPath query of one attribute: median %.1f ms over %d runs\n", Median(queries), edits);
  std::printf("edit of one attribute (read, edit, write): median %.1f ms over %d runs\n", Median(changes), edits);
  return 0;
}

// One script of a line per code, run once: the figures are the commands',
// not those of 131 script starts. The line callback marks where each line
// begins; the main loop's end closes the last.
int BenchSettings() {
  auto store = bench::StartScript();
  for (int setting = 0; setting <= kLastSetting; ++setting)
    bench::AddLine(*store, L"Get System Settings", {L"S" + std::to_wstring(setting), std::to_wstring(setting)});
  std::vector<Clock::time_point> starts;
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  state.LineCallback = [&](int) {
    starts.push_back(Clock::now());
    return true;
  };
  RunMainLoop(state);
  const Clock::time_point end = Clock::now();
  state.LineCallback = nullptr;
  if (starts.size() != kLastSetting + 1) {
    std::printf("the script ran %zu of %d lines\n", starts.size(), kLastSetting + 1);
    return 1;
  }
  std::vector<std::pair<double, int>> times;
  for (int setting = 0; setting <= kLastSetting; ++setting) {
    const Clock::time_point next = setting < kLastSetting ? starts[static_cast<size_t>(setting) + 1] : end;
    times.emplace_back(Milliseconds(next - starts[static_cast<size_t>(setting)]), setting);
  }
  std::sort(times.rbegin(), times.rend());
  std::printf("Get System Settings, codes 0..%d in one script: %.1f ms in all (goal under %d ms); slowest:",
              kLastSetting, Milliseconds(end - starts.front()), kSettingsGoalMs);
  for (int i = 0; i < kSlowestShown; ++i) std::printf(" %d (%.1f ms)", times[i].second, times[i].first);
  std::printf("\n");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  RunContext().Silent = true;
  SetVariable(L"SILENT", L"TRUE", L"Bench");
  if (int rc = BenchXml(smoke ? kSmokeElements : kFullElements, smoke ? kSmokeEdits : kFullEdits)) return rc;
  return BenchSettings();
}
