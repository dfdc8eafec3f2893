#pragma once
// The binary contract of the archive library vek.lib, shared by the library,
// the engine's wrappers and the helper programs. All exports and callbacks
// are stdcall; texts are zero-terminated UTF-16; "ok" is a non-zero result.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define VEKAPI __stdcall
#else
#define VEKAPI
#endif

// One list of item texts (paths or wildcards), passed by address.
struct TSZW_TARGETFILES {
  wchar_t** Items;
  uint32_t Count;
};

// One listed archive entry; the array and its texts stay owned by the
// library until CloseListArchive. The layout is fixed for both bitnesses.
struct TArchiveListEntry {
  const wchar_t* Path;
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t PathHighPad;
#endif
  uint64_t Size;
  uint64_t PackedSize;
  uint64_t Reserved;
  uint64_t ModifiedUtc; // FILETIME
  uint32_t Attributes;
  uint32_t Pad;
};
static_assert(sizeof(TArchiveListEntry) == 48, "list entries are 48-byte records");
static_assert(offsetof(TArchiveListEntry, Size) == 8);
static_assert(offsetof(TArchiveListEntry, PackedSize) == 16);
static_assert(offsetof(TArchiveListEntry, ModifiedUtc) == 32);
static_assert(offsetof(TArchiveListEntry, Attributes) == 40);

// Callbacks. 64-bit counts travel as two 32-bit halves, low first.
typedef int32_t(VEKAPI* TArchiveProgressProc)(const wchar_t* path, uint32_t completedLow,
                                              uint32_t completedHigh, uint32_t totalLow,
                                              uint32_t totalHigh);
typedef int32_t(VEKAPI* TArchiveErrorProc)(const wchar_t* path, uint32_t code);
// Arguments: existing size (lo, hi), existing time (lo, hi), new size (lo, hi),
// new time (lo, hi), item index, 0.
typedef int32_t(VEKAPI* TArchiveOverwriteProc)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                               uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// The buffer always holds kArchivePasswordChars wide characters; the callback
// writes at most kArchivePasswordChars - 1 of them and a terminating zero.
typedef int32_t(VEKAPI* TArchivePasswordProc)(wchar_t* buffer);
inline constexpr size_t kArchivePasswordChars = 1024;

// Answers of the overwrite callback.
inline constexpr int32_t kOverwriteAnswerStop = 0;
inline constexpr int32_t kOverwriteAnswerSkip = 1;      // keep the existing file
inline constexpr int32_t kOverwriteAnswerOverwrite = 4; // replace it
// Answer of the error callback that ends the operation; any other goes on
// with the next item (the operation still fails at the end).
inline constexpr int32_t kErrorAnswerStop = 0;

// Archive kinds and update modes of CreateArchive.
inline constexpr uint32_t kArchiveKind7z = 0;
inline constexpr uint32_t kCreateModeAdd = 0;    // add, replacing entries of the same name
inline constexpr uint32_t kCreateModeFresh = 1;  // a new archive replaces any existing one
inline constexpr uint32_t kCreateModeUpdate = 2; // add only new or newer files

// ExtractArchive: retry flag 1 honours the item list, 0 extracts everything;
// path flag 0 keeps the stored folders, 1 writes every file into the target.
inline constexpr uint32_t kExtractPathsKept = 0;
inline constexpr uint32_t kExtractPathsDropped = 1;

// Codes of GetLastArchiveError.
enum : uint32_t {
  kArchiveErrGeneral = 1001,
  kArchiveErrNotFound = 1002,       // archive or source file missing or unreadable
  kArchiveErrCannotOpen = 1003,     // unsupported archive or incorrect password
  kArchiveErrWrongPassword = 1004,  // encrypted data and no or a wrong password
  kArchiveErrDataError = 1006,      // damaged data (CRC, truncated, bad headers)
  kArchiveErrWrite = 1007,          // an output file could not be written
  kArchiveErrCancelled = 1008,      // a callback asked to stop
  kArchiveErrBadArgument = 1009,    // bad switch text, kind, mode or list
  kArchiveErrNoFiles = 1010,        // nothing matched the given items
  kArchiveErrUnsupportedMethod = 1011,
  kArchiveErrReservedName = 1012,   // an entry is named like a device (NUL, CON, COM1...): not extracted
  kArchiveErrPathTooDeep = 1013,    // an entry lies more than 128 folders deep: not extracted
  kArchiveErrOutOfMemory = 1018,
};

// Memory-lock privilege codes (CheckLockMemoryPrivilege).
enum : int32_t {
  kLockPolicyError = -2,
  kLockError = -1,
  kLockLarge = 0,
  kLockSmall = 1,
  kLockPendingLarge = 2,
  kLockPendingSmall = 3,
};

// Export signatures.
typedef int32_t(VEKAPI* TCreateArchiveFn)(const wchar_t* archive, uint32_t kind,
                                          const TSZW_TARGETFILES* first,
                                          const TSZW_TARGETFILES* second, uint32_t mode,
                                          const wchar_t* switches, const wchar_t* password,
                                          TArchiveProgressProc progress, TArchiveErrorProc error,
                                          uint32_t reserved);
typedef int32_t(VEKAPI* TExtractArchiveFn)(const wchar_t* archive, uint32_t retry,
                                           const wchar_t* target, const TSZW_TARGETFILES* items,
                                           uint32_t pathFlag, const wchar_t* password,
                                           TArchivePasswordProc passwordProc,
                                           TArchiveProgressProc progress, TArchiveErrorProc error,
                                           TArchiveOverwriteProc overwrite);
typedef int32_t(VEKAPI* TTestArchiveFn)(const wchar_t* archive, uint32_t, uint32_t, uint32_t,
                                        uint32_t, const wchar_t* password,
                                        TArchivePasswordProc passwordProc,
                                        TArchiveProgressProc progress);
typedef int32_t(VEKAPI* TDeleteFromArchiveFn)(const wchar_t* archive, uint32_t one,
                                              const TSZW_TARGETFILES* items, uint32_t, uint32_t,
                                              uint32_t, const wchar_t* password, uint32_t,
                                              TArchiveProgressProc progress,
                                              TArchiveErrorProc error);
typedef void*(VEKAPI* TOpenListArchiveFn)(const wchar_t* archive, uint32_t,
                                          TArchivePasswordProc passwordProc, uint32_t, uint32_t,
                                          uint32_t, const wchar_t* password,
                                          TArchiveListEntry** entries, uint32_t* count);
typedef void(VEKAPI* TCloseListArchiveFn)(void* handle);
typedef uint32_t(VEKAPI* TGetLastArchiveErrorFn)();
typedef int32_t(VEKAPI* TLockMemoryFn)();
