/*
 * Undoes what an installation recorded, for a rollback, an uninstall or the recovery of a run that
 * never finished. ReplayAt flushes the log, reads it back from disk, chooses the records and
 * passes each decoded one to TReplayRun::Perform, which calls the Undo overload for its type.
 * Changes that may fail run inside Try, which lets the host answer retry, ignore or abort. A
 * record is marked done in the log as soon as its work is over, while an abort or an early stop
 * leaves it unmarked for a later run. Once nothing is left to replay, the logs and saved copies
 * are removed if they belong to the run.
 */
#include "native/Replay.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/TextFile.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "native/LockedFiles.h"
#include "native/ServiceOperations.h"
#include "system/DotNet.h"
#include "system/OdbcInstaller.h"
#include "system/RegistryPermissions.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kNativeProgress = L"NATIVE_PROGRESS";
// The same key in two spellings: this one is relative to the root for registry calls, the next
// carries the root's name for progress and questions.
constexpr const wchar_t* kSharedDllsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const wchar_t* kSharedDllsPath =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls\\";
// A shared count that cannot be read is taken as high, so the file stays.
constexpr DWORD kUnreadableShareCount = 10000;

constexpr const wchar_t* kRecordIndent = L"        ";
constexpr const wchar_t* kDetailIndent = L"          ";

// Serves the texts shown and logged, not registry access. A root outside these four gives an empty
// name, so its path starts with a backslash.
std::wstring RootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return L"HKEY_USERS";
  return L"";
}

// Root and computer of a registry record; the computer only counts for the
// machine-wide roots.
void SplitRootItem(const std::wstring& item, HKEY& root, std::wstring& computer) {
  SplitRegistryRootItem(item, root, computer);
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) computer.clear();
  // A bare name gets the leading backslashes, so "PC1" becomes "\\PC1"; one that already has them
  // stays as it is.
  if (!computer.empty() && computer.rfind(L"\\\\", 0) != 0) computer = L"\\\\" + computer;
}

std::wstring WithBackslash(const std::wstring& text) {
  return !text.empty() && text.back() == L'\\' ? text : text + L"\\";
}

std::wstring Trim(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

// Takes the items of a multi-string apart: "a", NUL, "b", NUL, NUL gives a and b.
std::vector<std::wstring> SplitMulti(const std::wstring& text) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    // The last item may lack its terminator; it then runs to the end of the text.
    if (end == std::wstring::npos) end = text.size();
    // An empty item can only be a terminator.
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// A key that cannot be opened is reported as not existing, with true as the result. One that opens
// but cannot be queried counts as not empty, so the caller keeps it.
bool KeyIsEmpty(HKEY root, const std::wstring& key, const std::wstring& computer, bool& exists) {
  HKEY base = root;
  TUniqueKey remote;
  if (!computer.empty() && RegConnectRegistryW(computer.c_str(), root, remote.Out()) == ERROR_SUCCESS)
    base = remote.Get();
  TUniqueKey opened;
  exists = RegOpenKeyExW(base, key.c_str(), 0, KEY_READ | RegistryViewFlag(), opened.Out()) == ERROR_SUCCESS;
  if (!exists) return true;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return subkeys == 0 && values == 0;
}

// A folder that cannot be listed counts as empty. The callers follow up with RemoveDirectoryW,
// which refuses a folder that still has content, so a wrong answer here deletes nothing.
bool FolderIsEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW((WithBackslash(folder) + L"*").c_str(), &data));
  if (!find) return true;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") return false;
  } while (FindNextFileW(find.Get(), &data));
  return true;
}

