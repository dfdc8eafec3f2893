#pragma once
// The native engine's undo logs: four parallel line files (inverse action,
// data as comma text, progress weight, bitness mode) beside the engine cache.
//
// Records are written ahead: RecordNativeUndo puts the record on disk, flushed,
// before it returns, so the change that follows can always be found by a
// rollback or an uninstall. Inside a TUndoGroup the records of the group are
// written and flushed together by Commit(), which the operation calls before
// the group's first change; replay tolerates a record whose change never
// happened (a missing item counts as undone, a restore puts back what was
// there).
//
// Where a recorded change overwrites something that exists (a file, a
// registry value, an INI key, an environment value), the recorder saves the
// old content in a folder beside the logs and records its restore instead of
// a removal; an APPEND/PREPEND to an existing multi-string is recorded as the
// removal of exactly the added item.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "native/UndoLogFormat.h"

// A copy on its way to its target is written beside it under the target's
// name followed by this mark and a number, and renamed over it when whole.
inline constexpr const wchar_t* kHalfCopyMark = L".vek~";

// The registry roots as the records hold them: the signed root handle, and
// the handle, "|" and the computer (empty for this machine).
std::wstring RegistryRootText(HKEY root);
std::wstring RegistryRootItem(HKEY root, const std::wstring& computer);
// The root handle of a signed decimal text (nullptr when it is none), and a
// root item split into handle and computer.
HKEY RegistryRootFromText(const std::wstring& text);
void SplitRegistryRootItem(const std::wstring& item, HKEY& root, std::wstring& computer);
// An INI key's value; false when the key is missing (an empty value is there).
bool ReadIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                  std::wstring& value);
// What a registry write hands the recorder: for "APPEND"/"PREPEND" the
// removal of exactly the item WRITTEN, else the removal of the value.
TUndoRecord RegistryWriteRequest(HKEY root, const std::wstring& computer, const std::wstring& key,
                                 const std::wstring& valueName, const std::wstring& writeType = L"",
                                 const std::wstring& written = L"");

// Raised when the logs cannot be written (the caller reports an unexpected
// failure and makes no change).
class ENativeLogError : public EEngineError {
public:
  using EEngineError::EEngineError;
};
// Raised when the logs do not read whole (ReadUndoLogs): nothing may be
// replayed, appended or rewritten; the message names the log and the line.
class ENativeLogDamaged : public ENativeLogError {
public:
  using ENativeLogError::ENativeLogError;
};

// The old content of an item about to be overwritten, saved beside the logs.
// Each returns the saved copy's path, or empty when the item does not exist
// (nothing to restore). Raises ENativeLogError when it exists but cannot be
// saved: the overwrite must not go ahead then.
std::wstring SaveOldFile(const std::wstring& savedFolder, const std::wstring& path);
std::wstring SaveOldRegistryValue(const std::wstring& savedFolder, HKEY root, const std::wstring& computer,
                                  const std::wstring& key, const std::wstring& valueName);
std::wstring SaveOldIniValue(const std::wstring& savedFolder, const std::wstring& file,
                             const std::wstring& section, const std::wstring& key);
// An environment value is a registry value (the variable under its key).
inline std::wstring SaveOldEnvironmentValue(const std::wstring& savedFolder, HKEY root, const std::wstring& key,
                                            const std::wstring& name) {
  return SaveOldRegistryValue(savedFolder, root, L"", key, name);
}

// The saved contents read back: a registry value (its type and bytes) and an
// INI value. False when the copy is missing or damaged.
bool ReadSavedRegistryValue(const std::wstring& saved, DWORD& type, std::string& data);
bool ReadSavedText(const std::wstring& saved, std::wstring& text);

// The store of one engine: pending records, the base they go to, what this
// run wrote. One owner (NativeUndoLog()); tests build their own.
class TNativeUndoLog {
public:
  TNativeUndoLog();
  explicit TNativeUndoLog(std::function<std::wstring()> defaultBase);
  TNativeUndoLog(TNativeUndoLog&&) = default;
  TNativeUndoLog& operator=(TNativeUndoLog&&) = default;

  // The engine cache base (cache root + revision + "\" + product code),
  // supplied by the run control above this layer.
  void SetDefaultBaseProvider(std::function<std::wstring()> provider);
  const std::function<std::wstring()>& DefaultBaseProvider() const { return defaultBase_; }
  std::wstring DefaultBase() const;
  std::wstring GetNativeLogBase() const;

  // Records what the capture of REQUEST's kind makes of it (UndoLogFormat.h)
  // and, outside a group, writes and flushes at once. Raises ENativeLogError
  // when the record cannot be put on disk.
  void Record(const TUndoRecord& request);
  // The change just recorded did not happen: a pending record is forgotten,
  // one already on disk is marked done.
  void DropLast();
  // Appends the pending records to the four files (and this run's start
  // mark before its first record); returns the folder it had to create, with
  // a trailing backslash, or empty.
  std::wstring Flush(const std::wstring& base);

