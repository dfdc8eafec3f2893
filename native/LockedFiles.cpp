#include "native/LockedFiles.h"

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"
#include "system/SecureFolders.h"

namespace {

constexpr const wchar_t* kSessionManagerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingRenamesValue = L"PendingFileRenameOperations";
constexpr const wchar_t* kRunOnceKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kMovePrefix = L"move.";
constexpr const wchar_t* kNtPathPrefix = L"\\??\\";
// The mark before a pending rename's target that replaces an existing file.
constexpr wchar_t kReplaceMark = L'!';
// The eight hexadecimal digits after "{" of a GUID text name the RunOnce value.
constexpr size_t kRunOnceNameStart = 1;
constexpr size_t kRunOnceNameLength = 8;

std::wstring WithoutNtPrefix(std::wstring path) {
  if (!path.empty() && path[0] == kReplaceMark) path.erase(0, 1);
  if (path.rfind(kNtPathPrefix, 0) == 0) path.erase(0, wcslen(kNtPathPrefix));
  return path;
}

// The restart list as its raw items (NUL-separated pairs).
bool ReadPendingItems(std::vector<std::wstring>& items) {
  items.clear();
  TUniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.Get(), kPendingRenamesValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ)
    return false;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.Get(), kPendingRenamesValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS)
    return false;
  text.resize(size / sizeof(wchar_t));
  // Items are NUL-ended; an empty item inside the list is a delete's target.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (items.size() % 2) items.pop_back();
  return true;
}

DWORD WritePendingItems(const std::vector<std::wstring>& items) {
  TUniqueKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, key.Out());
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  if (items.empty()) {
    status = RegDeleteValueW(key.Get(), kPendingRenamesValue);
    return status == ERROR_FILE_NOT_FOUND ? 0 : static_cast<DWORD>(status);
  }
  std::wstring text;
  for (const std::wstring& item : items) text += item + std::wstring(1, L'\0');
  text.push_back(L'\0');
  return static_cast<DWORD>(RegSetValueExW(key.Get(), kPendingRenamesValue, 0, REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(text.data()),
                                           static_cast<DWORD>(text.size() * sizeof(wchar_t))));
}

