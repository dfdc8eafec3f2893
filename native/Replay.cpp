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
#include "foundation/Seam.h"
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
constexpr const wchar_t* kSharedDllsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const wchar_t* kSharedDllsPath =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls\\";
// A shared count that cannot be read is taken as high, so the file stays.
constexpr DWORD kUnreadableShareCount = 10000;

constexpr const wchar_t* kRecordIndent = L"        ";
constexpr const wchar_t* kDetailIndent = L"          ";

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

std::vector<std::wstring> Unwrap(std::vector<std::wstring> items) {
  while (items.size() == 1) {
    std::vector<std::wstring> inner = CommaTextToList(items[0]);
    if (inner.size() == 1 && inner[0] == items[0]) break;
    items = std::move(inner);
  }
  return items;
}

std::vector<std::wstring> SplitMulti(const std::wstring& text) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    // An empty item can only be a terminator.
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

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
  auto open = [](const std::wstring& path) {
    return TUniqueHandle(CreateFileW(LongPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  TUniqueHandle first = open(a), second = open(b);
  LARGE_INTEGER sizeA{}, sizeB{};
  if (!first || !second || !GetFileSizeEx(first.Get(), &sizeA) || !GetFileSizeEx(second.Get(), &sizeB) ||
      sizeA.QuadPart != sizeB.QuadPart)
    return false;
  std::string bufferA(kChunk, '\0'), bufferB(kChunk, '\0');
  for (;;) {
    DWORD readA = 0, readB = 0;
    if (!ReadFile(first.Get(), bufferA.data(), kChunk, &readA, nullptr) ||
        !ReadFile(second.Get(), bufferB.data(), kChunk, &readB, nullptr) || readA != readB)
      return false;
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
  if (!ReadWholeFile(LongPathForm(file), bytes) || !DecodeText(bytes, encoding, text)) return false;
  for (const std::wstring& line : SplitLines(text)) {
    std::wstring trimmed = Trim(line);
    if (!trimmed.empty() && (trimmed.front() != L'[' || trimmed.back() != L']')) return false;
  }
  return true;
}

// Takes out exactly ADDED: where it was put (the end for an append, the start
// otherwise), else its first whole occurrence. False when it is not there.
bool RemoveAddedText(std::wstring& text, const std::wstring& added, const std::wstring& position) {
  if (added.empty()) return false;
  bool appended = position == L"1";
  if (appended && text.size() >= added.size() && text.compare(text.size() - added.size(), added.size(), added) == 0) {
    text.erase(text.size() - added.size());
    return true;
  }
  if (!appended && text.compare(0, added.size(), added) == 0) {
    text.erase(0, added.size());
    return true;
  }
  size_t at = text.find(added);
  if (at == std::wstring::npos) return false;
  text.erase(at, added.size());
  return true;
}

// Takes the first item equal to VALUE out of a comma list; an item is the
// text between commas, blanks around it ignored.
bool RemoveCommaItem(std::wstring& text, const std::wstring& value) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(L',', start);
    parts.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  auto found = std::find_if(parts.begin(), parts.end(), [&](const std::wstring& part) { return Trim(part) == value; });
  if (found == parts.end()) return false;
  parts.erase(found);
  std::wstring joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? L"," : L"") + parts[i];
  size_t first = joined.find_first_not_of(L" \t");
  text = first == std::wstring::npos ? L"" : joined.substr(first);
  return true;
}

enum class TOutcome {
  Done,    // replayed; its progress step taken
  Quiet,   // nothing to undo (no progress step)
  Aborted, // an abort answer
  Stopped, // told to terminate before the work
};

class TReplayRun {
public:
  TReplayRun(IReplayHost& host, TReplayMode mode, const std::wstring& productCode)
      : host_(host), mode_(mode), productCode_(productCode) {}

  TOutcome Perform(const std::wstring& action, const std::vector<std::wstring>& items, int64_t weight);
  bool StoppedByProgress() const { return stopped_; }

private:
  enum class TTry { Ok, Ignored, Aborted };

  // The retry loop: ATTEMPT until it works, asking on each failure.
  template <typename Attempt>
  TTry Try(Attempt attempt, const std::wstring& subject) {
    for (;;) {
      DWORD code = 0;
      if (attempt(code)) return TTry::Ok;
      // A failure without a code is still a failure, and is asked about.
      if (code == 0) code = ERROR_GEN_FAILURE;
      bool retry = false;
      if (host_.AskError(SystemErrorMessage(code) + L"\r\r" + subject, code, retry)) return TTry::Aborted;
      if (!retry) return TTry::Ignored;
    }
  }

  // False in uninstall mode when the run was told to terminate.
  bool Progress(const std::wstring& subject, int64_t weight) {
    if (host_.AddProgress(subject, weight) || mode_ != TReplayMode::Uninstall) return true;
    stopped_ = true;
    return false;
  }
  void Detail(const std::wstring& text) { host_.Log(kDetailIndent + std::wstring(L"< ") + text + L" >"); }
  void Line(const std::wstring& text) { host_.Log(kRecordIndent + std::wstring(L"< ") + text + L" >"); }

  TTry DeleteFileNow(const std::wstring& file);
  TOutcome DeleteRegistry(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome DeleteFileRecord(const std::wstring& file, int64_t weight);
  TOutcome Unshare(const std::wstring& file, bool selfRegistering, int64_t weight);
  TOutcome Unregister(const std::wstring& file, int64_t weight);
  TOutcome RemoveAssembly(const std::wstring& name, int64_t weight);
  TOutcome DeleteService(const std::wstring& name, int64_t weight);
  TOutcome RestoreServiceConfig(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome UndoLocked(const std::vector<std::wstring>& items, int64_t weight) {
    std::wstring target = items.empty() ? std::wstring() : items[0];
    TTry result = Try([&](DWORD& code) { return (code = UndoLockedReplace(items)) == 0; }, target);
    if (result == TTry::Ok) Detail(target);
    return Finish(result, target, weight);
  }
  TOutcome DeleteOdbcDriver(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome RemoveOdbcDsn(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome DeleteEnvironment(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome RemoveIniEntry(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome DeleteFolder(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome DeleteIniFile(const std::wstring& file, int64_t weight);
  void RemoveHalfCopies(const std::wstring& target);
  TOutcome RestoreFile(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome RestoreRegistry(const std::vector<std::wstring>& items, int64_t weight, bool environment);
  TOutcome RestoreIniEntry(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome RemoveRegistryItem(const std::vector<std::wstring>& items, int64_t weight);
  TOutcome MoveFileBack(const std::vector<std::wstring>& items, int64_t weight);
  // A restore passed over because its saved copy is gone: what was installed stays.
  void NoteMissingCopy(TTry result, const std::wstring& saved, const std::wstring& subject) {
    if (result == TTry::Ignored && GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES)
      Detail(L"saved copy " + saved + L" missing, left as it is: " + subject);
  }

  TOutcome Finish(TTry result, const std::wstring& subject, int64_t weight) {
    if (result == TTry::Aborted) return TOutcome::Aborted;
    // The work is done: a stop request is seen by the loop once the record is marked.
    Progress(subject, weight);
    return TOutcome::Done;
  }

  IReplayHost& host_;
  TReplayMode mode_;
  std::wstring productCode_;
  bool stopped_ = false;
};

TOutcome TReplayRun::Perform(const std::wstring& action, const std::vector<std::wstring>& items, int64_t weight) {
  auto first = [&]() { return items.empty() ? std::wstring() : items[0]; };
  if (action == undo_action::kDeleteRegistry) return DeleteRegistry(Unwrap(items), weight);
  if (action == undo_action::kDeleteFile) return DeleteFileRecord(first(), weight);
  if (action == undo_action::kUnshareFile) return Unshare(first(), false, weight);
  if (action == undo_action::kUnshareSelfRegisteringFile) return Unshare(first(), true, weight);
  if (action == undo_action::kUnregisterFile) return Unregister(first(), weight);
  if (action == undo_action::kRemoveAssembly) return RemoveAssembly(first(), weight);
  if (action == undo_action::kDeleteService) return DeleteService(first(), weight);
  if (action == undo_action::kRestoreServiceConfig) return RestoreServiceConfig(Unwrap(items), weight);
  if (action == undo_action::kUndoLockedReplace) return UndoLocked(Unwrap(items), weight);
  if (action == undo_action::kDeleteOdbcDriver) return DeleteOdbcDriver(Unwrap(items), weight);
  if (action == undo_action::kRemoveOdbcDsn) return RemoveOdbcDsn(Unwrap(items), weight);
  if (action == undo_action::kDeleteEnvironment) return DeleteEnvironment(Unwrap(items), weight);
  if (action == undo_action::kRemoveIniEntry) return RemoveIniEntry(Unwrap(items), weight);
  if (action == undo_action::kDeleteFolder) return DeleteFolder(items, weight);
  if (action == undo_action::kDeleteIniFile) return DeleteIniFile(first(), weight);
  if (action == undo_action::kRestoreFile) return RestoreFile(items, weight);
  if (action == undo_action::kRestoreRegistry) return RestoreRegistry(items, weight, false);
  if (action == undo_action::kRestoreEnvironment) return RestoreRegistry(items, weight, true);
  if (action == undo_action::kRestoreIniEntry) return RestoreIniEntry(items, weight);
  if (action == undo_action::kRemoveRegistryItem) return RemoveRegistryItem(items, weight);
  if (action == undo_action::kMoveFileBack) return MoveFileBack(items, weight);
  return TOutcome::Quiet;
}

TOutcome TReplayRun::DeleteRegistry(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 3) return TOutcome::Quiet;
  HKEY root;
  std::wstring computer;
  SplitRootItem(items[0], root, computer);
  const std::wstring& key = items[1];
  const std::wstring& name = items[2];
  std::wstring valuePath = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result;
  {
    TRegistryKeyOverride permissions(root, key, RegistryViewFlag());
    result = Try(
        [&](DWORD& code) {
          return DeleteRegistryValue(root, key, name, computer, code) ||
                 !RegistryValueExists(root, key, name, computer);
        },
        valuePath);
    permissions.Restore();
  }
  if (result == TTry::Aborted) return TOutcome::Aborted;
  Detail(valuePath);
  for (size_t i = 3; i < items.size(); ++i) {
    bool exists = false;
    if (!KeyIsEmpty(root, items[i], computer, exists)) break;
    if (!exists) continue;
    TRegistryKeyOverride permissions(root, items[i], RegistryViewFlag());
    TTry removed = Try(
        [&](DWORD& code) {
          return DeleteRegistryKey(root, items[i], code, computer) || !RegistryKeyExists(root, items[i], computer);
        },
        RootName(root) + L"\\" + items[i]);
    if (removed != TTry::Ok) permissions.Restore();
    if (removed == TTry::Aborted) return TOutcome::Aborted;
    Detail(RootName(root) + L"\\" + items[i]);
  }
  return Finish(TTry::Ok, valuePath, weight);
}

TReplayRun::TTry TReplayRun::DeleteFileNow(const std::wstring& file) {
  return Try(
      [&](DWORD& code) {
        std::wstring path = LongPathForm(file);
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(path.c_str()) || !IsExistingFileLong(file)) return true;
        code = GetLastError();
        // Still locked: it goes at the next restart.
        if (MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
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
  std::wstring folder = target.substr(0, target.rfind(L'\\') + 1);
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW(LongPathForm(target + kHalfCopyMark + L"*").c_str(), &data));
  if (!find) return;
  do {
    std::wstring path = LongPathForm(folder + data.cFileName);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) Detail(folder + data.cFileName);
  } while (FindNextFileW(find.Get(), &data));
}

TOutcome TReplayRun::DeleteFileRecord(const std::wstring& file, int64_t weight) {
  RemoveHalfCopies(file);
  TTry result = DeleteFileNow(file);
  if (result == TTry::Aborted) return TOutcome::Aborted;
  Detail(file);
  return Finish(result, file, weight);
}

TOutcome TReplayRun::Unshare(const std::wstring& file, bool selfRegistering, int64_t weight) {
  if (!Progress(kSharedDllsPath + file, weight)) return TOutcome::Stopped;
  if (!RegistryValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"")) return TOutcome::Done;
  DWORD code = 0, count = 0;
  if (!ReadRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, code, count)) count = kUnreadableShareCount;
  count = count > 0 ? count - 1 : 0;
  TTry result = Try(
      [&](DWORD& error) {
        if (count > 0) return WriteRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"", error, count);
        return DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"", error) ||
               !RegistryValueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, file, L"");
      },
      kSharedDllsPath + file);
  if (result == TTry::Aborted) return TOutcome::Aborted;
  if (count == 0 && result == TTry::Ok) {
    // The count is already down: the file goes whatever a stop request says,
    // so that a second run never counts it down again.
    if (selfRegistering) {
      Progress(L"unregsvr32 " + file, 0);
      DWORD error = 0;
      ReplaySystem().Unregister(file, error);
      Line(file);
    }
    if (DeleteFileNow(file) == TTry::Aborted) return TOutcome::Aborted;
  }
  Line(file);
  return TOutcome::Done;
}

TOutcome TReplayRun::Unregister(const std::wstring& file, int64_t weight) {
  if (!Progress(L"unregsvr32 " + file, weight)) return TOutcome::Stopped;
  DWORD code = 0;
  ReplaySystem().Unregister(file, code);
  Line(file);
  return TOutcome::Done;
}

TOutcome TReplayRun::RemoveAssembly(const std::wstring& name, int64_t weight) {
  DWORD code = 0;
  if (ReplaySystem().UninstallAssembly(name, productCode_, code)) Line(L"GAC: " + name);
  return Finish(TTry::Ok, L"GAC: " + name, weight);
}

TOutcome TReplayRun::DeleteService(const std::wstring& name, int64_t weight) {
  TTry result = Try([&](DWORD& code) { return ReplaySystem().DeleteService(name, code); }, name);
  if (result == TTry::Ok) Line(name);
  return Finish(result, name, weight);
}

TOutcome TReplayRun::RestoreServiceConfig(const std::vector<std::wstring>& items, int64_t weight) {
  TServiceConfig2 old;
  if (items.empty() || !DecodeServiceConfig2(std::vector<std::wstring>(items.begin() + 1, items.end()), old))
    return TOutcome::Quiet;
  const std::wstring& name = items[0];
  TTry result = Try(
      [&](DWORD& code) {
        code = ServiceManager().ChangeConfig2(name, old);
        // A service deleted since has nothing left to restore.
        return code == 0 || code == ERROR_SERVICE_DOES_NOT_EXIST;
      },
      name);
  if (result == TTry::Ok) Line(name);
  return Finish(result, name, weight);
}

TOutcome TReplayRun::DeleteOdbcDriver(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.empty()) return TOutcome::Quiet;
  const std::wstring& driver = items[0];
  if (!Progress(driver, weight)) return TOutcome::Stopped;
  std::wstring key = kOdbcInstKey + driver;
  // A driver whose key is gone was removed by someone else: nothing is left to count down.
  if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, key, L"")) return TOutcome::Done;
  DWORD code = 0, count = 0;
  if (!ReadRegistryDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", code, count)) count = 1;
  count = count > 0 ? count - 1 : 0;
  if (count > 0) {
    std::wstring subject = key + L"\\UsageCount\\" + std::to_wstring(count);
    TTry result = Try(
        [&](DWORD& error) { return WriteRegistryDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", L"", error, count); },
        subject);
    if (result == TTry::Aborted) return TOutcome::Aborted;
    Detail(subject);
    return TOutcome::Done;
  }
  // The driver's files have records of their own, which put back exactly
  // what the install changed: files it did not install stay.
  TTry removed = Try(
      [&](DWORD& error) {
        return DeleteRegistryKey(HKEY_LOCAL_MACHINE, key, error, L"") ||
               !RegistryKeyExists(HKEY_LOCAL_MACHINE, key, L"");
      },
      key);
  if (removed == TTry::Aborted) return TOutcome::Aborted;
  if (removed == TTry::Ok) {
    DWORD error = 0;
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kOdbcDriversKey, driver, L"", error);
    Detail(driver);
  }
  return TOutcome::Done;
}

TOutcome TReplayRun::RemoveOdbcDsn(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.empty()) return TOutcome::Quiet;
  if (!Progress(items[0], weight)) return TOutcome::Stopped;
  std::wstring driver = items.size() > 1 ? items[1] : L"";
  bool system = items.size() > 2 && TextToBool(items[2]);
  if (ReplaySystem().RemoveOdbcDsn(items[0], driver, system)) Line(items[0]);
  return TOutcome::Done;
}

TOutcome TReplayRun::DeleteEnvironment(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 6) return TOutcome::Quiet;
  HKEY root = RegistryRootFromText(items[0]);
  const std::wstring& key = items[1];
  const std::wstring& name = items[2];
  const std::wstring& added = items[3];
  bool plain = items[4] == L"1";
  bool replaced = TextToBool(items[5]);
  std::wstring position = items.size() > 6 ? items[6] : L"";
  std::wstring text;
  if (!replaced) {
    DWORD code = 0;
    bool read = plain ? ReadRegistryString(root, key, name, code, text)
                      : ReadRegistryExpandString(root, key, name, code, text);
    if (!read || text.empty() || !RemoveAddedText(text, added, position)) return TOutcome::Quiet;
  }
  std::wstring subject = name + L"=" + text;
  TTry result = Try(
      [&](DWORD& code) {
        if (replaced || text.empty())
          return DeleteRegistryValue(root, key, name, L"", code) || !RegistryValueExists(root, key, name, L"");
        return plain ? WriteRegistryString(root, key, name, L"", code, text)
                     : WriteRegistryExpandString(root, key, name, L"", code, text);
      },
      subject);
  if (result == TTry::Ok) {
    Line(subject);
    ReplaySystem().BroadcastEnvironmentChange();
  }
  return Finish(result, subject, weight);
}

