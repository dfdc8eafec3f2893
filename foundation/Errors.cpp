#include "foundation/Errors.h"

#include "foundation/Utf8Text.h"

// A message may quote a file name, which can hold a lone surrogate.
EEngineError::EEngineError(const std::wstring& message)
    : std::runtime_error(WideToUtf8Lenient(message)), message_(message) {}

std::wstring ExceptionMessage(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EEngineError*>(&e)) return engine->Message();
  // Texts of other exceptions may come from anywhere.
  return Utf8ToWideLenient(e.what());
}
