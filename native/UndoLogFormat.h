#pragma once
// The undo-log format, apart from the files: one descriptor per record kind
// (the operation that hands it over, its inverse, its weight, how the record
// is captured; the replay has one inverse per record type), the records as
// typed structs and their lines, line escaping, the bounded reader that tells
// whole logs from damaged ones (and repairs an interrupted append), and which
// records a replay runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Operation names the recorder takes (the operations' own names).
namespace undo_op {
inline constexpr const wchar_t* kWriteRegistry = L"Write Registry";
inline constexpr const wchar_t* kCreateFile = L"Create File";
inline constexpr const wchar_t* kRegisterFile = L"Register File";
inline constexpr const wchar_t* kShareFile = L"Share File";
inline constexpr const wchar_t* kShareSelfRegisteringFile = L"Share Self Registering File";
inline constexpr const wchar_t* kInstallAssembly = L"Install Assembly";
inline constexpr const wchar_t* kCreateService = L"Create Service";
// Either configure operation: the data is the service and its old configuration.
inline constexpr const wchar_t* kConfigureService = L"Configure Service";
// A target held open, moved aside or replaced at the next restart.
inline constexpr const wchar_t* kReplaceLockedFile = L"Replace Locked File";
inline constexpr const wchar_t* kInstallOdbcDriver = L"Install ODBC Driver";
inline constexpr const wchar_t* kCreateOdbcDsn = L"Create ODBC DSN";
inline constexpr const wchar_t* kSetEnvironment = L"Set Environment";
inline constexpr const wchar_t* kEditIniFile = L"Edit INI File";
inline constexpr const wchar_t* kCreateFolder = L"Create Folder";
inline constexpr const wchar_t* kCreateIniFile = L"Create INI File";
// A file moved away from where it was: the data is MoveUndoData's.
inline constexpr const wchar_t* kMoveFile = L"Move File";
} // namespace undo_op

// Inverse actions (the elements lines).
namespace undo_action {
inline constexpr const wchar_t* kDeleteRegistry = L"Delete Registry";
inline constexpr const wchar_t* kDeleteFile = L"Delete File";
inline constexpr const wchar_t* kUnregisterFile = L"Unregister File";
inline constexpr const wchar_t* kUnshareFile = L"Unshare File";
inline constexpr const wchar_t* kUnshareSelfRegisteringFile = L"Unshare Self Registering File";
inline constexpr const wchar_t* kRemoveAssembly = L"Remove Assembly";
inline constexpr const wchar_t* kDeleteService = L"Delete Service";
inline constexpr const wchar_t* kDeleteOdbcDriver = L"Delete ODBC Driver";
inline constexpr const wchar_t* kRemoveOdbcDsn = L"Remove ODBC DSN";
inline constexpr const wchar_t* kDeleteEnvironment = L"Delete Environment";
inline constexpr const wchar_t* kRemoveIniEntry = L"Remove INI Entry";
inline constexpr const wchar_t* kDeleteFolder = L"Delete Folder";
// An INI file an edit created: it goes once no entry is left in it.
inline constexpr const wchar_t* kDeleteIniFile = L"Delete INI File";
// An overwrite: the data names the item and its saved old content.
inline constexpr const wchar_t* kRestoreFile = L"Restore File";
inline constexpr const wchar_t* kRestoreRegistry = L"Restore Registry";
inline constexpr const wchar_t* kRestoreIniEntry = L"Restore INI Entry";
inline constexpr const wchar_t* kRestoreEnvironment = L"Restore Environment";
// An item added to an existing multi-string value.
inline constexpr const wchar_t* kRemoveRegistryItem = L"Remove Registry Item";
// A service's optional configuration as it was before a change.
inline constexpr const wchar_t* kRestoreServiceConfig = L"Restore Service Configuration";
// A locked target: the pending replacement cancelled, or the moved-aside file put back.
inline constexpr const wchar_t* kUndoLockedReplace = L"Undo Locked Replace";
// A file moved by "Copy/Move Local Files": it goes back where it came from,
// never over a file that is there again.
inline constexpr const wchar_t* kMoveFileBack = L"Move File Back";
// Marks, no inverse: where a run's records start (data: the run's id) and
// that a record was replayed (data: its 0-based line).
inline constexpr const wchar_t* kRunStart = L"Run Start";
inline constexpr const wchar_t* kReplayed = L"Replayed";
} // namespace undo_action

