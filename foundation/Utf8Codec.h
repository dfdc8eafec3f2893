#pragma once
// The conversions of the engine's text codec that never raise (Utf8Text.h has
// the rest). The engine's exceptions convert their messages with these, so
// they sit below foundation/Errors.h.
#include <cstddef>
#include <string>
#include <string_view>

// False on invalid input; OUT is then empty.
bool TryUtf8ToWide(std::string_view text, std::wstring& out);
bool TryWideToUtf8(std::wstring_view text, std::string& out);
// The same in two steps, for a caller that provides the room (a long text
// converted in parts side by side): the length of the UTF-16 form, FALSE on
// invalid input; then the conversion into exactly that many units.
bool Utf8WideLength(std::string_view text, size_t& units);
void Utf8ToWideInto(std::string_view text, wchar_t* out, size_t units);
std::wstring Utf8ToWideLenient(std::string_view text);
std::string WideToUtf8Lenient(std::wstring_view text);

// Text in another Windows code page (CP_ACP, CP_OEMCP), as the system converts
// it; FLAGS are WideCharToMultiByte's. Empty when the system refuses.
std::wstring CodePageToWide(unsigned codePage, std::string_view text);
std::string WideToCodePage(unsigned codePage, std::wstring_view text, unsigned long flags);
