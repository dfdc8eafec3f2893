#pragma once
// The Windows case mapping used wherever names are compared. Conversions to
// and from UTF-8 live in foundation/Utf8Text.h.
#include <string>
#include <string_view>

std::wstring UpperCase(std::wstring text);
std::wstring LowerCase(std::wstring text);
bool SameText(std::wstring_view a, std::wstring_view b); // ignoring case
// A new GUID in braces; empty when none can be made.
std::wstring NewGuidText();

// The shortest decimal digits that read back to VALUE (positive and finite)
// as a float (SINGLE) or a double, the nearest to VALUE among equally short
// ones, as std::to_chars gives them: VALUE reads back from DIGITS[0] "."
// DIGITS[1...] "e" EXPONENT. DIGITS has no trailing zeros.
void ShortestDigits(double value, bool single, std::string& digits, int& exponent);

// TEXT whole as a double, as std::from_chars reads it (general format): an
// optional "-", digits with an optional point, an optional exponent, or
// "inf", "infinity", "nan", "nan(...)" in any case. False for anything else
// and for a value out of range (too large, or too small to be told from 0),
// leaving VALUE as it was.
bool ReadDouble(std::string_view text, double& value);
