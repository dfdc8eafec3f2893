#include "bootstrap/SupportArchive.h"

#include <string>

#include "system/ArchiveLibrary.h"

bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir) {
  std::wstring errorText;
  // Support files keep their folders; a fresh support folder has nothing to overwrite.
  return ExtractArchiveItems(archivePath, std::wstring(), targetDir, true, true, errorText);
}
