// Starts a program, waits for it and prints its full exit code: Wine passes
// only the low 8 bits of a Windows exit code to Linux.
//   launcher [--env NAME=VALUE]... [--cwd DIR] [--timeout MS] [--cmdline-file FILE] [--stats] -- PROGRAM ARGS...
// After "--" the rest of the raw command line is used as it stands, so the
// child sees exactly the quoting the caller wrote. --cmdline-file reads the
// whole child command line (UTF-8) from a file instead. --stats also prints
// the child's wall time from start to exit and its peak memory (benchmarks).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Skips one argument of a raw command line (the platform's quoting rules).
const wchar_t* SkipArgument(const wchar_t* p) {
  while (*p == L' ' || *p == L'\t') ++p;
  bool quoted = false;
  while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
    if (*p == L'\\') {
      while (*p == L'\\') ++p;
      if (*p == L'"') ++p;
      continue;
    }
    if (*p == L'"') quoted = !quoted;
    ++p;
  }
  return p;
}

// The counters of a process are gone once it has ended (under Wine they read
// zero), so they are sampled while it runs; the peaks only grow, and the last
// sample before the exit holds them.
constexpr DWORD kStatsSampleMs = 2;

struct TRunStats {
  double ElapsedMs = 0;
  SIZE_T PeakWorkingSet = 0;
  SIZE_T PeakPagefile = 0;
};

// Waits for PROCESS like WaitForSingleObject, sampling its memory peaks.
DWORD WaitSampling(HANDLE process, DWORD timeout, TRunStats& stats) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
      if (counters.PeakWorkingSetSize > stats.PeakWorkingSet) stats.PeakWorkingSet = counters.PeakWorkingSetSize;
      if (counters.PeakPagefileUsage > stats.PeakPagefile) stats.PeakPagefile = counters.PeakPagefileUsage;
    }
    DWORD wait = kStatsSampleMs;
    if (timeout != INFINITE) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= timeout) return WAIT_TIMEOUT;
      wait = static_cast<DWORD>(std::min<ULONGLONG>(wait, timeout - spent));
    }
    DWORD result = WaitForSingleObject(process, wait);
    if (result != WAIT_TIMEOUT) return result;
  }
}

int Fail(const wchar_t* what) {
  fwprintf(stdout, L"launcher: %ls (error %lu)\n", what, GetLastError());
  fflush(stdout);
  return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> env;
  std::wstring cwd, commandLine;
  DWORD timeout = INFINITE;
  bool stats = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--") break;
    if (a == L"--stats") {
      stats = true;
      continue;
    }
    if (i + 1 >= argc) return Fail(L"option without value");
    if (a == L"--env") env.push_back(argv[++i]);
    else if (a == L"--cwd") cwd = argv[++i];
    else if (a == L"--timeout") timeout = static_cast<DWORD>(_wtol(argv[++i]));
    else if (a == L"--cmdline-file") {
      std::ifstream f(argv[++i], std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      commandLine = FromUtf8(ss.str());
    } else return Fail(L"unknown option");
  }
  if (commandLine.empty()) {
    const wchar_t* p = GetCommandLineW();
    for (int k = 0; k <= i && *p; ++k) p = SkipArgument(p);
    while (*p == L' ' || *p == L'\t') ++p;
    commandLine = p;
  }
  if (commandLine.empty()) return Fail(L"no program given");
  for (const auto& e : env) {
    auto eq = e.find(L'=');
    if (eq == std::wstring::npos) return Fail(L"--env needs NAME=VALUE");
    SetEnvironmentVariableW(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  TRunStats runStats;
  LARGE_INTEGER frequency{}, started{}, ended{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return Fail(L"CreateProcess failed");
  CloseHandle(pi.hThread);
  DWORD code = 0;
  DWORD waited = stats ? WaitSampling(pi.hProcess, timeout, runStats) : WaitForSingleObject(pi.hProcess, timeout);
  QueryPerformanceCounter(&ended);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    fwprintf(stdout, L"timeout\n");
    fflush(stdout);
    return 3;
  }
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (stats) {
    runStats.ElapsedMs = static_cast<double>(ended.QuadPart - started.QuadPart) * 1000.0 / frequency.QuadPart;
    fwprintf(stdout, L"elapsed_ms: %.3f\npeak_working_set: %zu\npeak_pagefile: %zu\n", runStats.ElapsedMs,
             runStats.PeakWorkingSet, runStats.PeakPagefile);
  }
  fwprintf(stdout, L"exitcode: %lu\n", code);
  fflush(stdout);
  return 0;
}
