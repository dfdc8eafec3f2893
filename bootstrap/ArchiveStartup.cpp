#include "bootstrap/ArchiveStartup.h"

#include <algorithm>
#include <vector>

#include "bootstrap/ArchiveLibrary.h"
#include "bootstrap/StandIns.h"

namespace {
// The end of the image as its loaded headers describe it: the furthest raw
// data of any section.
bool ImageEnd(HMODULE module, uint64_t& end) {
  auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(3));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE)
    return false;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE)
    return false;
  auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const BYTE*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
  end = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    end = std::max<uint64_t>(end, uint64_t(section[i].PointerToRawData) + section[i].SizeOfRawData);
  return end > 0;
}
} // namespace

bool CopyAppendedData(const std::wstring& libraryFile, const std::wstring& target, HMODULE module) {
  uint64_t end = 0;
  if (!module || !ImageEnd(module, end))
    return false;
  HANDLE in = CreateFileW(libraryFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE)
    return false;
  LARGE_INTEGER size{}, at{};
  at.QuadPart = static_cast<LONGLONG>(end);
  bool ok = false;
  if (GetFileSizeEx(in, &size) && static_cast<uint64_t>(size.QuadPart) > end &&
      SetFilePointerEx(in, at, nullptr, FILE_BEGIN)) {
    HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      std::vector<char> buffer(64 * 1024);
      DWORD got = 0, written = 0;
      ok = true;
      while (ok && ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got)
        ok = WriteFile(out, buffer.data(), got, &written, nullptr) && written == got;
      CloseHandle(out);
      if (!ok)
        DeleteFileW(target.c_str());
    }
  }
  CloseHandle(in);
  return ok;
}

bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir) {
  std::wstring errorText;
  // Support files keep their folders; a fresh support folder has nothing to overwrite.
  return ExtractArchiveItems(archivePath, std::wstring(), targetDir, true, true, errorText);
}
