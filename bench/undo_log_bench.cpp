// Writing undo records ahead: RECORDS "Create File" records (default 2,000,
// the file count of the native install benchmark) written one at a time,
// each flushed before it returns, and the same records in groups of GROUP
// (default 100) with one flush per group; then their replay as an uninstall
// (the files do not exist, so the replay measures the log work). Prints the
// median of ROUNDS (default 3) per way and per record.
//   undo_log_bench [RECORDS [GROUP [ROUNDS]]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "native/Replay.h"
#include "native/UndoLog.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Milliseconds;
constexpr int kDefaultRecords = 2000;
constexpr int kDefaultGroup = 100;
constexpr int kDefaultRounds = 3;

class TQuietHost : public IReplayHost {
public:
  void Log(const std::wstring&) override {}
  bool AddProgress(const std::wstring&, int64_t) override { return true; }
  bool AskError(const std::wstring&, DWORD, bool& retry) override { return retry = false; }
  int64_t ProgressTotal() override { return 0; }
  void SetProgressTotal(int64_t) override {}
  void SetRebootNeeded() override {}
};

std::wstring FileOf(const std::wstring& folder, int i) {
  return folder + L"dir" + std::to_wstring(i / 100) + L"\\file" + std::to_wstring(i % 100) + L".dat";
}

} // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : kDefaultRecords;
  int group = argc > 2 ? std::atoi(argv[2]) : kDefaultGroup;
  int rounds = argc > 3 ? std::atoi(argv[3]) : kDefaultRounds;
  if (records <= 0 || group <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: undo_log_bench [RECORDS [GROUP [ROUNDS]]]\n");
    return 2;
  }
  std::wstring root = GetTempFolder() + L"vek-undo-bench-" + NewGuidText() + L"\\";
  std::wstring targets = root + L"target\\";
  std::vector<double> single, grouped, replay;
  for (int round = 0; round < rounds; ++round) {
    for (bool groups : {false, true}) {
      std::wstring base = root + L"cache" + std::to_wstring(round) + (groups ? L"g" : L"s") + L"\\{BENCH}";
      TNativeUndoLog log;
      log.SetDefaultBaseProvider([&] { return base; });
      Clock::time_point start = Clock::now();
      if (groups) {
        for (int i = 0; i < records; i += group) {
          TUndoGroup batch(log);
          for (int j = i; j < records && j < i + group; ++j) log.Record(undo::TDeleteFile{FileOf(targets, j)});
          batch.Commit();
        }
      } else {
        for (int i = 0; i < records; ++i) log.Record(undo::TDeleteFile{FileOf(targets, i)});
      }
      (groups ? grouped : single).push_back(Milliseconds(Clock::now() - start));
      if (groups) {
        TQuietHost host;
        start = Clock::now();
        TReplayResult result = ReplayNativeLogs(host, TReplayMode::Uninstall, L"{BENCH}", log);
        replay.push_back(Milliseconds(Clock::now() - start));
        if (result.Code != 1 || result.Replayed != static_cast<size_t>(records)) {
          std::fprintf(stderr, "replay ended with %d after %zu records\n", result.Code, result.Replayed);
          return 1;
        }
      }
    }
  }
  DeleteFolderTree(root + L"*.*", false);
  RemoveDirectoryW(root.c_str());
  auto show = [&](const char* what, const std::vector<double>& times) {
    double median = Median(times);
    std::printf("%-28s median %9.1f ms, %7.3f ms per record\n", what, median, median / records);
  };
  std::printf("%d records, groups of %d, %d rounds\n", records, group, rounds);
  show("one flush per record", single);
  show("one flush per group", grouped);
  show("uninstall replay", replay);
  return 0;
}
