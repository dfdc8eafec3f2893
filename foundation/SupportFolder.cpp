#include "foundation/SupportFolder.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"

namespace {
// Enough for any real temporary folder; stops a loop on a folder we cannot write.
constexpr int kMaxSupportFolders = 100000;
// A file still closing may linger once.
constexpr int kSupportFolderEmptyPasses = 3;
constexpr const wchar_t* kFolderPrefix = L"vek";
constexpr const char kOwnerSignature[] = "Kestrune support folder, owner process ";

// The owner markers this process holds open, one per folder it made.
// Process-wide, not the run's: a marker names the owner process and tells
// other processes' cleaners that it is alive, so it lives as long as the process.
struct TOwnedFolder {
  std::wstring Folder;
  TUniqueHandle Marker;
};
std::vector<TOwnedFolder>& OwnedFolders() {
  static std::vector<TOwnedFolder> owned;
  return owned;
}

bool IsSupportFolderName(const std::wstring& name) {
  if (name.size() <= wcslen(kFolderPrefix) || _wcsnicmp(name.c_str(), kFolderPrefix, wcslen(kFolderPrefix)) != 0)
    return false;
  for (size_t i = wcslen(kFolderPrefix); i < name.size(); ++i)
    if (name[i] < L'0' || name[i] > L'9') return false;
  return true;
}

// Opens the owner marker of a folder that we may remove: our signature in a
// plain file that nobody holds open. The handle, not shared for deletion,
// keeps a second cleaner away while this one works.
TUniqueHandle ClaimAbandonedMarker(const std::wstring& folder) {
  std::wstring path = folder + kSupportFolderOwnerMarker;
  TUniqueHandle marker(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // A sharing violation here means the owner is alive and holds its marker.
  if (!marker) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(marker.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return {};
  char head[sizeof kOwnerSignature - 1] = {};
  DWORD got = 0;
  if (!ReadFile(marker.Get(), head, sizeof head, &got, nullptr) || got != sizeof head ||
      memcmp(head, kOwnerSignature, sizeof head) != 0)
    return {};
  return marker;
}

void RemoveAbandonedFolder(const std::wstring& folder) {
  TUniqueHandle marker = ClaimAbandonedMarker(folder);
  if (!marker) return;
  DeleteFolderFiles(folder, true);
  // The marker goes last, when this handle closes; then the folder.
  FILE_DISPOSITION_INFO dispose{TRUE};
  bool disposed = SetFileInformationByHandle(marker.Get(), FileDispositionInfo, &dispose, sizeof dispose);
  marker.Reset();
  if (!disposed) DeleteFileW((folder + kSupportFolderOwnerMarker).c_str());
  RemoveDirectoryW(LongPathForm(StripTrailingBackslash(folder)).c_str());
}

// Writes the marker and keeps it open, unshared for writing and deletion,
// for as long as the process lives.
void MarkOwner(const std::wstring& folder) {
  std::wstring path = folder + kSupportFolderOwnerMarker;
  TUniqueHandle marker(
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!marker)
    throw EEngineError(L"Cannot create file \"" + path + L"\"");
  std::string text = kOwnerSignature + std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  if (!WriteFile(marker.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size())
    throw EEngineError(L"Cannot write file \"" + path + L"\"");
  OwnedFolders().push_back({folder, std::move(marker)});
}

} // namespace

std::wstring CreateSupportFolder(const std::wstring& tempDir) {
  for (int n = 1; n <= kMaxSupportFolders; ++n) {
    std::wstring candidate = tempDir + kFolderPrefix + std::to_wstring(n);
    // A file of that name blocks the number as well as a folder does.
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      std::wstring folder = candidate + L"\\";
      try {
        MarkOwner(folder);
      } catch (...) {
        DeleteFileW((folder + kSupportFolderOwnerMarker).c_str());
        RemoveDirectoryW(candidate.c_str());
        throw;
      }
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw EEngineError(L"Cannot create a support folder in \"" + tempDir + L"\"");
}

void RemoveAbandonedSupportFolders(const std::wstring& tempDir) {
  for (const TFolderEntry& entry : FileSystem().List(tempDir + kFolderPrefix + L"*")) {
    // Links are never entered, whatever they point at.
    if (!(entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !IsSupportFolderName(entry.Name))
      continue;
    RemoveAbandonedFolder(tempDir + entry.Name + L"\\");
  }
}

void RemoveSupportFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  // Markers of ours inside are released first, or they would keep their folders.
  std::erase_if(OwnedFolders(), [&](const TOwnedFolder& owned) {
    return _wcsnicmp(owned.Folder.c_str(), folder.c_str(), folder.size()) == 0;
  });
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  for (int pass = 0; pass < kSupportFolderEmptyPasses; ++pass) EmptyFolder(folder, true);
  RemoveDirectoryW(LongPathForm(StripTrailingBackslash(folder)).c_str());
}
