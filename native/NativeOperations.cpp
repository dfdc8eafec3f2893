#include "native/NativeOperations.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <optional>
#include <vector>

#include "foundation/Bitness.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/LockedFiles.h"
#include "native/NativeWorker.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"
#include "system/FilePermissionOverride.h"
#include "system/RegistryPermissions.h"
#include "system/DACLUtils.h"
#include "system/SecureFolders.h"

namespace {

constexpr const wchar_t* kIgnoreText = L"$IGNORE$";
constexpr const wchar_t* kOperationIndent = L"        < ";
constexpr const wchar_t* kDetailIndent = L"          < ";
constexpr const wchar_t* kLineEnd = L" >";
constexpr const wchar_t* kRefusedRoot = L" refused: empty, a root, a bare drive or a share";
constexpr const wchar_t* kSharedDllsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const wchar_t* kSystemEnvironmentKey = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const wchar_t* kUserEnvironmentKey = L"Environment";
constexpr const wchar_t* kClassesPrefix = L"SOFTWARE\\Classes\\";
constexpr const wchar_t* kSecretMask = L"********";
// Longest INI value read back; longer values are cut.
constexpr DWORD kIniReadChars = 266240;
// A write of an "INTEGER" whose data is no integer fails like the system's invalid-data error.
constexpr DWORD kInvalidIntegerError = 1700;

constexpr int64_t kWeightWriteRegistry = 512;
constexpr int64_t kWeightCreateFolder = 1024;
constexpr int64_t kWeightDeleteFiles = 102400;
constexpr int64_t kWeightCopyMove = 1048576;
constexpr int64_t kWeightShortcut = 10240;
constexpr int64_t kWeightFileType = 5120;
constexpr int64_t kWeightIni = 10240;
constexpr int64_t kWeightEnvironment = 1024;

std::wstring Item(const std::vector<std::wstring>& items, size_t i) { return i < items.size() ? items[i] : L""; }
bool Flag(const std::vector<std::wstring>& items, size_t i) { return TextToBool(Item(items, i)); }

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

std::wstring Trim(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring NameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The error of the call that just failed; a failure without one still fails.
DWORD LastErrorOrGeneric() {
  DWORD code = GetLastError();
  return code ? code : ERROR_GEN_FAILURE;
}

// Enables privileges on this thread's own token for the scope: a child
// started meanwhile from another thread, or after, inherits none of them.
class TScopedThreadPrivileges {
public:
  explicit TScopedThreadPrivileges(std::initializer_list<const wchar_t*> names) {
    if (!ImpersonateSelf(SecurityImpersonation)) return;
    impersonating_ = true;
    TUniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, token.Out())) return;
    for (const wchar_t* name : names) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  ~TScopedThreadPrivileges() {
    if (impersonating_) RevertToSelf();
  }
  TScopedThreadPrivileges(const TScopedThreadPrivileges&) = delete;
  TScopedThreadPrivileges& operator=(const TScopedThreadPrivileges&) = delete;

private:
  bool impersonating_ = false;
};

// Writes the ending log line when the operation reached its end.
bool EndOperation(const std::wstring& name) {
  NativeLog(L"        </" + name + L">");
  return true;
}

// The end of a recorded change: an ignored failure drops its record, a
// change that happened is logged. FALSE when the operation was aborted.
bool FinishChange(bool go, bool ignored, bool recorded, const std::wstring& logText) {
  if (!go) return false;
  if (ignored) {
    if (recorded) NativeUndo().DropLast();
  } else {
    NativeLog(kOperationIndent + logText + kLineEnd);
  }
  return true;
}

// ---- Write Registry -----------------------------------------------------------

struct TRegistryTarget {
  HKEY Root = nullptr;
  std::wstring Machine;
};

TRegistryTarget ParseRootAndMachine(const std::wstring& text) {
  size_t bar = text.find(L'|');
  std::wstring code = text.substr(0, bar);
  std::wstring machine = bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);
  TRegistryTarget target;
  target.Root = NativeRootOfCode(code);
  if ((code == L"2" || code == L"3") && !machine.empty()) {
    if (machine.rfind(L"\\\\", 0) != 0) machine = L"\\\\" + machine;
    target.Machine = machine;
  }
  return target;
}

