#pragma once
// What the native operations need of the undo logs: a record written ahead
// of each change (the store saves the old content of what the change will
// overwrite), the drop of a record whose change did not happen, and the
// replay that undoes them. Production binds the undo-log store; tests bind a
// recording one.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "native/UndoLogFormat.h"

// Progress of a replay: text and weight of the record undone; FALSE stops it.
using TReplayProgress = std::function<bool(const std::wstring& text, int64_t weight)>;
// The error question of a failed inverse: TRUE stops the replay; RETRY asks
// for another attempt.
using TReplayQuestion = std::function<bool(const std::wstring& text, DWORD code, bool& retry)>;

class INativeUndoRecorder {
public:
  virtual ~INativeUndoRecorder() = default;
  // REQUEST is the record the change undoes when it makes something new
  // (native/UndoLogFormat.h); the record made of it, and the old content of
  // what the change overwrites, are on disk before the call returns.
  virtual void Record(const TUndoRecord& request) = 0;
  virtual void DropLast() = 0;
  // Group commit: the records made between BeginGroup and CommitGroup go to
  // disk with one flush when CommitGroup returns, before the group's first
  // change. DropGroupRecord(N) takes back the record of the group's Nth
  // Record call (0-based) whose change did not happen.
  virtual void BeginGroup() {}
  virtual void CommitGroup() {}
  virtual void DropGroupRecord(size_t) {}
  virtual void EndGroup() {}
  // Undoes this run's records (ROLLBACK) or the installation's (UNINSTALL);
  // 1 when it ran to its end, 0 when stopped.
  virtual int Replay(bool uninstall, const TReplayProgress& progress, const TReplayQuestion& ask) = 0;
};

// The bound run's recorder (native/NativeRun.h).
INativeUndoRecorder& NativeUndo();
// The production binding: the undo-log store and its replay. Defined with
// them (native/UndoLogRecorder.cpp), which build on the operations' modules.
INativeUndoRecorder& UndoLogRecorder();

// A group on the bound recorder for the scope.
class TNativeUndoGroup {
public:
  TNativeUndoGroup();
  ~TNativeUndoGroup();
  TNativeUndoGroup(const TNativeUndoGroup&) = delete;
  TNativeUndoGroup& operator=(const TNativeUndoGroup&) = delete;
};
// nullptr binds the undo-log store again; returns the previous binding.
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder);
