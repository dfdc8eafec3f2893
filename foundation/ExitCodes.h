#pragma once
// Exit codes of the engine process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitRuntimeError = 11;
inline constexpr int kExitNoScriptData = 13;
inline constexpr int kExitArchiveMissing = 14;
inline constexpr int kExitArchiveFailed = 15;
inline constexpr int kExitScriptCheckFailed = 314;

// Ends the run at once: the entry point returns the code as the process's
// exit code. Whoever raises it has done the clean-up that such an end owes.
struct TRunEnd {
  int ExitCode;
};
