/*
 * Works out where the cached setup of a revision lies and finds what an earlier run left there or
 * in the registry. GetEngineCacheRoot chooses the root from a variable, the registered folder or
 * the shell folders, and CacheFolderOf appends the revision's own folder. FindCachedSetupInFolder
 * and its helpers then decide whether a folder holds a complete setup. Results are not kept here:
 * variables, script and registry are consulted again on each call, so an answer can change once
 * one of them does.
 */
#include "script/EngineCache.h"

#include <shlobj.h>

#include <algorithm>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "script/SetupScript.h"

namespace {

constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kAppDataFallback = L"Application Data\\";
constexpr const wchar_t* kCachedSetupParts[] = {L".exe", L".res", L".par"};

// "C:\Cache\R1" and "C:\Cache\R1\" both give "C:\Cache\"; a text without a backslash has no parent
// and gives an empty one.
std::wstring ParentWithBackslash(const std::wstring& folder) {
  std::wstring path = StripTrailingBackslash(folder);
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

} // namespace

std::wstring OwnFileName() { return RunContext().SetupName + L".exe"; }

std::wstring CacheFolderOrEmpty(const std::wstring& root, const std::wstring& revision) {
  // The name is checked first because CacheFolderOf raises for an unsafe revision.
  return IsSafeFileNamePart(revision) ? CacheFolderOf(root, revision) : std::wstring();
}

bool FolderExists(const std::wstring& path) { return !path.empty() && IsExistingFolder(path); }

bool ReadIdentCache(HKEY root, const std::wstring& productCode, std::wstring& folder) {
  folder.clear();
  // Without a product code the path would name the common parent key, whose default value belongs
  // to no product.
  if (productCode.empty()) return false;
  return RegistryProbe().ReadText(root, kIdentCacheKey + productCode, L"", KEY_READ, folder);
}

std::wstring RegisteredCacheFolder(const std::wstring& productCode) {
  std::wstring folder;
  // A user entry whose folder is gone does not hide the machine's entry. The machine's folder is
  // returned without a test for existence, so callers that need it on disk must check.
  if (ReadIdentCache(HKEY_CURRENT_USER, productCode, folder) && FolderExists(folder)) return folder;
  ReadIdentCache(HKEY_LOCAL_MACHINE, productCode, folder);
  return folder;
}

std::wstring LastElement(const std::wstring& folder) {
  std::wstring path = StripTrailingBackslash(folder);
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring RevisionPart() {
  const TSetupScript& script = SetupScript();
  return script.BuildMode == kBuildModeRevisionCache ? script.InstalledRevisionCode : script.RevisionCode;
}

std::wstring BaseNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring WithoutExtension(const std::wstring& path) {
  size_t dot = path.find_last_of(L'.');
  size_t slash = path.find_last_of(L"\\/:");
  // A dot in front of the last separator belongs to a folder name: "C:\a.b\setup" stays whole,
  // while "C:\a.b\setup.dat" loses ".dat".
  return dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ? path : path.substr(0, dot);
}

bool HasCachedSetupParts(const std::wstring& stateFile) {
  std::wstring base = WithoutExtension(stateFile);
  return std::all_of(std::begin(kCachedSetupParts), std::end(kCachedSetupParts),
                     [&](const wchar_t* ext) { return IsExistingFile(base + ext); });
}

// The pattern is appended directly, so FOLDER must end with a backslash. Folders that match the
// pattern are left out, and a failed search gives an empty list.
std::vector<std::wstring> StateFilesIn(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW((folder + L"*" + kStateExtension).c_str(), &data));
  if (!find) return files;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + data.cFileName);
  } while (FindNextFileW(find.Get(), &data));
  return files;
}

// ---- cache locations --------------------------------------------------------------

std::wstring CacheFolderOf(const std::wstring& root, const std::wstring& revision) {
  if (root.empty()) return {};
  return JoinSafeFileName(AddTrailingBackslash(root), revision, L"\\");
}

std::wstring GetProgramFilesBase() {
  if (IsWindowsNtFamily() && !IsAdminUser()) {
    // The parent of the documents folder serves as the profile: "C:\Users\me\Documents" gives
    // "C:\Users\me\". If there is no parent to take, program files is used after all.
    std::wstring documents = StripTrailingBackslash(GetSpecialFolderPath(CSIDL_PERSONAL));
    size_t slash = documents.find_last_of(L'\\');
    if (slash != std::wstring::npos) return documents.substr(0, slash + 1);
  }
  return AddTrailingBackslash(GetSpecialFolderPath(CSIDL_PROGRAM_FILES));
}