DWORD LastErrorOrGeneric() {
  DWORD code = GetLastError();
  return code ? code : ERROR_GEN_FAILURE;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

std::wstring GetInstanceCacheFolder() {
  // New content waits here for the restart, when the system puts it in place:
  // an all-users cache is secured first, and without a usable cache the content
  // waits in a run folder the user's unelevated programs cannot change.
  std::wstring base = NativeUndoLog().DefaultBase();
  size_t slash = base.find_last_of(L'\\');
  DWORD error = 0;
  if (slash != std::wstring::npos) {
    std::wstring folder = base.substr(0, slash + 1);
    if (MakeEngineCacheFolder(folder, TextToBool(GetVariable(L"ALLUSERS")), error))
      return AddTrailingBackslash(folder);
  }
  std::wstring temp = EngineTempFolder();
  ForceDirectoriesLong(temp);
  std::wstring folder = AddTrailingBackslash(temp) + NewGuidText() + L"\\";
  return CreateRunFolder(folder, error) ? folder : std::wstring();
}

std::wstring NewMoveFileName() {
  std::wstring folder = GetInstanceCacheFolder();
  if (folder.empty()) return {};
  for (unsigned n = 0;; ++n) {
    std::wstring path = folder + kMovePrefix + std::to_wstring(n);
    // Made in one step: two runs never take the same number.
    TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return path;
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return {};
  }
}

std::wstring MovedAsideName(const std::wstring& file) {
  for (unsigned n = 0;; ++n) {
    std::wstring name = file + L"." + std::to_wstring(n);
    if (!Exists(name)) return name;
  }
}

bool ReleaseLockedFile(const std::wstring& file, bool rename, bool& movedAside,
                       const std::function<void(const std::wstring& aside)>& beforeMove) {
  movedAside = false;
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Read-only is no lock: without the attribute the open below tells the truth.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  TUniqueHandle exclusive(
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (exclusive) return false;
  if (rename) {
    std::wstring aside = MovedAsideName(file);
    if (beforeMove) beforeMove(aside);
    if (MoveFileExW(file.c_str(), aside.c_str(), 0)) {
      movedAside = true;
      ReplaceFileAtReboot(aside, L"");
      return false;
    }
  }
  SetFileAttributesW(file.c_str(), attributes);
  return true;
}

DWORD ReplaceFileAtReboot(const std::wstring& source, const std::wstring& target) {
  BOOL ok = target.empty() ? MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                           : MoveFileExW(source.c_str(), target.c_str(),
                                         MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
  return ok ? 0 : LastErrorOrGeneric();
}

std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
  std::vector<std::wstring> items;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  if (!ReadPendingItems(items)) return pairs;
  for (size_t i = 0; i + 1 < items.size(); i += 2) pairs.emplace_back(WithoutNtPrefix(items[i]), WithoutNtPrefix(items[i + 1]));
  return pairs;
}

bool CancelReplaceAtReboot(const std::wstring& source) {
  std::vector<std::wstring> items;
  if (!ReadPendingItems(items)) return false;
  bool found = false;
  for (size_t i = 0; i + 1 < items.size();) {
    if (SameText(WithoutNtPrefix(items[i]), source)) {
      items.erase(items.begin() + static_cast<ptrdiff_t>(i), items.begin() + static_cast<ptrdiff_t>(i) + 2);
      found = true;
    } else {
      i += 2;
    }
  }
  return found && WritePendingItems(items) == 0;
}

std::wstring RegistrationAtRebootCommand(const std::wstring& program, const std::wstring& file) {
  if (SameText(ExtractExtNoDot(file), L"EXE")) return L"\"" + file + L"\" /regserver";
  return program + L" \"" + file + L"\" /s";
}

DWORD ScheduleRegistrationAtReboot(const std::wstring& program, const std::wstring& file) {
  HKEY root = TextToBool(GetVariable(L"ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::wstring name = NewGuidText().substr(kRunOnceNameStart, kRunOnceNameLength);
  std::wstring command = RegistrationAtRebootCommand(program, file);
  DWORD code = 0;
  return WriteRegistryValueInView(root, kRunOnceKey, name, RegistryViewFlag(), code,
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)), command.c_str(), REG_SZ)
             ? 0
             : (code ? code : ERROR_GEN_FAILURE);
}

bool IsUnreadableFile(const std::wstring& path) {
  if (!Exists(path)) return false;
  TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}

DWORD PlaceOverLockedFile(const std::wstring& temporary, const std::wstring& target, bool record, bool createRecord,
                          bool& atRestart, std::wstring* waiting) {
  atRestart = false;
  INativeUndoRecorder& undo = NativeUndo();
  bool asideRecorded = false, movedAside = false;
  bool locked = ReleaseLockedFile(target, true, movedAside, [&](const std::wstring& aside) {
    if (!record) return;
    undo.Record(undo::TUndoLockedReplace{target, kLockedMovedAside, aside});
    // On disk before the move, inside a group of records too.
    undo.CommitGroup();
    asideRecorded = true;
  });
  if (asideRecorded && !movedAside) undo.DropLast();
  if (!locked) {
    // Let go meanwhile: the old content can be kept now, as for any overwrite.
    if (!movedAside && record && createRecord) undo.Record(undo::TDeleteFile{target});
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD code = LastErrorOrGeneric();
    if (!movedAside && record && createRecord) undo.DropLast();
    return code;
  }
  std::wstring move = NewMoveFileName();
  if (move.empty()) return LastErrorOrGeneric();
  if (record) {
    undo.Record(undo::TUndoLockedReplace{target, kLockedAtRestart, move});
    undo.CommitGroup();
  }
  DWORD code = ReplaceFileAtReboot(move, target);
  if (!code && !MoveFileExW(temporary.c_str(), move.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    code = LastErrorOrGeneric();
    CancelReplaceAtReboot(move);
  }
  if (code) {
    DeleteFileW(move.c_str());
    if (record) undo.DropLast();
    return code;
  }
  atRestart = true;
  if (waiting) *waiting = move;
  return 0;
}

// Only a replacement still waiting is undone. Once the restart has come the
// old content is gone (it could not be read to be kept), and the file stays,
// as any file does that was there before the install; a record whose change
// never happened finds nothing to undo either.
DWORD UndoLockedReplace(const std::vector<std::wstring>& items) {
  if (items.size() < 3) return 0;
  const std::wstring &target = items[0], &how = items[1], &other = items[2];
  if (!Exists(other)) return 0;
  if (how == kLockedAtRestart) {
    // The target is still the old file.
    CancelReplaceAtReboot(other);
    SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(other.c_str()) || !Exists(other) ? 0 : LastErrorOrGeneric();
  }
  if (how != kLockedMovedAside) return 0;
  // The new file goes, and the old one comes back from aside.
  if (Exists(target)) {
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(target.c_str()) && Exists(target)) return LastErrorOrGeneric();
  }
  if (!MoveFileExW(other.c_str(), target.c_str(), 0)) return LastErrorOrGeneric();
  CancelReplaceAtReboot(other);
  return 0;
}
