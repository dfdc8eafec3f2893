#pragma once
// Code that Windows calls back from its own frames (window, dialog and
// subclass procedures, timer procedures, the task dialog's and the folder
// picker's callbacks) must let nothing escape: an exception cannot unwind
// through the system's frames, and the process would end. Every such
// callback the engine hands to Windows is GuardedCallback<&Body>, where Body
// is a plain function with the callback's parameters: what Body raises ends
// here, is noted to the debugger, and the callback answers zero.
#include <windows.h>

#include <exception>
#include <type_traits>

// Shows a caught failure to an attached debugger (WHAT may be null).
void NoteCallbackFailure(const char* what) noexcept;

template <auto Body>
struct TGuardedCallback;

template <typename R, typename... Args, R (*Body)(Args...)>
struct TGuardedCallback<Body> {
  static R CALLBACK Call(Args... args) noexcept {
    try {
      return Body(args...);
    } catch (const std::exception& e) {
      NoteCallbackFailure(e.what());
    } catch (...) {
      NoteCallbackFailure(nullptr);
    }
    Recover(args...);
    if constexpr (!std::is_void_v<R>) return R{};
  }

private:
  // A paint handler that failed before EndPaint leaves the window invalid,
  // and Windows would send WM_PAINT again at once, for ever.
  static void Recover(HWND window, UINT message, auto...) {
    if (message == WM_PAINT) ValidateRect(window, nullptr);
  }
  static void Recover(auto...) {}
};

template <auto Body>
inline constexpr auto GuardedCallback = &TGuardedCallback<Body>::Call;