  bool Logging() const;
  const TUndoLists& Pending() const { return pending_; }
  // The folder the saved old contents of BASE go to.
  static std::wstring SavedFolderOf(const std::wstring& base);

  // Where this run's records start in the files of its base (-1: none yet),
  // and whether this run created the log folder.
  int64_t RunStart() const { return runStart_; }
  const std::wstring& RunBase() const { return runBase_; }
  bool RunCreatedFolder() const { return runCreatedFolder_; }

  // Group commit.
  void BeginGroup();
  void CommitGroup();
  void EndGroup();
  // Takes back the record that call N (0-based) of Record made since the
  // outermost BeginGroup: its change did not happen. A record already on
  // disk is marked done.
  void DropGroupRecord(size_t n);

  // Load/Save for "Apply Changes": the whole logs carried between
  // installations. Damaged logs are carried as the bytes they are.
  void Load();
  void Save();
  TUndoLists& Loaded() { return loaded_; }
  const std::wstring& LoadedBase() const { return loadedBase_; }

  // Marks record INDEX of the files of BASE as replayed. DURABLE flushes the
  // mark to disk; a mark whose inverse may safely run twice need not wait
  // for that.
  void MarkDone(const std::wstring& base, int64_t index, bool durable);
  // Lets go of the files held open for appending (before they are rewritten
  // or removed).
  void CloseFiles();
  // Reads the files of BASE whole, as a replay would, before anything is
  // changed; raises ENativeLogDamaged when they do not read whole.
  void Verify(const std::wstring& base);

private:
  void RecordOne(const TUndoRecord& request);
  void AppendLines(const std::wstring& base, const TUndoLists& lists, bool durable);
  void FlushAll(const std::wstring& base);

  std::function<std::wstring()> defaultBase_;
  TUndoLists pending_;
  TUndoLists loaded_;
  std::wstring loadedBase_;
  // Set when the loaded logs were damaged: their files as they were.
  std::optional<TUndoLogBytes> loadedRaw_;
  int groupDepth_ = 0;
  // Per Record call of the open group: where its record is (-1: none made).
  struct TGroupRecord {
    bool Pending = false;
    int64_t Index = -1;
  };
  std::vector<TGroupRecord> groupRecords_;
  // The log base while a group is open, looked up once at its start.
  std::wstring groupLogBase_;
  std::wstring CurrentBase() const;
  // Records on disk whose change may yet be dropped: (base, index).
  std::wstring lastWrittenBase_;
  int64_t lastWrittenIndex_ = -1;
  std::wstring runBase_;
  int64_t runStart_ = -1;
  bool runCreatedFolder_ = false;
  // Line count of the files of knownBase_ after the last write (-1: unknown,
  // read and repair before appending).
  std::wstring knownBase_;
  int64_t knownCount_ = -1;
  // The four files of knownBase_, held open for appending.
  TUniqueHandle files_[4];
};

TNativeUndoLog& NativeUndoLog();

// A group of records written with one flush; Commit() before the first change.
class TUndoGroup {
public:
  explicit TUndoGroup(TNativeUndoLog& log = NativeUndoLog()) : log_(log) { log_.BeginGroup(); }
  ~TUndoGroup() { log_.EndGroup(); }
  void Commit() { log_.CommitGroup(); }
  void Drop(size_t n) { log_.DropGroupRecord(n); }
  TUndoGroup(const TUndoGroup&) = delete;
  TUndoGroup& operator=(const TUndoGroup&) = delete;

private:
  TNativeUndoLog& log_;
};

// The engine's entry points, on the one store.
void RecordNativeUndo(const TUndoRecord& request);
void DropLastNativeUndo();
std::wstring GetNativeLogBase();
std::wstring FlushNativeUndoEntries(const std::wstring& base);
// FALSE when BASE has no folder part; TRUE when all four files exist; with
// CREATE and none of them there, creates all four empty.
bool CheckNativeLogFiles(const std::wstring& base, bool create);
// The four files exist at BASE (the registered cache folder of a product
// followed by its product code).
bool NativeLogsExistAt(const std::wstring& base);
void LoadNativeLogs();
void SaveNativeLogs();
// Reads the four files of BASE, repairing an interrupted append (see
// UndoLogFormat.h) and writing the repaired files back. Raises
// ENativeLogDamaged, changing nothing, when they do not read whole, and
// ENativeLogError when one that exists cannot be read.
TUndoLists ReadNativeLogFiles(const std::wstring& base);
// The four files' bytes as they are.
TUndoLogBytes ReadNativeLogBytes(const std::wstring& base);
// Cuts the four files to a common length of whole lines.
void TrimNativeLogFiles(const std::wstring& base);
