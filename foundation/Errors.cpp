#include "foundation/Errors.h"

#include <windows.h>

#include "foundation/Handles.h"
#include "foundation/Utf8Codec.h"

// A message may quote a file name, which can hold a lone surrogate.
EEngineError::EEngineError(const std::wstring& message)
    : std::runtime_error(WideToUtf8Lenient(message)), message_(message) {}

std::wstring ExceptionMessage(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EEngineError*>(&e)) return engine->Message();
  // Texts of other exceptions may come from anywhere.
  return Utf8ToWideLenient(e.what());
}

std::wstring SystemErrorMessage(unsigned long code) {
  TLocalMemory<wchar_t> text;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(text.Out()), 0, nullptr);
  std::wstring message = length && text ? std::wstring(text.Get(), length) : std::wstring();
  while (!message.empty() && message.back() <= L' ') message.pop_back();
  return message;
}

void RaiseLastSystemError(const std::wstring& what) {
  DWORD code = GetLastError();
  // A failing call that left no code still must not read as success.
  if (code == ERROR_SUCCESS) code = ERROR_GEN_FAILURE;
  std::wstring text = what + L" (system error " + std::to_wstring(code);
  std::wstring system = SystemErrorMessage(code);
  if (!system.empty()) text += L": " + system;
  throw EEngineError(text + L")");
}
