#pragma once
// Run control: whether a run is a first install, a maintenance run or an
// upgrade, the engine cache that keeps a copy of the setup and its state
// file for later runs, the run wrapper around the interpreter and the
// clean-up when the script ends.
#include <string>
#include <vector>

// kIdentCacheKey and kArchiveLibraryName.
#include "native/InstalledState.h"

// Beside the executable: product code, revision code and title, one a line.
inline constexpr const wchar_t* kInstanceFileName = L"instance.dat";

// Runs the interpreter for the package at PACKAGEPATH, then tidies the
// engine cache and saves the state file there.
void RunScript(const std::wstring& packagePath);

// Sets the run-control variables (PRODUCTCODE, REVISIONCODE, MAINTENANCE,
// NEEDSUPGRADE, ...) and reads the state of an earlier installation.
// REENTRY: start over as a first install (a cache move, an inconsistent state file).
void BootstrapScript(bool reentry);

// Reads the installed state file in full (the component lists cleared first),
// sums the sizes of its selected components into InstalledTotal and loads
// the shortcut (".lnk") and operation (".par") records beside it.
void LoadInstalledState(const std::wstring& stateFile);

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
// Root of the setup's media folders: the data folder.
std::wstring MediaRootFolder();
// A title that names one key of its own under Uninstall: never the key itself or a path.
bool IsRegistrationTitle(const std::wstring& title);
// The folder of the installed product's uninstall executable, read from the
// UninstallString of its entry under TITLE; empty when none is registered.
std::wstring InstalledSetupFolder();
// FOLDER holds the setup's source file: a file named like the product code.
bool HoldsSourceFile(const std::wstring& folder);
// Creates FOLDER with its missing parents, listing each folder created; raises for an empty path.
bool ForceDirectoriesLogged(const std::wstring& folder, std::vector<std::wstring>& created);
// Writes FILE + ".to" as the own executable image followed by FILE's bytes,
// keeps FILE as FILE + ".nox" and puts the new file in its place.
bool MakeLightModeSetup(const std::wstring& file);

// In a web build whose "#CACHESOURCES#" is "FALSE": the cache folder's
// source folders emptied and removed, all but "OFFLINE".
void RemoveCachedSources(const std::wstring& packagePath);

// The cache folder of this run hidden, compressed as asked and, when
// something is to be kept, created and given the state file. Nothing when
// the run removed the product.
void TidyEngineCache(const std::wstring& packagePath);

// Clean-up when the script ends (NORMALEND clear after a runtime error).
void ExitScriptCleanup(bool normalEnd);
// The setup ran from removable media that is gone: tidy up and end the run
// now (raises TRunEnd with the exit code).
[[noreturn]] void EndAfterMediaRemoved(bool productRemoved, bool applyChangesDone);
