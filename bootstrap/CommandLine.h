#pragma once
// The engine's command line: switches, valued switches and variable arguments.
#include <string>
#include <vector>

struct TCommandLine {
  bool Silent = false;          // "s" or "qn"
  bool UpdateSwitch = false;    // "update" or "updatesetup": no start-up windows
  std::wstring LogFile;         // "/l=" or "-l="
  std::wstring GpoPath;         // "/g="
  std::wstring SelfExtractorPath; // "/m="
  std::wstring SourceFolder;    // "/p=" or "-p="
  std::vector<std::wstring> SilentOverrides; // NAME=VALUE, names upper-cased
  std::vector<std::wstring> FixedOverrides;  // NAME:VALUE, names upper-cased
};

// Splits a raw command line into arguments. A double quote toggles quoting
// and is dropped; backslashes are always literal, so TARGETDIR="C:\x\" gives
// TARGETDIR=C:\x\ rather than swallowing the rest of the line.
std::vector<std::wstring> SplitCommandLine(const std::wstring& raw);

// The raw command line less the program name (becomes CMDLINE).
std::wstring CommandLineTail(const std::wstring& raw);

// Arguments after the program name.
TCommandLine ParseCommandLine(const std::vector<std::wstring>& args);