TOutcome TReplayRun::RemoveIniEntry(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 4) return TOutcome::Quiet;
  const std::wstring& file = items[0];
  const std::wstring& section = items[1];
  const std::wstring& key = items[2];
  const std::wstring& value = items[3];
  std::wstring text;
  if (!value.empty()) {
    if (!ReadIniValue(file, section, key, text) || text.empty() || text.find(value) == std::wstring::npos)
      return TOutcome::Quiet;
    if (!RemoveCommaItem(text, value)) {
      if (!SameText(Trim(text), value)) return TOutcome::Quiet;
      text.clear();
    }
  }
  std::wstring subject = file + L": [" + section + L"] " + key + L"=" + text;
  TTry result = Try(
      [&](DWORD& code) {
        BOOL ok = WritePrivateProfileStringW(section.c_str(), key.c_str(), text.empty() ? nullptr : text.c_str(),
                                             file.c_str());
        code = ok ? 0 : GetLastError();
        return ok != FALSE;
      },
      subject);
  if (result == TTry::Ok) Line(subject);
  return Finish(result, subject, weight);
}

TOutcome TReplayRun::DeleteFolder(const std::vector<std::wstring>& items, int64_t weight) {
  for (const std::wstring& folder : items) {
    // A record naming a root (a damaged or planted log) removes nothing from there on.
    if (!IsTreeFolderSafe(folder)) break;
    if (!IsExistingFolder(folder)) continue;
    if (!FolderIsEmpty(folder)) break;
    TTry result = Try(
        [&](DWORD& code) {
          if (RemoveDirectoryW(LongPathForm(folder).c_str()) || !IsExistingFolder(folder)) return true;
          code = GetLastError();
          return false;
        },
        folder);
    if (result == TTry::Aborted) return TOutcome::Aborted;
    if (result == TTry::Ok) Detail(folder);
  }
  return Finish(TTry::Ok, items.empty() ? std::wstring() : items[0], weight);
}

