// File and folder query commands: locks, dates, versions, sizes, existence,
// special folders, path forms and the file lister.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/SystemInfo.h"
#include "foundation/VersionSource.h"
#include "foundation/Workers.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/ScriptRoutines.h"
#include "script/WorkerWait.h"
#include "system/FilePermissionOverride.h"
#include "system/FileSearch.h"
#include "system/SystemQueries.h"

namespace {

constexpr const wchar_t* kFindFilesPhase = L"Cancel at Find-Files Time";
constexpr const wchar_t* kTempPrefix = L"vek";
constexpr const wchar_t* kShellFoldersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\";
constexpr const wchar_t* kQuickLaunchTail = L"Microsoft\\Internet Explorer\\Quick Launch\\";
constexpr const wchar_t* kInetStpKey = L"SOFTWARE\\Microsoft\\InetStp";
constexpr const wchar_t* kVirtualRootsKey = L"SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots\\";

// ---- Is File Locked ----------------------------------------------------------

bool OpensExclusively(const std::wstring& file, DWORD access) {
  TUniqueHandle h(CreateFileW(file.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(h);
}

// A file that only refuses writing (read-only attribute or rights) is not in
// use: it still opens for reading with no sharing, which no other open allows.
bool IsInUse(const std::wstring& file) {
  if (OpensExclusively(file, GENERIC_READ | GENERIC_WRITE)) return false;
  // A read-only file nobody uses fails the first open and passes this one, giving false. A missing
  // file would fail both and count as in use, so callers must check that it exists first.
  return !OpensExclusively(file, GENERIC_READ);
}

void CmdIsFileLocked(const TCall& call) {
  const std::wstring file = call.Path(1);
  const std::wstring result = call.Param(2);
  const std::wstring name = VariableNameOf(result);
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", call.Flow.CurrentCommand);
  bool locked = false;
  if (IsExistingFile(file)) {
    locked = IsInUse(file);
    if (locked) {
      // Both opens also fail when the rights deny even reading. The test is therefore repeated
      // while the override is in force, and only a file that still refuses is reported as locked.
      // Without an active override the first answer stands.
      TFilePermissionOverride permissions(file, false);
      if (permissions.Active()) locked = IsInUse(file);
    }
  }
  SetVariableGuarded(name, BoolToText(locked), call.Flow.CurrentCommand);
}

// ---- dates, versions, sizes --------------------------------------------------

void CmdGetFileDateTime(const TCall& call) {
  std::wstring text;
  // "Get File Date" and "Get File Time" share this handler, and the running command's name picks
  // the form. The literal must stay equal to the name in kCommands, or dates would come out as
  // times.
  FormatFileDateTime(call.Expanded(1), call.Flow.CurrentCommand == L"Get File Date", text);
  call.Assign(call.Param(2), text);
}

// A file without readable version numbers gets a default-constructed version, so callers need no
// separate failure path.
TFileVersion VersionOf(const std::wstring& file) {
  TFileVersion version;
  if (!GetFileVersionNumbers(file, version)) version = TFileVersion{};
  return version;
}

void CmdGetFileVersion(const TCall& call) {
  TGuiRedirectionOff redirection;
  const TFileVersion v = VersionOf(call.Path(1));
  call.Assign(call.Param(2), std::to_wstring(v.Major) + L"." + std::to_wstring(v.Minor) + L"." +
                                            std::to_wstring(v.Release) + L"." + std::to_wstring(v.Build));
}

void CmdCheckFileVersion(const TCall& call) {
  TGuiRedirectionOff redirection;
  const TFileVersion a = VersionOf(call.Path(2));
  uint64_t left[4] = {a.Major, a.Minor, a.Release, a.Build};
  uint64_t right[4] = {};
  // The file in parameter 2 is compared either with another file (parameter 4) or with a version
  // written as text (parameter 5).
  if (call.Truth(3)) {
    const TFileVersion b = VersionOf(call.Path(4));
    right[0] = b.Major;
    right[1] = b.Minor;
    right[2] = b.Release;
    right[3] = b.Build;
  } else {
    std::wstring text = call.Expanded(5);
    // Each call takes the next part from the same text, so the array fills in the order major,
    // minor, release, build that the comparison relies on.
    for (uint64_t& part : right) part = TakeVersionPart(text);
  }
  bool newer = false;
  for (int i = 0; i < 4; ++i) {
    if (left[i] == right[i]) continue;
    newer = left[i] > right[i];
    break;
  }
  call.SetResult(call.Param(1), BoolToText(newer));
}

void CmdGetFileSize(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring result = call.Param(1);
  // With no variable to receive it, the size is not looked up at all.
  if (result.empty()) return;
  call.SetResult(result, std::to_wstring(GetFileSizeLongPath(call.Path(2))));
}

void CmdGetTemporaryFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  std::wstring folder = RunContext().TempDir;
  if (folder.empty()) folder = EngineTempFolder();
  wchar_t name[MAX_PATH + 1] = {};
  std::wstring path;
  // Passing 0 as the number makes Windows choose an unused name and create an empty file under it,
  // so the name is taken from then on. On failure the script gets an empty path.
  if (GetTempFileNameW(folder.c_str(), kTempPrefix, 0, name)) path = name;
  call.Assign(call.Param(1), path);
}

void CmdDoesFileExist(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring path = call.Path(2);
  // Parameter 3 picks the kind: true accepts only a file and false only a folder, so a folder
  // tested as a file is reported as missing.
  const bool exists = call.Truth(3) ? IsExistingFile(path) : IsExistingFolder(path);
  call.SetResult(call.Param(1), BoolToText(exists));
}

// ---- Get Folder Location -----------------------------------------------------

// How a folder kind is found: a CSIDL for each of the two columns, or a routine.
enum class TFolderSource : uint8_t { kCsidl, kBoot, kCdRom, kSystem, kWindows, kQuickLaunch, kWebRoot, kDownloads };

// One row of kFolderKinds. The two numbers are read only for kCsidl rows; the other sources carry
// 0 in both.
struct TFolderKind {
  TFolderSource Source;
  int PerUser;
  int AllUsers;
};

constexpr int kCsidlProfiles = 62;

// The row's position is the number a script passes, so new kinds belong at the end: a row put in
// between would shift every later number. Kind 2, for example, is the personal documents folder
// or, for all users, the common one. Rows with the same constant twice ignore the all-users
// choice.
constexpr TFolderKind kFolderKinds[] = {
    {TFolderSource::kCsidl, CSIDL_INTERNET_CACHE, CSIDL_INTERNET_CACHE},
    {TFolderSource::kCsidl, CSIDL_COOKIES, CSIDL_COOKIES},
    {TFolderSource::kCsidl, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS},
    {TFolderSource::kCsidl, CSIDL_FAVORITES, CSIDL_COMMON_FAVORITES},
    {TFolderSource::kCsidl, CSIDL_MYMUSIC, CSIDL_COMMON_MUSIC},
    {TFolderSource::kCsidl, CSIDL_MYPICTURES, CSIDL_COMMON_PICTURES},
    {TFolderSource::kCsidl, CSIDL_MYVIDEO, CSIDL_COMMON_VIDEO},
    {TFolderSource::kCsidl, CSIDL_NETHOOD, CSIDL_NETHOOD},
    {TFolderSource::kCsidl, CSIDL_PRINTHOOD, CSIDL_PRINTHOOD},
    {TFolderSource::kBoot, 0, 0},
    {TFolderSource::kCdRom, 0, 0},
    {TFolderSource::kCsidl, CSIDL_ADMINTOOLS, CSIDL_COMMON_ADMINTOOLS},
    {TFolderSource::kCsidl, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU},
    {TFolderSource::kCsidl, CSIDL_STARTUP, CSIDL_COMMON_STARTUP},
    {TFolderSource::kCsidl, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS},
    {TFolderSource::kCsidl, CSIDL_APPDATA, CSIDL_COMMON_APPDATA},
    {TFolderSource::kCsidl, CSIDL_CDBURN_AREA, CSIDL_CDBURN_AREA},
    {TFolderSource::kCsidl, CSIDL_DESKTOP, CSIDL_COMMON_DESKTOPDIRECTORY},
    {TFolderSource::kCsidl, CSIDL_FONTS, CSIDL_FONTS},
    {TFolderSource::kCsidl, CSIDL_PROFILE, kCsidlProfiles},
    {TFolderSource::kCsidl, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON},
    {TFolderSource::kCsidl, CSIDL_RECENT, CSIDL_RECENT},
    {TFolderSource::kCsidl, CSIDL_SENDTO, CSIDL_SENDTO},
    {TFolderSource::kSystem, 0, 0},
    {TFolderSource::kCsidl, CSIDL_TEMPLATES, CSIDL_TEMPLATES},
    {TFolderSource::kWindows, 0, 0},
    {TFolderSource::kQuickLaunch, 0, 0},
    {TFolderSource::kWebRoot, 0, 0},
    {TFolderSource::kCsidl, CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA},
    {TFolderSource::kDownloads, 0, 0},
};

std::wstring ReadText(HKEY root, const wchar_t* key, const wchar_t* value) {
  std::wstring text;
  // A missing or unreadable value comes back as empty text, which the callers take as the sign to
  // try elsewhere or give up.
  return RegistryProbe().ReadText(root, key, value, KEY_READ, text) ? text : std::wstring();
}

// Keeps what stands before the first comma: `C:\Web,,1` gives `C:\Web`. Without a comma find
// returns npos and the whole text stays.
std::wstring CutAtComma(const std::wstring& text) { return text.substr(0, text.find(L',')); }

// Tries three registry values in turn and returns the first that is not empty. Only the first is
// expanded for environment variables, and only the other two are cut at a comma. If all fail, the
// result is empty.
std::wstring WebRootFolder() {
  std::wstring root;
  ExpandEnvironmentText(ReadText(HKEY_LOCAL_MACHINE, kInetStpKey, L"PathWWWRoot"), root);
  if (!root.empty()) return root;
  root = CutAtComma(ReadText(HKEY_LOCAL_MACHINE, kVirtualRootsKey, L"/"));
  if (!root.empty()) return root;
  return CutAtComma(ReadText(HKEY_LOCAL_MACHINE, kVirtualRootsKey, L"/,"));
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  // The known-folder function exists from Windows Vista (6.0) on, so older systems get an empty
  // path here.
  if (!OsVersionAtLeast(6, 0)) return {};
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
    CoTaskMemFree(path);
    return {};
  }
  TCoTaskMemory<wchar_t> owned(path);
  // The string is built from the buffer before the owner frees it at the end of the scope, so the
  // returned copy stays valid.
  return path;
}

std::wstring FolderOfKind(int kind, bool allUsers) {
  // The number comes from the script, so it is checked against the table before it is used as an
  // index. Anything outside gives an empty folder.
  if (kind < 0 || kind >= static_cast<int>(std::size(kFolderKinds))) return {};
  const TFolderKind& k = kFolderKinds[kind];
  switch (k.Source) {
  case TFolderSource::kCsidl: return GetSpecialFolderPath(allUsers ? k.AllUsers : k.PerUser);
  case TFolderSource::kBoot: return GetBootDir();
  case TFolderSource::kCdRom: return GetFirstCdRomDrive();
  case TFolderSource::kSystem: {
    // In Win32 mode the 32-bit system folder is preferred. If there is none, the empty text falls
    // through to the ordinary system folder.
    std::wstring wow = GetBitnessMode() == L"Win32" ? GetSysWow64Folder() : std::wstring();
    return wow.empty() ? SystemFolder() : wow;
  }
  case TFolderSource::kWindows: return WindowsFolder();
  case TFolderSource::kQuickLaunch: {
    std::wstring appData = ReadText(HKEY_CURRENT_USER, kShellFoldersKey, L"AppData");
    return appData.empty() ? std::wstring() : AddTrailingBackslash(appData) + kQuickLaunchTail;
  }
  case TFolderSource::kWebRoot: return WebRootFolder();
  case TFolderSource::kDownloads: return KnownFolder(allUsers ? FOLDERID_PublicDownloads : FOLDERID_Downloads);
  }
  return {};
}

void CmdGetFolderLocation(const TCall& call) {
  TGuiRedirectionOff redirection;
  TRegistryViewSelected view;
  const int kind = static_cast<int>(call.Number(2));
  call.SetResult(call.Param(1), AddTrailingBackslash(FolderOfKind(kind, call.Truth(3))));
}

// ---- path forms --------------------------------------------------------------

bool HasDrive(const std::wstring& path) {
  // Accepts a drive letter with its colon or a leading double backslash. A path such as `\data` or
  // `data\a.txt` does not qualify and is completed by CmdConvertPath.
  return (path.size() >= 2 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
}

std::wstring FullPathOf(const std::wstring& path) {
  // The first call returns the size needed including the terminator, the second the length without
  // it: `C:\a` gives 5, then 4. A second result not below the buffer size means the text did not
  // fit, and the function returns empty.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  return full;
}

void CmdConvertPath(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring variable = call.Param(1);
  // The parameter names a variable that is both input and output: its value is read here, and the
  // converted path replaces it at the end.
  std::wstring value = ExpandPathVariables(GetVariable(VariableNameOf(variable)));
  std::wstring environment;
  ExpandEnvironmentText(value, environment);
  if (!environment.empty()) value = environment;
  // A path without a drive is taken relative to SETUPPATH: `data\a.txt` becomes
  // `C:\Setup\data\a.txt` if that variable holds `C:\Setup`. This must come before FullPathOf,
  // which would otherwise complete it from the current directory.
  if (!HasDrive(value)) value = AddTrailingBackslash(ExpandPathVariables(GetVariable(L"SETUPPATH"))) + value;
  std::wstring full = FullPathOf(value);
  if (!full.empty()) value = full;
  std::wstring converted;
  // Only an existing file or folder is converted. For anything else the variable ends up empty and
  // its former value is lost.
  if (IsExistingFolder(value) || IsExistingFile(value))
    converted = call.Truth(2) ? GetShortPathText(value) : ExpandLongPathName(value);
  call.SetResult(variable, converted);
}

// Position just after the last backslash or colon: 5 for `C:\a\b.txt`, 2 for `C:b.txt`, 0 when
// there is neither. A path ending in a separator gives its full length, which substr turns into an
// empty name.
size_t NameStart(const std::wstring& path) {
  size_t sep = path.find_last_of(L"\\:");
  return sep == std::wstring::npos ? 0 : sep + 1;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, NameStart(path)); }

std::wstring DriveOf(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  if (path.rfind(L"\\\\", 0) != 0) return {};
  // \\server\share
  size_t server = path.find(L'\\', 2);
  // For `\\srv\share\x` the backslashes are found at 5 and 11, giving `\\srv\share`. If either is
  // missing, the path is no longer than server and share and is returned whole.
  if (server == std::wstring::npos) return path;
  size_t share = path.find(L'\\', server + 1);
  return share == std::wstring::npos ? path : path.substr(0, share);
}

// The part numbers come from scripts and must keep their meaning. For `C:\a\b\c.txt`, 0 gives
// `c.txt`, 3 gives `C:\a\b\`, 4 the parent `C:\a\` and 5 `C:\`. An unknown number returns the
// value unchanged.
std::wstring PathPart(const std::wstring& value, int part) {
  switch (part) {
  case 0: return value.substr(NameStart(value));
  case 1: return ExtractFileBaseName(value);
  case 2: return ExtractExtNoDot(value);
  case 3: return AddTrailingBackslash(FolderOf(value));
  // The trailing backslash has to go before the second FolderOf; otherwise that call would find
  // the same separator again and return the same folder.
  case 4: return AddTrailingBackslash(FolderOf(StripTrailingBackslash(FolderOf(value))));
  case 5: return AddTrailingBackslash(DriveOf(value));
  case 6: {
    std::wstring single = value;
    // One backslash of a pair is erased and the search goes on behind the one kept, so `C:\\a\\b`
    // becomes `C:\a\b`.
    for (size_t at = single.find(L"\\\\"); at != std::wstring::npos; at = single.find(L"\\\\", at + 1))
      single.erase(at, 1);
    return single;
  }
  default: return value;
  }
}

void CmdExtractPath(const TCall& call) {
  const std::wstring variable = call.Param(1);
  const std::wstring value = ExpandPathVariables(GetVariable(VariableNameOf(variable)));
  call.SetResult(variable, PathPart(value, static_cast<int>(call.Number(2))));
}

// ---- Find All Files ----------------------------------------------------------

class TFindAllFilesWorker : public TWorker {
public:
  TFindAllFilesWorker(std::wstring mask, bool recurse, bool listFolders)
      : mask_(std::move(mask)), recurse_(recurse), listFolders_(listFolders) {}
  // The search uses this object's members, so the destructor asks it to stop and waits for it
  // before they are destroyed. Exceptions are swallowed because one leaving a destructor would end
  // the program.
  ~TFindAllFilesWorker() override {
    RequestCancel();
    try {
      WaitFor();
    } catch (...) {
    }
  }
  // Empty unless the search ended and handed its list over.
  std::unique_ptr<std::vector<std::wstring>> TakeFound() { return std::move(found_); }

protected:
  void Execute() override {
    // Windows keeps file-system redirection per thread, so the guard in CmdFindAllFiles does not
    // reach this worker and it must switch its own off. The local struct switches it back even if
    // the search throws.
    DisableFsRedirection(true);
    struct TRevert {
      ~TRevert() { RevertFsRedirection(true); }
    } revert;
    TListingReport report = [this](const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum) {
      return Report(text, position, maximum, minimum);
    };
    // The member is set only after the search has returned its list, so a search that throws
    // leaves it null.
    found_ = std::make_unique<std::vector<std::wstring>>(
        FindMatchingFilesWithProgress(mask_, recurse_, listFolders_, report));
  }

private:
  std::wstring mask_;
  bool recurse_, listFolders_;
  std::unique_ptr<std::vector<std::wstring>> found_;
};

void CmdFindAllFiles(const TCall& call) {
  TGuiRedirectionOff redirection;
  TFindAllFilesWorker worker(call.Path(1), call.Truth(2), call.Truth(3));
  // The list is collected after this call, since before the search has ended there is nothing to
  // take.
  RunCommandWorker(worker, TWatchdogKind::kRearming, kFindFilesPhase);
  std::unique_ptr<std::vector<std::wstring>> found = worker.TakeFound();
  // A null list and a search without matches look the same to the script: the variable is set to
  // empty text in both cases.
  call.SetResult(call.Param(4), found ? JoinBarDelimited(*found) : std::wstring());
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Is File Locked", CmdIsFileLocked, {Required(2)}},
    {L"Get File Date", CmdGetFileDateTime, {Required(2)}},
    {L"Get File Time", CmdGetFileDateTime, {Required(2)}},
    {L"Get File Version", CmdGetFileVersion, {Required(2)}},
    {L"Check File Version", CmdCheckFileVersion, {Required(1)}},
    {L"Get File Size", CmdGetFileSize, {Optional(1)}, TCheckRule::kFileParam2},
    {L"Get Temporary File", CmdGetTemporaryFile, {Required(1)}},
    {L"Does File/Folder Exist", CmdDoesFileExist, {Required(1)}},
    {L"Get Folder Location", CmdGetFolderLocation, {Required(1)}},
    {L"Convert Path", CmdConvertPath, {}, TCheckRule::kVariableDefined},
    {L"Extract Path", CmdExtractPath, {}, TCheckRule::kVariableDefined},
    {L"Find All Files", CmdFindAllFiles, {Required(4)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
