#pragma once
// What the native operations need of the undo logs: a record written ahead
// of each change, the drop of a record whose change did not happen, the old
// content of what an overwrite replaces, and the replay that undoes them.
// The store behind it is bound once at start-up; tests bind a recording one.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

// Progress of a replay: text and weight of the record undone; FALSE stops it.
using TReplayProgress = std::function<bool(const std::wstring& text, int64_t weight)>;

class INativeUndoRecorder {
public:
  virtual ~INativeUndoRecorder() = default;
  // OPERATION is the name of the change ("Write Registry", "Create File"...),
  // DATA its data text; the record is on disk before the call returns.
  virtual void Record(const std::wstring& operation, const std::wstring& data) = 0;
  virtual void DropLast() = 0;
  // The present content of what is about to be overwritten, kept so that a
  // rollback or an uninstall puts it back instead of deleting.
  virtual void SaveOldFile(const std::wstring& path) = 0;
  virtual void SaveOldRegistryValue(HKEY root, const std::wstring& machine, const std::wstring& key,
                                    const std::wstring& valueName) = 0;
  virtual void SaveOldIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key) = 0;
  virtual void SaveOldEnvironmentValue(HKEY root, const std::wstring& key, const std::wstring& name) = 0;
  // Undoes this run's records (ROLLBACK) or the installation's (UNINSTALL);
  // 1 when it ran to its end, 0 when stopped.
  virtual int Replay(bool uninstall, const TReplayProgress& progress) = 0;
};

INativeUndoRecorder& NativeUndo();
// nullptr binds the built-in one again; returns the previous binding.
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder);
