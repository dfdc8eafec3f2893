#pragma once
// The setup log: one writer for every engine line. UTF-16LE, CR LF, no
// byte-order mark; the first write of a run empties the file.
#include <string>

// Full path of the log file; empty: nothing is logged.
void SetLogPath(const std::wstring& path);
std::wstring GetLogPath();
// Shared with the Windows Installer header block, which may write first.
bool TakeLogFirstWrite();

void AppendInstallLogLine(const std::wstring& text);

// No path, and the next write empties the file again (a new run).
void ResetSetupLog();