TOutcome TReplayRun::DeleteIniFile(const std::wstring& file, int64_t weight) {
  if (file.empty()) return TOutcome::Quiet;
  if (!IsExistingFileLong(file) || !IniFileHoldsNoEntry(file)) return Finish(TTry::Ok, file, weight);
  TTry result = DeleteFileNow(file);
  if (result == TTry::Ok) Detail(file);
  return Finish(result, file, weight);
}

TOutcome TReplayRun::RestoreFile(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 2) return TOutcome::Quiet;
  const std::wstring& file = items[0];
  const std::wstring& saved = items[1];
  RemoveHalfCopies(file);
  TTry result = Try(
      [&](DWORD& code) {
        if (!IsExistingFile(saved)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        // The old content goes beside the target first: the target is only
        // replaced once its replacement is whole.
        std::wstring folder = file.substr(0, file.rfind(L'\\') + 1);
        ForceDirectoriesLong(folder);
        wchar_t temp[MAX_PATH];
        if (!GetTempFileNameW(folder.c_str(), L"vek", 0, temp) || !CopyFileW(saved.c_str(), temp, FALSE)) {
          code = GetLastError();
          DeleteFileW(temp);
          return false;
        }
        std::wstring target = LongPathForm(file);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if (MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
          host_.SetRebootNeeded();
          return true;
        }
        SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp);
        return false;
      },
      file);
  if (result == TTry::Ok) Detail(file);
  NoteMissingCopy(result, saved, file);
  return Finish(result, file, weight);
}

