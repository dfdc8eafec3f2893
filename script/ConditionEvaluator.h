#pragma once
// Comparison expressions over quoted operands, as "Evaluate Expression" and
// the script check use them: "a" = "b" and ("1" < "2" or ...).
#include <string>

inline constexpr const wchar_t* kConditionTrue = L"TRUE";
inline constexpr const wchar_t* kConditionFalse = L"FALSE";
inline constexpr const wchar_t* kConditionError = L"ERROR";

// "TRUE", "FALSE" or "ERROR". A number outside the signed 64-bit range makes
// the comparison an error rather than ending the script.
std::wstring EvaluateCondition(const std::wstring& text);
// Every "$" read as a double quote: variable references become operands.
bool IsConditionWellFormed(const std::wstring& text);
