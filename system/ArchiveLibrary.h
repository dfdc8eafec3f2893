#pragma once
// The engine's wrappers around the archive library vek.lib. Each returns a
// Boolean and an error text ("#" + the library's code, or an exception's
// message) that it empties first.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/VekLibApi.h"
#include "archive/ArchiveText.h"

// The library's exports as the engine calls them.
struct TArchiveExports {
  TCreateArchiveFn CreateArchive = nullptr;
  TExtractArchiveFn ExtractArchive = nullptr;
  TTestArchiveFn TestArchive = nullptr;
  TDeleteFromArchiveFn DeleteFromArchive = nullptr;
  TOpenListArchiveFn OpenListArchive = nullptr;
  TCloseListArchiveFn CloseListArchive = nullptr;
  TGetLastArchiveErrorFn GetLastArchiveError = nullptr;
  TLockMemoryFn AddLockMemoryPrivilege = nullptr;
  TLockMemoryFn DeleteLockMemoryPrivilege = nullptr;
  TLockMemoryFn CheckLockMemoryPrivilege = nullptr;
};

// Raised when no library is bound and none can be loaded.
class EArchiveLibrary : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a run binds of the archive library (system/SystemRun.h holds it): a
// replacement of the library's exports (tests bind fakes; null: the process's
// library), the processor count and the extraction-child flag tests pin.
struct TArchiveRunBinding {
  std::atomic<const TArchiveExports*> Exports{nullptr};
  std::atomic<unsigned> ProcessorCount{0};
  std::atomic<int> ChildOverride{-1};
};
TArchiveRunBinding& ArchiveRunBinding();

// The engine binds the library's imports for the process at load time
// (bootstrap/ArchiveBinding.cpp). Without them the first use loads vek.lib
// from the executable's folder.
void SetProcessArchiveExports(const TArchiveExports* exports);
// Binds a replacement in the bound run (null: the process's library again);
// returns the one bound before.
const TArchiveExports* SetArchiveExports(const TArchiveExports* exports);
const TArchiveExports& ArchiveExports();
// Loads the library file at path as the process's library (tests, benchmark);
// false when it cannot be loaded.
bool BindArchiveLibraryFile(const std::wstring& path);

// Processor count used by the switch texts; tests may pin it (0 = the machine's).
void SetArchiveProcessorCount(unsigned count);
unsigned ArchiveProcessorCount();
// Whether this process is an extraction child (first argument "OutOfProcessExtract");
// tests may pin it.
bool IsExtractionChildProcess();
void SetExtractionChildProcess(bool child);

using TStringList = std::vector<std::wstring>;

// The switch text of a level on this machine.
std::wstring BuildCompressionSwitches(const std::wstring& level, bool headerEncryption);

bool CreateArchiveFiles(const std::wstring& archive, const std::wstring& password,
                        const std::wstring& switches, uint32_t kind, uint32_t mode,
                        const TStringList* first, const TStringList* second,
                        TArchiveProgressProc progress, TArchiveErrorProc error,
                        std::wstring& errorText);

bool ExtractArchiveItems(const std::wstring& archive, const std::wstring& password,
                         const std::wstring& target, bool pathFlag, bool overwriteFlag,
                         std::wstring& errorText, const TStringList* items = nullptr,
                         TArchiveProgressProc progress = nullptr, TArchiveErrorProc error = nullptr,
                         TArchiveOverwriteProc overwrite = nullptr,
                         TArchivePasswordProc passwordProc = nullptr);

bool TestArchiveFile(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                     TArchivePasswordProc passwordProc = nullptr, TArchiveProgressProc progress = nullptr);

bool DeleteArchiveItems(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                        const TStringList& items, TArchiveProgressProc progress = nullptr,
                        TArchiveErrorProc error = nullptr);

bool ListArchiveEntries(const std::wstring& archive, const std::wstring& password, std::wstring& errorText,
                        TStringList* names, TStringList* attributes = nullptr, TStringList* sizes = nullptr,
                        TStringList* secondSizes = nullptr, TStringList* dates = nullptr,
                        TArchivePasswordProc passwordProc = nullptr, bool normalisePath = false);

// The one-shot password holder and its callback, one per thread (the library
// calls back on the calling thread).
void PrimeArchivePassword(const std::wstring& password);
int32_t VEKAPI HeldPasswordCallback(wchar_t* buffer);
// The overwrite-answer flag the default overwrite callback follows, per thread.
void SetOverwriteAnswerFlag(bool overwrite);
