#pragma once
// Run control: whether a run is a first install, a maintenance run or an
// upgrade, what goes into the engine cache (script/EngineCache.h) for later
// runs, and the clean-up when the script ends.
#include <string>
#include <vector>

#include "script/EngineCache.h"

// Beside the executable: product code, revision code and title, one a line.
inline constexpr const wchar_t* kInstanceFileName = L"instance.dat";

// Sets the run-control variables (PRODUCTCODE, REVISIONCODE, MAINTENANCE,
// NEEDSUPGRADE, ...) and reads the state of an earlier installation.
// REENTRY: start over as a first install (a cache move, an inconsistent state file).
void BootstrapScript(bool reentry);

// Reads the installed state file in full (the component lists cleared first),
// sums the sizes of its selected components into InstalledTotal and loads
// the shortcut (".lnk") and operation (".par") records beside it.
void LoadInstalledState(const std::wstring& stateFile);

// Root of the setup's media folders: the data folder.
std::wstring MediaRootFolder();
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
