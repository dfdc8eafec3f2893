/*
 * Joins a caller's label with the system's text for an HRESULT or, lacking that, with its eight
 * hex digits, as in "error 0x80041003".
 */
#include "system/ComText.h"

#include <cwchar>

#include "foundation/Errors.h"

std::wstring HresultMessage(const std::wstring& what, HRESULT hr) {
  std::wstring text = SystemErrorMessage(static_cast<unsigned long>(hr));
  if (text.empty()) {
    wchar_t code[16] = {};
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    text = std::wstring(L"error ") + code;
  }
  return what + L": " + text;
}
