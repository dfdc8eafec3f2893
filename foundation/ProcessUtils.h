#pragma once
// Starting other programs, optionally waiting while the GUI stays alive.
#include <windows.h>

#include <functional>
#include <string>

// Exit code of a program still running when not waited for.
inline constexpr long kStillActive = 259;

// ShellExecuteExW "open", else the default verb; -1 when neither starts it.
// With wait, pumps messages until the program ends and returns its exit code.
long ShellExecuteAndWait(const std::wstring& file, const std::wstring& parameters, bool show, bool wait);
long RunProgram(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, bool show,
                bool wait);
// The same start; when WAIT is given it decides how long to wait for the
// started process (a worker gives up on a cancel), and the exit code is read
// after it returns.
long RunProgram(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, bool show,
                const std::function<void(HANDLE)>& wait);