TOutcome TReplayRun::RestoreRegistry(const std::vector<std::wstring>& items, int64_t weight, bool environment) {
  if (items.size() < 4) return TOutcome::Quiet;
  HKEY root;
  std::wstring computer;
  SplitRootItem(items[0], root, computer);
  const std::wstring& key = items[1];
  const std::wstring& name = items[2];
  std::wstring subject = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result = Try(
      [&](DWORD& code) {
        DWORD type = 0;
        std::string data;
        if (!ReadSavedRegistryValue(items[3], type, data)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        return WriteRegistryValue(root, key, name, computer, code, static_cast<DWORD>(data.size()), data.data(),
                                  type);
      },
      subject);
  if (result == TTry::Ok) {
    Detail(subject);
    if (environment) ReplaySystem().BroadcastEnvironmentChange();
  }
  NoteMissingCopy(result, items[3], subject);
  return Finish(result, subject, weight);
}

TOutcome TReplayRun::RestoreIniEntry(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 4) return TOutcome::Quiet;
  const std::wstring& file = items[0];
  std::wstring text;
  std::wstring subject = file + L": [" + items[1] + L"] " + items[2];
  TTry result = Try(
      [&](DWORD& code) {
        if (!ReadSavedText(items[3], text)) {
          code = ERROR_FILE_NOT_FOUND;
          return false;
        }
        if (WritePrivateProfileStringW(items[1].c_str(), items[2].c_str(), text.c_str(), file.c_str())) return true;
        code = GetLastError();
        return false;
      },
      subject);
  if (result == TTry::Ok) Line(subject + L"=" + text);
  NoteMissingCopy(result, items[3], subject);
  return Finish(result, subject + L"=" + text, weight);
}

