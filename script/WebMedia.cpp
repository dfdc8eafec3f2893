/*
 * Brings the media blocks a setup needs into its data folder, from a download, an archive beside
 * the setup, or the offline folders. PrepareWebMedia settles and secures the cache folder, then
 * FetchWebMedia fills one block and writes a marker named after the revision last, so a folder
 * without its marker is emptied and fetched again. Transfers run in worker objects whose result
 * fields are read after the wait. Mirrors, proxy, resume choice and rejected archives live in the
 * shared WebMedia() context and so survive retries. Failures travel as EWebMediaError up to
 * FetchBlockForLine, which decides whether the run ends.
 */
#include "script/WebMedia.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>

#include "dialogs/DialogHost.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "native/Spooler.h"
#include "script/BitnessBracket.h"
#include "script/InterpreterState.h"
#include "script/EngineCache.h"
#include "script/SetupScript.h"
#include "script/WorkerWait.h"
#include "system/ArchiveWorkers.h"
#include "system/CodeSignature.h"
#include "system/SecureFolders.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kWorkRootName = L"quil\\";
constexpr const wchar_t* kArchiveSuffixData = L"data";
constexpr int kEmptyPasses = 3;
// The protected value that names the expected signer of web archives.
constexpr const wchar_t* kSignerValueName = L"quiltfx";
constexpr const wchar_t* kOfflineValueName = L"offline";

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing backslash, which callers rely on when they append a name: "C:\a\b.txt" gives
// "C:\a\". A path that already ends in a backslash comes back whole, so strip it first to get the
// parent.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring BlockTitle(const std::wstring& block) { return StripTrailingBackslash(block); }

bool CompressCache() { return TextToBool(GetVariable(L"QUIL_COMPRESS_INSTALLER_CACHE")); }

void CreateCompressedFolder(const std::wstring& folder) {
  ForceDirectoriesLong(folder);
  SetNtfsCompression(folder, CompressCache());
}

// The work root is shared by every run on the machine: an elevated run uses
// only one that Administrators own throughout, else moves it aside.
bool MakeWorkRoot(const std::wstring& root, DWORD& error) {
  error = 0;
  if (FolderSecurityApi().Elevated()) {
    TFolderSecuring made = SecureMachineFolder(root, kSharedRootSddl);
    error = made.Error;
    // Any other trust result counts as failure, even if the folder exists.
    return made.Trust == TFolderTrust::kSecured;
  }
  if (ForceDirectoriesLong(root) || IsExistingFolder(root)) return true;
  error = GetLastError();
  return false;
}

void RemoveFolderTree(const std::wstring& folder) {
  // An empty path must stop here, before a wildcard is appended to it and the deletion starts.
  if (folder.empty() || !IsExistingFolder(folder)) return;
  for (int pass = 0; pass < kEmptyPasses; ++pass)
    DeleteFolderTree(LongPathForm(StripTrailingBackslash(folder)) + L"\\*.*", false);
  // RemoveDirectoryW removes only an empty folder, so the passes above have to clear the tree
  // first.
  RemoveDirectoryW(LongPathForm(StripTrailingBackslash(folder)).c_str());
}

void EmptyBlockFolder(const std::wstring& folder) {
  for (int pass = 0; pass < kEmptyPasses; ++pass) EmptyFolder(folder, true);
}

// Writes a marker whose existence is the message; the content is just the three-byte UTF-8 mark.
// The parent folder must exist, and a short write counts as failure.
bool WriteEmptyUtf8File(const std::wstring& path) {
  static const char kBom[] = "\xEF\xBB\xBF";
  TUniqueHandle file(CreateFileW(LongPathForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.Get(), kBom, 3, &written, nullptr) && written == 3;
}

bool FileTimesAndSize(const std::wstring& path, uint64_t& size, FILETIME& written) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. Widening before the
  // shift keeps the high half.
  size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  written = data.ftLastWriteTime;
  return true;
}

std::wstring DataDir() { return RunContext().DataDir; }
std::wstring StartDataDir() { return RunContext().ExeDir + L"data\\"; }

// A value that is absent and one that cannot be descrambled both give an empty string, so callers
// have one case to test.
std::wstring ProtectedPlain(const std::wstring& name) {
  std::wstring stored = ProtectedValueLookup(name);
  if (stored.empty()) return std::wstring();
  try {
    return DescrambleValue(stored);
  } catch (const std::exception&) {
    return std::wstring();
  }
}

// Paths are stored and compared in upper case, as Windows file names ignore case. The list is part
// of the context, so a rejection still holds when FetchWebMedia is entered again.
bool IsRejected(const std::wstring& path) {
  const auto& list = WebMedia().Rejected;
  return std::find(list.begin(), list.end(), UpperCase(path)) != list.end();
}

void Reject(const std::wstring& path) {
  if (!IsRejected(path)) WebMedia().Rejected.push_back(UpperCase(path));
}