DWORD WriteRegistryByType(const TRegistryTarget& target, const std::wstring& key, const std::wstring& name,
                          const std::wstring& data, const std::wstring& type) {
  DWORD code = 0;
  bool ok = false;
  if (type == L"STRING") {
    ok = WriteRegistryString(target.Root, key, name, target.Machine, code, data);
  } else if (type == L"INTEGER") {
    wchar_t* end = nullptr;
    long long number = wcstoll(data.c_str(), &end, 10);
    if (data.empty() || !end || *end) return kInvalidIntegerError;
    ok = WriteRegistryDWord(target.Root, key, name, target.Machine, code, static_cast<DWORD>(number));
  } else if (type == L"EXPANDSTRING") {
    ok = WriteRegistryExpandString(target.Root, key, name, target.Machine, code, data);
  } else if (type == L"APPEND" || type == L"PREPEND") {
    DWORD existing = 0;
    std::wstring text = data;
    if (GetRegistryValueType(target.Root, key, name, target.Machine, existing) && existing == REG_MULTI_SZ) {
      std::wstring old;
      if (!ReadRegistryMultiString(target.Root, key, name, target.Machine, code, old)) return code ? code : ERROR_GEN_FAILURE;
      while (!old.empty() && old.back() == L'\0') old.pop_back();
      text = type == L"APPEND" ? old + std::wstring(1, L'\0') + data : data + std::wstring(1, L'\0') + old;
    }
    ok = WriteRegistryMultiString(target.Root, key, name, target.Machine, code, text);
  } else if (type == L"BINARY") {
    TByteArray bytes;
    HexStringToBytes(data, bytes);
    ok = WriteRegistryBinary(target.Root, key, name, target.Machine, code, bytes);
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  return ok ? 0 : (code ? code : ERROR_GEN_FAILURE);
}

bool WriteRegistryOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRegistryViewScope view;
  bool permanent = Flag(items, 0);
  TRegistryTarget target = ParseRootAndMachine(Item(items, 1));
  std::wstring key = Item(items, 2), name = Item(items, 3), data = Item(items, 4), type = Item(items, 5);
  if (!target.Root) return false;
  std::wstring rootName = NativeRootName(target.Root);
  std::wstring shownData = IsSecretValueName(name) ? std::wstring(kSecretMask) : data;
  std::wstring subject = AddTrailingBackslash(rootName) + AddTrailingBackslash(key) + AddTrailingBackslash(name) + shownData;
  if (!thread.AddNativeProgress(subject, kWeightWriteRegistry)) return false;
  if (!permanent)
    NativeUndo().Record(RegistryWriteRequest(target.Root, target.Machine, key, name, type, data));
  bool ignored = false;
  bool go;
  {
    // Taking over a key's permissions needs these two, and only while it happens.
    TScopedThreadPrivileges privileges({SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME});
    TRegistryKeyOverride override(target.Root, key, RegistryViewFlag());
    go = thread.TryChange([&] { return WriteRegistryByType(target, key, name, data, type); }, subject, ignored);
    override.Restore();
  }
  if (!go) return false;
  if (ignored) {
    if (!permanent) NativeUndo().DropLast();
  } else {
    NativeLog(kOperationIndent + AddTrailingBackslash(rootName) + AddTrailingBackslash(key) + name + L"=" + shownData +
              kLineEnd);
  }
  return true;
}

// ---- Create Folder ------------------------------------------------------------

// TRUE when the folder exists afterwards or the failure was ignored. Without
// RECORD the caller has recorded the folder already.
bool CreateFolderOperation(TNativeThread& thread, const std::wstring& folderText, bool record = true) {
  std::wstring folder = StripTrailingBackslash(folderText);
  if (!thread.AddNativeProgress(folder, kWeightCreateFolder)) return false;
  // An existing folder needs no record, and dropping one would drop another's.
  bool recorded = record && !IsExistingFolder(folder);
  if (recorded) NativeUndo().Record(undo::TDeleteFolder{{folder}});
  bool ignored = false;
  bool go = thread.TryChange(
      [&]() -> DWORD {
        if (ForceDirectoriesLong(folder) || IsExistingFolder(folder)) return 0;
        return LastErrorOrGeneric();
      },
      folder, ignored);
  return FinishChange(go, ignored, recorded, folder);
}

bool NestedCreateFolder(TNativeThread& thread, const std::wstring& folder, bool record = true) {
  NativeLog(L"        <" + std::wstring(kOpCreateFolder) + L">");
  if (!CreateFolderOperation(thread, folder, record)) return false;
  return EndOperation(kOpCreateFolder);
}

// ---- Delete Files -------------------------------------------------------------

bool DeleteFilesOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRedirectionOff redirection;
  std::wstring pattern = AddTrailingBackslash(Item(items, 0)) + Item(items, 1);
  if (!thread.AddNativeProgress(pattern, kWeightDeleteFiles)) return false;
  if (!IsTreeFolderSafe(FolderOfMaskPath(pattern))) {
    NativeLog(kOperationIndent + pattern + kRefusedRoot + kLineEnd);
    return true;
  }
  std::vector<std::wstring> files = FindFilesByMask(pattern, false);
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(it->c_str());
  }
  NativeLog(kOperationIndent + pattern + kLineEnd);
  return true;
}

// ---- the file installation step ------------------------------------------------

struct TCopyContext {
  TNativeThread* Thread;
};