TOutcome TReplayRun::RemoveRegistryItem(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 5) return TOutcome::Quiet;
  HKEY root;
  std::wstring computer;
  SplitRootItem(items[0], root, computer);
  const std::wstring& key = items[1];
  const std::wstring& name = items[2];
  std::wstring text;
  DWORD code = 0;
  if (!ReadRegistryMultiString(root, key, name, computer, code, text)) return TOutcome::Quiet;
  std::vector<std::wstring> list = SplitMulti(text);
  auto match = [&](const std::wstring& item) { return item == items[4]; };
  if (items[3] == L"APPEND") {
    auto found = std::find_if(list.rbegin(), list.rend(), match);
    if (found == list.rend()) return TOutcome::Quiet;
    list.erase(std::next(found).base());
  } else {
    auto found = std::find_if(list.begin(), list.end(), match);
    if (found == list.end()) return TOutcome::Quiet;
    list.erase(found);
  }
  std::wstring remaining;
  for (size_t i = 0; i < list.size(); ++i) remaining += (i ? std::wstring(1, L'\0') : L"") + list[i];
  std::wstring subject = RootName(root) + L"\\" + WithBackslash(key) + name;
  TTry result = Try(
      [&](DWORD& error) {
        if (list.empty()) return DeleteRegistryValue(root, key, name, computer, error);
        return WriteRegistryMultiString(root, key, name, computer, error, remaining);
      },
      subject);
  if (result == TTry::Ok) Detail(subject);
  return Finish(result, subject, weight);
}

