#pragma once
// Media blocks of a web-layout setup: a web block downloaded from its mirrors
// and extracted into the engine cache, the offline block copied there from
// beside the setup, once per revision (a block marker says it is complete);
// the retry windows; the deferred extraction of the offline data.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/Workers.h"
#include "system/WebDownload.h"

// What the script declared for the next web block and the fetch state of the run.
struct TWebMediaContext {
  std::vector<std::wstring> Mirrors;
  std::wstring ArchivePath, Password;
  std::wstring PluginDll, PluginParameters;
  bool Resume = true;
  TProxySettings Proxy;
  // The media root at the last preparation.
  std::wstring PreviousDataDir;
  // Upper-cased paths of local archives that must not be used.
  std::vector<std::wstring> Rejected;
  // The offline data was extracted beside the setup in this run.
  bool DeferredDone = false;
};
TWebMediaContext& WebMedia();

// The block name of the offline data.
inline constexpr const wchar_t* kOfflineBlock = L"OFFLINE\\";
// The engine's texts of the media fetch's cancel handling.
inline constexpr const wchar_t* kWeblockAbortPhase = L"Weblock Abort";
inline constexpr const wchar_t* kExtractCancelPhase = L"GrabMediaEx Extract Failure Cancel Trickle";
inline constexpr const wchar_t* kDeferredExtractionPhase = L"Cancel at Deferred Extraction Time";
// The message of an extraction that could not open the archive.
inline constexpr const wchar_t* kCannotOpenArchive =
    L"The archive cannot be opened: unsupported archive or incorrect password";
// A window left alone this long answers by itself.
inline constexpr DWORD kRetryWindowTimeoutMs = 60000;
// Answers a window gives by itself in a row before the run gives up: an
// unattended run without a network must end.
inline constexpr int kUnattendedRetries = 3;
// Silent extraction attempts of an archive that cannot be opened.
inline constexpr int kCannotOpenRetries = 9;

// Raised with the message-table text when a block cannot be made ready.
class EWebMediaError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

// Moves an earlier media root's folders into this revision's, then fetches.
bool PrepareWebMedia(const std::wstring& block);
bool FetchWebMedia(const std::wstring& block);
// The fetch before a line with a media folder: an error is shown (unless
// silent), then ends the run (ABORTONERROR) or sets ABORTEDONERROR. FALSE when
// the block is not there.
bool FetchBlockForLine(const std::wstring& mediaFolder);

// The block's marker file: its existence means the block is complete.
std::wstring BlockMarkerPath(const std::wstring& dataDir, const std::wstring& block, const std::wstring& revision);

// Copies SOURCE over TARGET unless TARGET already has the same size and
// write time.
bool CopyFileToCacheIfChanged(const std::wstring& source, const std::wstring& target);
// Moves (or copies) every file of a folder tree; the first failure answers
// FALSE. A move takes nothing from a root, a bare drive or a share, nor from
// a source that is a link (what it leads to is not the cache's): FALSE.
bool MoveFolderContents(const std::wstring& source, const std::wstring& target, bool move);

// A fresh folder for this run only under PARENT (a root that every user's
// runs share, secured first by an elevated run): only the engine's user may
// write it, or only Administrators and SYSTEM when the engine runs elevated,
// so nobody can plant files in it between extraction and use.
std::wstring CreatePrivateWorkFolder(const std::wstring& parent);

// Extracts the offline data beside the setup the first time it is needed.
// HANDLEFAILURE: a failure ends the run (ABORTONERROR) or sets ABORTEDONERROR.
bool ExtractDeferredOfflineData(bool handleFailure);
// Marker written last into a finished deferred extraction.
inline constexpr const wchar_t* kDeferredDoneMarker = L"vek.extracted";

// The retry windows. Each answers what the user (or the window's timer) chose.
enum class TDownloadRetry { kResume, kNewCopy, kCancel };
enum class TExtractRetry { kDownload, kExtract, kCancel };
TDownloadRetry AskDownloadRetry(bool& timedOut);
bool AskProxyRetry(TProxySettings& proxy);
TExtractRetry AskExtractRetry(bool& timedOut);

// "Compress 7Zip Archive" keeps its kind and mode from one command to the next.
struct TCompressChoices {
  uint32_t Kind = 0, Mode = 0;
};
TCompressChoices& CompressChoices();
// The library's kind number for the script's kind; PREVIOUS for an unknown one.
uint32_t CompressKindFor(int32_t scriptKind, uint32_t previous);
// The mode the three choices select (a later true one wins); PREVIOUS when none is true.
uint32_t CompressModeFor(bool first, bool second, bool third, uint32_t previous);
