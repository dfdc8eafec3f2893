#pragma once
// Comparison expressions over quoted operands, as "Evaluate Expression" and
// the script check use them: "a" = "b" and ("1" < "2" or ...).
#include <string>

inline constexpr const wchar_t* kConditionTrue = L"TRUE";
inline constexpr const wchar_t* kConditionFalse = L"FALSE";
inline constexpr const wchar_t* kConditionError = L"ERROR";
// Deepest bracket nesting read; deeper text is an error. Hand-written
// conditions nest a few levels, and 256 levels stay far inside the stack.
inline constexpr int kMaxConditionNesting = 256;

// "TRUE", "FALSE" or "ERROR". A number outside the signed 64-bit range, or
// brackets nested deeper than kMaxConditionNesting, make it an error rather
// than ending the script.
std::wstring EvaluateCondition(const std::wstring& text);
// Every "$" read as a double quote: variable references become operands.
bool IsConditionWellFormed(const std::wstring& text);