HWND OwnerWindow() { return DialogHost().ShownWindow; }

// Runs a media worker under the engine's wait; FALSE when the user cancelled.
bool WaitForMediaWorker(TWorker& worker) {
  return RunCommandWorker(worker, TWatchdogKind::kRearming, kWeblockAbortPhase);
}

// ---- the extraction of a web block ------------------------------------------

class TExtractMedia : public TWorker {
public:
  // The caller fills these inputs before starting the worker and reads the results after the wait.
  // FetchWebMedia makes a new object for each attempt, so no flag carries over.
  std::wstring ArchivePath, CacheFolder, Password, Title;
  bool IsLocal = false;
  HWND NotifyWindow = nullptr;
  bool Success = false, CannotOpen = false;
  // The archive itself failed: it could not be opened or its content did not check.
  bool ArchiveFailed = false;
  std::wstring ErrorText;

  ~TExtractMedia() override {
    // The thread must end here: Execute uses this class's members, which are gone by the time the
    // base destructor runs.
    CancelAndJoin();
  }

protected:
  void Execute() override {
    current_ = this;
    Success = false;
    // Exceptions end in ErrorText, because one that left a thread's function would terminate the
    // process.
    try {
      Run();
    } catch (const std::exception& e) {
      Success = false;
      ErrorText = ExceptionMessage(e);
    }
    current_ = nullptr;
    // A downloaded archive is dropped once its content is in place. After a failure it stays, so
    // that it can be extracted again; a local one is the user's source and is kept.
    if (Success && !IsLocal) DeleteFileW(LongPathForm(ArchivePath).c_str());
    // The empty message wakes the window's message loop. It is posted last, when the results are
    // already set.
    if (NotifyWindow) PostMessageW(NotifyWindow, WM_NULL, 0, 0);
  }

private:
  // Called by the archive library on the extracting thread. Returns 0 once Report asks to stop and
  // 1 to go on, also when no job is bound.
  static int32_t VEKAPI Progress(const wchar_t* path, uint32_t completedLow, uint32_t completedHigh,
                                 uint32_t totalLow, uint32_t totalHigh) {
    TExtractMedia* self = current_;
    if (!self) return 1;
    uint64_t completed = (uint64_t(completedHigh) << 32) | completedLow;
    uint64_t total = (uint64_t(totalHigh) << 32) | totalLow;
    bool stop = self->Report(self->Title + L"\r" + ArchiveProgressText(path ? path : L"", completed, total, true),
                             ArchivePercentage(completed, total), 100, 0);
    if (self->NotifyWindow) PostMessageW(self->NotifyWindow, WM_NULL, 0, 0);
    return stop ? 0 : 1;
  }

