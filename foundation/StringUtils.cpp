#include "foundation/StringUtils.h"

#include <windows.h>
#include <objbase.h>

namespace {

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

} // namespace

// ASCII is folded inline; only other text pays for the Windows case mapping.
std::wstring UpperCase(std::wstring text) {
  bool ascii = true;
  for (auto& c : text) {
    if (c >= 0x80) ascii = false;
    c = UpperAscii(c);
  }
  if (!ascii && !text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring LowerCase(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] >= 0x80 || b[i] >= 0x80) return UpperCase(std::wstring(a)) == UpperCase(std::wstring(b));
    // Two ASCII characters that differ beyond case never match: no need to fold the whole texts.
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::wstring NewGuidText() {
  GUID guid;
  wchar_t text[64] = {};
  if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, text, 64) <= 0) return {};
  return text;
}
