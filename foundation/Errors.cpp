#include "foundation/Errors.h"

#include "foundation/StringUtils.h"

EEngineError::EEngineError(const std::wstring& message)
    : std::runtime_error(WideToUtf8(message)), message_(message) {}

std::wstring ExceptionMessage(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EEngineError*>(&e)) return engine->Message();
  return Utf8ToWide(e.what());
}
