#pragma once
// Starting other programs, optionally waiting while the GUI stays alive.
#include <string>

// Exit code of a program still running when not waited for.
inline constexpr long kStillActive = 259;

// ShellExecuteExW "open", else the default verb; -1 when neither starts it.
// With wait, pumps messages until the program ends and returns its exit code.
long ShellExecuteAndWait(const std::wstring& file, const std::wstring& parameters, bool show, bool wait);
long RunProgram(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, bool show,
                bool wait);
