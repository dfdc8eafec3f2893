#pragma once
// One statement of VBScript or JScript run through the Windows Script
// Control ("MSScriptControl.ScriptControl"), and the quoting that keeps the
// script's variable values data: each value reaches the code as a string
// literal of the script language, so a value typed by the user cannot become
// code.
#include <windows.h>

#include <cstdint>
#include <string>

enum class TScriptLanguage : uint8_t { kVbScript, kJScript };

struct TScriptStatement {
  TScriptLanguage Language = TScriptLanguage::kVbScript;
  int32_t TimeoutMs = -1; // -1: none
  bool SafeSubset = false;
  bool AllowUi = false;
  HWND Site = nullptr;
  std::wstring Statement;
};

// A string literal of the language holding VALUE exactly.
std::wstring ScriptStringLiteral(const std::wstring& value, TScriptLanguage language);
// TEXT with every reference to a defined variable ("$NAME$") replaced by its
// value as a string literal; the values are taken as stored, never scanned
// again, and other "$" texts stay as written.
std::wstring ExpandAsScriptLiterals(const std::wstring& text, TScriptLanguage language);

// TRUE when the statement ran; FALSE when the control is missing or it or the
// script raised.
bool RunScriptStatement(const TScriptStatement& run);
