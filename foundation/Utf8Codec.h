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
// The same into room the caller provides (a long text converted in parts side
// by side): OUT holds TEXT.size() units, which any UTF-16 form fits in. The
// number of units written, or kNotUtf8 on invalid input (OUT is then undefined).
// ASCII is widened by a loop the compiler vectorises, the rest line by line by
// the system; Utf8ToWideRoomPlain is the system's conversion alone, its twin
// that the tests compare it with.
inline constexpr size_t kNotUtf8 = static_cast<size_t>(-1);
size_t Utf8ToWideRoom(std::string_view text, wchar_t* out);
size_t Utf8ToWideRoomPlain(std::string_view text, wchar_t* out);
std::wstring Utf8ToWideLenient(std::string_view text);
std::string WideToUtf8Lenient(std::wstring_view text);

// Text in another Windows code page (CP_ACP, CP_OEMCP), as the system converts
// it; FLAGS are WideCharToMultiByte's. Empty when the system refuses.
std::wstring CodePageToWide(unsigned codePage, std::string_view text);
std::string WideToCodePage(unsigned codePage, std::wstring_view text, unsigned long flags);
