#include "system/SetupLog.h"

#include <windows.h>

#include <mutex>

#include "foundation/Handles.h"

void SetLogPath(const std::wstring& path) {
  TSetupLogState& logState = SetupLogState();
  std::lock_guard<std::mutex> hold(logState.Lock);
  logState.Path = path;
}

std::wstring GetLogPath() {
  TSetupLogState& logState = SetupLogState();
  std::lock_guard<std::mutex> hold(logState.Lock);
  return logState.Path;
}

bool TakeLogFirstWrite() {
  TSetupLogState& logState = SetupLogState();
  std::lock_guard<std::mutex> hold(logState.Lock);
  bool was = logState.FirstWrite;
  logState.FirstWrite = false;
  return was;
}

void AppendInstallLogLine(const std::wstring& text) {
  TSetupLogState& logState = SetupLogState();
  std::lock_guard<std::mutex> hold(logState.Lock);
  if (logState.Path.empty()) return;
  // Every failure loses the line silently: logging never stops a run.
  DWORD disposition = OPEN_EXISTING;
  if (logState.FirstWrite) {
    logState.FirstWrite = false;
    disposition = CREATE_ALWAYS;
  }
  TUniqueHandle file(CreateFileW(logState.Path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  if (SetFilePointer(file.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return;
  std::wstring line = text + L"\r\n";
  std::string bytes;
  bytes.reserve(line.size() * 2);
  for (wchar_t c : line) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