// The records, one struct per kind. A registry root is the item the log
// holds: the signed root handle, "|" and the computer (an environment record
// has the handle alone).
namespace undo {
struct TDeleteRegistry {
  std::wstring Root, Key, ValueName;
  // The key levels the write created, deepest first.
  std::vector<std::wstring> CreatedKeys;
};
struct TDeleteFile {
  std::wstring File;
};
struct TUnregisterFile {
  std::wstring File;
};
struct TUnshareFile {
  std::wstring File;
};
struct TUnshareSelfRegisteringFile {
  std::wstring File;
};
struct TRemoveAssembly {
  std::wstring DisplayName;
};
struct TDeleteService {
  std::wstring Name;
};
struct TRestoreServiceConfig {
  std::wstring Name;
  // The old configuration as EncodeServiceConfig2 writes it.
  std::vector<std::wstring> Config;
};
struct TUndoLockedReplace {
  std::wstring Target, How, Other;
};
struct TDeleteOdbcDriver {
  std::wstring Driver, DriverFile, SetupFile;
};
struct TRemoveOdbcDsn {
  std::wstring Name, Driver;
  bool System = false;
};
struct TDeleteEnvironment {
  std::wstring Root, Key, Name, Added;
  // "1" a plain string, else an expandable one.
  std::wstring Type;
  bool Replaced = false;
  // "1" appended, else prepended; absent in records of older engines.
  std::optional<std::wstring> Position;
};
struct TRemoveIniEntry {
  std::wstring File, Section, Key;
  // Empty: the key goes; else the item to take out of its value.
  std::wstring Value;
};
struct TDeleteFolder {
  // Deepest first.
  std::vector<std::wstring> Folders;
};
struct TDeleteIniFile {
  std::wstring File;
};
struct TMoveFileBack {
  std::wstring Target, Source;
  // The move file the moved file waits in until the next restart.
  std::optional<std::wstring> Waiting;
};
struct TRestoreFile {
  std::wstring File, Saved;
};
struct TRestoreRegistry {
  std::wstring Root, Key, ValueName, Saved;
};
struct TRestoreIniEntry {
  std::wstring File, Section, Key, Saved;
};
struct TRestoreEnvironment {
  std::wstring Root, Key, Name, Saved;
};
struct TRemoveRegistryItem {
  std::wstring Root, Key, ValueName;
  // "APPEND" or "PREPEND", and the item added.
  std::wstring WriteType, Item;
};
struct TRunStart {
  std::wstring RunId;
};
struct TReplayed {
  std::wstring Index;
};
} // namespace undo

// In the order of the descriptor table.
using TUndoRecord =
    std::variant<undo::TDeleteRegistry, undo::TDeleteFile, undo::TUnregisterFile, undo::TUnshareFile,
                 undo::TUnshareSelfRegisteringFile, undo::TRemoveAssembly, undo::TDeleteService,
                 undo::TRestoreServiceConfig, undo::TUndoLockedReplace, undo::TDeleteOdbcDriver, undo::TRemoveOdbcDsn,
                 undo::TDeleteEnvironment, undo::TRemoveIniEntry, undo::TDeleteFolder, undo::TDeleteIniFile,
                 undo::TMoveFileBack, undo::TRestoreFile, undo::TRestoreRegistry, undo::TRestoreIniEntry,
                 undo::TRestoreEnvironment, undo::TRemoveRegistryItem, undo::TRunStart, undo::TReplayed>;

// What a capture needs besides the live system: where old contents are saved.
struct TUndoCapture {
  std::wstring SavedFolder;
};
// An operation hands the recorder the record its change undoes when the
// change makes something new (REQUEST); the capture reads the live system
// before the change and gives the record to write: a wider removal (the
// missing parents a write creates), a restore of what the change overwrites,
// or none.
using TUndoCaptureFn = std::optional<TUndoRecord> (*)(TUndoCapture& capture, const TUndoRecord& request);

// One record kind. Its replay is the replay's overload for its record type
// (native/Replay.cpp), which the compiler wants for every kind.
struct TUndoKind {
  // The operation that hands it to the recorder; nullptr for a kind recorded
  // in place of another (a restore) and for the marks.
  const wchar_t* Operation;
  // The inverse action, the log's text.
  const wchar_t* Action;
  // The progress weight; for Delete Registry and Delete Folder, per level.
  int64_t Weight;
  // Reads the live system before the change and gives the record to write
  // for a request of this kind, or none; nullptr for the kinds no operation
  // hands over. Raises ENativeLogError when an old content that has to be
  // kept cannot be saved.
  TUndoCaptureFn Capture;
  // The inverse finds its work done when it runs again (a missing item counts
  // as removed, a restore writes the same content); the others count down or
  // take out an item, and their done mark must be on disk at once.
  bool RunsTwiceSafely;
  // Its data line is the comma text of one item that holds the fields.
  bool Wrapped;
  // Its first field is a registry root.
  bool RootFirst;
  size_t Index; // its alternative in TUndoRecord
};

// The kind of a record, and of an inverse action (nullptr: none this engine knows).
const TUndoKind& UndoKindOf(const TUndoRecord& record);
const TUndoKind* FindUndoKindByAction(std::wstring_view action);

// Progress weights of the recorder (one registry level, one folder level).
inline constexpr int64_t kRegistryLevelWeight = 512;
inline constexpr int64_t kFolderLevelWeight = 1024;

