/*
 * Queries and changes how a file or folder is compressed, either by external backing or by the
 * NTFS compression format. SetFileCompression first asks QueryWofBacking whether another provider
 * holds the file, then sets a backing, or removes one and sets the NTFS format. The control codes
 * go through the bound IVolumeControl, whose real implementation opens and closes a handle for
 * each call.
 */
#include "system/FileCompression.h"

#include <winioctl.h>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/VersionSource.h"

namespace {

// FSCTL_GET_EXTERNAL_BACKING answers with WOF_EXTERNAL_INFO and the provider's record; this holds either.
constexpr DWORD kBackingBufferSize = 48;

// Both records must lie back to back without padding: 8 bytes for the first and 12 for the second
// make the 20 checked below.
struct TWofFileBacking {
  WOF_EXTERNAL_INFO Wof;
  FILE_PROVIDER_EXTERNAL_INFO_V1 File;
};
static_assert(sizeof(TWofFileBacking) == 20, "the input FSCTL_SET_EXTERNAL_BACKING takes");

struct TAlgorithmLevel {
  ULONG Algorithm;
  int Level;
};
constexpr TAlgorithmLevel kAlgorithms[] = {
    {FILE_PROVIDER_COMPRESSION_XPRESS4K, kCompressionXpress4k},
    {FILE_PROVIDER_COMPRESSION_XPRESS8K, kCompressionXpress8k},
    {FILE_PROVIDER_COMPRESSION_XPRESS16K, kCompressionXpress16k},
    {FILE_PROVIDER_COMPRESSION_LZX, kCompressionLzx},
};

class TRealVolumeControl final : public IVolumeControl {
public:
  bool IsFolder(const std::wstring& path) override { return IsExistingFolder(path); }
  DWORD Control(const std::wstring& path, DWORD access, DWORD code, const void* input, DWORD inputSize, void* output,
                DWORD outputSize) override {
    // A query opens with access 0 and shares everything, so it works on a file others are writing.
    // A change lets others read only. Backup semantics are what allow a folder to be opened.
    TUniqueHandle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ | (access ? 0 : FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return GetLastError();
    DWORD returned = 0;
    if (!DeviceIoControl(h.Get(), code, const_cast<void*>(input), inputSize, output, outputSize, &returned, nullptr))
      return GetLastError();
    return ERROR_SUCCESS;
  }
};

TRealVolumeControl realVolumeControl;

} // namespace

IVolumeControl& RealVolumeControl() { return realVolumeControl; }

bool QueryWofBacking(const std::wstring& path, bool detailed, int* level) {
  if (!OsVersionAtLeast(6, 2)) return false;
  IVolumeControl& control = VolumeControl();
  const std::wstring longPath = LongPathForm(path);
  if (control.IsFolder(longPath)) return false;
  // With no output buffer, a backed file fails with "insufficient buffer" because there is a
  // record to return; that error is the yes.
  if (!detailed)
    return control.Control(longPath, 0, FSCTL_GET_EXTERNAL_BACKING, nullptr, 0, nullptr, 0) ==
           ERROR_INSUFFICIENT_BUFFER;
  alignas(8) BYTE buffer[kBackingBufferSize] = {};
  if (control.Control(longPath, 0, FSCTL_GET_EXTERNAL_BACKING, nullptr, 0, buffer, sizeof(buffer)) != ERROR_SUCCESS)
    return false;
  const auto* backing = reinterpret_cast<const TWofFileBacking*>(buffer);
  if (backing->Wof.Provider != WOF_PROVIDER_FILE) return true;
  // An algorithm outside the table leaves LEVEL as the caller set it.
  if (level)
    for (const TAlgorithmLevel& a : kAlgorithms)
      if (a.Algorithm == backing->File.Algorithm) *level = a.Level;
  return false;
}

bool SetFileCompression(bool applyToFolders, const std::wstring& path, int level) {
  IVolumeControl& control = VolumeControl();
  const std::wstring longPath = LongPathForm(path);
  // Asked before any change, so a file backed by another provider is refused untouched.
  if (QueryWofBacking(path, true)) return false;
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  if (level >= kCompressionXpress4k && level <= kCompressionLzx) {
    TWofFileBacking input{};
    input.Wof.Version = WOF_CURRENT_VERSION;
    input.Wof.Provider = WOF_PROVIDER_FILE;
    input.File.Version = FILE_PROVIDER_CURRENT_VERSION;
    for (const TAlgorithmLevel& a : kAlgorithms)
      if (a.Level == level) input.File.Algorithm = a.Algorithm;
    return control.Control(longPath, kAccess, FSCTL_SET_EXTERNAL_BACKING, &input, sizeof(input), nullptr, 0) ==
           ERROR_SUCCESS;
  }
  // Levels 0 to 2 go on from here; -1 or 7 ends without a control code that changes the file.
  if (level < kCompressionNone || level > kCompressionLznt1) return false;
  // A WOF backing has to go before the NTFS format is set, for level 0 too. "Not externally
  // backed" counts as success, as that is the state wanted.
  if (QueryWofBacking(path, false)) {
    DWORD error = control.Control(longPath, kAccess, FSCTL_DELETE_EXTERNAL_BACKING, nullptr, 0, nullptr, 0);
    if (error != ERROR_SUCCESS && error != ERROR_OBJECT_NOT_EXTERNALLY_BACKED) return false;
  }
  if (control.IsFolder(longPath) && !applyToFolders) return false;
  // Levels 0, 1 and 2 equal the NTFS format numbers for none, default and LZNT1, so no table is
  // needed.
  USHORT format = static_cast<USHORT>(level);
  return control.Control(longPath, kAccess, FSCTL_SET_COMPRESSION, &format, sizeof(format), nullptr, 0) ==
         ERROR_SUCCESS;
}
