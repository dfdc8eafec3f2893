#pragma once
// The run context: the folders, switches and command-line overrides that the
// start-up sets and every part reads, the exit code of a normal end and the
// single-instance result. One per run (foundation/FoundationRun.h).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ExitCodes.h"

// The plain values, reset together by assignment.
struct TRunValues {
  std::wstring TemporaryCopyName;   // a new GUID in braces, or "vek.tmp"
  std::wstring ExeDir;              // with trailing "\"
  std::wstring SetupName;           // executable name without extension
  std::wstring TempDir;             // with trailing "\"
  std::wstring SupportDir;          // with trailing "\"
  std::wstring ResourceArchive;     // ExeDir + SetupName + ".res"
  std::wstring DataDir;             // ExeDir + "data\"
  std::wstring CommandLineTailText; // becomes CMDLINE
  uint64_t ImageEnd = 0;            // end of the own executable's image: the script data follows

  // From the command line.
  std::wstring GpoPath;
  std::wstring SelfExtractorPath;
  std::wstring SourceFolderOverride;
  bool UpdateSwitch = false;
  // Assignments, names (upper-cased) and values alternately.
  std::vector<std::wstring> SilentOverrides; // NAME=VALUE
  std::vector<std::wstring> FixedOverrides;  // NAME:VALUE

  // "#CLOAK_DIALOG_LOADER#" of the script data: no start-up windows.
  bool CloakFlag = false;
};

struct TRunContext : TRunValues {
  // A silent run: set from the command line, then from SILENT as the script
  // changes it. Workers read it.
  std::atomic<bool> Silent{false};
  // The exit code of a normal end; the interpreter and "Terminate with Exit Code" set it.
  std::atomic<int> ExitCode{kExitNormal};
  // Set by the interpreter when another run holds the single-instance marker.
  std::atomic<bool> SingleInstanceFound{false};
  // A command is waiting for its worker: the shown dialog copies the progress.
  std::atomic<bool> WaitingForWorker{false};
  // The native engine registered file associations: the shell must hear of it.
  std::atomic<bool> AssociationsChanged{false};

};

// The one run context of the process.
TRunContext& RunContext();