// Two files of the same length and bytes; false when either cannot be read.
bool SameFileContent(const std::wstring& a, const std::wstring& b) {
  constexpr DWORD kChunk = 1 << 16;
  // Sharing for reading and writing lets a file be compared while another process has it open.
  auto open = [](const std::wstring& path) {
    return TUniqueHandle(CreateFileW(LongPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  TUniqueHandle first = open(a), second = open(b);
  LARGE_INTEGER sizeA{}, sizeB{};
  // Different lengths settle the question before any content is read.
  if (!first || !second || !GetFileSizeEx(first.Get(), &sizeA) || !GetFileSizeEx(second.Get(), &sizeB) ||
      sizeA.QuadPart != sizeB.QuadPart)
    return false;
  std::string bufferA(kChunk, '\0'), bufferB(kChunk, '\0');
  for (;;) {
    DWORD readA = 0, readB = 0;
    if (!ReadFile(first.Get(), bufferA.data(), kChunk, &readA, nullptr) ||
        !ReadFile(second.Get(), bufferB.data(), kChunk, &readB, nullptr) || readA != readB)
      return false;
    // The two counts are equal at this point, so zero means that both files ended without a
    // difference.
    if (readA == 0) return true;
    if (memcmp(bufferA.data(), bufferB.data(), readA) != 0) return false;
  }
}

// An INI file holding nothing but section headers and blank lines: what the
// removal of every key an install wrote leaves of a file it created. A
// comment or a key someone else wrote keeps the file.
bool IniFileHoldsNoEntry(const std::wstring& file) {
  std::string bytes;
  std::wstring text;
  TTextEncoding encoding;
  // A file that cannot be read or decoded is taken to hold something, which keeps it.
  if (!ReadWholeFile(LongPathForm(file), bytes) || !DecodeText(bytes, encoding, text)) return false;
  for (const std::wstring& line : SplitLines(text)) {
    std::wstring trimmed = Trim(line);
    // After trimming, "[Main]" passes as a header, while "[Main] ;note" counts as an entry because
    // it does not end in a bracket.
    if (!trimmed.empty() && (trimmed.front() != L'[' || trimmed.back() != L']')) return false;
  }
  return true;
}

// Takes out exactly ADDED: where it was put (the end for an append, the start
// otherwise), else its first whole occurrence. False when it is not there.
bool RemoveAddedText(std::wstring& text, const std::wstring& added, const std::wstring& position) {
  // An empty text would match at any position and be reported as removed.
  if (added.empty()) return false;
  bool appended = position == L"1";
  // With position "1", taking ";C:\App" out of "C:\Win;C:\App" leaves "C:\Win". The end is tried
  // first, so an equal text further forward is left alone.
  if (appended && text.size() >= added.size() && text.compare(text.size() - added.size(), added.size(), added) == 0) {
    text.erase(text.size() - added.size());
    return true;
  }
  if (!appended && text.compare(0, added.size(), added) == 0) {
    text.erase(0, added.size());
    return true;
  }
  // Someone may have added more text around it since, so the place where it was put is only the
  // first guess.
  size_t at = text.find(added);
  if (at == std::wstring::npos) return false;
  text.erase(at, added.size());
  return true;
}

// Takes the first item equal to VALUE out of a comma list; an item is the
// text between commas, blanks around it ignored.
bool RemoveCommaItem(std::wstring& text, const std::wstring& value) {
  // The parts keep their blanks, so the other items are written back as they were: "a, b ,c"
  // without "b" becomes "a,c".
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(L',', start);
    parts.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  auto found = std::find_if(parts.begin(), parts.end(), [&](const std::wstring& part) { return Trim(part) == value; });
  // TEXT is still untouched here, so the caller can go on to compare it as a whole.
  if (found == parts.end()) return false;
  parts.erase(found);
  std::wstring joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? L"," : L"") + parts[i];
  // With the first item gone, the blank after its comma would lead the text: "a, b" without "a"
  // leaves " b", which is stored as "b". If only blanks remain, the result is empty.
  size_t first = joined.find_first_not_of(L" \t");
  text = first == std::wstring::npos ? L"" : joined.substr(first);
  return true;
}

} // namespace

// ReplayAt marks the record done after the first two outcomes. The last two end the replay and
// leave the record unmarked.
enum class TReplayOutcome : uint8_t {
  Done,    // replayed; its progress step taken
  Quiet,   // nothing to undo (no progress step)
  Aborted, // an abort answer
  Stopped, // told to terminate before the work
};

// One replay: the inverses of the record kinds, the retry loop and question
// around each change, the progress and the log lines.
class TReplayRun {
public:
  TReplayRun(IReplayHost& host, TReplayMode mode, const std::wstring& productCode)
      : host_(host), mode_(mode), productCode_(productCode) {}

  TReplayOutcome Perform(const TUndoRecord& record, int64_t weight);
  // Turns true when the host refuses a progress step in uninstall mode. ReplayAt asks for it after
  // marking a record, so finished work is not repeated.
  bool StoppedByProgress() const { return stopped_; }

  // The inverses, one per record type: Perform picks by the record's type, so
  // a kind without one does not compile. The marks undo nothing.
  TReplayOutcome Undo(const undo::TDeleteRegistry& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteFile& record, int64_t weight);
  TReplayOutcome Undo(const undo::TUnshareFile& record, int64_t weight) { return Unshare(record.File, false, weight); }
  TReplayOutcome Undo(const undo::TUnshareSelfRegisteringFile& record, int64_t weight) {
    return Unshare(record.File, true, weight);
  }
  TReplayOutcome Undo(const undo::TUnregisterFile& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRemoveAssembly& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteService& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRestoreServiceConfig& record, int64_t weight);
  TReplayOutcome Undo(const undo::TUndoLockedReplace& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteOdbcDriver& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRemoveOdbcDsn& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteEnvironment& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRemoveIniEntry& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteFolder& record, int64_t weight);
  TReplayOutcome Undo(const undo::TDeleteIniFile& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRestoreFile& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRestoreRegistry& record, int64_t weight) {
    return RestoreRegistry(record.Root, record.Key, record.ValueName, record.Saved, weight, false);
  }
  // Shares its body with the registry restore above; the last argument adds the notice to other
  // programs that the environment changed.
  TReplayOutcome Undo(const undo::TRestoreEnvironment& record, int64_t weight) {
    return RestoreRegistry(record.Root, record.Key, record.Name, record.Saved, weight, true);
  }
  TReplayOutcome Undo(const undo::TRestoreIniEntry& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRemoveRegistryItem& record, int64_t weight);
  TReplayOutcome Undo(const undo::TMoveFileBack& record, int64_t weight);
  TReplayOutcome Undo(const undo::TRunStart&, int64_t) { return TReplayOutcome::Quiet; }
  TReplayOutcome Undo(const undo::TReplayed&, int64_t) { return TReplayOutcome::Quiet; }

private:
  // Ignored means that the attempt failed and the answer was to go on without it; the change was
  // not made.
  enum class TTry { Ok, Ignored, Aborted };

  // SELFREGISTERING adds an unregistration before the file is deleted.
  TReplayOutcome Unshare(const std::wstring& file, bool selfRegistering, int64_t weight);
  TReplayOutcome RestoreRegistry(const std::wstring& rootItem, const std::wstring& key, const std::wstring& name,
                                 const std::wstring& saved, int64_t weight, bool environment);

  // The retry loop: ATTEMPT until it works, asking on each failure.
  template <typename Attempt>
  TTry Try(Attempt attempt, const std::wstring& subject) {
    // Each pass starts with a code of 0 and runs ATTEMPT from the beginning, so an attempt has to
    // cope with what an earlier failed pass left behind.
    for (;;) {
      DWORD code = 0;
      if (attempt(code)) return TTry::Ok;
      // A failure without a code is still a failure, and is asked about.
      if (code == 0) code = ERROR_GEN_FAILURE;
      bool retry = false;
      // An abort answer wins over whatever is in RETRY; only without one does RETRY decide between
      // another pass and going on.
      if (host_.AskError(SystemErrorMessage(code) + L"\r\r" + subject, code, retry)) return TTry::Aborted;
      if (!retry) return TTry::Ignored;
    }
  }

  // False in uninstall mode when the run was told to terminate.
  bool Progress(const std::wstring& subject, int64_t weight) {
    // The host is told of the step in every mode, since its call comes first. Its refusal counts
    // only in uninstall mode; a rollback or recovery carries on.
    if (host_.AddProgress(subject, weight) || mode_ != TReplayMode::Uninstall) return true;
    stopped_ = true;
    return false;
  }
  void Detail(const std::wstring& text) { host_.Log(kDetailIndent + std::wstring(L"< ") + text + L" >"); }
  void Line(const std::wstring& text) { host_.Log(kRecordIndent + std::wstring(L"< ") + text + L" >"); }

  TTry DeleteFileNow(const std::wstring& file);
  void RemoveHalfCopies(const std::wstring& target);
  // A restore passed over because its saved copy is gone: what was installed stays.
  void NoteMissingCopy(TTry result, const std::wstring& saved, const std::wstring& subject) {
    // An ignored failure can have other causes, so the copy itself is looked for before it is
    // reported missing.
    if (result == TTry::Ignored && GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES)
      Detail(L"saved copy " + saved + L" missing, left as it is: " + subject);
  }

  TReplayOutcome Finish(TTry result, const std::wstring& subject, int64_t weight) {
    // An abort takes no progress step, because the record is not finished.
    if (result == TTry::Aborted) return TReplayOutcome::Aborted;
    // The work is done: a stop request is seen by the loop once the record is marked.
    Progress(subject, weight);
    return TReplayOutcome::Done;
  }

  IReplayHost& host_;
  TReplayMode mode_;
  std::wstring productCode_;
  // Never goes back to false within a run.
  bool stopped_ = false;
};

TReplayOutcome TReplayRun::Perform(const TUndoRecord& record, int64_t weight) {
  return std::visit([&](const auto& typed) { return Undo(typed, weight); }, record);
}

// Removes the value first, then the keys the install created, as long as each is empty. A key that
// gained other content since stays, and so do the ones listed after it.
TReplayOutcome TReplayRun::Undo(const undo::TDeleteRegistry& record, int64_t weight) {
  HKEY root;
  std::wstring computer;
  SplitRootItem(record.Root, root, computer);
  const std::wstring& key = record.Key;
  const std::wstring& name = record.ValueName;
  std::wstring valuePath = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result;
  {
    // This override ends with the block, before the created keys are looked at; each of them gets
    // one of its own.
    TRegistryKeyOverride permissions(root, key, RegistryViewFlag());
    result = Try(
        [&](DWORD& code) {
          // A value that is already gone counts as deleted, so a replay that meets the same record
          // again raises no question.
          return DeleteRegistryValue(root, key, name, computer, code) ||
                 !RegistryValueExists(root, key, name, computer);
        },
        valuePath);
    permissions.Restore();
  }
  if (result == TTry::Aborted) return TReplayOutcome::Aborted;
  Detail(valuePath);
  for (const std::wstring& created : record.CreatedKeys) {
    bool exists = false;
    // The first key with content ends the walk. The list therefore has to name inner keys before
    // the keys that hold them, or an outer one would stop it too early.
    if (!KeyIsEmpty(root, created, computer, exists)) break;
    // A key removed by someone else does not end the walk; the keys after it may still be there.
    if (!exists) continue;
    TRegistryKeyOverride permissions(root, created, RegistryViewFlag());
    TTry removed = Try(
        [&](DWORD& code) {
          return DeleteRegistryKey(root, created, code, computer) || !RegistryKeyExists(root, created, computer);
        },
        RootName(root) + L"\\" + created);
    // After a successful deletion there is no key left to put permissions back on.
    if (removed != TTry::Ok) permissions.Restore();
    if (removed == TTry::Aborted) return TReplayOutcome::Aborted;
    Detail(RootName(root) + L"\\" + created);
  }
  // The whole record takes one progress step, however many keys it names.
  return Finish(TTry::Ok, valuePath, weight);
}

// Deletes a file now or, if it is locked, at the next restart; both count as success, and so does
// a file that is not there. Only when the delayed deletion is refused as well is a question asked.
TReplayRun::TTry TReplayRun::DeleteFileNow(const std::wstring& file) {
  return Try(
      [&](DWORD& code) {
        std::wstring path = LongPathForm(file);
        // DeleteFileW refuses a file with the read-only attribute.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(path.c_str()) || !IsExistingFileLong(file)) return true;
        code = GetLastError();
        // Still locked: it goes at the next restart.
        if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
          // The file is still on disk at this point, so the host has to know that a restart
          // finishes the work.
          host_.SetRebootNeeded();
          return true;
        }
        return false;
      },
      file);
}

