// Least working stand-ins for start-up steps whose parts have not landed yet.
// None of these is the feature itself.
#include "bootstrap/StandIns.h"

#include <windows.h>

int RunExtractionChild(const std::wstring& requestFile) {
  constexpr int kRequestMissing = 1;
  constexpr int kArchiveMissing = 2;
  DWORD a = GetFileAttributesW(requestFile.c_str());
  if (requestFile.empty() || a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return kRequestMissing;
  return kArchiveMissing;
}

void ShowStartupWindows() {}
void SetStartupProgress(int, int) {}
void StepStartupProgress() {}
void ReloadStartupLogo(const std::wstring&) {}
void CloseStartupWindows() {}
void* StartupOwnerWindow() { return nullptr; }

bool ExtractSupportArchive(const std::wstring&, const std::wstring&) { return false; }
void RegisterScriptDialogs(const std::wstring&, void (*)()) {}
void RunScript(const std::wstring&) {}

namespace {

void DeleteTree(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link is removed itself; what it points to is never entered.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteTree(path);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

} // namespace

void RemoveSupportFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  std::wstring path = folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder;
  DeleteTree(path);
  RemoveDirectoryW(path.c_str());
}
