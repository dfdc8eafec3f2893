#pragma once
// The engine's entry: extraction child or a setup run, ending with an exit code.
#include <string>
#include <vector>

#include "foundation/ExitCodes.h"


inline constexpr const wchar_t* kExtractChildSwitch = L"OutOfProcessExtract";
inline constexpr const wchar_t* kForInternalUseOnly = L"For internal use only";

// Runs the start-up sequence for the raw command line and returns the exit code.
int RunEngine(const std::wstring& rawCommandLine);

// Applies a parsed command line to the process-wide state (folders aside).
struct TCommandLine;
void ApplyCommandLine(const TCommandLine& commandLine);
