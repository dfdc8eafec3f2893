// Two phases of a setup run, timed in one process with the engine's own
// code: the extraction of a support archive into a fresh support folder and
// that folder's removal at exit; and, to split the first, the archive's
// decoding alone. bench/payload_setup.py runs it on its payload
// archive to show where the whole run's time goes.
//   payload_phases ARCHIVE TEMP-FOLDER [ROUNDS]
// The archive library is the vek.lib beside ARCHIVE (as beside a setup).
// Prints "phase decode S" (the archive tested: read and decoded, no file
// written), "phase extract S" and "phase remove S" per round, then the
// removal's calls through the file system seams. No time is asserted.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/SeamTally.h"
#include "bootstrap/SupportArchive.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SupportFolder.h"
#include "system/ArchiveLibrary.h"

namespace {

using bench::Clock;

constexpr int kDefaultRounds = 5;
constexpr const wchar_t* kLibraryFile = L"vek.lib";

std::wstring Wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: payload_phases ARCHIVE TEMP-FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::wstring archive = Wide(argv[1]);
  const std::wstring temp = AddTrailingBackslash(Wide(argv[2]));
  const int rounds = argc > 3 ? std::atoi(argv[3]) : kDefaultRounds;
  const std::wstring library = archive.substr(0, archive.find_last_of(L'\\') + 1) + kLibraryFile;
  if (!BindArchiveLibraryFile(library)) {
    std::printf("cannot load %ls\n", library.c_str());
    return 1;
  }
  bench::TTally tally;
  for (int round = 0; round < rounds; ++round) {
    // The archive read and decoded without writing a file: what the extraction costs beyond is the files.
    std::wstring error;
    Clock::time_point testStart = Clock::now();
    if (!TestArchiveFile(archive, std::wstring(), error)) {
      std::printf("the test of %ls failed\n", archive.c_str());
      return 1;
    }
    std::printf("phase decode %.3f\n", Seconds(Clock::now() - testStart));
    std::wstring support = CreateSupportFolder(temp);
    Clock::time_point start = Clock::now();
    if (!ExtractSupportArchive(archive, support)) {
      std::printf("the extraction of %ls failed\n", archive.c_str());
      return 1;
    }
    Clock::time_point extracted = Clock::now();
    Clock::time_point removed;
    {
      bench::TTallyScope timed(tally);
      RemoveSupportFolder(support);
      removed = Clock::now();
    }
    if (GetFileAttributesW(support.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::printf("the support folder %ls was left\n", support.c_str());
      return 1;
    }
    std::printf("phase extract %.3f\nphase remove %.3f\n", Seconds(extracted - start), Seconds(removed - extracted));
    std::fflush(stdout);
  }
  std::printf("the removal's calls through the seams, per removal:\n");
  tally.Print(rounds);
  return 0;
}
