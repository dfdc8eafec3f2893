#pragma once
// The Windows case mapping used wherever names are compared. Conversions to
// and from UTF-8 live in foundation/Utf8Text.h.
#include <string>

std::wstring UpperCase(std::wstring text);
std::wstring LowerCase(std::wstring text);
bool SameText(const std::wstring& a, const std::wstring& b); // ignoring case
// A new GUID in braces; empty when none can be made.
std::wstring NewGuidText();
