#pragma once
// Scratch folders and child runs of the test program itself, for behaviour
// that only shows in a fresh process (DLL search, crashes, exit codes).
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/ModulePath.h"

inline std::wstring ThisExePath() { return ModuleFilePath(nullptr); }

inline std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// A scratch tree lies at least two folders below a drive root ("C:\a\b",
// with or without "\\?\"), named without "." or "..": anything shorter is a
// mistaken path, refused rather than emptied.
inline bool IsScratchTreePath(const std::wstring& folder) {
  std::wstring path = folder.rfind(L"\\\\?\\", 0) == 0 ? folder.substr(4) : folder;
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  int names = 0;
  for (size_t start = 3; start < path.size();) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring name = path.substr(start, end - start);
    if (name == L"." || name == L"..") return false;
    if (!name.empty()) ++names;
    start = end + 1;
  }
  return names >= 2;
}

// Removes a tree with plain calls, independent of the code under test; links
// are removed, never entered.
inline void RemoveTreePlain(const std::wstring& given) {
  std::wstring folder = given;
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (!IsScratchTreePath(folder)) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTreePlain(path);
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A fresh folder under %TEMP%, removed with its contents at the end.
class TScratchFolder {
public:
  TScratchFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    // Bounded: without a temporary folder the tests fail on their own.
    unsigned n = GetTickCount() ^ GetCurrentProcessId();
    for (int tries = 0; tries < 1000; ++tries, ++n) {
      path_ = std::wstring(temp) + L"vektest" + std::to_wstring(n);
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  // Long-path form: tests build folders deeper than MAX_PATH in here.
  ~TScratchFolder() { RemoveTreePlain(L"\\\\?\\" + path_); }
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& rest) const { return path_ + L"\\" + rest; }

private:
  std::wstring path_;
};

// Sets TMP for the scope; GetTempPathW reads it first.
class TScopedTmp {
public:
  explicit TScopedTmp(const std::wstring& value) {
    std::vector<wchar_t> old(32768);
    DWORD n = GetEnvironmentVariableW(L"TMP", old.data(), static_cast<DWORD>(old.size()));
    had_ = n > 0 && n < old.size();
    if (had_) old_.assign(old.data(), n);
    SetEnvironmentVariableW(L"TMP", value.c_str());
  }
  ~TScopedTmp() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }
  TScopedTmp(const TScopedTmp&) = delete;
  TScopedTmp& operator=(const TScopedTmp&) = delete;

private:
  std::wstring old_;
  bool had_ = false;
};

// A TMP longer than any temporary folder: Windows then names none.
inline std::wstring UnusableTmp() { return L"C:\\" + std::wstring(MAX_PATH, L't'); }

// FOLDER is the current folder for the scope.
class TScopedCurrentFolder {
public:
  explicit TScopedCurrentFolder(const std::wstring& folder) {
    std::vector<wchar_t> old(32768);
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(old.size()), old.data());
    if (n > 0 && n < old.size()) old_.assign(old.data(), n);
    changed_ = SetCurrentDirectoryW(folder.c_str()) != FALSE;
  }
  ~TScopedCurrentFolder() {
    if (changed_ && !old_.empty()) SetCurrentDirectoryW(old_.c_str());
  }
  TScopedCurrentFolder(const TScopedCurrentFolder&) = delete;
  TScopedCurrentFolder& operator=(const TScopedCurrentFolder&) = delete;
  bool Changed() const { return changed_; }

private:
  std::wstring old_;
  bool changed_ = false;
};

// The names directly in FOLDER, "|"-separated in search order.
inline std::wstring FolderEntries(const std::wstring& folder) {
  std::wstring names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names += (names.empty() ? L"" : L"|") + name;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

inline bool WriteTextFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

inline std::string ReadTextFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

inline bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs one test of a copy of this program (exe, default: this program) in a
// new process with extra environment variables; returns its exit code.
inline DWORD RunChildTest(const std::string& testName, const std::vector<std::pair<std::wstring, std::wstring>>& env,
                          const std::wstring& exe = ThisExePath(), const std::wstring& cwd = L"",
                          DWORD timeoutMs = 60000) {
  std::wstring line = L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_catch_exceptions=0 --gtest_filter=" +
                      std::wstring(testName.begin(), testName.end());
  for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  for (const auto& entry : env) SetEnvironmentVariableW(entry.first.c_str(), nullptr);
  if (!started) return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

inline std::wstring EnvText(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}