// A run that ended in the middle of a copy left the new content under a
// temporary name beside its target; only a rollback of such a run finds one.
void TReplayRun::RemoveHalfCopies(const std::wstring& target) {
  if (mode_ == TReplayMode::Uninstall) return;
  // The search returns bare names, so the folder is needed to build full paths: "C:\App\a.dll"
  // gives "C:\App\".
  std::wstring folder = target.substr(0, target.rfind(L'\\') + 1);
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW(LongPathForm(target + kHalfCopyMark + L"*").c_str(), &data));
  if (!find) return;
  do {
    std::wstring path = LongPathForm(folder + data.cFileName);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A leftover that cannot be deleted is passed over without a question or a log line.
    if (DeleteFileW(path.c_str())) Detail(folder + data.cFileName);
  } while (FindNextFileW(find.Get(), &data));
}

TReplayOutcome TReplayRun::Undo(const undo::TUndoLockedReplace& record, int64_t weight) {
  // UndoLockedReplace returns an error code: it is kept for the question, and 0 ends the loop.
  TTry result = Try(
      [&](DWORD& code) { return (code = UndoLockedReplace({record.Target, record.How, record.Other})) == 0; },
      record.Target);
  if (result == TTry::Ok) Detail(record.Target);
  return Finish(result, record.Target, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TDeleteFile& record, int64_t weight) {
  const std::wstring& file = record.File;
  // Leftovers go before the target is touched and raise no question, so only the target itself can
  // hold up this record.
  RemoveHalfCopies(file);
  TTry result = DeleteFileNow(file);
  if (result == TTry::Aborted) return TReplayOutcome::Aborted;
  Detail(file);
  return Finish(result, file, weight);
}

// Counts a shared file down by one and deletes it when the count reaches zero. With 3 users it
// stores 2 and the file stays; with 1 the registry value is deleted, then the file.
TReplayOutcome TReplayRun::Unshare(const std::wstring& file, bool selfRegistering, int64_t weight) {
  // Asked before anything changes, so a stop leaves both the count and the record as they were.
  if (!Progress(kSharedDllsPath + file, weight)) return TReplayOutcome::Stopped;
  // Without a count there is nothing to take back, and the file is left alone.
  if (!RegistryValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"")) return TReplayOutcome::Done;
  DWORD code = 0, count = 0;
  // An unreadable count becomes 10000 and is stored as 9999 below, which keeps the file.
  if (!ReadRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, code, count)) count = kUnreadableShareCount;
  // The count is unsigned: taking one from 0 would wrap round to the largest number and keep the
  // file for good.
  count = count > 0 ? count - 1 : 0;
  TTry result = Try(
      [&](DWORD& error) {
        // The new count was worked out before the loop, so a retry stores the same number and does
        // not count down again.
        if (count > 0) return WriteRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"", error, count);
        return DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"", error) ||
               !RegistryValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"");
      },
      kSharedDllsPath + file);
  if (result == TTry::Aborted) return TReplayOutcome::Aborted;
  // If the registry change failed and was ignored, the old count still stands, so the file must
  // stay too.
  if (count == 0 && result == TTry::Ok) {
    // The count is already down: the file goes whatever a stop request says,
    // so that a second run never counts it down again.
    if (selfRegistering) {
      // The weight was already given in full at the start, so this step only shows the text. Its
      // answer is not looked at.
      Progress(L"unregsvr32 " + file, 0);
      DWORD error = 0;
      // Has to come before the deletion, as the file itself is needed to unregister it. A failure
      // does not keep the file.
      ReplaySystem().Unregister(file, error);
      Line(file);
    }
    if (DeleteFileNow(file) == TTry::Aborted) return TReplayOutcome::Aborted;
  }
  Line(file);
  return TReplayOutcome::Done;
}