DWORD CALLBACK CopyProgressRoutine(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                                   DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* context = static_cast<TCopyContext*>(data);
  int64_t delta = context->Thread->CopyDelta(transferred.QuadPart);
  return context->Thread->AddNativeProgress(kIgnoreText, delta) ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

// A name beside TARGET that nothing uses yet.
std::wstring TemporaryNameBeside(const std::wstring& target) {
  for (unsigned n = GetTickCount() & 0xFFFF;; ++n) {
    std::wstring name = target + kHalfCopyMark + std::to_wstring(n);
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

enum class TCopyMode : uint8_t { kCopy, kMove };

std::wstring DriveOf(const std::wstring& path) {
  std::wstring plain = path.rfind(kLongPathPrefix, 0) == 0 ? path.substr(4) : path;
  return plain.size() >= 2 && plain[1] == L':' ? Upper(plain.substr(0, 2)) : std::wstring();
}

// A hard link makes the installed file the source's file object, with the
// source's owner and DACL, writable by whoever may write the source. So only
// a source on the target's drive inside a folder this engine made with a DACL
// that only administrators may write is linked (when the script asks).
bool MayLinkTo(const std::wstring& source, const std::wstring& target) {
  if (!TextToBool(GetVariable(L"NATIVE_HARDLINK"))) return false;
  std::wstring drive = DriveOf(source);
  return !drive.empty() && drive == DriveOf(target) && IsInsideSecuredFolder(source);
}

// The linked file takes the security its folder gives to new files.
DWORD InheritFolderSecurity(const std::wstring& path) {
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return LastErrorOrGeneric();
  return SecurityApi().SetNamedSecurity(path, SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        &empty);
}

bool HasOtherNames(const std::wstring& path) {
  DWORD links = 0;
  return !FileSystem().LinkCount(path, links) || links != 1;
}

// Puts SOURCE at TARGET: the new content is complete under a temporary name
// beside the target before it takes the target's place, so a failed copy
// never leaves the target destroyed. A target held open is moved aside or
// replaced at the next restart (AT RESTART). LOCKED: the target could not be
// read, so its records are written on the way that replaces it.
DWORD PlaceFile(TNativeThread& thread, const std::wstring& source, const std::wstring& target, TCopyMode mode,
                bool record, bool locked, bool& atRestart) {
  atRestart = false;
  std::wstring temporary = TemporaryNameBeside(target);
  thread.BackupNativeProgress();
  thread.ResetCopyCounters();
  if (!thread.AddNativeProgress(target, 0)) return ERROR_CANCELLED;
  TCopyContext context{&thread};
  bool placed = false;
  if (mode == TCopyMode::kCopy && MayLinkTo(source, target) &&
      CreateHardLinkW(temporary.c_str(), source.c_str(), nullptr)) {
    placed = InheritFolderSecurity(temporary) == ERROR_SUCCESS;
    if (!placed) DeleteFileW(temporary.c_str());
  }
  bool linked = placed;
  if (!placed) {
    BOOL cancel = FALSE;
    placed = CopyFileExW(source.c_str(), temporary.c_str(), CopyProgressRoutine, &context, &cancel,
                         COPY_FILE_FAIL_IF_EXISTS) != 0;
  }
  if (!placed) {
    DWORD code = LastErrorOrGeneric();
    DeleteFileW(temporary.c_str());
    thread.RestoreNativeProgress();
    return code;
  }
  // A target the installing user may not replace is taken over for the
  // replace (when the script asks); its owner and DACL go onto the new file.
  std::optional<TFilePermissionOverride> permissions;
  if (IsExistingFile(target)) {
    permissions.emplace(target, false);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::wstring waiting;
  if (locked || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD code = locked ? ERROR_SHARING_VIOLATION : GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION)
      code = PlaceOverLockedFile(temporary, target, record, locked, atRestart, &waiting);
    if (code) {
      DeleteFileW(temporary.c_str());
      return code;
    }
    if (atRestart) NativeEngine().RebootNeeded = true;
  }
  // The old owner and DACL never go onto a link: they would be written onto its
  // source as well.
  if (permissions && !atRestart) {
    if (linked || HasOtherNames(target))
      permissions->Discard();
    else
      permissions->Restore();
  }
  // A link made again over the same file is renamed onto itself, which
  // leaves both names: the temporary one goes.
  if (GetFileAttributesW(temporary.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(temporary.c_str());
  if (mode == TCopyMode::kMove) {
    // Its undo moves the file back; as the newest record of the file it runs
    // before those that put the target back as it was.
    if (record)
      NativeUndo().Record(undo::TMoveFileBack{target, source,
                                              waiting.empty() ? std::nullopt : std::optional(waiting)});
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(source.c_str());
  }
  return 0;
}

// Both names lead to one file (the same path in other spellings, or a second
// name of it).
bool IsSameFile(const std::wstring& a, const std::wstring& b) {
  auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    TUniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && GetFileInformationByHandle(file.Get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identify(a, first) && identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

TStepResult CopyOrMoveStep(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                           bool record, TCopyMode mode, const std::wstring& subject) {
  // Moved onto itself, the file would be replaced by its copy and then deleted as the source.
  if (mode == TCopyMode::kMove && IsSameFile(source, target)) return TStepResult::kSkipped;
  bool overwrite = true;
  if (thread.PromptOverwrite(source, target, overwrite)) return TStepResult::kAbort;
  if (!overwrite) return TStepResult::kSkipped;
  std::wstring folder = FolderOf(target);
  if (!folder.empty() && !IsExistingFolder(folder) && !NestedCreateFolder(thread, folder)) return TStepResult::kAbort;
  // An overwrite is undone by putting the old content back: the record
  // keeps it while the target still holds it. A target nobody may read
  // gets its records from the way it is replaced.
  bool locked = IsUnreadableFile(target);
  if (record && !locked) NativeUndo().Record(undo::TDeleteFile{target});
  bool ignored = false, atRestart = false;
  if (!thread.TryChange([&] { return PlaceFile(thread, source, target, mode, record, locked, atRestart); }, subject,
                        ignored))
    return TStepResult::kAbort;
  if (ignored) {
    if (record && !locked) NativeUndo().DropLast();
    return TStepResult::kFailedIgnored;
  }
  return atRestart ? TStepResult::kAtRestart : TStepResult::kCopied;
}

// ---- Install Files ----------------------------------------------------------------

bool IsPe64(const std::wstring& path) {
  DWORD type = 0;
  if (!GetBinaryTypeW(path.c_str(), &type)) return false;
  return type == SCS_64BIT_BINARY;
}

// Runs a program hidden and waits for it; the exit code, or a Windows error.
DWORD RunAndWait(TNativeThread& thread, const std::wstring& program, const std::wstring& parameters,
                 const std::wstring& folder, DWORD& exitCode) {
  std::wstring commandLine = L"\"" + program + L"\" " + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return LastErrorOrGeneric();
  TUniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
  if (!thread.WaitForChild(processHandle.Get())) return ERROR_CANCELLED;
  if (!GetExitCodeProcess(processHandle.Get(), &exitCode)) return LastErrorOrGeneric();
  return 0;
}

DWORD SelfRegister(TNativeThread& thread, const std::wstring& target) {
  DWORD exitCode = 0;
  DWORD code = 0;
  if (EqualsIgnoreCase(ExtractExtNoDot(target), L"EXE")) {
    code = RunAndWait(thread, target, L"/regserver", FolderOf(target), exitCode);
  } else {
    std::wstring savedMode = GetBitnessMode();
    SetBitnessMode(IsPe64(target) ? L"x64" : kBitnessWin32);
    code = RunAndWait(thread, AddTrailingBackslash(SystemFolder()) + L"regsvr32.exe", L"\"" + target + L"\" /s",
                      FolderOf(target), exitCode);
    SetBitnessMode(savedMode);
  }
  if (code) return code;
  // regsvr32 ends with a non-zero code when the library's registration failed.
  return exitCode == 0 ? 0 : ERROR_GEN_FAILURE;
}

DWORD CountSharedFile(const std::wstring& target, bool existedBefore) {
  DWORD code = 0, count = 0;
  if (ReadRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, code, count))
    ++count;
  else
    count = existedBefore ? 2 : 1;
  return WriteRegistryDWord(HKEY_LOCAL_MACHINE, kSharedDllsKey, target, L"", code, count) ? 0
                                                                                          : (code ? code : ERROR_GEN_FAILURE);
}

// Files of one Install Files group whose records are made before any of
// them is copied. The count bounds how many records wait for their change.
constexpr size_t kFilesPerUndoGroup = 256;

struct TPlannedFile {
  std::wstring Source, Target;
  bool Existed = false;
  // The overwrite answer kept the existing file.
  bool Skipped = false;
  // The file's Record call within the group (-1: none).
  int FileRecord = -1;
  // Something holds the target so that it cannot be read: its records come
  // from the way it is replaced.
  bool Locked = false;
};

// Plans the files of GROUP from NEXT on: asks the overwrite question of each,
// records the missing folders and the files that will be copied, and moves
// NEXT past them. Stops at a full group, at a target planned already (its
// second copy is decided against the first), and after a skipped file that
// the script requires. FALSE when the operation must end.
bool PlanFileGroup(TNativeThread& thread, const std::vector<std::pair<std::wstring, std::wstring>>& group,
                   const std::wstring& targetFolder, bool record, bool onlyWhenMissing, bool failOnMissing,
                   size_t& next, std::vector<TPlannedFile>& batch) {
  TNativeEngineState& engine = NativeEngine();
  std::vector<std::wstring> targets, folders;
  auto seen = [](const std::vector<std::wstring>& list, const std::wstring& path) {
    return std::any_of(list.begin(), list.end(), [&](const std::wstring& item) { return EqualsIgnoreCase(item, path); });
  };
  int calls = 0;
  for (; next < group.size() && batch.size() < kFilesPerUndoGroup; ++next) {
    const auto& [relativeSource, subfolder] = group[next];
    TPlannedFile file;
    file.Source = AddTrailingBackslash(engine.DataFolder) + relativeSource;
    std::wstring folder = AddTrailingBackslash(targetFolder);
    if (!subfolder.empty()) folder = AddTrailingBackslash(folder + subfolder);
    file.Target = folder + NameOf(file.Source);
    if (seen(targets, file.Target)) break;
    if (!thread.AddNativeProgress(file.Target, 0)) return false;
    file.Existed = IsExistingFile(file.Target);
    if (onlyWhenMissing && file.Existed) continue;
    bool overwrite = true;
    if (thread.PromptOverwrite(file.Source, file.Target, overwrite)) return false;
    targets.push_back(file.Target);
    if (!overwrite) {
      file.Skipped = true;
      batch.push_back(file);
      if (failOnMissing) {
        ++next;
        break;
      }
      continue;
    }
    // A folder record is never taken back: a later file of the group may
    // still create the folder, and an empty folder is all its replay removes.
    std::wstring targetParent = FolderOf(file.Target);
    if (!targetParent.empty() && !IsExistingFolder(targetParent) && !seen(folders, targetParent)) {
      folders.push_back(targetParent);
      NativeUndo().Record(undo::TDeleteFolder{{targetParent}});
      ++calls;
    }
    file.Locked = IsUnreadableFile(file.Target);
    if (record && !file.Locked) {
      NativeUndo().Record(undo::TDeleteFile{file.Target});
      file.FileRecord = calls++;
    }
    batch.push_back(file);
  }
  return true;
}

bool InstallFilesOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  thread.CopyProgress = true;
  TRedirectionOff redirection;
  TNativeEngineState& engine = NativeEngine();
  std::wstring headerId = Item(items, 0), targetFolder = Item(items, 1);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (Flag(items, 2)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (Flag(items, 3)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (Flag(items, 4)) attributes |= FILE_ATTRIBUTE_SYSTEM;
  if (attributes != FILE_ATTRIBUTE_NORMAL) attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  bool failOnMissing = Flag(items, 5), selfRegister = Flag(items, 6), shared = Flag(items, 7),
       permanent = Flag(items, 8), onlyWhenMissing = Flag(items, 9);
  std::vector<std::pair<std::wstring, std::wstring>> group;
  if (engine.FileGroupOf) group = engine.FileGroupOf(headerId);
  bool record = !permanent && !shared;
  for (size_t next = 0; next < group.size();) {
    // The records of a group of files go to disk with one flush before the
    // first of them is copied; a record whose copy never happens finds
    // nothing to undo.
    TNativeUndoGroup undoGroup;
    std::vector<TPlannedFile> batch;
    if (!PlanFileGroup(thread, group, targetFolder, record, onlyWhenMissing, failOnMissing, next, batch))
      return false;
    NativeUndo().CommitGroup();
    for (const TPlannedFile& file : batch) {
      const std::wstring& target = file.Target;
      if (file.Skipped) {
        // The script asked for every file: a missing one fails the whole operation.
        if (failOnMissing) return false;
        continue;
      }
      std::wstring folder = FolderOf(target);
      if (!folder.empty() && !IsExistingFolder(folder) && !NestedCreateFolder(thread, folder, false)) return false;
      bool ignored = false;
      bool atRestart = false;
      if (!thread.TryChange(
              [&] { return PlaceFile(thread, file.Source, target, TCopyMode::kCopy, record, file.Locked, atRestart); },
              target, ignored))
        return false;
      if (ignored) {
        if (file.FileRecord >= 0) NativeUndo().DropGroupRecord(size_t(file.FileRecord));
        if (failOnMissing) return false;
        continue;
      }
      if (selfRegister && atRestart) {
        // The library is only in place after the restart: it registers at the next logon.
        std::wstring program = AddTrailingBackslash(SystemFolder()) + L"regsvr32.exe";
        bool failed = false;
        if (!thread.TryChange([&] { return ScheduleRegistrationAtReboot(program, target); },
                              RegistrationAtRebootCommand(program, target), failed))
          return false;
        if (!failed) NativeLog(kDetailIndent + RegistrationAtRebootCommand(program, target) + kLineEnd);
      } else if (selfRegister) {
        if (!thread.AddNativeProgress(L"regsvr32 " + target, 0)) return false;
        bool failed = false;
        if (!thread.TryChange([&] { return SelfRegister(thread, target); }, L"regsvr32 " + target, failed))
          return false;
        if (!failed) {
          if (record) NativeUndo().Record(undo::TUnregisterFile{target});
          // Recorded once the registration ran: on disk at once, as outside a group.
          NativeUndo().CommitGroup();
          NativeLog(kDetailIndent + std::wstring(L"regsvr32 ") + target + kLineEnd);
        }
      }
      if (shared) {
        TRegistryViewScope view;
        std::wstring subject = L"HKEY_LOCAL_MACHINE\\" + std::wstring(kSharedDllsKey) + L"\\" + target;
        bool failed = false;
        if (!thread.TryChange([&] { return CountSharedFile(target, file.Existed); }, subject, failed)) return false;
        if (!failed && !permanent) {
          NativeUndo().Record(selfRegister ? TUndoRecord(undo::TUnshareSelfRegisteringFile{target})
                                           : TUndoRecord(undo::TUnshareFile{target}));
          NativeUndo().CommitGroup();
        }
        NativeLog(kDetailIndent + std::wstring(L"share ") + target + kLineEnd);
        if (!thread.AddNativeProgress(subject, 0)) return false;
      }
      if (attributes != FILE_ATTRIBUTE_NORMAL) {
        bool failed = false;
        if (!thread.TryChange(
                [&]() -> DWORD { return SetFileAttributesW(target.c_str(), attributes) ? 0 : LastErrorOrGeneric(); },
                target, failed))
          return false;
        NativeLog(kDetailIndent + std::wstring(L"attributes ") + target + kLineEnd);
      }
      NativeLog(kOperationIndent + target + kLineEnd);
    }
  }
  return true;
}

// ---- Copy/Move Local Files ------------------------------------------------------

bool HasWildcard(const std::wstring& text) { return text.find_first_of(L"?*") != std::wstring::npos; }

bool CopyMoveOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRedirectionOff redirection;
  std::wstring sourceFolder = AddTrailingBackslash(Item(items, 0)), mask = Item(items, 1),
               targetFolder = AddTrailingBackslash(Item(items, 2)), newName = Item(items, 5);
  TCopyMode mode = Flag(items, 3) ? TCopyMode::kCopy : TCopyMode::kMove;
  bool recurse = Flag(items, 4);
  if (HasWildcard(mask) || HasWildcard(newName)) newName.clear();
  if (!thread.BatchMode &&
      !thread.AddNativeProgress(sourceFolder + mask + L" -> " + targetFolder, kWeightCopyMove))
    return false;
  // A move takes the files away from where they are: never from a whole drive or share.
  if (mode == TCopyMode::kMove && !IsTreeFolderSafe(FolderOfMaskPath(sourceFolder + mask))) {
    NativeLog(kOperationIndent + sourceFolder + mask + L" -> " + targetFolder + kRefusedRoot + kLineEnd);
    return true;
  }
  for (const std::wstring& source : FindFilesByMask(sourceFolder + mask, recurse)) {
    std::wstring relative = FolderOf(source).size() + 1 > sourceFolder.size()
                                ? FolderOf(source).substr(sourceFolder.size()) : std::wstring();
    std::wstring folder = AddTrailingBackslash(targetFolder + relative);
    std::wstring target = folder + (newName.empty() ? NameOf(source) : newName);
    std::wstring subject = source + L"\r->\r" + target;
    TStepResult step = CopyOrMoveStep(thread, source, target, true, mode, subject);
    if (step == TStepResult::kAbort) return false;
    if (step == TStepResult::kCopied || step == TStepResult::kAtRestart)
      NativeLog(kOperationIndent + source + L" -> " + target + kLineEnd);
  }
  NativeLog(kOperationIndent + sourceFolder + mask + L" -> " + targetFolder + kLineEnd);
  return true;
}

// ---- Edit INI File ----------------------------------------------------------------

std::wstring ReadIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  std::vector<wchar_t> buffer(kIniReadChars + 1);
  DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(), kIniReadChars, file.c_str());
  return std::wstring(buffer.data(), n);
}

bool IniKeyHasValue(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  // A default that no INI value holds tells a missing key from an empty one.
  const wchar_t* kAbsent = L"\x1\x2";
  wchar_t buffer[4] = {};
  GetPrivateProfileStringW(section.c_str(), key.c_str(), kAbsent, buffer, 4, file.c_str());
  return std::wstring(buffer) != kAbsent;
}

bool EditIniOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRedirectionOff redirection;
  std::wstring file = Item(items, 0), section = Item(items, 1), key = Item(items, 2), value = Item(items, 3),
               mode = Item(items, 4);
  bool recorded = mode != L"2" && mode != L"4";
  bool existed = IniKeyHasValue(file, section, key);
  std::wstring old = existed ? ReadIniValue(file, section, key) : std::wstring();
  if (mode == L"1" && existed && !old.empty()) return true;
  std::wstring written = value;
  bool remove = mode == L"2";
  if (mode == L"3") written = old.empty() ? value : value + L", " + old;
  if (mode == L"4") {
    if (!RemoveIniListItem(old, value, written)) return true;
    remove = written.empty();
  }
  // A file the edit creates goes again once the entries in it are undone;
  // its record comes first, so the replay reaches it after theirs.
  if (!remove && !IsExistingFileLong(file)) NativeUndo().Record(undo::TDeleteIniFile{file});
  // A removal of a value that was there is recorded too, so the value comes back.
  if (recorded || existed) NativeUndo().Record(undo::TRemoveIniEntry{file, section, key, mode == L"3" ? value : L""});
  recorded = recorded || existed;
  std::wstring subject = file + L": [" + section + L"] " + key + L"=" + value;
  if (!thread.AddNativeProgress(subject, kWeightIni)) return false;
  bool ignored = false;
  bool go = thread.TryChange(
      [&]() -> DWORD {
        BOOL ok = WritePrivateProfileStringW(section.c_str(), key.c_str(), remove ? nullptr : written.c_str(),
                                             file.c_str());
        return ok ? 0 : LastErrorOrGeneric();
      },
      subject, ignored);
  return FinishChange(go, ignored, recorded, subject);
}

// ---- Set Environment ------------------------------------------------------------

void BroadcastEnvironmentChange() {
  SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
}

bool SetEnvironmentOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRegistryViewScope view;
  std::wstring name = Item(items, 0), value = Item(items, 1), mode = Item(items, 2), position = Item(items, 3);
  bool record = Flag(items, 4), system = Flag(items, 5);
  HKEY root = system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::wstring key = system ? kSystemEnvironmentKey : kUserEnvironmentKey;
  bool exists = RegistryValueExists(root, key, name, L"");
  if (mode == L"1" && exists) return true;
  DWORD type = REG_SZ;
  std::wstring written = value;
  if (position != L"2" && exists) {
    DWORD existing = 0, code = 0;
    std::wstring old;
    GetRegistryValueType(root, key, name, L"", existing);
    if (existing == REG_EXPAND_SZ) {
      type = REG_EXPAND_SZ;
      ReadRegistryExpandString(root, key, name, code, old);
    } else {
      ReadRegistryString(root, key, name, code, old);
    }
    written = ComposeEnvironmentValue(old, value, position);
  }
  bool recorded = record && mode != L"2";
  if (recorded)
    NativeUndo().Record(undo::TDeleteEnvironment{RegistryRootText(root), key, name, value,
                                                 type == REG_EXPAND_SZ ? L"2" : L"1", position == L"2", position});
  std::wstring subject = name + L"=" + value;
  if (!thread.AddNativeProgress(subject, kWeightEnvironment)) return false;
  bool ignored = false;
  bool go = thread.TryChange(
      [&]() -> DWORD {
        DWORD code = 0;
        bool ok = mode == L"2" ? DeleteRegistryValue(root, key, name, L"", code)
                  : type == REG_EXPAND_SZ ? WriteRegistryExpandString(root, key, name, L"", code, written)
                                          : WriteRegistryString(root, key, name, L"", code, written);
        return ok ? 0 : (code ? code : ERROR_GEN_FAILURE);
      },
      subject, ignored);
  if (!go) return false;
  if (ignored) {
    if (recorded) NativeUndo().DropLast();
  } else {
    NativeLog(kOperationIndent + subject + kLineEnd);
    BroadcastEnvironmentChange();
  }
  return true;
}

// ---- Create Shortcut ----------------------------------------------------------------

// Show commands of the operation's codes "0", "1", "2".
int ShowCommandOfCode(const std::wstring& code) {
  if (code == L"1") return SW_SHOWMAXIMIZED;
  if (code == L"2") return SW_SHOWMINNOACTIVE;
  return SW_SHOWNORMAL;
}

HRESULT WriteShortcutLink(const std::wstring& link, const std::vector<std::wstring>& items) {
  TComPtr<IShellLinkW> shellLink;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.OutVoid());
  if (FAILED(hr)) return hr;
  shellLink->SetPath(Item(items, 3).c_str());
  shellLink->SetWorkingDirectory(AddTrailingBackslash(Item(items, 5)).c_str());
  shellLink->SetArguments(Item(items, 4).c_str());
  shellLink->SetDescription(Item(items, 1).c_str());
  shellLink->SetShowCmd(ShowCommandOfCode(Item(items, 8)));
  if (!Item(items, 6).empty()) {
    wchar_t* end = nullptr;
    std::wstring indexText = Item(items, 7);
    long index = wcstol(indexText.c_str(), &end, 10);
    shellLink->SetIconLocation(Item(items, 6).c_str(), indexText.empty() || *end ? 0 : static_cast<int>(index));
  }
  TComPtr<IPersistFile> file;
  hr = shellLink->QueryInterface(IID_IPersistFile, file.OutVoid());
  if (FAILED(hr)) return hr;
  return file->Save(link.c_str(), FALSE);
}

bool CreateShortcutOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRedirectionOff redirection;
  std::wstring folder = StripTrailingBackslash(Item(items, 2));
  if (!IsExistingFolder(folder) && !NestedCreateFolder(thread, folder)) return false;
  std::wstring link = AddTrailingBackslash(folder) + Item(items, 0) + L".lnk";
  if (!thread.AddNativeProgress(link, kWeightShortcut)) return false;
  NativeUndo().Record(undo::TDeleteFile{link});
  bool ignored = false;
  bool go = thread.TryChange(
      [&]() -> DWORD {
        HRESULT hr = WriteShortcutLink(link, items);
        if (SUCCEEDED(hr)) return 0;
        return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_GEN_FAILURE;
      },
      EngineMessage(emUnableToCreateShortcut) + L"\r\r" + link, ignored);
  if (!go) return false;
  if (ignored)
    NativeUndo().DropLast();
  else
    NativeLog(kOperationIndent + link + kLineEnd);
  return true;
}