std::wstring GetEngineCacheRoot(bool allUsers) {
  // The override comes before everything else and is returned exactly as set.
  std::wstring overrideCache = GetVariable(L"OVERRIDECACHE");
  if (!overrideCache.empty()) return overrideCache;
  const TSetupScript& script = SetupScript();
  // A folder registered for another revision is not ours to use.
  std::wstring registered = RegisteredCacheFolder(script.ProductCode);
  if (!registered.empty() && LastElement(registered) == script.RevisionCode) {
    // CacheFolderOf appends the revision again, so only the parent is the root: "C:\Cache\R1"
    // registered for revision R1 gives "C:\Cache\".
    std::wstring root = ParentWithBackslash(registered);
    if (!root.empty()) return root;
  }
  if (!IsWindowsNtFamily()) return AddTrailingBackslash(GetSpecialFolderPath(CSIDL_PROGRAM_FILES_COMMON));
  std::wstring root;
  if (allUsers) {
    root = GetSpecialFolderPath(CSIDL_COMMON_APPDATA);
  } else {
    root = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (root.empty()) root = GetSpecialFolderPath(CSIDL_APPDATA);
  }
  // When the shell names no application-data folder, one is assumed beside the desktop folder;
  // without a desktop path the root stays empty, and so does each cache folder built on it.
  if (root.empty()) {
    std::wstring parent = ParentWithBackslash(GetSpecialFolderPath(CSIDL_DESKTOP));
    return parent.empty() ? std::wstring() : parent + kAppDataFallback;
  }
  return AddTrailingBackslash(root);
}

bool UseAllUsersCacheRoot(const std::wstring& file) {
  std::wstring folder = CacheFolderOrEmpty(GetEngineCacheRoot(false), RevisionPart());
  // No state file named after FILE in the per-user cache settles the answer as true. If there is
  // one, the answer depends on whether FILE's own folder holds a complete cached setup; a FILE
  // without a folder part then gives false.
  if (folder.empty() || !IsExistingFile(folder + BaseNameOf(file) + kStateExtension)) return true;
  size_t slash = file.find_last_of(L"\\/");
  return !FindCachedSetupInFolder(slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1)).empty();
}

std::wstring FindCachedSetupInFolder(const std::wstring& folder) {
  if (folder.empty()) return {};
  std::wstring path = AddTrailingBackslash(folder);
  // The archive library is shared by the whole folder and is tested once. The executable, archive
  // and records must carry the state file's base name, so they are tested for each state file, and
  // the first complete set wins.
  if (!IsExistingFolder(path) || !IsExistingFile(path + kArchiveLibraryName)) return {};
  for (const auto& file : StateFilesIn(path))
    if (HasCachedSetupParts(file)) return file;
  return {};
}

std::wstring GetRegisteredCacheFolder(const std::wstring& productCode) {
  std::wstring folder = RegisteredCacheFolder(productCode);
  // No separator is put in between, so the registered folder has to bring its own trailing
  // backslash.
  return folder.empty() ? folder : folder + productCode;
}

void EngineCacheLinks(std::wstring& uninstallLink, std::wstring& engineCache) {
  // The revision code must be a safe file name here, as CacheFolderOf raises otherwise. An empty
  // root leaves both results empty.
  engineCache = CacheFolderOf(GetEngineCacheRoot(TextToBool(GetVariable(L"ALLUSERS"))), SetupScript().RevisionCode);
  uninstallLink = engineCache.empty() ? std::wstring() : engineCache + OwnFileName();
}

bool IsRegistrationTitle(const std::wstring& title) {
  // The title is appended to the Uninstall path: an empty one would name that key itself, and a
  // backslash would lead to a deeper key.
  return !title.empty() && title.find(L'\\') == std::wstring::npos;
}

std::wstring InstalledSetupFolder() {
  std::wstring title = GetVariable(L"TITLE");
  if (!IsRegistrationTitle(title)) return {};
  HKEY root = TextToBool(GetVariable(L"ALLUSERS")) || !IsWindowsNtFamily() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::wstring command;
  DWORD code = 0;
  if (!ReadRegistryString(root, kUninstallKey + title, L"UninstallString", code, command)) return {};
  size_t first = command.find(L'"');
  if (first != std::wstring::npos) command.erase(first, 1);
  size_t next = command.find(L'"');
  if (next != std::wstring::npos) command.resize(next);
  size_t slash = command.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : command.substr(0, slash + 1);
}

bool HoldsSourceFile(const std::wstring& folder) {
  const std::wstring& product = SetupScript().ProductCode;
  // An empty product code is refused first, since it would leave just the folder path to test.
  return !folder.empty() && !product.empty() && IsExistingFile(AddTrailingBackslash(folder) + product);
}
