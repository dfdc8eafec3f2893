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