// ---- Create File Type ---------------------------------------------------------------

bool CreateFileTypeOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRegistryViewScope view;
  TRedirectionOff redirection;
  std::wstring progId = Item(items, 0), program = Item(items, 1), description = Item(items, 2),
               iconFile = Item(items, 3), iconIndex = Item(items, 4);
  bool openWith = Flag(items, 5), userChoice = Flag(items, 6);
  std::wstring root = Flag(items, 8)   ? L"2"
                      : Flag(items, 9) ? L"1"
                      : TextToBool(GetVariable(L"ALLUSERS")) ? L"2" : L"1";
  std::wstring prefix = kClassesPrefix;
  std::wstring subject = prefix + progId + L": " + description + L"/" + program;
  if (!thread.AddNativeProgress(subject, kWeightFileType)) return false;
  auto write = [&](const std::wstring& key, const std::wstring& name, const std::wstring& data) {
    return WriteRegistryStringOp(thread, root, key, false, data, name);
  };
  if (!write(prefix + progId, L"", description)) return false;
  if (!iconFile.empty() &&
      !write(prefix + progId + L"\\DefaultIcon", L"", iconIndex.empty() ? iconFile : iconFile + L"," + iconIndex))
    return false;
  for (const std::wstring& extension : CommaTextToList(Item(items, 10))) {
    if (extension.empty()) continue;
    if (!write(prefix + extension, L"", progId)) return false;
    if (openWith && !write(prefix + extension + L"\\OpenWithProgIDs", progId, L"")) return false;
    if (userChoice && !write(prefix + extension + L"\\UserChoice", L"ProgID", progId)) return false;
  }
  for (const std::wstring& verbText : CommaTextToList(Item(items, 11))) {
    std::vector<std::wstring> verb = CommaTextToList(verbText);
    if (Item(verb, 0).empty()) continue;
    std::wstring verbKey = prefix + progId + L"\\Shell\\" + Item(verb, 0);
    if (!write(verbKey + L"\\Command", L"", L"\"" + program + L"\" " + Item(verb, 1))) return false;
    if (!Item(verb, 2).empty()) {
      if (!write(verbKey + L"\\ddeexec", L"", Item(verb, 2))) return false;
      if (!write(verbKey + L"\\ddeexec\\application", L"", Item(verb, 3))) return false;
      if (!write(verbKey + L"\\ddeexec\\topic", L"", Item(verb, 4))) return false;
    }
  }
  NativeEngine().FileTypesChanged = true;
  NativeLog(kOperationIndent + subject + kLineEnd);
  return true;
}

} // namespace

