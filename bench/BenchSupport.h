// What the benchmarks share: time in milliseconds, medians, and scripts built
// in memory line by line (no script data, no check).
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "script/SetupScript.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs COMMAND_LINE without a window and waits up to TIMEOUT_MS: the
// milliseconds it took, or -1 when it could not start.
inline double RunAndWait(std::wstring commandLine, DWORD timeoutMs) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  Clock::time_point start = Clock::now();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info))
    return -1;
  WaitForSingleObject(info.hProcess, timeoutMs);
  double ms = Milliseconds(Clock::now() - start);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return ms;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Empties the loaded script and gives it a store for the lines to come.
inline std::shared_ptr<TParameterStore> StartScript() {
  TSetupScript& script = SetupScript();
  script.Clear();
  script.Title = L"Bench";
  // It names the engine-cache folder, and benchmarks run as smoke tests side by
  // side with the tests in one prefix: a code of this process's own.
  static const std::wstring revision = NewGuidText();
  script.RevisionCode = revision;
  auto store = std::make_shared<TParameterStore>();
  script.ParameterStores = {store};
  return store;
}

// Appends one line of the main script; a line without parameters has no store entry.
template <typename Params>
void AddLine(TParameterStore& store, const std::wstring& command, const Params& params) {
  TSetupScript& script = SetupScript();
  std::wstring key = L"{L" + std::to_wstring(script.LineCount()) + L"}";
  script.CommandNames.Add(command);
  script.LineKeys.Add(key);
  script.LineFlags.Add(L"");
  script.IncludeMarkers.Add(L"0*0");
  script.SourceRefs.Add(L"bench.vsc*" + std::to_wstring(script.LineCount()));
  script.MediaFolders.Add(L"");
  if (params.size() == 0) return;
  store.Add(key);
  for (const auto& p : params) store.Add(p);
}

inline void AddLine(TParameterStore& store, const std::wstring& command, std::initializer_list<std::wstring> params) {
  AddLine<std::initializer_list<std::wstring>>(store, command, params);
}

} // namespace bench
