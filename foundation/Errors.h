#pragma once
// The engine's own exceptions carry UTF-16 messages; what() gives UTF-8.
#include <exception>
#include <stdexcept>
#include <string>

class EEngineError : public std::runtime_error {
public:
  explicit EEngineError(const std::wstring& message);
  const std::wstring& Message() const { return message_; }

private:
  std::wstring message_;
};

// The message of any exception, as shown in the engine's error boxes.
std::wstring ExceptionMessage(const std::exception& e);

// The system's text for an error code, without its line break ("" when it has none).
std::wstring SystemErrorMessage(unsigned long code);
// Raises EEngineError: WHAT and the system's text of the calling thread's last error.
[[noreturn]] void RaiseLastSystemError(const std::wstring& what);
