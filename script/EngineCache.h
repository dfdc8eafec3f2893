#pragma once
// Where the engine cache lies: the folder that keeps a copy of the setup, its
// state file and its undo logs for later runs, and what an earlier run
// registered. Run control (script/RunControl.h) decides what goes there.
#include <windows.h>

#include <string>
#include <vector>

// kIdentCacheKey and kArchiveLibraryName.
#include "native/InstalledState.h"

// The state file's extension.
inline constexpr const wchar_t* kStateExtension = L".dat";

// Root of the engine cache, with "\": OVERRIDECACHE when set, else the
// registered cache of this revision, else the application-data folder.
std::wstring GetEngineCacheRoot(bool allUsers);
// TRUE unless the setup left its state in the per-user cache and FILE does
// not lie in a complete cached setup.
bool UseAllUsersCacheRoot(const std::wstring& file);
// The state file of a complete cached setup in FOLDER; empty when none.
std::wstring FindCachedSetupInFolder(const std::wstring& folder);
// Registered cache folder of a product followed by the product code (a base
// path of native undo logs); empty when none is registered.
std::wstring GetRegisteredCacheFolder(const std::wstring& productCode);
// Base of the default installation folder: program files, or the user's
// profile for a user who is not an elevated administrator.
std::wstring GetProgramFilesBase();
// ROOT + REVISION + "\"; empty for an empty ROOT; raises EUnsafeFileName when
// REVISION is no safe file name (empty, "..", a device, a drive).
std::wstring CacheFolderOf(const std::wstring& root, const std::wstring& revision);
// UNINSTALLLINK and ENGINECACHE for the current variables.
void EngineCacheLinks(std::wstring& uninstallLink, std::wstring& engineCache);
// A title that names one key of its own under Uninstall: never the key itself or a path.
bool IsRegistrationTitle(const std::wstring& title);
// The folder of the installed product's uninstall executable, read from the
// UninstallString of its entry under TITLE; empty when none is registered.
std::wstring InstalledSetupFolder();
// FOLDER holds the setup's source file: a file named like the product code.
bool HoldsSourceFile(const std::wstring& folder);

// ---- shared with run control ----------------------------------------------------

// The setup's own file name (SetupName + ".exe").
std::wstring OwnFileName();
// The cache folder where an unsafe revision name means "no folder" rather than an error.
std::wstring CacheFolderOrEmpty(const std::wstring& root, const std::wstring& revision);
bool FolderExists(const std::wstring& path);
// The default value of the product's Ident.Cache key under ROOT; FALSE when the key cannot be read.
bool ReadIdentCache(HKEY root, const std::wstring& productCode, std::wstring& folder);
// The registered folder: the current user's when its key is there and its folder exists, else the machine's.
std::wstring RegisteredCacheFolder(const std::wstring& productCode);
// The last folder name of FOLDER.
std::wstring LastElement(const std::wstring& folder);
// The revision the cache folder is named after; a patch run's is the installed one.
std::wstring RevisionPart();
// File name without folder and last extension.
std::wstring BaseNameOf(const std::wstring& path);
std::wstring WithoutExtension(const std::wstring& path);
// The setup's executable, archive and records lie beside STATEFILE.
bool HasCachedSetupParts(const std::wstring& stateFile);
// "*.dat" in FOLDER, in the order of the file search.
std::vector<std::wstring> StateFilesIn(const std::wstring& folder);