  // Extracts into a private work folder, moves the files listed in the script's table to their own
  // folders, then moves the rest of the block. Success is set at the very end, so each early
  // return counts as a failure.
  void Run() {
    std::wstring work = CreatePrivateWorkFolder(GetSpecialFolderPath(CSIDL_COMMON_APPDATA) + kWorkRootName);
    if (work.empty()) {
      ErrorText = L"No work folder: " + SystemErrorMessage(GetLastError());
      return;
    }
    // The destructor removes the work folder on each way out, including an exception.
    struct TRemoveWork {
      std::wstring Folder;
      ~TRemoveWork() { RemoveFolderTree(Folder); }
    } removeWork{work};
    ForceDirectoriesLong(CacheFolder);
    bool ok = ExtractByRoute(ArchivePath, Password, work, true, true, Progress, ErrorText);
    CannotOpen = ErrorText == kCannotOpenArchive;
    // A cancel leaves before ArchiveFailed is set, so a stopped extraction is not taken for a bad
    // archive.
    if (CancelRequested()) return;
    if (!ok) {
      ArchiveFailed = true;
      return;
    }
    std::wstring copyBlock = GetVariable(L"COPYWEBLOCK");
    // The result is ignored on purpose of the flow: this extra copy does not decide whether the
    // block succeeds.
    if (!copyBlock.empty()) CopyFileToCacheIfChanged(ArchivePath, EnsureTrailingBackslash(copyBlock) + FileNameOf(ArchivePath));

    const std::wstring base = ExtractNameWithoutExt(FileNameOf(ArchivePath));
    // The "data" archive has one more level: file "a.cab" is looked for under "data\data\a.cab",
    // while for base "core" it is "core\a.cab".
    const std::wstring sub = SameText(base, kArchiveSuffixData) ? L"data\\" : L"";
    const auto& table = SetupScript().WebMediaFiles;
    std::map<std::wstring, std::wstring> moved;
    // The table is a flat run of triples: block, file, target folder. The bound skips an
    // incomplete last triple; with seven items, i takes 0 and 3.
    for (int i = 0; i + 2 < table.Count(); i += 3) {
      if (!SameText(StripTrailingBackslash(table.At(i)), base)) continue;
      std::wstring folder = EnsureTrailingBackslash(JoinSafeRelativePath(CacheFolder, StripTrailingBackslash(table.At(i + 2))));
      ForceDirectoriesLong(folder);
      std::wstring file = table.At(i + 1);
      std::wstring source = JoinSafeRelativePath(work, base + L"\\" + sub + file);
      std::wstring target = folder + FileNameOf(file);
      // MoveFileW does not overwrite, so the old target has to go, and DeleteFileW refuses a
      // read-only file unless its attributes are reset first.
      SetFileAttributesW(LongPathForm(target).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(LongPathForm(target).c_str());
      // A file that two entries name was moved by the first: copy it from there.
      if (!IsExistingFileLong(source) && moved.count(UpperCase(source)))
        CopyFileW(LongPathForm(moved[UpperCase(source)]).c_str(), LongPathForm(source).c_str(), FALSE);
      if (!MoveFileW(LongPathForm(source).c_str(), LongPathForm(target).c_str()) &&
          !CopyFileW(LongPathForm(source).c_str(), LongPathForm(target).c_str(), FALSE)) {
        // The error shown is the copy's, as the last call that failed.
        ErrorText = target + L": " + SystemErrorMessage(GetLastError());
        return;
      }
      // Remembered by source, for a later entry that names the same file with another target
      // folder.
      moved[UpperCase(source)] = target;
    }
    // Takes whatever the table did not name. A missing folder is no error, since the table may
    // have covered everything.
    std::wstring from = work + base;
    if (IsExistingFolder(from) && !MoveFolderContents(from, CacheFolder + base, true)) {
      ErrorText = CacheFolder + base + L": " + SystemErrorMessage(GetLastError());
      return;
    }
    Success = true;
  }

  // Not the run's: the archive library's progress callback carries no context,
  // so the extracting thread finds its job here, and no other thread sees it.
  static thread_local TExtractMedia* current_;
};

thread_local TExtractMedia* TExtractMedia::current_ = nullptr;

// ---- the offline copy --------------------------------------------------------------

bool IsLocalFixedPath(const std::wstring& path) {
  // A network path such as "\\server\share" fails the colon test; for "C:\x" the drive type of
  // "C:\" decides.
  if (path.size() < 3 || path[1] != L':') return false;
  std::wstring root = path.substr(0, 3);
  return GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

// Compares size and last write time and reads no bytes. CopyFileW and MoveFileW keep the write
// time, so a file copied earlier matches its source. If either file is missing the answer is
// false.
bool SameFileContent(const std::wstring& a, const std::wstring& b) {
  uint64_t sizeA = 0, sizeB = 0;
  FILETIME timeA{}, timeB{};
  return FileTimesAndSize(a, sizeA, timeA) && FileTimesAndSize(b, sizeB, timeB) && sizeA == sizeB &&
         CompareFileTime(&timeA, &timeB) == 0;
}

} // namespace

// The offline copy worker: the files of "offline\" and "mergemod\" beside the
// setup into the cache. It copies; it moves only when the script said the
// sources need not stay and they lie on a local fixed drive.
class TCopyMedia : public TWorker {
public:
  std::wstring SourceRoot, TargetRoot;
  bool Compress = false, Move = false;
  HWND NotifyWindow = nullptr;
  bool Success = false;

