// Extraction throughput of the engine's archive library against 7-Zip's own
// console program built from the same sources (goal: within 10%), plus the
// time of a test and a list of the same archive. Run under Wine:
//   archive_extract.exe [--smoke] [7zr.exe] [work folder]
// 7zr.exe defaults to the one cmake/build-7zip.sh put in the dependency cache;
// without it the comparison is skipped. --smoke packs 50 files instead of 2,000.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "system/ArchiveLibrary.h"

namespace {
constexpr int kFullFiles = 2000;
constexpr int kSmokeFiles = 50;
// Must be settled before MakeTree runs; the tree and the reported megabytes both depend on it.
int fileCount = kFullFiles;
constexpr size_t kFileBytes = 100 * 1024; // 2,000 x 100 KiB = 200 MB

// Keeps the trailing backslash, so a name can be appended directly. Without a backslash in the
// path, npos + 1 wraps to 0 and the result is empty.
std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

std::wstring SelfFolder() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return Folder(std::wstring(path, n));
}

void Remove(const std::wstring& folder) {
  SHFILEOPSTRUCTW op{};
  // The shell expects a list of names ended by two zeros: one is added here, the other comes from
  // c_str().
  std::wstring from = folder + L'\0';
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

// Text-like data with repeats at many distances, so LZMA2 does real work.
void MakeTree(const std::wstring& root) {
  CreateDirectoryW(root.c_str(), nullptr);
  // The fixed seed gives the same tree on every run, so timings of different builds compare like
  // with like.
  uint32_t seed = 12345;
  const char* words[] = {"setup ", "engine ", "archive ", "dialog ", "variable ", "install ", "file ", "folder ",
                         "registry ", "script ", "\r\n", "0x7f3a ", "value=", "TRUE ", "FALSE ", "path\\to\\"};
  std::string data;
  for (int f = 0; f < fileCount; ++f) {
    // A folder takes 100 files: file 250 becomes d2\f250.txt. The full run makes d0 to d19, the
    // smoke run only d0.
    if (f % 100 == 0)
      CreateDirectoryW((root + L"d" + std::to_wstring(f / 100)).c_str(), nullptr);
    data.clear();
    while (data.size() < kFileBytes) {
      seed = seed * 1103515245 + 12345;
      // Takes the word from bits 16 to 19, because the lowest bits of such a generator repeat
      // after a very short period.
      data += words[(seed >> 16) % 16];
      if ((seed >> 8) % 7 == 0)
        data += std::to_string(seed % 100000);
    }
    // The loop may overshoot by part of a word or number. Cutting to the exact size keeps the
    // megabytes computed in main true.
    data.resize(kFileBytes);
    std::wstring path = root + L"d" + std::to_wstring(f / 100) + L"\\f" + std::to_wstring(f) + L".txt";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// False means either that the program did not start or that it ended with a non-zero code; the
// caller cannot tell these apart.
bool RunProgram(const std::wstring& commandLine) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Stays 1 if the exit code cannot be read, which then counts as a failure.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}
} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Recognised only as the first argument. Stepping argv forward leaves the program at index 1 and
  // the work folder at index 2 in both cases.
  if (argc > 1 && std::wstring(argv[1]) == L"--smoke") {
    fileCount = kSmokeFiles;
    ++argv;
    --argc;
  }
  // The argument wins, then the VEK_7ZR variable, then the default path. An empty first argument
  // also falls through, which allows naming just a work folder.
  std::wstring sevenZip = argc > 1 ? argv[1] : L"";
  if (sevenZip.empty()) {
    wchar_t home[MAX_PATH] = {};
    GetEnvironmentVariableW(L"VEK_7ZR", home, MAX_PATH);
    sevenZip = home;
  }
  if (sevenZip.empty())
    sevenZip = L"Z:\\root\\.cache\\vek-deps\\x86_64\\bin\\7zr.exe";
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps runs at the same time out of each other's default folder.
  std::wstring work = argc > 2 ? std::wstring(argv[2]) + L"\\" : std::wstring(temp) + L"vekbench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  if (!BindArchiveLibraryFile(SelfFolder() + L"..\\vek.lib")) {
    std::fprintf(stderr, "vek.lib not found beside the build\n");
    return 1;
  }
  // The whole work folder is deleted here and again at the end, so a folder given on the command
  // line must hold nothing worth keeping.
  Remove(work);
  CreateDirectoryW(work.c_str(), nullptr);
  std::wstring source = work + L"src\\", archive = work + L"bench.7z", error;
  MakeTree(source);
  TStringList items{source + L"*"};
  // Started after MakeTree, so the packing time leaves out writing the source files.
  auto start = std::chrono::steady_clock::now();
  // Solid LZMA2, as a support archive is built.
  if (!CreateArchiveFiles(archive, L"", BuildCompressionSwitches(L"1", false), kArchiveKind7z, kCreateModeFresh,
                          &items, nullptr, nullptr, nullptr, error)) {
    std::fwprintf(stderr, L"packing failed: %ls\n", error.c_str());
    return 1;
  }
  std::printf("packed %d files, %.0f MB, in %.1f s\n", fileCount, fileCount * kFileBytes / 1e6, Seconds(start));
  const double megabytes = fileCount * kFileBytes / 1e6;

  start = std::chrono::steady_clock::now();
  bool ok = ExtractArchiveItems(archive, L"", work + L"out-vek", true, true, error);
  double ours = Seconds(start);
  start = std::chrono::steady_clock::now();
  // Unpacks the same archive into its own folder, so neither extraction meets the other's files.
  // -y answers prompts, so the run cannot wait for input. The measured time includes starting the
  // process.
  bool theirs = RunProgram(L"\"" + sevenZip + L"\" x -y -bd -bso0 -bsp0 \"-o" + work + L"out-7z\" \"" + archive + L"\"");
  double reference = Seconds(start);
  start = std::chrono::steady_clock::now();
  bool tested = TestArchiveFile(archive, L"", error);
  double testTime = Seconds(start);
  TStringList names;
  start = std::chrono::steady_clock::now();
  bool listed = ListArchiveEntries(archive, L"", error, &names);
  double listTime = Seconds(start);

  std::printf("vek.lib extract: %s, %.2f s, %.1f MB/s\n", ok ? "ok" : "FAILED", ours, megabytes / ours);
  if (theirs)
    std::printf("7zr extract:     ok, %.2f s, %.1f MB/s\n", reference, megabytes / reference);
  else
    std::printf("7zr extract:     could not run %ls\n", sevenZip.c_str());
  // The megabytes cancel out of the two throughputs, leaving the times inverted: 9.0 s for 7zr
  // against 10.0 s here gives 0.900, which just meets the goal.
  if (theirs && ok)
    std::printf("ratio vek/7zr throughput: %.3f (goal >= 0.90)\n", reference / ours);
  std::printf("test: %s, %.2f s; list: %s, %zu entries, %.3f s\n", tested ? "ok" : "FAILED", testTime,
              listed ? "ok" : "FAILED", names.size(), listTime);
  Remove(work);
  // The comparison has no say in the exit code: a missing 7zr or a ratio below the goal still
  // returns 0.
  return ok && tested && listed ? 0 : 1;
}