TOutcome TReplayRun::MoveFileBack(const std::vector<std::wstring>& items, int64_t weight) {
  if (items.size() < 2) return TOutcome::Quiet;
  const std::wstring& target = items[0];
  const std::wstring& source = items[1];
  // Until the restart the file waits in its move file, and the target is still the old one.
  std::wstring waiting = items.size() > 2 ? items[2] : L"";
  std::wstring from = !waiting.empty() && IsExistingFile(waiting) ? waiting : target;
  if (!IsExistingFileLong(from)) {
    // Gone since: nothing of it is left to put back.
    Detail(from + L" is gone");
    return Finish(TTry::Ok, from, weight);
  }
  std::wstring to = source;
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
        if (MoveFileExW(LongPathForm(from).c_str(), LongPathForm(to).c_str(),
                        MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
          return true;
        code = GetLastError();
        return false;
      },
      subject);
  if (result == TTry::Aborted) return TOutcome::Aborted;
  if (result == TTry::Ignored) {
    // The records that put the target back would take the file with them:
    // the replay stops here and the record waits for a later run.
    Detail(from + L" kept: it could not go back to " + to);
    return TOutcome::Aborted;
  }
  if (from == waiting) CancelReplaceAtReboot(waiting);
  Detail(from + L" -> " + to);
  return Finish(result, to, weight);
}