  ~TCopyMedia() override {
    CancelAndJoin();
  }

protected:
  void Execute() override {
    Success = false;
    Report(L"$IGNORE$", 0, 100, 0);
    std::wstring root = EnsureTrailingBackslash(SourceRoot);
    // With neither folder present the search goes up one level: "D:\s\data\" becomes "D:\s\".
    if (!IsExistingFolder(root + L"offline") && !IsExistingFolder(root + L"mergemod"))
      root = FolderOf(StripTrailingBackslash(root));
    struct TEntry {
      std::wstring Path, Listing;
    };
    std::vector<TEntry> entries;
    for (const wchar_t* listing : {L"offline\\", L"mergemod\\"})
      for (const std::wstring& path : FindFilesByMask(root + listing + L"*.*", true))
        entries.push_back({path, listing});
    const bool move = Move && IsLocalFixedPath(root);
    for (size_t i = 0; i < entries.size(); ++i) {
      // Runs from 1 to 100: four entries give 1, 26, 51 and 76. The division cannot be by zero, as
      // the loop body needs an entry.
      int percentage = static_cast<int>(std::min<size_t>(i * 100 / entries.size() + 1, 100));
      // Leaving here keeps Success false, which the caller sees as a failed copy.
      if (Report(L"$IGNORE$", percentage, 100, 0) || CancelRequested()) return;
      const TEntry& entry = entries[i];
      std::wstring prefix = root + entry.Listing;
      // The part below the listing folder: "D:\s\offline\a\b.cab" gives "a\". The minimum keeps
      // the start inside the string, because substr throws when it lies beyond the end.
      std::wstring relative = FolderOf(entry.Path).substr(std::min(prefix.size(), FolderOf(entry.Path).size()));
      // Offline files keep their "offline\" level, while merge module files land directly below
      // the target root: "mergemod\a\b.msm" goes to "a\b.msm".
      std::wstring folder = TargetRoot + (entry.Listing == std::wstring(L"offline\\") ? L"offline\\" : L"") + relative;
      ForceDirectoriesLong(folder);
      std::wstring name = FileNameOf(entry.Path);
      Report(name + L", " + std::to_wstring(percentage) + EngineMessage(emPercentComplete), percentage, 100, 0);
      std::wstring target = folder + name;
      // A target left by an interrupted run may be partial: only an equal file stays.
      if (!SameFileContent(entry.Path, target)) {
        SetFileAttributesW(LongPathForm(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(LongPathForm(target).c_str());
        bool done = move && MoveFileW(LongPathForm(entry.Path).c_str(), LongPathForm(target).c_str());
        // A move that fails falls back to a copy, which leaves the source in place.
        if (!done) done = CopyFileW(LongPathForm(entry.Path).c_str(), LongPathForm(target).c_str(), FALSE) != FALSE;
        // One file that cannot be placed fails the whole job; files already placed are left for
        // the caller to deal with.
        if (!done) return;
        if (Compress) SetNtfsCompression(target, true);
      }
      if (NotifyWindow) PostMessageW(NotifyWindow, WM_NULL, 0, 0);
    }
    std::wstring copyBlock = GetVariable(L"COPYWEBLOCK");
    if (!copyBlock.empty()) {
      std::wstring sfx = ExpandLongPathName(GetVariable(L"SFXPATH") + GetVariable(L"SFXFILE"));
      CopyFileToCacheIfChanged(sfx, EnsureTrailingBackslash(copyBlock) + FileNameOf(sfx));
    }
    Success = true;
  }
};

std::wstring BlockMarkerPath(const std::wstring& dataDir, const std::wstring& block, const std::wstring& revision) {
  // The data folder must already end in a backslash, since the block is appended directly:
  // "C:\c\", "core" and "R1" give "C:\c\core\R1".
  return EnsureTrailingBackslash(dataDir + block) + revision;
}

// Returns the new folder with a trailing backslash, or an empty string with the reason in the
// thread's last error, where TExtractMedia::Run picks it up.
std::wstring CreatePrivateWorkFolder(const std::wstring& parent) {
  DWORD error = 0;
  if (!MakeWorkRoot(parent, error)) {
    SetLastError(error);
    return std::wstring();
  }
  std::wstring folder = EnsureTrailingBackslash(parent) + NewGuidText() + L"\\";
  // A fresh name only: a planted folder is never reused.
  if (!CreateRunFolder(folder, error)) {
    SetLastError(error);
    return std::wstring();
  }
  return folder;
}

// Accepts drive-letter targets only; a relative or network path returns false. A target that
// already matches by size and time counts as copied.
bool CopyFileToCacheIfChanged(const std::wstring& source, const std::wstring& target) {
  if (target.size() < 2 || target[1] != L':') return false;
  if (SameFileContent(source, target)) return true;
  CreateCompressedFolder(FolderOf(target));
  if (!IsExistingFolder(FolderOf(target))) return false;
  return CopyFileW(LongPathForm(source).c_str(), LongPathForm(target).c_str(), FALSE) != FALSE;
}

bool MoveFolderContents(const std::wstring& source, const std::wstring& target, bool move) {
  std::wstring from = StripTrailingBackslash(source), to = StripTrailingBackslash(target);
  // Checked before moving because the source tree is deleted at the end; a linked folder would
  // lead that deletion elsewhere.
  if (move && (!IsTreeFolderSafe(from) || IsLinkFolder(from))) return false;
  for (const std::wstring& file : FindFilesByMask(LongPathForm(from) + L"\\*.*", true)) {
    // The long-path prefix is removed so that the length of the source folder marks where the
    // relative part starts: "C:\w\core\a\b" below "C:\w\core" leaves "\a\b", which joins a target
    // without its trailing backslash.
    std::wstring plain = file.rfind(kLongPathPrefix, 0) == 0 ? file.substr(4) : file;
    std::wstring relative = plain.substr(from.size());
    std::wstring destination = to + relative;
    ForceDirectoriesLong(FolderOf(destination));
    if (move) {
      SetFileAttributesW(LongPathForm(destination).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(LongPathForm(destination).c_str());
      // The first failure ends the move without undoing it: files moved so far are in the target,
      // the others still in the source.
      if (!MoveFileW(LongPathForm(plain).c_str(), LongPathForm(destination).c_str())) return false;
    } else if (!CopyFileByHardLink(plain, destination, false)) {
      return false;
    }
  }
  if (move) RemoveFolderTree(source);
  return true;
}

// ---- the retry windows ------------------------------------------------------------

namespace {

// The windows pause the taskbar progress while they are up.
struct TPausedProgress {
  TPausedProgress() { SetProgressMode(true, false, false); }
  ~TPausedProgress() { SetProgressMode(false, false, false); }
};

constexpr int kRadioFirst = 101, kRadioSecond = 102;

TTaskDialogAnswer ShowRetryWindow(const TTaskDialogLayout& layout) {
  TPausedProgress paused;
  TTaskDialogAnswer answer;
  // A window that could not be shown counts as a cancel, so the retry loops end instead of
  // spinning.
  if (!UserDialogs().TaskDialog(OwnerWindow(), layout, answer)) answer.Button = IDCANCEL;
  return answer;
}

} // namespace

TDownloadRetry AskDownloadRetry(bool& timedOut) {
  TTaskDialogLayout layout;
  layout.Caption = EngineMessage(emRetryDownloadCaption);
  layout.Content = EngineMessage(emDownloadFailedConnected) + L"\n\n" + EngineMessage(emWouldYouLikeTo);
  layout.RadioButtons = {{kRadioFirst, EngineMessage(emResumeDownload)}, {kRadioSecond, EngineMessage(emDownloadNewCopy)}};
  layout.DefaultRadio = kRadioFirst;
  layout.Footer = EngineMessage(emResumeCancelHint);
  layout.CommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
  layout.DefaultButton = IDOK;
  layout.TimeoutMs = kRetryWindowTimeoutMs;
  TTaskDialogAnswer answer = ShowRetryWindow(layout);
  // Handed back apart from the answer, because DownloadBlock limits how many timeouts in a row it
  // accepts.
  timedOut = answer.TimedOut;
  if (answer.Button != IDOK) return TDownloadRetry::kCancel;
  return answer.Radio == kRadioSecond ? TDownloadRetry::kNewCopy : TDownloadRetry::kResume;
}

bool AskProxyRetry(TProxySettings& proxy) {
  TFieldsPrompt prompt;
  prompt.Caption = EngineMessage(emRetryDownloadCaption);
  prompt.Question = EngineMessage(emRetryDownloadQuestion);
  prompt.GroupTitle = EngineMessage(emProxyInformation);
  prompt.Labels = {EngineMessage(emProxyServer), EngineMessage(emProxyPort), EngineMessage(emProxyUser),
                   EngineMessage(emProxyPassword)};
  prompt.PasswordField = 3;
  prompt.Note = EngineMessage(emRetryDownloadNoHint);
  prompt.YesText = EngineMessage(emYes);
  prompt.NoText = EngineMessage(emNo);
  // The order must match the labels above and the password index 3; the same order is used to read
  // the answers back. The proxy stays unchanged unless the prompt is confirmed.
  std::vector<std::wstring> values = {proxy.Server, proxy.Port, proxy.User, proxy.Password};
  TPausedProgress paused;
  if (!UserDialogs().PromptForFields(OwnerWindow(), prompt, values)) return false;
  proxy = {values[0], values[1], values[2], values[3]};
  return true;
}

TExtractRetry AskExtractRetry(bool& timedOut) {
  TTaskDialogLayout layout;
  layout.Caption = EngineMessage(emRetryExtractionCaption);
  layout.Content = EngineMessage(emRetryExtractionQuestion);
  layout.RadioButtons = {{kRadioFirst, EngineMessage(emDownloadFreshCopy)}, {kRadioSecond, EngineMessage(emExtractAgain)}};
  layout.DefaultRadio = kRadioFirst;
  layout.Footer = EngineMessage(emRetryExtractionCancelHint);
  layout.CommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
  layout.DefaultButton = IDOK;
  layout.TimeoutMs = kRetryWindowTimeoutMs;
  TTaskDialogAnswer answer = ShowRetryWindow(layout);
  timedOut = answer.TimedOut;
  // Tested before the timeout, so a cancel is not turned into a download.
  if (answer.Button != IDOK) return TExtractRetry::kCancel;
  // Left alone, the window downloads a fresh copy.
  if (answer.TimedOut) return TExtractRetry::kDownload;
  return answer.Radio == kRadioSecond ? TExtractRetry::kExtract : TExtractRetry::kDownload;
}

// ---- the fetch -----------------------------------------------------------------------

bool PrepareWebMedia(const std::wstring& block) {
  TWebMediaContext& context = WebMedia();
  const TSetupScript& script = SetupScript();
  if (script.BuildMode == kBuildModeWebDownload) {
    // The cache root depends on ALLUSERS, so the folder is worked out anew on each call; an empty
    // result leaves the data folder alone.
    std::wstring dataDir =
        CacheFolderOf(GetEngineCacheRoot(TextToBool(GetVariable(L"ALLUSERS"))), script.RevisionCode);
    if (!dataDir.empty()) RunContext().DataDir = dataDir;
    // The blocks go into the engine cache: an all-users one is secured before
    // a block marker in it is believed or anything is put there.
    DWORD error = 0;
    if (!dataDir.empty() && !TextToBool(GetVariable(L"REMOVE")) &&
        !MakeEngineCacheFolder(dataDir, TextToBool(GetVariable(L"ALLUSERS")), error))
      throw EWebMediaError(CacheNotSecuredText(dataDir, error));
    // When the data folder has changed since the last call, the blocks fetched so far move along,
    // so their markers are found in the new place and they need no second download.
    if (!context.PreviousDataDir.empty() && !SameText(context.PreviousDataDir, DataDir())) {
      std::vector<std::wstring> folders = ListSubfolders(context.PreviousDataDir, false);
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        CreateCompressedFolder(DataDir());
        MoveFolderContents(*it, DataDir() + FileNameOf(StripTrailingBackslash(*it)), true);
      }
    }
    context.PreviousDataDir = DataDir();
  }
  // A guard object, so the flag is cleared even when the fetch throws.
  struct TWaiting {
    TWaiting() { RunContext().WaitingForWorker = true; }
    ~TWaiting() { RunContext().WaitingForWorker = false; }
  } waiting;
  return FetchWebMedia(block);
}

namespace {

// Returns true or throws, never false. The marker is written after the copy has succeeded; on
// failure the block folder is removed.
bool CopyOfflineBlock(const std::wstring& blockFolder) {
  const std::wstring marker = BlockMarkerPath(DataDir(), kOfflineBlock, SetupScript().RevisionCode);
  bool ok = true;
  // Deferred data must be unpacked first, as it supplies the files to copy. Passing false leaves
  // the failure to this method, which raises its own error.
  if (Interpreter().DeferredExtraction && !ExtractDeferredOfflineData(false)) ok = false;
  if (ok) {
    CreateCompressedFolder(blockFolder);
    TCopyMedia copy;
    copy.Compress = CompressCache();
    // Moving needs an explicit "FALSE"; an unset variable means copy.
    copy.Move = SameText(GetCompilerVariable(L"CACHESOURCES"), L"FALSE");
    copy.NotifyWindow = OwnerWindow();
    copy.SourceRoot = StartDataDir();
    copy.TargetRoot = DataDir();
    ok = WaitForMediaWorker(copy) && copy.Success;
  }
  if (ok) {
    CreateCompressedFolder(blockFolder);
    if (WriteEmptyUtf8File(marker)) return true;
  }
  RemoveFolderTree(blockFolder);
  throw EWebMediaError(EngineMessage(emUnableToCopyData));
}

// Downloads the block's archive until it arrives or the user gives up.
void DownloadBlock(const std::wstring& block) {
  TWebMediaContext& context = WebMedia();
  // Counts timeouts in a row. An answer given by a person resets it, so only an unattended machine
  // runs into the limit.
  int unattended = 0;
  for (;;) {
    TGrabMediaInputs inputs;
    inputs.Mirrors = context.Mirrors;
    inputs.TargetFile = context.ArchivePath;
    inputs.Proxy = context.Proxy;
    inputs.SignerName = ProtectedPlain(kSignerValueName);
    inputs.Resume = context.Resume;
    inputs.OwnerWindow = OwnerWindow();
    inputs.Title = EngineMessage(emDownloadingWebMedia) + BlockTitle(block);
    inputs.PluginDll = context.PluginDll;
    inputs.PluginParameters = context.PluginParameters;
    // Set before the worker is made, on each round, so that the script's current timeout applies.
    DownloadState().ReceiveTimeoutSeconds = Interpreter().WebTimeoutSeconds;
    TGrabMedia grab(inputs);
    bool finished = false;
    try {
      finished = WaitForMediaWorker(grab);
    } catch (...) {
      RestoreInternetSettings();
      throw;
    }
    // A worker that could not end by itself leaves the settings to the waiter.
    RestoreInternetSettings();
    if (finished && grab.Success()) return;
    AppendInstallLogLine(L"Web media download failed: " + BlockTitle(block));
    // A cancelled wait or a silent run gets no question and ends the download at once.
    if (!finished || RunContext().Silent) throw EWebMediaError(EngineMessage(emUnableToDownloadData));
    bool timedOut = false;
    // Which question is asked depends on the download route. The proxy question leaves the resume
    // choice as it was and changes only the proxy for the next round.
    if (DownloadState().MonikerSwitch) {
      TDownloadRetry answer = AskDownloadRetry(timedOut);
      unattended = timedOut ? unattended + 1 : 0;
      if (answer == TDownloadRetry::kCancel || unattended > kUnattendedRetries)
        throw EWebMediaError(EngineMessage(emUnableToDownloadData));
      context.Resume = answer == TDownloadRetry::kResume;
    } else if (!AskProxyRetry(context.Proxy)) {
      throw EWebMediaError(EngineMessage(emUnableToDownloadData));
    }
  }
}

} // namespace

bool FetchWebMedia(const std::wstring& block) {
  if (TextToBool(GetVariable(L"REMOVE"))) return true;
  TWebMediaContext& context = WebMedia();
  const std::wstring blockFolder = EnsureTrailingBackslash(JoinSafeRelativePath(DataDir(), StripTrailingBackslash(block)));
  const std::wstring marker = BlockMarkerPath(DataDir(), block, SetupScript().RevisionCode);
  if (IsExistingFolder(blockFolder)) {
    // The folder alone proves nothing, as an interrupted run leaves one too. Without the marker
    // for this revision its content is discarded.
    if (IsExistingFile(marker)) return true;
    EmptyBlockFolder(blockFolder);
  }
  if (SameText(block, kOfflineBlock)) return CopyOfflineBlock(blockFolder);

  // An archive beside the setup is used in place of a download.
  std::wstring source = GetVariable(L"GPOPATH");
  // The first of the three variables that is not empty decides, even if the archive is not in that
  // folder; the others are not tried after it.
  if (source.empty()) source = GetVariable(L"SFXPATH");
  if (source.empty()) source = GetVariable(L"EXEDIR");
  std::wstring local = EnsureTrailingBackslash(source) + FileNameOf(context.ArchivePath);
  bool isLocal = false;
  if (!source.empty() && IsExistingFile(local)) {
    std::wstring signer = ProtectedPlain(kSignerValueName);
    // With an expected signer set, the archive must both carry a trusted signature and be signed
    // by that name; otherwise it is rejected and the block is downloaded.
    if (!signer.empty() && !(IsFileSignatureTrusted(local) && IsFileSignedBy(local, signer))) Reject(local);
    isLocal = !IsRejected(local);
  }
  if (!isLocal) DownloadBlock(block);

  CreateCompressedFolder(blockFolder);
  const std::wstring workRoot = GetSpecialFolderPath(CSIDL_COMMON_APPDATA) + kWorkRootName;
  DWORD workError = 0;
  // Created here as well as in the worker, so that compression is set before files are extracted
  // below it.
  if (!MakeWorkRoot(workRoot, workError)) throw EWebMediaError(workRoot + L": " + SystemErrorMessage(workError));
  SetNtfsCompression(workRoot, CompressCache());
  int cannotOpen = 0;
  for (;;) {
    TExtractMedia extract;
    extract.ArchivePath = isLocal ? local : context.ArchivePath;
    extract.IsLocal = isLocal;
    extract.CacheFolder = DataDir();
    extract.Password = context.Password;
    extract.Title = EngineMessage(emExtractingWebMedia) + BlockTitle(block);
    extract.NotifyWindow = OwnerWindow();
    bool finished = WaitForMediaWorker(extract);
    // Read in addition to the worker's own result: a cancel recorded in the variable overrides an
    // extraction that succeeded.
    bool cancelled = TextToBool(GetVariable(L"QUIL_IsCancelled"));
    if (finished && extract.Success && !cancelled) break;
    AppendInstallLogLine(L"Web media extraction failed: " + extract.ArchivePath + L": " + extract.ErrorText);
    RemoveFolderTree(blockFolder);
    // An archive that cannot be opened is retried without asking, up to the limit. The counter
    // rises only for this failure, and the next one beyond the limit goes to the user.
    if (!cancelled && extract.CannotOpen && ++cannotOpen <= kCannotOpenRetries) continue;
    if (cancelled) throw EWebMediaError(EngineMessage(emUnableToExtractData));
    bool timedOut = false;
    TExtractRetry answer = RunContext().Silent ? TExtractRetry::kCancel : AskExtractRetry(timedOut);
    if (answer == TExtractRetry::kCancel) {
      // A download that failed its check is not kept for the next run: resumed
      // from its end it would come back just as broken.
      if (extract.ArchiveFailed && !isLocal) DeleteFileW(LongPathForm(context.ArchivePath).c_str());
      SetVariableGuarded(L"QUIL_IsCancelled", L"TRUE", kExtractCancelPhase);
      throw EWebMediaError(EngineMessage(emUnableToExtractData));
    }
    if (answer == TExtractRetry::kDownload) {
      // A local archive is rejected so the next pass ignores it; a downloaded one is deleted and
      // resuming switched off, so the transfer starts from nothing. The new call then runs the
      // whole fetch again, while the choice to extract again simply continues this loop.
      if (isLocal)
        Reject(local);
      else
        DeleteFileW(LongPathForm(context.ArchivePath).c_str());
      context.Resume = false;
      return PrepareWebMedia(block);
    }
  }
  // Made again because a failed round removes the folder, and the marker needs it.
  CreateCompressedFolder(blockFolder);
  if (!WriteEmptyUtf8File(marker)) throw EWebMediaError(EngineMessage(emUnableToExtractData));
  return true;
}

// True means the line may go on: its media is there, or it needs none. Once ABORTEDONERROR is set,
// later lines of a web build that need media get false without another attempt.
bool FetchBlockForLine(const std::wstring& mediaFolder) {
  if (mediaFolder.empty() || SetupScript().BuildMode != kBuildModeWebDownload) return true;
  if (TextToBool(GetVariable(L"ABORTEDONERROR"))) return false;
  try {
    return PrepareWebMedia(mediaFolder);
  } catch (const EEngineError& e) {
    if (!RunContext().Silent) {
      SetProgressMode(true, true, false);
      UserDialogs().ShowMessageBox(OwnerWindow(), e.Message(), GetWizardCaption(), MB_OK | MB_ICONERROR);
      SetProgressMode(false, false, false);
    }
    if (TextToBool(GetVariable(L"ABORTONERROR"))) {
      // What the run installed natively so far goes again before it ends.
      NativeRollback(Interpreter().ApplyChangesDone);
      // Thrown from inside the handler, so it passes this try block and reaches the callers.
      throw TNormalEnd{};
    }
    SetVariableGuarded(L"ABORTEDONERROR", L"TRUE", kWeblockAbortPhase);
    return false;
  }
}

// ---- deferred extraction of the offline data ----------------------------------------------

bool ExtractDeferredOfflineData(bool handleFailure) {
  // With handleFailure set, a failure either ends the run through TNormalEnd or sets
  // ABORTEDONERROR and returns false. Without it the caller gets just the result. True is also
  // returned when there is nothing left to extract.
  TWebMediaContext& context = WebMedia();
  if (context.DeferredDone || !Interpreter().DeferredExtraction) return true;
  const std::wstring exeDir = RunContext().ExeDir;
  // A finished extraction leaves its marker; folders without one are remains of a broken run.
  if (IsExistingFile(exeDir + kDeferredDoneMarker)) {
    context.DeferredDone = true;
    return true;
  }
  TBitnessBracket redirection(true, false);
  TDirectExtractMedia extract;
  extract.TestOnly = false;
  extract.ArchivePath = RunContext().SelfExtractorPath;
  extract.TargetFolder = exeDir;
  extract.Password = ProtectedPlain(kOfflineValueName);
  extract.PathFlag = true;
  // A half-extracted earlier attempt is overwritten, never trusted.
  extract.OverwriteFlag = true;
  extract.NotifyWindow = OwnerWindow();
  TWorkerWait wait;
  wait.Watchdog = TWatchdogKind::kRearming;
  wait.PhaseText = kDeferredExtractionPhase;
  wait.Log = [](const std::wstring& line) { AppendInstallLogLine(line); };
  bool result = false;
  {
    struct TWaiting {
      TWaiting() { RunContext().WaitingForWorker = true; }
      ~TWaiting() { RunContext().WaitingForWorker = false; }
    } waiting;
    // A cancel gets the wait's own handling: the box, then the phase or the end.
    TWaitOutcome outcome = RunWorkerAndWait(extract, wait);
    result = outcome == TWaitOutcome::kFinished && extract.Success();
    // Written only after a complete extraction. If the marker cannot be written the result is
    // false and DeferredDone stays unset, so a later call tries again.
    if (result) result = WriteEmptyUtf8File(exeDir + kDeferredDoneMarker);
    context.DeferredDone = result;
    if (outcome == TWaitOutcome::kAbort && handleFailure) throw TNormalEnd{};
  }
  if (handleFailure && !result) {
    if (TextToBool(GetVariable(L"ABORTONERROR"))) throw TNormalEnd{};
    SetVariableGuarded(L"ABORTEDONERROR", L"TRUE", kDeferredExtractionPhase);
  }
  return result;
}

// ---- compression choices ---------------------------------------------------------------


uint32_t CompressKindFor(int32_t scriptKind, uint32_t previous) {
  // Indexed by the script's value: 2 gives 4. Values outside 0 to 6, such as -1 or 7, keep the
  // previous kind.
  static constexpr uint32_t kLibraryKinds[] = {0, 5, 4, 6, 8, 9, 1};
  if (scriptKind < 0 || scriptKind >= int32_t(std::size(kLibraryKinds))) return previous;
  return kLibraryKinds[scriptKind];
}

uint32_t CompressModeFor(bool first, bool second, bool third, uint32_t previous) {
  // Later flags win: first and third together give 1, and with none set the previous mode stays.
  uint32_t mode = previous;
  if (first) mode = 2;
  if (second) mode = 0;
  if (third) mode = 1;
  return mode;
}
