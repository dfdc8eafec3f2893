#pragma once
// Process-wide folders and values the start-up sets and every part reads.
#include <atomic>
#include <string>

extern std::wstring TemporaryCopyName; // a new GUID in braces, or "vek.tmp"
extern std::wstring ExeDir;            // with trailing "\"
extern std::wstring SetupName;         // executable name without extension
extern std::wstring TempDir;           // with trailing "\"
extern std::wstring SupportDir;        // with trailing "\"
extern std::wstring ResourceArchive;   // ExeDir + SetupName + ".res"
extern std::wstring DataDir;           // ExeDir + "data\"
extern std::wstring CommandLineTailText; // becomes CMDLINE
extern std::wstring GpoPath;
extern std::wstring SelfExtractorPath;
extern std::wstring SourceFolderOverride;
extern bool UpdateSwitch;
extern bool CloakFlag;
extern std::wstring LocalizationPrecedence;

// The exit code of a normal end; the interpreter and "Terminate with Exit Code" set it.
extern std::atomic<int> EngineExitCode;
// Set by the interpreter when another run holds the single-instance marker.
extern std::atomic<bool> SingleInstanceFound;