// An inverse that finds its work done when it runs again (a missing item
// counts as removed, a restore writes the same content). The others count
// down or take out an item, and their done mark must be on disk at once.
bool RunsTwiceSafely(const std::wstring& action) {
  static const wchar_t* const kCounting[] = {undo_action::kUnshareFile, undo_action::kUnshareSelfRegisteringFile,
                                             undo_action::kDeleteOdbcDriver, undo_action::kDeleteEnvironment,
                                             undo_action::kRemoveIniEntry, undo_action::kRemoveRegistryItem,
                                             undo_action::kUndoLockedReplace};
  for (const wchar_t* kind : kCounting)
    if (action == kind) return false;
  return true;
}

class TRealReplaySystem : public IReplaySystem {
public:
  bool DeleteService(const std::wstring& name, DWORD& code) override {
    code = StopAndDeleteService(name, [](DWORD ms) {
      Sleep(ms);
      return true;
    });
    return code == 0;
  }

  bool UninstallAssembly(const std::wstring& displayName, const std::wstring& reference, DWORD& code) override {
    std::unique_ptr<IGlobalAssemblyCache> cache = OpenAssemblyCache();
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
    if (SameText(ExtractExtNoDot(file), L"EXE"))
      exit = RunProgram(file, L"/unregserver", folder, false, true);
    else
      exit = RunProgram(SystemFolder() + L"regsvr32.exe", L"\"" + file + L"\" /u /s", folder, false, true);
    code = static_cast<DWORD>(exit);
    return exit == 0;
  }

  void BroadcastEnvironmentChange() override {
    SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  }
};

TRealReplaySystem realReplaySystem;
TSeam<IReplaySystem> replaySystemSeam(realReplaySystem);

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
  explicit TRecordView(const std::wstring& bitness) {
    SetBitnessMode(bitness);
    DisableFsRedirection(true);
    SelectRegistryView();
  }
  ~TRecordView() {
    ResetRegistryView();
    RevertFsRedirection(true);
  }
  TRecordView(const TRecordView&) = delete;
  TRecordView& operator=(const TRecordView&) = delete;
};

TReplayResult ReplayAt(IReplayHost& host, TReplayMode mode, const std::wstring& base, const std::wstring& productCode,
                       TNativeUndoLog& log) {
  std::wstring created = log.Flush(base);
  log.CloseFiles();
  TUndoLists lists = ReadNativeLogFiles(base);
  size_t from = 0;
  if (mode == TReplayMode::Rollback)
    from = log.RunBase() == base && log.RunStart() >= 0 ? static_cast<size_t>(log.RunStart()) : lists.Count();
  std::vector<size_t> records = RecordsToReplay(lists, from);

  TReplayResult result;
  bool removeLogs = false;
  {
    TReplayFrame frame(host);
    SetVariable(kNativeProgress, L"0", L"Native Replay");
    host.SetProgressTotal(SumWeights(lists, records));
    TReplayRun run(host, mode, productCode);
    for (size_t index : records) {
      const std::wstring& action = lists.Elements[index];
      host.Log(kRecordIndent + std::wstring(L"<") + action + L">");
      TOutcome outcome;
      {
        TRecordView view(lists.Bitness[index]);
        std::vector<std::wstring> items = CommaTextToList(lists.Data[index]);
        host.Log(kRecordIndent + std::wstring(L"< ") + ListToCommaText(items) + L" >");
        int64_t weight = 0;
        try {
          weight = std::stoll(lists.Weight[index]);
        } catch (const std::exception&) {
        }
        outcome = run.Perform(action, items, weight);
      }
      host.Log(kRecordIndent + std::wstring(L"</") + action + L">");
      // Aborted, or told to stop before the work: the record stays for a later run.
      if (outcome == TOutcome::Aborted || outcome == TOutcome::Stopped) {
        result.Code = 0;
        break;
      }
      log.MarkDone(base, static_cast<int64_t>(index), !RunsTwiceSafely(action));
      ++result.Replayed;
      if (run.StoppedByProgress()) {
        result.Code = 0;
        break;
      }
    }
    result.Remaining = records.size() - result.Replayed;
    if (result.Code == 1) {
      bool ownFolder = !created.empty() || mode == TReplayMode::Recovery ||
                       (mode == TReplayMode::Rollback && log.RunCreatedFolder() && log.RunBase() == base);
      removeLogs = ownFolder && RecordsToReplay(ReadNativeLogFiles(base), 0).empty();
    }
  }
  if (removeLogs) {
    log.CloseFiles();
    RemoveLogs(base);
    log.Reset();
  }
  return result;
}

