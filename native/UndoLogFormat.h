#pragma once
// The undo-log format, apart from the files: record kinds and the shape of
// their lines, line escaping, the bounded reader that tells whole logs from
// damaged ones (and repairs an interrupted append), and which records a
// replay runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The four parallel lists, in memory.
struct TUndoLists {
  std::vector<std::wstring> Elements, Data, Weight, Bitness;
  size_t Count() const { return Elements.size(); }
  void Clear();
  void Append(const std::wstring& element, const std::wstring& data, int64_t weight,
              const std::wstring& bitness);
  void PopBack();
};

inline constexpr const wchar_t* kUndoSuffixes[4] = {L".native.elements.log", L".native.data.log",
                                                     L".native.weight.log", L".native.bitness.log"};

// The inverse action and fixed weight of a recorded operation; nullopt when
// the operation has no record (Write Registry and Create Folder weigh by the
// levels they create and are computed by the recorder).
struct TUndoKind {
  const wchar_t* Operation;
  const wchar_t* Action;
  int64_t Weight;
};
std::optional<TUndoKind> FindUndoKind(std::wstring_view operation);

// Progress weights of the recorder (one registry level, one folder level).
inline constexpr int64_t kRegistryLevelWeight = 512;
inline constexpr int64_t kFolderLevelWeight = 1024;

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
