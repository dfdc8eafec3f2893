/*
 * Looks up a test setting in the environment, asking for the size first, when VEK_TEST_HOOKS is
 * defined; otherwise the answer is nothing.
 */
#include "foundation/TestHooks.h"

#include <windows.h>

std::optional<std::wstring> TestHookValue([[maybe_unused]] const wchar_t* name) {
#ifdef VEK_TEST_HOOKS
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // On success the length leaves out the terminator, so it must be below size.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
#else
  return std::nullopt;
#endif
}
