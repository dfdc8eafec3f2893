#pragma once
// Extraction outside the engine's own address space: in a child copy of the
// engine ("OutOfProcessExtract") and through the helper programs.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/VekLibApi.h"
#include "foundation/Handles.h"

// Exit codes of the extraction child.
inline constexpr int kChildDone = 0;
inline constexpr int kChildRequestMissing = 1;
inline constexpr int kChildArchiveMissing = 2;
// Error code the parent reports when the child failed.
inline constexpr uint32_t kChildFailedCode = 1016;
// Error texts of the helper route.
inline constexpr const wchar_t* kHelperWriteFailed = L"1005";
inline constexpr const wchar_t* kHelperIpcFailure = L"IPC failure";

// Parent side: error text empty on success.
bool ExtractInChildProcess(const std::wstring& archive, const std::wstring& password,
                           const std::wstring& target, bool pathFlag, bool overwriteFlag,
                           const std::vector<std::wstring>* items, std::wstring& errorText);

// Request files of the child route (also used by tests).
bool WriteChildRequest(const std::wstring& requestFile, const std::wstring& archive,
                       const std::wstring& password, const std::wstring& target, bool pathFlag,
                       bool overwriteFlag, const std::vector<std::wstring>* items);
// The request as the child reads it back (the child itself: system/ExtractionChild.h).
struct TChildRequest {
  std::wstring Archive;
  std::wstring ProtectedPassword;
  std::wstring Target;
  bool PathFlag = false;
  bool OverwriteFlag = false;
  std::vector<std::wstring> Items;
};
// FALSE when the request file is missing or cannot be read.
bool ReadChildRequest(const std::wstring& requestFile, TChildRequest& request);
// The child's answer in place of its request: the error text, empty on success.
bool WriteChildAnswer(const std::wstring& requestFile, const std::wstring& errorText);
// A password protected for the current user, as Base64; empty stays empty.
std::wstring ProtectPassword(const std::wstring& password);
bool UnprotectPassword(const std::wstring& protectedText, std::wstring& password);

// Helper route.
bool ExtractThroughHelper(const std::wstring& archive, const std::wstring& password,
                          const std::wstring& target, const std::vector<std::wstring>* items,
                          TArchiveProgressProc progress, TArchiveErrorProc error,
                          std::wstring& errorText);
bool WriteHelperPrograms(const std::wstring& helperFolder);
HANDLE StartHelperProgram(const std::wstring& program, const std::wstring& request, bool tokenFlag,
                          bool rawFlag);
void RemoveHelperExchangeFiles(const std::wstring& requestBase);
// Stops every helper of the bound run still running and removes its folder
// (cancel, process end).
void AbortHelperExtractions();

// The helpers a run started, so that a cancel or the run's end can stop them
// (system/SystemRun.h holds them). A helper's process handle is shared by the
// extraction that waits on it and by Abort, which may run on another thread
// meanwhile: the last of them to let go closes it.
struct TLiveHelper {
  std::shared_ptr<TUniqueHandle> Process;
  std::wstring Folder;
  std::wstring Base;
};
struct TLiveHelpers {
  std::mutex Lock;
  std::vector<TLiveHelper> Helpers;

  TLiveHelpers() = default;
  TLiveHelpers(const TLiveHelpers&) = delete;
  TLiveHelpers& operator=(const TLiveHelpers&) = delete;
  // A run that ends stops what it started.
  ~TLiveHelpers();
  void Abort();
};
TLiveHelpers& LiveHelpers();

// What the routes take from the machine; tests replace parts of it.
struct TExtractEnvironment {
  std::function<bool(bool flag)> Is64BitWindows;  // a 32-bit process on 64-bit Windows
  std::function<bool(bool flag)> IsArm64Machine;
  // Bytes of a helper program resource ("7ZX64EXE", ...).
  std::function<bool(const wchar_t* resource, std::string& bytes)> LoadHelperProgram;
  std::function<bool()> CancelRequested; // checked before the helper starts and before every wait
  std::wstring LibraryFolder; // where vek.lib, vekex.lib, vekey.lib lie; empty = ExeDir
  std::wstring TempFolder;    // empty = the user's temporary folder
  std::wstring ChildProgram;  // empty = this executable
  DWORD WakeMs = 1000;
  DWORD IdleTimeoutMs = 120000; // no sign of life from a helper for this long ends it
  DWORD StopGraceMs = 5000;     // after a stop request, a helper still running is killed
};
// The bound run's (system/SystemRun.h holds it); a run starts with the default.
TExtractEnvironment& ExtractEnvironment();
TExtractEnvironment DefaultExtractEnvironment();
