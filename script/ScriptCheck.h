#pragma once
// The whole-script check run once before the first line: block structure,
// labels, result variables, references to undefined variables and a few
// command rules. The interpreter's skip scans rely on a script that passed.
#include <string>
#include <vector>

#include "script/SetupScript.h"

struct TScriptCheckResult {
  int Line; // 0-based offending line; kScriptCheckPassed on success
  std::wstring Message;
};

inline constexpr int kScriptCheckPassed = -1;
// Line reported when the block counts do not match at the end of the script.
inline constexpr int kScriptCheckFinalCountsLine = 0x7FFFFFFC;

// Clears the variable store and declares (empty, phase "Compilation") every
// name the script may refer to. Stops at the first failure. The caller
// clears the variables afterwards.
TScriptCheckResult CompileSetupScript(TSetupScript& script);

// Names of the variables that the script's enabled lines mark as persisted
// (kept in the state file), in line order; repeats are kept.
std::vector<std::wstring> ScriptPersistedNames(TSetupScript& script);

inline constexpr const wchar_t* kCompilationPhase = L"Compilation";

inline constexpr const wchar_t* kScriptCompiled = L"Script compiled successfully";

// Block structure.
inline constexpr const wchar_t* kIfClosedOutsideLoop = L"IF conditional closed outside of LOOP scope";
inline constexpr const wchar_t* kIfClosedOutsideIf = L"IF conditional closed outside of IF conditional scope";
inline constexpr const wchar_t* kOutsideLoopSuffix = L" not allowed outside of LOOP scope";
inline constexpr const wchar_t* kWhileClosedOutsideScope =
    L"WHILE loop closed outside of CONDITIONAL or REPEAT or FOR EACH loop scope";
inline constexpr const wchar_t* kWhileClosedOutsideWhile = L"WHILE loop closed outside of WHILE loop scope";
inline constexpr const wchar_t* kRepeatClosedOutsideScope =
    L"REPEAT loop closed outside of CONDITIONAL or WHILE or FOR EACH loop scope";
inline constexpr const wchar_t* kRepeatClosedOutsideRepeat = L"REPEAT loop closed outside of REPEAT loop scope";
inline constexpr const wchar_t* kForEachVariableReused = L"FOR EACH variable re-used inside nested FOR EACH loop";
inline constexpr const wchar_t* kForEachClosedOutsideScope =
    L"FOR EACH loop closed outside of CONDITIONAL or REPEAT or WHILE loop scope";
inline constexpr const wchar_t* kForEachClosedOutsideForEach = L"FOR EACH loop closed outside of FOR EACH loop scope";
inline constexpr const wchar_t* kInsufficientEnd = L"Insufficient END statements";
inline constexpr const wchar_t* kTooManyEnd = L"Too many END statements";
inline constexpr const wchar_t* kInsufficientWend = L"Insufficient WEND statements";
inline constexpr const wchar_t* kTooManyWend = L"Too many WEND statements";
inline constexpr const wchar_t* kInsufficientUntil = L"Insufficient UNTIL statements";
inline constexpr const wchar_t* kTooManyUntil = L"Too many UNTIL statements";
inline constexpr const wchar_t* kInsufficientNext = L"Insufficient NEXT statements";
inline constexpr const wchar_t* kTooManyNext = L"Too many NEXT statements";

// Labels.
inline constexpr const wchar_t* kLabelRedefinedPrefix = L"LABEL re-defined: ";
inline constexpr const wchar_t* kLabelUndefinedPrefix = L"LABEL undefined: ";

// Commands.
inline constexpr const wchar_t* kDeleteModeRequired = L"At least one delete mode must be selected";
inline constexpr const wchar_t* kTargetFolderRequired =
    L"A target folder must be specified for files that are being installed.\r"
    L"The value $TARGETDIR$ represents the destination folder chosen by the user.";
inline constexpr const wchar_t* kVariableRequired = L"Variable required";
inline constexpr const wchar_t* kVariableNotDefinedPrefix = L"Variable not defined: ";
inline constexpr const wchar_t* kForEachVariablePredefined = L"FOR EACH variable previously defined outside FOR EACH loop";
inline constexpr const wchar_t* kExpressionSyntaxError =
    L"Syntax error in expression. Please review the help topic \"Evaluate Expression\" for the correct syntax.";
inline constexpr const wchar_t* kWebMediaBlockIllegalName = L"Web Media Block name must be a legal file name";
inline constexpr const wchar_t* kWebMediaBlockNeedsUrl = L"Web Media Block must have at least one download URL";
inline constexpr const wchar_t* kFileOrFolderRequired = L"File or folder path required";
inline constexpr const wchar_t* kDialogNameRequired = L"Dialog name not specified";
inline constexpr const wchar_t* kHaltCompilation = L"Aborted by Halt Compilation";
inline constexpr const wchar_t* kWizardLoopStatements = L"Statements other than DISPLAY DIALOG not allowed inside WIZARD LOOP";
