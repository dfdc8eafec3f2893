// Support-folder removal at exit beside Wine's own "cmd /c rmdir /s /q" of
// the same tree.
//   support_removal [--smoke] [--folders N] [--files N] [--rounds N] [--warmups N]
// Each round makes two equal trees (N folders of N files of 1-60 KB, the
// payload's sizes, seed 1) and removes one with the engine's clean-up at exit
// (a support folder made and marked as a run's own, then RemoveSupportFolder)
// and the other with cmd, in turn, after warm-up rounds. Printed: min / median
// / max of both, the ratios, cmd's own start ("cmd /c rem") and, for the
// engine, the calls through the file system seams by kind with their time, so
// the figures show where the removal's time goes. No time is asserted.
// --smoke: 2 folders of 10 files, one round, no warm-up.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SeamTally.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SupportFolder.h"

namespace {

using bench::Clock;
using bench::Milliseconds;
using bench::RunAndWait;
using bench::TTally;
using bench::TTallyScope;

constexpr int kFullFolders = 20;
constexpr int kFullFiles = 100;
constexpr int kFullRounds = 15;
constexpr int kFullWarmups = 3;
constexpr int kSmokeFolders = 2;
constexpr int kSmokeFiles = 10;
// The payload benchmark's file sizes.
constexpr int kMinFileBytes = 1000;
constexpr int kMaxFileBytes = 60000;
constexpr DWORD kCmdTimeoutMs = 600000;
constexpr double kGoalRatio = 1.00;

struct TOptions {
  int Folders = kFullFolders;
  int Files = kFullFiles;
  int Rounds = kFullRounds;
  int Warmups = kFullWarmups;
};

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  CloseHandle(h);
  return ok;
}

// Fills FOLDER (which exists) with the tree; the same seed gives the same tree.
bool FillTree(const std::wstring& folder, const TOptions& options) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> size(kMinFileBytes, kMaxFileBytes);
  std::string bytes;
  for (int d = 0; d < options.Folders; ++d) {
    wchar_t name[32];
    swprintf(name, 32, L"dir%02d", d);
    std::wstring sub = folder + name;
    if (!CreateDirectoryW(sub.c_str(), nullptr)) return false;
    for (int f = 0; f < options.Files; ++f) {
      bytes.assign(static_cast<size_t>(size(random)), 'A');
      for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<char>(random());
      swprintf(name, 32, L"\\file%03d.dat", f);
      if (!WriteFileBytes(sub + name, bytes)) return false;
    }
  }
  return true;
}

double RunCommand(const std::wstring& commandLine) { return RunAndWait(commandLine, kCmdTimeoutMs); }

struct TSpread {
  double Min, Median, Max;
};

TSpread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), bench::Median(values), values.back()};
}

void PrintSpread(const char* name, const std::vector<double>& ms) {
  TSpread s = SpreadOf(ms);
  std::printf("  %-22s %.3f / %.3f / %.3f s\n", name, s.Min / 1000, s.Median / 1000, s.Max / 1000);
}

void PrintRatio(const char* name, const std::vector<double>& engine, const std::vector<double>& peer) {
  TSpread e = SpreadOf(engine), p = SpreadOf(peer);
  std::printf("  %-22s %.2f / %.2f / %.2f", name, e.Min / p.Min, e.Median / p.Median, e.Max / p.Max);
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--smoke") {
      options = {kSmokeFolders, kSmokeFiles, 1, 0};
      continue;
    }
    int* target = arg == "--folders" ? &options.Folders
                  : arg == "--files" ? &options.Files
                  : arg == "--rounds" ? &options.Rounds
                  : arg == "--warmups" ? &options.Warmups
                                       : nullptr;
    if (!target || i + 1 >= argc) return false;
    *target = std::atoi(argv[++i]);
  }
  return options.Folders > 0 && options.Files > 0 && options.Rounds > 0 && options.Warmups >= 0;
}

bool Gone(const std::wstring& folder) { return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES; }

} // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::printf("usage: support_removal [--smoke] [--folders N] [--files N] [--rounds N] [--warmups N]\n");
    return 2;
  }
  const std::wstring temp = GetTempFolder();
  const std::wstring peerRoot = temp + L"vekrmdir-" + std::to_wstring(GetCurrentProcessId()) + L"\\";

  TTally roundTally, tally;
  std::vector<double> engine, peer, cmdStart;
  for (int round = 0; round < options.Warmups + options.Rounds; ++round) {
    const bool counted = round >= options.Warmups;
    std::wstring support = CreateSupportFolder(temp);
    if (!FillTree(support, options) || !CreateDirectoryW(peerRoot.c_str(), nullptr) || !FillTree(peerRoot, options)) {
      std::printf("could not make the trees under %ls\n", temp.c_str());
      return 1;
    }
    roundTally.Clear();
    double engineMs = 0;
    {
      TTallyScope timed(roundTally);
      Clock::time_point start = Clock::now();
      RemoveSupportFolder(support);
      engineMs = Milliseconds(Clock::now() - start);
    }
    double peerMs = RunCommand(L"cmd.exe /c rmdir /s /q \"" + StripTrailingBackslash(peerRoot) + L"\"");
    double startMs = RunCommand(L"cmd.exe /c rem");
    if (!Gone(support) || !Gone(peerRoot) || peerMs < 0 || startMs < 0) {
      std::printf("a tree was not removed (engine %ls, cmd %ls)\n", Gone(support) ? L"gone" : L"left",
                  Gone(peerRoot) ? L"gone" : L"left");
      return 1;
    }
    if (!counted) continue;
    engine.push_back(engineMs);
    peer.push_back(peerMs);
    cmdStart.push_back(startMs);
    tally.Add(roundTally);
  }

  std::vector<double> peerNet;
  for (size_t i = 0; i < peer.size(); ++i) peerNet.push_back(std::max(peer[i] - cmdStart[i], 0.001));
  const int files = options.Folders * options.Files;
  std::printf("support-folder removal at exit, %d files in %d folders (%d rounds after %d warm-up), min / median / "
              "max\n",
              files, options.Folders, options.Rounds, options.Warmups);
  PrintSpread("engine", engine);
  PrintSpread("cmd /c rmdir /s /q", peer);
  PrintSpread("cmd /c rem (start)", cmdStart);
  PrintSpread("cmd's rmdir net", peerNet);
  PrintRatio("ratio engine/cmd", engine, peer);
  std::printf("  goal at most %.2f: %s\n", kGoalRatio,
              SpreadOf(engine).Median <= kGoalRatio * SpreadOf(peer).Median ? "met" : "MISSED");
  PrintRatio("ratio engine/net", engine, peerNet);
  std::printf("\n  the engine's calls through the seams, per removal:\n");
  tally.Print(options.Rounds);
  std::fflush(stdout);
  return 0;
}
