#pragma once
// Rollback and uninstall: the undo records replayed from the newest to the
// oldest. Each replayed record is marked done on disk, so a replay that stops
// and runs again never applies a record twice; a rollback replays only the
// records of this run.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "native/UndoLog.h"

// What the replay needs from the native worker it runs in.
class IReplayHost {
public:
  virtual ~IReplayHost() = default;
  // One setup-log line.
  virtual void Log(const std::wstring& line) = 0;
  // Adds WEIGHT to the progress and reports SUBJECT; false when the run was
  // told to terminate.
  virtual bool AddProgress(const std::wstring& subject, int64_t weight) = 0;
  // The error question for a failed step (TEXT: the system's message, CR CR,
  // the subject); returns abort, sets retry.
  virtual bool AskError(const std::wstring& text, DWORD code, bool& retry) = 0;
  // The total the progress positions are reported against.
  virtual int64_t ProgressTotal() = 0;
  virtual void SetProgressTotal(int64_t total) = 0;
  // A file stays locked and is deleted at the next restart.
  virtual void SetRebootNeeded() = 0;
};

// The system calls of the inverses Wine cannot carry out for real (services,
// the assembly cache, ODBC, self-registration), behind one seam.
class IReplaySystem {
public:
  virtual ~IReplaySystem() = default;
  virtual bool DeleteService(const std::wstring& name, DWORD& code) = 0;
  virtual bool UninstallAssembly(const std::wstring& displayName, const std::wstring& reference, DWORD& code) = 0;
  virtual bool RemoveOdbcDsn(const std::wstring& name, const std::wstring& driver, bool system) = 0;
  // "regsvr32 /u /s" for a library, "/unregserver" for a program; waits.
  virtual bool Unregister(const std::wstring& file, DWORD& code) = 0;
  virtual void BroadcastEnvironmentChange() = 0;
};
// The system's own calls; ReplaySystem() answers from the bound run (native/NativeRun.h).
IReplaySystem& RealReplaySystem();
IReplaySystem& ReplaySystem();
IReplaySystem* BindReplaySystem(IReplaySystem* replacement);

enum class TReplayMode {
  Rollback,  // this run's records; a terminate request does not stop it
  Uninstall, // every record not yet replayed; stops at a terminate request
  Recovery,  // every record not yet replayed, left by a run that never finished
};

struct TReplayResult {
  int Code = 1;         // 1 every record replayed, 0 stopped
  size_t Replayed = 0;  // records replayed now
  size_t Remaining = 0; // records left for a later run
};

// Replays the logs of the store's base. The product code is the reference
// of the assembly cache.
TReplayResult ReplayNativeLogs(IReplayHost& host, TReplayMode mode, const std::wstring& productCode,
                               TNativeUndoLog& log = NativeUndoLog());
// The worker's entry: 1 when every record was replayed (also none), 0 when
// the replay stopped. A rollback reports this real result too.
int NativeUninstallExecutor(IReplayHost& host, bool uninstall, const std::wstring& productCode);

// For a worker that reports progress and asks through callbacks: lines go to
// the setup log; without ASK a failure is passed over. PROGRESS returns false
// when the run was told to terminate.
using TReplayProgressCallback = std::function<bool(const std::wstring& text, int64_t weight)>;
using TReplayAskCallback = std::function<bool(const std::wstring& text, DWORD code, bool& retry)>;
int ReplayNativeUndo(bool uninstall, const std::wstring& productCode, const TReplayProgressCallback& progress,
                     const TReplayAskCallback& ask = {}, bool* rebootNeeded = nullptr);

// The start-up check: the logs of an unfinished run of this setup (logs at
// BASE, the product not registered) are rolled back before anything else.
// Returns true when it found and replayed such logs; logs what it did.
bool RollBackUnfinishedRun(IReplayHost& host, const std::wstring& base, bool registered,
                           const std::wstring& productCode, TNativeUndoLog& log = NativeUndoLog());
// A host for a replay outside the native worker (the start-up check): lines
// go to the setup log; a failure stops the replay without a question, and
// its record waits for a later run.
IReplayHost& LogOnlyReplayHost();
