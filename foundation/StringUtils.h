#pragma once
// Text conversions at the edges (UTF-8 files, exception messages) and the
// Windows case mapping used wherever names are compared.
#include <string>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::wstring UpperCase(std::wstring text);
std::wstring LowerCase(std::wstring text);
bool SameText(const std::wstring& a, const std::wstring& b); // ignoring case
// A new GUID in braces; empty when none can be made.
std::wstring NewGuidText();
