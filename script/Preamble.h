#pragma once
// What the interpreter does before the first line: check, predefined
// variables, single-instance marker, package operations off, language,
// command-line overrides.
#include <string>

struct TInterpreter;

// Resets the interpreter for a new run and builds the label table.
void PrepareInterpreter(TInterpreter& state);

// Runs the preamble; FALSE when the run must not reach the main loop (the
// return value of RunSetupScript is then RESULT).
bool RunPreamble(TInterpreter& state, bool returnOnCheckError, bool& result);

// Defines the predefined variables with their defaults, in order.
void DefinePredefinedVariables(const std::wstring& msiPath);

// Separators and pictures of the user's locale, in the script's picture syntax.
wchar_t LocaleDateSeparator();
wchar_t LocaleTimeSeparator();
std::wstring LocaleShortDateFormat();
std::wstring LocaleLongTimeFormat();
