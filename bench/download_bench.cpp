// One download by the engine's HTTP client, timed inside the process so that
// Wine's start-up does not count: download_bench URL TARGET [--resume]
// [--moniker] [--proxy SERVER PORT USER PASSWORD]. Prints "ms: N bytes: N" and ends with 0 when the file arrived.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/Workers.h"
#include "system/WebDownload.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    std::fwprintf(stderr, L"usage: download_bench URL TARGET [--resume] [--moniker]\n");
    return 2;
  }
  TDownloadRequest request;
  request.Url = argv[1];
  request.TargetFile = argv[2];
  bool moniker = false;
  for (int i = 3; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--resume") request.Resume = true;
    if (std::wstring(argv[i]) == L"--moniker") moniker = true;
    if (std::wstring(argv[i]) == L"--proxy" && i + 4 < argc) {
      request.Proxy = {argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]};
      i += 4;
    }
  }
  // Progress goes where a setup's download sends it, so that its cost counts.
  request.Progress = [](int percentage, const std::wstring& text) {
    ReportProgress(L"Downloading Web Media: block\r" + text, percentage, 100, 0);
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  bool available = true;
  bool ok = moniker ? MonikerDownload(request, 0, available) : HttpDownloadWithResume(request);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  uint64_t size = 0;
  if (GetFileAttributesExW(request.TargetFile.c_str(), GetFileExInfoStandard, &data))
    size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  std::printf("ms: %.1f bytes: %llu\n", ms, static_cast<unsigned long long>(size));
  return ok ? 0 : 1;
}
