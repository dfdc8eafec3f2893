#include "foundation/SupportFolder.h"

#include <windows.h>

#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"

namespace {
// Enough for any real temporary folder; stops a loop on a folder we cannot write.
constexpr int kMaxSupportFolders = 100000;
// A file still closing may linger once.
constexpr int kSupportFolderEmptyPasses = 3;
} // namespace

std::wstring CreateSupportFolder(const std::wstring& tempDir) {
  for (int n = 1; n <= kMaxSupportFolders; ++n) {
    std::wstring candidate = tempDir + L"vek" + std::to_wstring(n);
    // A file of that name blocks the number as well as a folder does.
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate + L"\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw EEngineError(L"Cannot create a support folder in \"" + tempDir + L"\"");
}

void RemoveSupportFolder(const std::wstring& folder) {
  if (folder.empty() || GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  for (int pass = 0; pass < kSupportFolderEmptyPasses; ++pass) EmptyFolder(folder, true);
  RemoveDirectoryW(LongPathForm(StripTrailingBackslash(folder)).c_str());
}
