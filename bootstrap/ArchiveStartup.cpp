// The start-up's use of the archive library: the support archive.
#include <string>

#include "bootstrap/ArchiveLibrary.h"
#include "bootstrap/StandIns.h"

bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir) {
  std::wstring errorText;
  // Support files keep their folders; a fresh support folder has nothing to overwrite.
  return ExtractArchiveItems(archivePath, std::wstring(), targetDir, true, true, errorText);
}
