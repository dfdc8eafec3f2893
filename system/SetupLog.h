#pragma once
// The setup log: one writer for every engine line. UTF-16LE, CR LF, no
// byte-order mark; the first write of a run empties the file.
#include <mutex>
#include <string>

// The log of one run (system/SystemRun.h holds it), under its lock: workers log too.
struct TSetupLogState {
  std::mutex Lock;
  std::wstring Path;
  bool FirstWrite = true;
};
TSetupLogState& SetupLogState();

// Full path of the log file; empty: nothing is logged.
void SetLogPath(const std::wstring& path);
std::wstring GetLogPath();
// Shared with the Windows Installer header block, which may write first.
bool TakeLogFirstWrite();

void AppendInstallLogLine(const std::wstring& text);