// One attempt without a question: whatever the result, the record counts as done and the replay
// goes on.
TReplayOutcome TReplayRun::Undo(const undo::TUnregisterFile& record, int64_t weight) {
  const std::wstring& file = record.File;
  if (!Progress(L"unregsvr32 " + file, weight)) return TReplayOutcome::Stopped;
  DWORD code = 0;
  ReplaySystem().Unregister(file, code);
  Line(file);
  return TReplayOutcome::Done;
}

TReplayOutcome TReplayRun::Undo(const undo::TRemoveAssembly& record, int64_t weight) {
  const std::wstring& name = record.DisplayName;
  DWORD code = 0;
  // A failed removal raises no question. It shows only in the missing log line, and the progress
  // step is taken either way.
  if (ReplaySystem().UninstallAssembly(name, productCode_, code)) Line(L"GAC: " + name);
  return Finish(TTry::Ok, L"GAC: " + name, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TDeleteService& record, int64_t weight) {
  const std::wstring& name = record.Name;
  // Goes through the replay system, whose code feeds the question when the service cannot be
  // deleted.
  TTry result = Try([&](DWORD& code) { return ReplaySystem().DeleteService(name, code); }, name);
  if (result == TTry::Ok) Line(name);
  return Finish(result, name, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TRestoreServiceConfig& record, int64_t weight) {
  TServiceConfig2 old;
  // A configuration that cannot be decoded gives nothing to restore: no progress step is taken,
  // yet ReplayAt marks the record done.
  if (!DecodeServiceConfig2(record.Config, old)) return TReplayOutcome::Quiet;
  const std::wstring& name = record.Name;
  TTry result = Try(
      [&](DWORD& code) {
        // Try goes by the returned truth value and not by the code, so a code other than 0 can
        // accompany success here.
        code = ServiceManager().ChangeConfig2(name, old);
        // A service deleted since has nothing left to restore.
        return code == 0 || code == ERROR_SERVICE_DOES_NOT_EXIST;
      },
      name);
  if (result == TTry::Ok) Line(name);
  return Finish(result, name, weight);
}

// Lowers the driver's usage count and removes its registration at zero: 2 becomes 1 and the key
// stays, 1 becomes 0 and the key goes. The progress step comes first, so a stop is seen before any
// change.
TReplayOutcome TReplayRun::Undo(const undo::TDeleteOdbcDriver& record, int64_t weight) {
  const std::wstring& driver = record.Driver;
  if (!Progress(driver, weight)) return TReplayOutcome::Stopped;
  std::wstring key = kOdbcInstKey + driver;
  // A driver whose key is gone was removed by someone else: nothing is left to count down.
  if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, key, L"")) return TReplayOutcome::Done;
  DWORD code = 0, count = 0;
  // A missing or unreadable count is taken as one user, so the registration is removed. This is
  // the reverse of the shared file count, where doubt keeps the file.
  if (!ReadRegistryDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", code, count)) count = 1;
  count = count > 0 ? count - 1 : 0;
  if (count > 0) {
    std::wstring subject = key + L"\\UsageCount\\" + std::to_wstring(count);
    TTry result = Try(
        [&](DWORD& error) { return WriteRegistryDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", L"", error, count); },
        subject);
    if (result == TTry::Aborted) return TReplayOutcome::Aborted;
    Detail(subject);
    return TReplayOutcome::Done;
  }
  // The driver's files have records of their own, which put back exactly
  // what the install changed: files it did not install stay.
  TTry removed = Try(
      [&](DWORD& error) {
        return DeleteRegistryKey(HKEY_LOCAL_MACHINE, key, error, L"") ||
               !RegistryKeyExists(HKEY_LOCAL_MACHINE, key, L"");
      },
      key);
  if (removed == TTry::Aborted) return TReplayOutcome::Aborted;
  // The name leaves the list of installed drivers only once the key is gone, so an ignored failure
  // leaves both in place. The result of this second deletion is not checked.
  if (removed == TTry::Ok) {
    DWORD error = 0;
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kOdbcDriversKey, driver, L"", error);
    Detail(driver);
  }
  return TReplayOutcome::Done;
}

TReplayOutcome TReplayRun::Undo(const undo::TRemoveOdbcDsn& record, int64_t weight) {
  if (!Progress(record.Name, weight)) return TReplayOutcome::Stopped;
  // A data source that cannot be removed, perhaps because it is already gone, raises no question
  // and only lacks its log line.
  if (ReplaySystem().RemoveOdbcDsn(record.Name, record.Driver, record.System)) Line(record.Name);
  return TReplayOutcome::Done;
}

TReplayOutcome TReplayRun::Undo(const undo::TDeleteEnvironment& record, int64_t weight) {
  HKEY root = RegistryRootFromText(record.Root);
  const std::wstring& key = record.Key;
  const std::wstring& name = record.Name;
  const std::wstring& added = record.Added;
  // Type "1" is a plain string; every other type is read and written as an expandable one, so its
  // variables stay unexpanded in the registry.
  bool plain = record.Type == L"1";
  bool replaced = record.Replaced;
  std::wstring position = record.Position.value_or(L"");
  std::wstring text;
  // A value the install replaced is deleted whole, so TEXT stays empty. Otherwise the current
  // value is read and only the added part is cut out, which keeps what others wrote since.
  if (!replaced) {
    DWORD code = 0;
    bool read = plain ? ReadRegistryString(root, key, name, code, text)
                      : ReadRegistryExpandString(root, key, name, code, text);
    // If the added text can no longer be found, nothing is changed and no progress step is taken.
    if (!read || text.empty() || !RemoveAddedText(text, added, position)) return TReplayOutcome::Quiet;
  }
  std::wstring subject = name + L"=" + text;
  TTry result = Try(
      [&](DWORD& code) {
        // A value that held nothing but the added text is deleted instead of being left empty.
        if (replaced || text.empty())
          return DeleteRegistryValue(root, key, name, L"", code) || !RegistryValueExists(root, key, name, L"");
        return plain ? WriteRegistryString(root, key, name, L"", code, text)
                     : WriteRegistryExpandString(root, key, name, L"", code, text);
      },
      subject);
  if (result == TTry::Ok) {
    Line(subject);
    // Sent only after a real change, so programs do not reload the environment for nothing.
    ReplaySystem().BroadcastEnvironmentChange();
  }
  return Finish(result, subject, weight);
}

// Without a recorded value the whole key is removed. With one, only that item is taken out of the
// current text: "a,b" without "b" is written back as "a", while a lone "b" leaves nothing and the
// key goes.
TReplayOutcome TReplayRun::Undo(const undo::TRemoveIniEntry& record, int64_t weight) {
  const std::wstring& file = record.File;
  const std::wstring& section = record.Section;
  const std::wstring& key = record.Key;
  const std::wstring& value = record.Value;
  std::wstring text;
  if (!value.empty()) {
    // A key that is gone, empty or without the recorded text was changed by someone else and is
    // left alone.
    if (!ReadIniValue(file, section, key, text) || text.empty() || text.find(value) == std::wstring::npos)
      return TReplayOutcome::Quiet;
    if (!RemoveCommaItem(text, value)) {
      // A recorded value with a comma in it, such as "x,y", never equals a single item, so the
      // whole text is compared as well. Without a match the text found is a different one and
      // stays.
      if (!SameText(Trim(text), value)) return TReplayOutcome::Quiet;
      text.clear();
    }
  }
  std::wstring subject = file + L": [" + section + L"] " + key + L"=" + text;
  TTry result = Try(
      [&](DWORD& code) {
        // A null text makes WritePrivateProfileStringW delete the key, where an empty string would
        // leave "key=" behind.
        BOOL ok = WritePrivateProfileStringW(section.c_str(), key.c_str(), text.empty() ? nullptr : text.c_str(),
                                             file.c_str());
        code = ok ? 0 : GetLastError();
        return ok != FALSE;
      },
      subject);
  if (result == TTry::Ok) Line(subject);
  return Finish(result, subject, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TDeleteFolder& record, int64_t weight) {
  for (const std::wstring& folder : record.Folders) {
    // A record naming a root (a damaged or planted log) removes nothing from there on.
    if (!IsTreeFolderSafe(folder)) break;
    // A folder that is already gone does not end the walk, since those after it may still be empty
    // and removable.
    if (!IsExistingFolder(folder)) continue;
    // A folder with content ends the walk, so the list has to name inner folders before the ones
    // that contain them.
    if (!FolderIsEmpty(folder)) break;
    TTry result = Try(
        [&](DWORD& code) {
          if (RemoveDirectoryW(LongPathForm(folder).c_str()) || !IsExistingFolder(folder)) return true;
          code = GetLastError();
          return false;
        },
        folder);
    if (result == TTry::Aborted) return TReplayOutcome::Aborted;
    if (result == TTry::Ok) Detail(folder);
  }
  // An empty list still takes its progress step, with an empty subject.
  return Finish(TTry::Ok, record.Folders.empty() ? std::wstring() : record.Folders[0], weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TDeleteIniFile& record, int64_t weight) {
  const std::wstring& file = record.File;
  if (file.empty()) return TReplayOutcome::Quiet;
  // A file that is gone or still holds entries needs no deletion, but the record is finished and
  // takes its step.
  if (!IsExistingFileLong(file) || !IniFileHoldsNoEntry(file)) return Finish(TTry::Ok, file, weight);
  TTry result = DeleteFileNow(file);
  if (result == TTry::Ok) Detail(file);
  return Finish(result, file, weight);
}

// Puts the saved content back by way of a temporary file beside the target. If the target is in
// use, the exchange is left to the next restart; only when that is refused too is a question
// asked.
TReplayOutcome TReplayRun::Undo(const undo::TRestoreFile& record, int64_t weight) {
  const std::wstring& file = record.File;
  const std::wstring& saved = record.Saved;
  RemoveHalfCopies(file);
  TTry result = Try(
      [&](DWORD& code) {
        // Looked for on every pass, so a copy that becomes reachable again is found by a retry.
        if (!IsExistingFile(saved)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        // The old content goes beside the target first: the target is only
        // replaced once its replacement is whole.
        std::wstring folder = file.substr(0, file.rfind(L'\\') + 1);
        // The folder may have been removed since the file was saved.
        ForceDirectoriesLong(folder);
        wchar_t temp[MAX_PATH];
        // The temporary file lies in the target's own folder and so on the same volume, where the
        // final move is a rename and not a second copy. GetTempFileNameW creates the file, so
        // CopyFileW must be allowed to overwrite it.
        if (!GetTempFileNameW(folder.c_str(), L"vek", 0, temp) || !CopyFileW(saved.c_str(), temp, FALSE)) {
          code = GetLastError();
          DeleteFileW(temp);
          return false;
        }
        std::wstring target = LongPathForm(file);
        // A read-only target would refuse to be replaced.
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        // The temporary file has to stay until the restart, because it is what will be moved over
        // the target then.
        if (MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
          host_.SetRebootNeeded();
          return true;
        }
        // CopyFileW carries the attributes over, so a read-only saved copy would make the
        // temporary file undeletable.
        SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp);
        return false;
      },
      file);
  if (result == TTry::Ok) Detail(file);
  NoteMissingCopy(result, saved, file);
  return Finish(result, file, weight);
}

// Writes a saved value back with its original type and bytes. The old value is read again on each
// attempt, and a copy that cannot be read is reported as a missing file.
TReplayOutcome TReplayRun::RestoreRegistry(const std::wstring& rootItem, const std::wstring& key,
                                           const std::wstring& name, const std::wstring& saved, int64_t weight,
                                           bool environment) {
  HKEY root;
  std::wstring computer;
  SplitRootItem(rootItem, root, computer);
  std::wstring subject = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result = Try(
      [&](DWORD& code) {
        DWORD type = 0;
        std::string data;
        if (!ReadSavedRegistryValue(saved, type, data)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        // The type comes from the saved copy, so one call serves strings, numbers and binary
        // values alike.
        return WriteRegistryValue(root, key, name, computer, code, static_cast<DWORD>(data.size()), data.data(),
                                  type);
      },
      subject);
  if (result == TTry::Ok) {
    Detail(subject);
    if (environment) ReplaySystem().BroadcastEnvironmentChange();
  }
  NoteMissingCopy(result, saved, subject);
  return Finish(result, subject, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TRestoreIniEntry& record, int64_t weight) {
  const std::wstring& file = record.File;
  // Kept outside the attempt because the log line and the progress text need it afterwards.
  std::wstring text;
  std::wstring subject = file + L": [" + record.Section + L"] " + record.Key;
  TTry result = Try(
      [&](DWORD& code) {
        if (!ReadSavedText(record.Saved, text)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        // An empty saved text is passed as an empty string and not as null, so the key comes back
        // with an empty value instead of being deleted.
        if (WritePrivateProfileStringW(record.Section.c_str(), record.Key.c_str(), text.c_str(), file.c_str()))
          return true;
        code = GetLastError();
        return false;
      },
      subject);
  if (result == TTry::Ok) Line(subject + L"=" + text);
  NoteMissingCopy(result, record.Saved, subject);
  return Finish(result, subject + L"=" + text, weight);
}

// Takes one item out of a multi-string and writes the rest back. If the value or the item is gone,
// nothing is changed and no progress step is taken.
TReplayOutcome TReplayRun::Undo(const undo::TRemoveRegistryItem& record, int64_t weight) {
  HKEY root;
  std::wstring computer;
  SplitRootItem(record.Root, root, computer);
  const std::wstring& key = record.Key;
  const std::wstring& name = record.ValueName;
  std::wstring text;
  DWORD code = 0;
  if (!ReadRegistryMultiString(root, key, name, computer, code, text)) return TReplayOutcome::Quiet;
  std::vector<std::wstring> list = SplitMulti(text);
  auto match = [&](const std::wstring& item) { return item == record.Item; };
  // The search starts at the end where the item was put. With a, b, a in the list, an appended "a"
  // is the last one and leaves a, b; for other write types the first goes and b, a remains.
  if (record.WriteType == L"APPEND") {
    auto found = std::find_if(list.rbegin(), list.rend(), match);
    if (found == list.rend()) return TReplayOutcome::Quiet;
    // A reverse iterator's base lies one past the element it refers to, so it takes one more step
    // for erase to hit the found item.
    list.erase(std::next(found).base());
  } else {
    auto found = std::find_if(list.begin(), list.end(), match);
    if (found == list.end()) return TReplayOutcome::Quiet;
    list.erase(found);
  }
  std::wstring remaining;
  // NULs stand between the items only, not after the last.
  for (size_t i = 0; i < list.size(); ++i) remaining += (i ? std::wstring(1, L'\0') : L"") + list[i];
  std::wstring subject = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result = Try(
      [&](DWORD& error) {
        // No items left means that the whole value goes, not that an empty list is stored.
        if (list.empty()) return DeleteRegistryValue(root, key, name, computer, error);
        return WriteRegistryMultiString(root, key, name, computer, error, remaining);
      },
      subject);
  if (result == TTry::Ok) Detail(subject);
  return Finish(result, subject, weight);
}

TReplayOutcome TReplayRun::Undo(const undo::TMoveFileBack& record, int64_t weight) {
  const std::wstring& target = record.Target;
  const std::wstring& source = record.Source;
  // Until the restart the file waits in its move file, and the target is still the old one.
  std::wstring waiting = record.Waiting.value_or(L"");
  // A record without a waiting file, or one whose waiting file is gone, means the move took place,
  // so the file is taken from the target.
  std::wstring from = !waiting.empty() && IsExistingFile(waiting) ? waiting : target;
  if (!IsExistingFileLong(from)) {
    // Gone since: nothing of it is left to put back.
    Detail(from + L" is gone");
    return Finish(TTry::Ok, from, weight);
  }
  std::wstring to = source;
  // Asks for attributes so that a folder of the same name is noticed as well as a file.
  if (GetFileAttributesW(LongPathForm(source).c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Still whole at its source: the move never got that far, and the copy is
    // the target's own records' to remove.
    if (SameFileContent(from, source)) {
      Detail(source + L" is still in place");
      return Finish(TTry::Ok, source, weight);
    }
    // Something else is there now: the moved file goes beside it, over nothing.
    to = MovedAsideName(source);
  }
  std::wstring subject = from + L"\r->\r" + to;
  TTry result = Try(
      [&](DWORD& code) {
        std::wstring folder = to.substr(0, to.rfind(L'\\') + 1);
        if (!folder.empty() && !IsExistingFolder(folder)) ForceDirectoriesLong(folder);
        // Without the replace flag the move fails if something turns up at the destination in the
        // meantime. Copying is allowed because source and target may lie on different volumes.
        if (MoveFileExW(LongPathForm(from).c_str(), LongPathForm(to).c_str(),
                        MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
          return true;
        code = GetLastError();
        return false;
      },
      subject);
  if (result == TTry::Aborted) return TReplayOutcome::Aborted;
  if (result == TTry::Ignored) {
    // The records that put the target back would take the file with them:
    // the replay stops here and the record waits for a later run.
    Detail(from + L" kept: it could not go back to " + to);
    return TReplayOutcome::Aborted;
  }
  // The replacement planned for the restart would look for a file that has just been moved away.
  // It is cancelled only after the move worked, since until then the plan still holds.
  if (from == waiting) CancelReplaceAtReboot(waiting);
  Detail(from + L" -> " + to);
  return Finish(result, to, weight);
}

namespace {

// Acts on the machine itself: services, assembly cache, ODBC installer and child processes. It
// holds no data of its own, so one object serves all replays.
class TRealReplaySystem : public IReplaySystem {
public:
  bool DeleteService(const std::wstring& name, DWORD& code) override {
    // The callback sleeps for the time asked and always answers true, so no stop request from the
    // host reaches this wait.
    code = StopAndDeleteService(name, [](DWORD ms) {
      Sleep(ms);
      return true;
    });
    return code == 0;
  }

  bool UninstallAssembly(const std::wstring& displayName, const std::wstring& reference, DWORD& code) override {
    std::unique_ptr<IGlobalAssemblyCache> cache = OpenAssemblyCache();
    // Without an assembly cache to open there is no error code to pass on, so one is set here.
    if (!cache) return code = ERROR_MOD_NOT_FOUND, false;
    if (cache->UninstallAssembly(displayName, reference, false)) return true;
    code = ERROR_GEN_FAILURE;
    return false;
  }

  bool RemoveOdbcDsn(const std::wstring& name, const std::wstring& driver, bool system) override {
    return CallSQLConfigDataSource(nullptr, system ? kOdbcRemoveSysDsn : kOdbcRemoveDsn, driver,
                                   OdbcRemoveRequest(name)) != FALSE;
  }

  bool Unregister(const std::wstring& file, DWORD& code) override {
    std::wstring folder = file.substr(0, file.rfind(L'\\') + 1);
    long exit;
    // An EXE unregisters itself through its own switch. Anything else goes to regsvr32, with the
    // path in quotes because it may contain blanks.
    if (SameText(ExtractExtNoDot(file), L"EXE"))
      exit = RunProgram(file, L"/unregserver", folder, false, true);
    else
      exit = RunProgram(SystemFolder() + L"regsvr32.exe", L"\"" + file + L"\" /u /s", folder, false, true);
    // The exit code doubles as the error code; 0 is success.
    code = static_cast<DWORD>(exit);
    return exit == 0;
  }

  void BroadcastEnvironmentChange() override {
    // SendNotifyMessageW does not wait for windows of other threads, so a program that hangs
    // cannot hold up the replay.
    SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  }
};

TRealReplaySystem realReplaySystem;

// Deletes the logs together with the saved old contents, after which nothing can be replayed.
// ReplayAt calls it only when no record is left.
void RemoveLogs(const std::wstring& base) {
  for (const wchar_t* suffix : kUndoSuffixes) DeleteFileW((base + suffix).c_str());
  std::wstring saved = TNativeUndoLog::SavedFolderOf(base);
  if (IsExistingFolder(saved)) {
    DeleteFolderTree(saved + L"*.*", false);
    RemoveDirectoryW(saved.c_str());
  }
  // The folder goes only when the logs were all it held.
  std::wstring folder = base.substr(0, base.find_last_of(L"\\/"));
  if (FolderIsEmpty(folder)) RemoveDirectoryW(folder.c_str());
}

// Puts back the progress, bitness and total that the replay changed.
class TReplayFrame {
public:
  // Reads the present values on construction, so it has to be created before the replay sets its
  // own.
  TReplayFrame(IReplayHost& host)
      : host_(host), bitness_(GetBitnessMode()), progress_(GetVariable(kNativeProgress)),
        total_(host.ProgressTotal()) {}
  ~TReplayFrame() {
    SetVariable(kNativeProgress, progress_, L"Native Replay");
    SetBitnessMode(bitness_);
    host_.SetProgressTotal(total_);
  }
  TReplayFrame(const TReplayFrame&) = delete;
  TReplayFrame& operator=(const TReplayFrame&) = delete;

private:
  IReplayHost& host_;
  std::wstring bitness_;
  std::wstring progress_;
  int64_t total_;
};

// Selects the record's bitness for registry and file system, and back.
class TRecordView {
public:
  // Lives for one record only, because neighbouring records may have been written under different
  // bitness modes.
  explicit TRecordView(const std::wstring& bitness) {
    SetBitnessMode(bitness);
    DisableFsRedirection(true);
    SelectRegistryView();
  }
  // The bitness mode itself is not put back here: the next record sets its own, and TReplayFrame
  // restores the first one at the end.
  ~TRecordView() {
    ResetRegistryView();
    RevertFsRedirection(true);
  }
  TRecordView(const TRecordView&) = delete;
  TRecordView& operator=(const TRecordView&) = delete;
};

TReplayResult ReplayAt(IReplayHost& host, TReplayMode mode, const std::wstring& base, const std::wstring& productCode,
                       TNativeUndoLog& log) {
  // Records still in memory have to reach the disk, and the files have to be closed, before the
  // lists are read back from them. The returned text is needed again below to tell whether the
  // folder is the run's own.
  std::wstring created = log.Flush(base);
  log.CloseFiles();
  TUndoLists lists = ReadNativeLogFiles(base);
  // Uninstall and recovery consider the whole log. A rollback begins at the current run's first
  // record: with 40 records and a start of 30, the first 30 are left to earlier installations. If
  // this run wrote nothing at BASE, the start is the record count and nothing is replayed.
  size_t from = 0;
  if (mode == TReplayMode::Rollback)
    from = log.RunBase() == base && log.RunStart() >= 0 ? static_cast<size_t>(log.RunStart()) : lists.Count();
  std::vector<size_t> records = RecordsToReplay(lists, from);

  // Code keeps its initial value unless the loop is cut short, which sets it to 0; the clean-up
  // below goes by it.
  TReplayResult result;
  bool removeLogs = false;
  {
    // The inner block puts the host's values back before the logs are removed.
    TReplayFrame frame(host);
    SetVariable(kNativeProgress, L"0", L"Native Replay");
    host.SetProgressTotal(SumWeights(lists, records));
    TReplayRun run(host, mode, productCode);
    for (size_t index : records) {
      const std::wstring& action = lists.Elements[index];
      host.Log(kRecordIndent + std::wstring(L"<") + action + L">");
      TReplayOutcome outcome;
      {
        // Ends before the record is marked, so the log is not written under the record's bitness.
        TRecordView view(lists.Bitness[index]);
        std::vector<std::wstring> items = CommaTextToList(lists.Data[index]);
        host.Log(kRecordIndent + std::wstring(L"< ") + ListToCommaText(items) + L" >");
        // A weight that is no number, or too large for one, counts as 0 and does not stop the
        // undo.
        int64_t weight = 0;
        try {
          weight = std::stoll(lists.Weight[index]);
        } catch (const std::exception&) {
        }
        std::optional<TUndoRecord> record = DecodeUndoRecord(action, lists.Data[index]);
        // A record that cannot be decoded counts as nothing to undo; it is marked done and does
        // not block those after it.
        outcome = record ? run.Perform(*record, weight) : TReplayOutcome::Quiet;
      }
      host.Log(kRecordIndent + std::wstring(L"</") + action + L">");
      // Aborted, or told to stop before the work: the record stays for a later run.
      if (outcome == TReplayOutcome::Aborted || outcome == TReplayOutcome::Stopped) {
        result.Code = 0;
        break;
      }
      const TUndoKind* kind = FindUndoKindByAction(action);
      // Marked after each record and not at the end, so an interrupted replay resumes where it
      // stopped. The last argument is true for kinds that must not run twice, and for unknown
      // ones.
      log.MarkDone(base, static_cast<int64_t>(index), !kind || !kind->RunsTwiceSafely);
      ++result.Replayed;
      // A stop seen after the work ends the loop only now, with the record already marked.
      if (run.StoppedByProgress()) {
        result.Code = 0;
        break;
      }
    }
    // With 12 records chosen and 5 replayed, 7 remain; the record that stopped the loop is among
    // them.
    result.Remaining = records.size() - result.Replayed;
    if (result.Code == 1) {
      // The logs go only after a complete replay, and only if this run made them or the run is
      // being recovered. They are read again from the first record, because a rollback may have
      // left records of earlier installations that an uninstall still needs.
      bool ownFolder = !created.empty() || mode == TReplayMode::Recovery ||
                       (mode == TReplayMode::Rollback && log.RunCreatedFolder() && log.RunBase() == base);
      removeLogs = ownFolder && RecordsToReplay(ReadNativeLogFiles(base), 0).empty();
    }
  }
  if (removeLogs) {
    // Open log files could not be deleted.
    log.CloseFiles();
    RemoveLogs(base);
    // What the store knew of its run went with the logs: a fresh one on the same cache.
    log = TNativeUndoLog(log.DefaultBaseProvider());
  }
  return result;
}

// Keeps nothing: its progress goes nowhere, so one serves every run.
class TLogOnlyHost : public IReplayHost {
public:
  void Log(const std::wstring& line) override { AppendInstallLogLine(line); }
  // Always lets the replay go on, so it ends early only through a failure.
  bool AddProgress(const std::wstring&, int64_t) override { return true; }
  // A failure stops the replay: passed over, its record would count as done
  // and the saved old content go with the logs.
  bool AskError(const std::wstring& text, DWORD, bool& retry) override {
    retry = false;
    AppendInstallLogLine(text);
    return true;
  }
  int64_t ProgressTotal() override { return 0; }
  void SetProgressTotal(int64_t) override {}
  void SetRebootNeeded() override {}
};

TLogOnlyHost logOnlyHost;

class TCallbackHost : public IReplayHost {
public:
  TCallbackHost(const TReplayProgressCallback& progress, const TReplayAskCallback& ask, bool* rebootNeeded)
      : progress_(progress), ask_(ask), rebootNeeded_(rebootNeeded) {}
  void Log(const std::wstring& line) override { AppendInstallLogLine(line); }
  bool AddProgress(const std::wstring& subject, int64_t weight) override {
    // Without a progress callback the replay is never told to stop.
    return !progress_ || progress_(subject, weight);
  }
  bool AskError(const std::wstring& text, DWORD code, bool& retry) override {
    retry = false;
    // Without a question callback the answer is neither abort nor retry, so each failure is passed
    // over and the replay goes on.
    return ask_ && ask_(text, code, retry);
  }
  int64_t ProgressTotal() override { return total_; }
  void SetProgressTotal(int64_t total) override { total_ = total; }
  void SetRebootNeeded() override {
    if (rebootNeeded_) *rebootNeeded_ = true;
  }

private:
  // Both callbacks are held by reference and have to outlive the host; in ReplayNativeUndo they
  // do, as the host lives only for that call.
  const TReplayProgressCallback& progress_;
  const TReplayAskCallback& ask_;
  bool* rebootNeeded_;
  int64_t total_ = 0;
};

} // namespace

// Wraps the callbacks in a host and returns the replay's code: 1 when it ran to the end, 0 when it
// was aborted or stopped.
int ReplayNativeUndo(bool uninstall, const std::wstring& productCode, const TReplayProgressCallback& progress,
                     const TReplayAskCallback& ask, bool* rebootNeeded) {
  TCallbackHost host(progress, ask, rebootNeeded);
  return NativeUninstallExecutor(host, uninstall, productCode);
}

IReplaySystem& RealReplaySystem() { return realReplaySystem; }

// Replays at the base that LOG itself names; RollBackUnfinishedRun is the one that passes a base
// of its own.
TReplayResult ReplayNativeLogs(IReplayHost& host, TReplayMode mode, const std::wstring& productCode,
                               TNativeUndoLog& log) {
  return ReplayAt(host, mode, log.GetNativeLogBase(), productCode, log);
}

int NativeUninstallExecutor(IReplayHost& host, bool uninstall, const std::wstring& productCode) {
  return ReplayNativeLogs(host, uninstall ? TReplayMode::Uninstall : TReplayMode::Rollback, productCode).Code;
}

// True means that a rollback was attempted, even if it stopped halfway. False means that nothing
// was replayed: the product is registered, no logs exist at BASE, or they are damaged.
bool RollBackUnfinishedRun(IReplayHost& host, const std::wstring& base, bool registered,
                           const std::wstring& productCode, TNativeUndoLog& log) {
  if (registered || !NativeLogsExistAt(base)) return false;
  size_t pending = 0;
  try {
    // This first reading only counts the changes for the log line, but it also finds a damaged log
    // before anything is undone.
    pending = RecordsToReplay(ReadNativeLogFiles(base), 0).size();
  } catch (const ENativeLogDamaged& e) {
    host.Log(e.Message() + L"; the unfinished installation is not rolled back");
    return false;
  }
  host.Log(L"Rolling back an unfinished installation (" + std::to_wstring(pending) + L" changes): " + base);
  TReplayResult result = ReplayAt(host, TReplayMode::Recovery, base, productCode, log);
  // A stopped rollback names what is left, as in "stopped, changes left: 7"; those records stay in
  // the log for another attempt.
  host.Log(L"Rollback of the unfinished installation " +
           std::wstring(result.Code == 1 ? L"complete" : L"stopped, changes left: ") +
           (result.Code == 1 ? L"" : std::to_wstring(result.Remaining)));
  return true;
}

IReplayHost& LogOnlyReplayHost() { return logOnlyHost; }
