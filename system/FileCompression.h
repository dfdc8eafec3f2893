#pragma once
// NTFS compression and Windows Overlay Filter (WOF) compression of a file or
// folder. The control codes go through a seam: Wine answers them all with
// "not supported", so tests drive a recording fake.
#include <windows.h>

#include <cstdint>
#include <string>

// Levels: none, the default NTFS format, LZNT1, then the WOF file-provider algorithms.
inline constexpr int kCompressionNone = 0;
inline constexpr int kCompressionDefault = 1;
inline constexpr int kCompressionLznt1 = 2;
inline constexpr int kCompressionXpress4k = 3;
inline constexpr int kCompressionXpress8k = 4;
inline constexpr int kCompressionXpress16k = 5;
inline constexpr int kCompressionLzx = 6;

class IVolumeControl {
public:
  virtual ~IVolumeControl() = default;
  virtual bool IsFolder(const std::wstring& path) = 0;
  // Opens PATH ("\\?\" form) with ACCESS and backup semantics and sends the
  // control code; the Windows error, 0 on success.
  virtual DWORD Control(const std::wstring& path, DWORD access, DWORD code, const void* input, DWORD inputSize,
                        void* output, DWORD outputSize) = 0;
};
IVolumeControl& VolumeControl();
IVolumeControl* BindVolumeControl(IVolumeControl* replacement);
// The production implementation, which a run binds at its start.
IVolumeControl& RealVolumeControl();

// Windows 8 and later: a file with external backing. The detailed form is
// true only for a backing other than the WOF file provider, whose algorithm
// then comes back as a level (3 to 6) in LEVEL.
bool QueryWofBacking(const std::wstring& path, bool detailed, int* level = nullptr);
// TRUE when the file or folder now has the level. Levels 0 and 2 reach
// folders only with APPLYTOFOLDERS; a file backed by another provider (a WIM
// image, say) is left alone.
bool SetFileCompression(bool applyToFolders, const std::wstring& path, int level);