TRegistryViewScope::TRegistryViewScope() { SelectRegistryView(); }
TRegistryViewScope::~TRegistryViewScope() { ResetRegistryView(); }
TRedirectionOff::TRedirectionOff() { DisableFsRedirection(true); }
TRedirectionOff::~TRedirectionOff() { RevertFsRedirection(true); }

TStepResult FileInstallationStep(TNativeThread& thread, const std::wstring& source, const std::wstring& target,
                                 bool record, const std::wstring& subject) {
  return CopyOrMoveStep(thread, source, target, record, TCopyMode::kCopy, subject);
}

HKEY NativeRootOfCode(const std::wstring& code) {
  if (code == L"0") return HKEY_CLASSES_ROOT;
  if (code == L"1") return HKEY_CURRENT_USER;
  if (code == L"2") return HKEY_LOCAL_MACHINE;
  if (code == L"3") return HKEY_USERS;
  return nullptr;
}

std::wstring NativeRootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (root == HKEY_USERS) return L"HKEY_USERS";
  return L"";
}

bool IsSecretValueName(const std::wstring& valueName) {
  std::wstring upper = Upper(valueName);
  return upper.find(L"PASSWORD") != std::wstring::npos || upper.find(L"PWD") != std::wstring::npos;
}

bool RemoveIniListItem(const std::wstring& old, const std::wstring& value, std::wstring& result) {
  std::vector<std::wstring> pieces;
  for (size_t start = 0;;) {
    size_t comma = old.find(L',', start);
    pieces.push_back(old.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  std::wstring wanted = Trim(value);
  auto match = std::find_if(pieces.begin(), pieces.end(),
                            [&](const std::wstring& piece) { return EqualsIgnoreCase(Trim(piece), wanted); });
  if (match == pieces.end()) return false;
  pieces.erase(match);
  result.clear();
  for (size_t i = 0; i < pieces.size(); ++i) result += (i ? L"," : L"") + pieces[i];
  // The item that now leads keeps no blank of its old separator.
  result = Trim(result);
  return true;
}

std::wstring ComposeEnvironmentValue(const std::wstring& old, const std::wstring& value,
                                     const std::wstring& position) {
  if (position == L"2") return value;
  if (position == L"1") return old + value;
  return value + old;
}

bool WriteRegistryStringOp(TNativeThread& thread, const std::wstring& rootCode, const std::wstring& key,
                           bool permanent, const std::wstring& data, const std::wstring& valueName) {
  std::wstring savedCommand = thread.Command, savedArguments = thread.Arguments;
  thread.Command = kOpWriteRegistry;
  thread.Arguments = ListToCommaText({BoolToText(permanent), rootCode + L"|", key, valueName, data, L"STRING"});
  bool result = ExecuteNativeOperation(thread);
  thread.Command = savedCommand;
  thread.Arguments = savedArguments;
  return result;
}

bool IsFileOperation(const std::wstring& command) {
  for (const wchar_t* name : {kOpWriteRegistry, kOpCreateFolder, kOpDeleteFiles, kOpInstallFiles, kOpCopyMoveLocalFiles,
                              kOpEditIniFile, kOpSetEnvironment, kOpCreateShortcut, kOpCreateFileType})
    if (command == name) return true;
  return false;
}

bool ExecuteFileOperation(TNativeThread& thread, const std::wstring& name, const std::vector<std::wstring>& items) {
  if (name == kOpWriteRegistry) return WriteRegistryOperation(thread, items);
  if (name == kOpCreateFolder) return CreateFolderOperation(thread, Item(items, 0));
  if (name == kOpDeleteFiles) return DeleteFilesOperation(thread, items);
  if (name == kOpInstallFiles) return InstallFilesOperation(thread, items);
  if (name == kOpCopyMoveLocalFiles) return CopyMoveOperation(thread, items);
  if (name == kOpEditIniFile) return EditIniOperation(thread, items);
  if (name == kOpSetEnvironment) return SetEnvironmentOperation(thread, items);
  if (name == kOpCreateShortcut) return CreateShortcutOperation(thread, items);
  if (name == kOpCreateFileType) return CreateFileTypeOperation(thread, items);
  return true;
}
