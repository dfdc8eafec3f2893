// Speed of the engine's file lister against cmd's "dir /s /b" on one tree.
//   find_files_bench [--smoke]
// Makes 1,000 folders of 100 files (100,000 files), then alternates, five
// rounds each: "Find All Files" (recursive, folders listed) through the
// interpreter, and "cmd /c dir /s /b" writing its list to a file. Prints
// both medians, the ratio and the entry counts (they should agree).
// --smoke: 20 folders of 10 files, two rounds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Milliseconds;
using bench::RunAndWait;
constexpr int kFullFolders = 1000;
constexpr int kFullFilesPerFolder = 100;
constexpr int kFullRounds = 5;
constexpr int kSmokeFolders = 20;
constexpr int kSmokeFilesPerFolder = 10;
constexpr int kSmokeRounds = 2;
constexpr DWORD kDirTimeoutMs = 600000;

// Any failure ends the build at once, and so does a folder or file that already exists: CREATE_NEW
// refuses an old file. True therefore means that each entry was made by this call, which the exact
// count at the end of main relies on.
bool MakeTree(const std::wstring& root, int folders, int filesPerFolder) {
  if (!CreateDirectoryW(root.c_str(), nullptr)) return false;
  for (int f = 0; f < folders; ++f) {
    std::wstring folder = root + L"\\folder" + std::to_wstring(f);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
    for (int i = 0; i < filesPerFolder; ++i) {
      std::wstring file = folder + L"\\file" + std::to_wstring(i) + L".dat";
      HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
      CloseHandle(h);
    }
  }
  return true;
}

// Counts the entries of a bar-separated list as its bars plus one: "a|b|c" has two bars and gives
// 3. Empty text has to be caught first, or it would count as one entry.
size_t CountItems(const std::wstring& barText) {
  if (barText.empty()) return 0;
  size_t n = 1;
  for (wchar_t c : barText)
    if (c == L'|') ++n;
  return n;
}

// Only RunMainLoop is timed; building the one-line script, preparing the interpreter and counting
// the result stay outside the clock. The script line names FOUND as its last parameter, and the
// count is read back from that variable.
double RunFindAllFiles(const std::wstring& root, size_t& found) {
  auto store = bench::StartScript();
  bench::AddLine(*store, L"Find All Files", {root + L"\\*.*", L"TRUE", L"TRUE", L"FOUND"});
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  Clock::time_point start = Clock::now();
  RunMainLoop(state);
  double ms = Milliseconds(Clock::now() - start);
  found = CountItems(GetVariable(L"FOUND"));
  return ms;
}

// The time covers the start of cmd and the writing of the listing as well as the walk itself. On a
// negative result from RunAndWait, lines keeps the value of the round before.
double RunDir(const std::wstring& root, const std::wstring& listing, size_t& lines) {
  std::wstring command = L"cmd.exe /c dir /s /b \"" + root + L"\" > \"" + listing + L"\"";
  double ms = RunAndWait(command, kDirTimeoutMs);
  if (ms < 0) return -1;
  lines = 0;
  FILE* f = _wfopen(listing.c_str(), L"rb");
  if (f) {
    // Opened as binary, so a CR LF pair counts once, by its LF. A listing that can't be opened
    // leaves 0 lines, which main reports as differing counts.
    for (int c; (c = std::fgetc(f)) != EOF;)
      if (c == '\n') ++lines;
    std::fclose(f);
  }
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int folders = smoke ? kSmokeFolders : kFullFolders;
  const int filesPerFolder = smoke ? kSmokeFilesPerFolder : kFullFilesPerFolder;
  const int rounds = smoke ? kSmokeRounds : kFullRounds;

  ClearVariables();
  RunContext().ExitCode = kExitNormal;
  RunContext().Silent = true;
  SetVariable(L"SILENT", L"TRUE", L"Bench");

  const std::wstring temp = GetTempFolder();
  const std::wstring root = temp + L"vekfind-" + std::to_wstring(GetCurrentProcessId());
  // The listing lies beside the tree, not in it, so dir doesn't count its own output file.
  const std::wstring listing = root + L".txt";
  Clock::time_point made = Clock::now();
  if (!MakeTree(root, folders, filesPerFolder)) {
    std::printf("could not make the tree under %ls\n", root.c_str());
    return 1;
  }
  std::printf("tree: %d folders, %d files, made in %.0f ms\n", folders, folders * filesPerFolder,
              Milliseconds(Clock::now() - made));

  std::vector<double> engine, dir;
  size_t found = 0, lines = 0;
  for (int round = 0; round < rounds; ++round) {
    engine.push_back(RunFindAllFiles(root, found));
    dir.push_back(RunDir(root, listing, lines));
  }
  const double engineMedian = Median(engine), dirMedian = Median(dir);
  std::printf("Find All Files: median %.1f ms, %zu entries\n", engineMedian, found);
  std::printf("dir /s /b:      median %.1f ms, %zu lines\n", dirMedian, lines);
  // The test avoids a division by zero and also catches a median of -1 from failed dir runs; both
  // print 0.00.
  std::printf("ratio engine/dir: %.2f\n", dirMedian > 0 ? engineMedian / dirMedian : 0.0);

  DeleteFolderTree(root + L"\\*.*", false);
  DeleteFileW(listing.c_str());
  // Both counts come from the last round. The +1 is the folder's own entry: 20 folders of 10 files
  // give 20 * 11 = 220, the full run 1000 * 101 = 101000.
  const bool agree = found == lines && found == static_cast<size_t>(folders) * (filesPerFolder + 1);
  if (!agree) std::printf("the counts differ\n");
  return agree ? 0 : 1;
}
