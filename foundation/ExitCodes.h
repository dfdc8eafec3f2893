#pragma once
// Exit codes of the engine process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitRuntimeError = 11;
inline constexpr int kExitNoScriptData = 13;
inline constexpr int kExitArchiveMissing = 14;
inline constexpr int kExitArchiveFailed = 15;
inline constexpr int kExitScriptCheckFailed = 314;
