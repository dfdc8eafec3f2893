#pragma once
// The native worker: carries out one install operation, the delayed queue or
// a replay of the undo logs off the GUI thread, reports progress through the
// one progress entry point and asks its two questions (error, overwrite)
// through the user-dialog seam on the GUI thread.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Workers.h"

// Answers of the five-button questions.
enum class TFiveButtonAnswer : uint8_t { kYes, kNo, kCancel, kNoToAll, kYesToAll };

// Custom button ids of the five-button questions.
inline constexpr int kButtonNoToAll = 1001;
inline constexpr int kButtonYesToAll = 1002;

// Overwrite policy from NATIVE_OVERWRITE_OLDER and NATIVE_OVERWRITE.
enum class TOverwritePolicy : uint8_t { kOlder, kAlways, kNever, kPrompt };
TOverwritePolicy GetOverwritePolicy();

enum class TOverwriteDecision : uint8_t { kReplace, kKeep, kAsk };
// What happens to an existing target: NEWER is the file-versioning test of
// the source against it. A silent run never asks: it replaces exactly the
// files the versioning rules call older.
TOverwriteDecision DecideOverwrite(TOverwritePolicy policy, bool newer, bool silent);

// The versioning test. Both versioned: the source's four parts are greater.
// Only the target versioned: not newer. Otherwise the source's write stamp is later.
struct TFileStamp {
  bool HasVersion = false;
  uint16_t Version[4] = {};
  bool HasDate = false;
  FILETIME WriteTime = {};
};
bool IsSourceStampNewer(const TFileStamp& source, const TFileStamp& existing);
TFileStamp ReadFileStamp(const std::wstring& path);
// "1.2.3.4" or "<no version information>"; the short date and long time or "<unknown date>".
std::wstring StampVersionText(const TFileStamp& stamp);
std::wstring StampDateText(const TFileStamp& stamp);

// The state the native modules share over one run of the engine.
struct TNativeEngineState {
  // Queued operations: command, line index, arguments, bitness mode text.
  struct TQueueEntry {
    std::wstring Command, LineIndex, Arguments, Bitness;
  };
  std::vector<TQueueEntry> Queue;
  int64_t QueueWeight = 0;
  int64_t ProgressTotal = 0;
  int32_t ResultCode = 0;
  std::wstring ResultText;
  bool RebootNeeded = false;
  bool FileTypesChanged = false;
  // The data folder of the setup's files and the file groups of the script
  // (source, target subfolder pairs per command header), filled by the script.
  std::wstring DataFolder;
  // The product whose assembly references a replay removes.
  std::wstring ProductCode;
  std::function<std::vector<std::pair<std::wstring, std::wstring>>(const std::wstring& headerId)> FileGroupOf;
};
TNativeEngineState& NativeEngine();

// How many times a failing change is retried without asking ("RETRY",
// "Yes to All") before the operation is treated as aborted, and the pause
// between attempts, long enough for a virus scanner or indexer to let go.
inline constexpr int kMaxUnattendedRetries = 5;
inline constexpr DWORD kRetryDelayMs = 1000;

class TNativeThread : public TWorker {
public:
  TNativeThread() = default;
  ~TNativeThread() override;

  std::wstring Command;
  std::wstring Arguments;
  int32_t LineIndex = 0;
  bool BatchMode = false;
  bool CopyProgress = false;

  // Adds WEIGHT to NATIVE_PROGRESS and reports; FALSE once the thread must stop.
  bool AddNativeProgress(const std::wstring& text, int64_t weight);
  void BackupNativeProgress();
  void RestoreNativeProgress();
  // The copy callback's accounting: the bytes since the last call.
  int64_t CopyDelta(int64_t transferred);
  void ResetCopyCounters() { lastTransferred_ = 0; }

  // The error question; TRUE means abort. RETRY tells the caller to try again.
  bool PromptNativeError(const std::wstring& text, bool& retry, DWORD errorCode);
  // Before a file replaces an existing one; TRUE means cancel.
  bool PromptOverwrite(const std::wstring& source, const std::wstring& target, bool& overwrite);

  // Runs ATTEMPT until it succeeds or the question says to stop. ATTEMPT
  // returns 0 on success, else the error code (ERROR_GEN_FAILURE when the
  // system gave none). FALSE: the operation is aborted. IGNORED tells
  // whether the change failed and the failure was ignored.
  bool TryChange(const std::function<DWORD()>& attempt, const std::wstring& subject, bool& ignored);

  // Waits for a child process while honouring a cancel; FALSE on a cancel.
  bool WaitForChild(HANDLE process);
  // Sleeps between polls of a wait; FALSE when a cancel ended it first.
  bool Pause(DWORD milliseconds) { return !SleepOrCancel(milliseconds); }

  // Runs the whole command (what Execute does), on the calling thread.
  void Run();

protected:
  void Execute() override;

private:
  int64_t lastTransferred_ = 0;
  int unattendedRetries_ = 0;
};

// Performs THREAD.Command with THREAD.Arguments. TRUE when the operation
// reached its end (a failure the user ignored included); FALSE when it was
// aborted, the thread must stop, or the script asked to fail on what failed.
// The operations' dispatcher (native/OperationDispatch.cpp) defines it: the
// operations build on the worker, and the worker runs them without knowing them.
bool ExecuteNativeOperation(TNativeThread& thread);

// The five-button question through the user-dialog seam on the GUI thread.
TFiveButtonAnswer AskFiveButtons(const std::wstring& text, const std::wstring& caption, bool error);

// Log line helpers: operation lines and detail lines of the native engine.
void NativeLog(const std::wstring& line);
