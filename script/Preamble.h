#pragma once
// What the interpreter does before the first line: check, predefined
// variables, single-instance marker, package operations off, language,
// command-line overrides.
#include <string>

struct TInterpreter;

// Runs the preamble; FALSE when the run must not reach the main loop (the
// return value of RunSetupScript is then RESULT).
bool RunPreamble(TInterpreter& state, bool returnOnCheckError, bool& result);

// Defines the predefined variables with their defaults, in order.
void DefinePredefinedVariables(const std::wstring& msiPath);

// The single-instance marker: TempDir + revision code + ".vek". The owner
// holds a named mutex beside it, so a marker left by a crashed run is stale.
std::wstring SingleInstanceMarkerPath();
// TRUE when a live run holds the marker; otherwise takes it over.
bool AcquireSingleInstance();
void ReleaseSingleInstance();

// Separators and pictures of the user's locale, in the script's picture syntax.
wchar_t LocaleDateSeparator();
wchar_t LocaleTimeSeparator();
std::wstring LocaleShortDateFormat();
std::wstring LocaleLongTimeFormat();