// A record's three lines (the bitness is the recorder's).
struct TUndoLine {
  std::wstring Action, Data;
  int64_t Weight = 0;
};
TUndoLine EncodeUndoRecord(const TUndoRecord& record);
// The record of an elements line and a data line; nullopt, with WHAT, when
// the data does not fit the kind, or the kind is none this engine knows.
std::optional<TUndoRecord> DecodeUndoRecord(std::wstring_view action, const std::wstring& data,
                                            std::wstring* what = nullptr);
// The fields of a record as the items of its data line, before any wrapping.
std::vector<std::wstring> UndoRecordItems(const TUndoRecord& record);

// The captures of the operations that read the live system, named in the
// descriptor table and defined in native/UndoLog.cpp. A registry write hands a Delete
// Registry request, or a Remove Registry Item one for "APPEND"/"PREPEND".
std::optional<TUndoRecord> CaptureWriteRegistry(TUndoCapture& capture, const undo::TDeleteRegistry& request);
std::optional<TUndoRecord> CaptureWriteRegistryItem(TUndoCapture& capture, const undo::TRemoveRegistryItem& request);
std::optional<TUndoRecord> CaptureCreateFile(TUndoCapture& capture, const undo::TDeleteFile& request);
std::optional<TUndoRecord> CaptureEditIniFile(TUndoCapture& capture, const undo::TRemoveIniEntry& request);
std::optional<TUndoRecord> CaptureSetEnvironment(TUndoCapture& capture, const undo::TDeleteEnvironment& request);
// The request names the folder about to be made.
std::optional<TUndoRecord> CaptureCreateFolder(TUndoCapture& capture, const undo::TDeleteFolder& request);

// The four parallel lists, in memory.
struct TUndoLists {
  std::vector<std::wstring> Elements, Data, Weight, Bitness;
  size_t Count() const { return Elements.size(); }
  void Clear();
  void Append(const std::wstring& element, const std::wstring& data, int64_t weight,
              const std::wstring& bitness);
  void Append(const TUndoRecord& record, const std::wstring& bitness);
  void PopBack();
};

inline constexpr const wchar_t* kUndoSuffixes[4] = {L".native.elements.log", L".native.data.log",
                                                     L".native.weight.log", L".native.bitness.log"};

// A line holding CR or LF, or starting with the escape mark (a TAB, which no
// comma text starts with: an item holding one is quoted), is written as the
// mark followed by the text with "%", CR and LF percent-encoded. Other lines
// are written as they are.
std::wstring EscapeLogLine(const std::wstring& text);
std::wstring UnescapeLogLine(const std::wstring& line);

// Cuts the longer lists to the shortest; TRUE when it cut.
bool TrimNativeLogs(TUndoLists& lists);

// The four files' bytes, in the order of kUndoSuffixes; nullopt for a file
// that does not exist.
using TUndoLogBytes = std::array<std::optional<std::string>, 4>;

// Where a set of logs does not read whole: the file (index into
// kUndoSuffixes), its 1-based line and what is wrong there.
struct TUndoLogDamage {
  int File = 0;
  size_t Line = 0;
  std::wstring What;
  // The line is well formed but names a kind this engine does not know (a
  // later engine's record), rather than being broken.
  bool UnknownKind = false;
};

struct TUndoLogRead {
  TUndoLists Lists;
  // Set: the logs must be neither replayed nor appended to, nor rewritten.
  std::optional<TUndoLogDamage> Damage;
  // An interrupted append was cut off: the files are to be written back.
  bool Cut = false;
};

// Reads the four files whole. Each line is read within the bytes left and
// checked for its file (a known record kind, comma text as the engine writes
// it, a number, a bitness mode); each record's data and weight must fit its
// kind. The files are appended to in the order elements, data, weight,
// bitness, so an interrupted append leaves line counts that never grow along
// that order, with at most one line cut short at the end of one file: only
// then are the unmatched newest lines cut off. Anything else is damage.
TUndoLogRead ReadUndoLogs(const TUndoLogBytes& files);
// "The undo log BASE<suffix> is damaged at line N: WHAT".
std::wstring DescribeUndoLogDamage(const std::wstring& base, const TUndoLogDamage& damage);

// Lines joined with CR LF after each, escaped; with a byte-order mark when BOM.
std::string JoinLogLines(const std::vector<std::wstring>& lines, size_t from, bool bom);

// What a replay runs: the records from FROM on (0: all) that are no marks
// and have not been replayed, newest first.
std::vector<size_t> RecordsToReplay(const TUndoLists& lists, size_t from);
// The line of the last run-start mark carrying RUNID, or nullopt.
std::optional<size_t> FindRunStart(const TUndoLists& lists, const std::wstring& runId);
// Sum of the weights of the given records (each read as a 64-bit number, 0
// when it is none).
int64_t SumWeights(const TUndoLists& lists, const std::vector<size_t>& records);