class TLogOnlyHost : public IReplayHost {
public:
  void Log(const std::wstring& line) override { AppendInstallLogLine(line); }
  bool AddProgress(const std::wstring&, int64_t) override { return true; }
  // A failure stops the replay: passed over, its record would count as done
  // and the saved old content go with the logs.
  bool AskError(const std::wstring& text, DWORD, bool& retry) override {
    retry = false;
    AppendInstallLogLine(text);
    return true;
  }
  int64_t ProgressTotal() override { return total_; }
  void SetProgressTotal(int64_t total) override { total_ = total; }
  void SetRebootNeeded() override {}

private:
  int64_t total_ = 0;
};

class TCallbackHost : public IReplayHost {
public:
  TCallbackHost(const TReplayProgressCallback& progress, const TReplayAskCallback& ask, bool* rebootNeeded)
      : progress_(progress), ask_(ask), rebootNeeded_(rebootNeeded) {}
  void Log(const std::wstring& line) override { AppendInstallLogLine(line); }
  bool AddProgress(const std::wstring& subject, int64_t weight) override {
    return !progress_ || progress_(subject, weight);
  }
  bool AskError(const std::wstring& text, DWORD code, bool& retry) override {
    retry = false;
    return ask_ && ask_(text, code, retry);
  }
  int64_t ProgressTotal() override { return total_; }
  void SetProgressTotal(int64_t total) override { total_ = total; }
  void SetRebootNeeded() override {
    if (rebootNeeded_) *rebootNeeded_ = true;
  }

private:
  const TReplayProgressCallback& progress_;
  const TReplayAskCallback& ask_;
  bool* rebootNeeded_;
  int64_t total_ = 0;
};

} // namespace

int ReplayNativeUndo(bool uninstall, const std::wstring& productCode, const TReplayProgressCallback& progress,
                     const TReplayAskCallback& ask, bool* rebootNeeded) {
  TCallbackHost host(progress, ask, rebootNeeded);
  return NativeUninstallExecutor(host, uninstall, productCode);
}

IReplaySystem& ReplaySystem() { return replaySystemSeam.Get(); }
IReplaySystem* BindReplaySystem(IReplaySystem* replacement) { return replaySystemSeam.Bind(replacement); }

TReplayResult ReplayNativeLogs(IReplayHost& host, TReplayMode mode, const std::wstring& productCode,
                               TNativeUndoLog& log) {
  return ReplayAt(host, mode, log.GetNativeLogBase(), productCode, log);
}

int NativeUninstallExecutor(IReplayHost& host, bool uninstall, const std::wstring& productCode) {
  return ReplayNativeLogs(host, uninstall ? TReplayMode::Uninstall : TReplayMode::Rollback, productCode).Code;
}

bool RollBackUnfinishedRun(IReplayHost& host, const std::wstring& base, bool registered,
                           const std::wstring& productCode, TNativeUndoLog& log) {
  if (registered || !NativeLogsExistAt(base)) return false;
  size_t pending = 0;
  try {
    pending = RecordsToReplay(ReadNativeLogFiles(base), 0).size();
  } catch (const ENativeLogDamaged& e) {
    host.Log(e.Message() + L"; the unfinished installation is not rolled back");
    return false;
  }
  host.Log(L"Rolling back an unfinished installation (" + std::to_wstring(pending) + L" changes): " + base);
  TReplayResult result = ReplayAt(host, TReplayMode::Recovery, base, productCode, log);
  host.Log(L"Rollback of the unfinished installation " +
           std::wstring(result.Code == 1 ? L"complete" : L"stopped, changes left: ") +
           (result.Code == 1 ? L"" : std::to_wstring(result.Remaining)));
  return true;
}

IReplayHost& LogOnlyReplayHost() {
  static TLogOnlyHost host;
  return host;
}
