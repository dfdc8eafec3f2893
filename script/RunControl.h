#pragma once
// The run wrapper around the interpreter and the pieces of run control the
// interpreter calls: the start-of-run variables, the engine cache links and
// the clean-up when the script ends.
#include <string>
#include <vector>

// Runs the interpreter for the package at PACKAGEPATH.
void RunScript(const std::wstring& packagePath);

// Sets the run-control variables (PRODUCTCODE, REVISIONCODE, MAINTENANCE, ...).
void BootstrapScript(bool reentry);
// The default installation folder: program files (or the profile for a non-administrator) + title.
std::wstring GetProgramFilesBase();
// Root of the engine cache (OVERRIDECACHE when set), with "\".
std::wstring GetEngineCacheRoot(bool allUsers);
// UNINSTALLLINK and ENGINECACHE for the current variables.
void EngineCacheLinks(std::wstring& uninstallLink, std::wstring& engineCache);
// Root of the setup's media folders (the executable's folder).
std::wstring MediaRootFolder();
// Creates FOLDER with its missing parents, listing each folder created; raises for an empty path.
bool ForceDirectoriesLogged(const std::wstring& folder, std::vector<std::wstring>& created);

// Clean-up when the script ends (NORMALEND clear after a runtime error).
void ExitScriptCleanup(bool normalEnd);
// The setup ran from removable media that is gone: tidy up and end the run
// now (raises TRunEnd with the exit code).
[[noreturn]] void EndAfterMediaRemoved(bool productRemoved, bool applyChangesDone);
