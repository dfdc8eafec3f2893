#pragma once
// Starting a program under a chosen identity: elevated through the shell's
// "runas" verb, unelevated as the desktop user from an elevated engine, with
// a user name and password, or plainly as the engine's own user. Every
// failure is a result code; nothing raises.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const wchar_t* kElevatedUserMarker = L"$QUIL_UACEX$";
inline constexpr const wchar_t* kUnelevatedUserMarker = L"$QUIL_UAC$";

// Result codes of a start that did not hand back a program's exit code.
inline constexpr int32_t kStartNoLogonCall = -1;
inline constexpr int32_t kStartShellProcessFailed = -7;
inline constexpr int32_t kStartShellTokenFailed = -8;
inline constexpr int32_t kStartTokenCopyFailed = -9;
inline constexpr int32_t kStartFailed = -11;

// Waits for a started process as long as the caller wants (a worker ends the
// wait early on a cancel).
using TProcessWait = std::function<void(HANDLE process)>;
// Handles the thread's messages between waits of a second until the process ends.
void WaitHandlingMessages(HANDLE process);

struct TRunAsRequest {
  std::wstring ProgramPath;
  std::wstring WorkingFolder; // the elevated start only
  std::wstring Parameters;
  int32_t ShowType = 0; // 0 normal, 1 hidden, 2 maximised, 3 minimised, 4 minimised without activation
  std::wstring UserName; // a user, kElevatedUserMarker or kUnelevatedUserMarker
  std::wstring Domain;
  std::wstring Password;
  std::wstring Environment; // NAME=VALUE lines separated by CR LF; empty: the engine's own
  bool Wait = false;
};

// The window show state of a show type, FALLBACK outside 0..4.
int ShowStateOf(int32_t showType, int fallback);
// A Unicode environment block: each line and a zero, one more zero at the
// end; empty (no block) for no lines.
std::vector<wchar_t> EnvironmentBlock(const std::wstring& lines);

// The program's exit code (after it ended when waiting, else at once, which
// is 259 for a program still running), 0 for an elevated start without wait,
// or one of the codes above.
int32_t RunAs(const TRunAsRequest& request, const TProcessWait& wait);
