#pragma once
// A window that is an object of the engine. Its class's procedure is one of
// the base's: at WM_NCCREATE it ties the window to its object, hands every
// message on to the object's Message, and lets nothing raised escape to
// Windows (GuardedCallback). Two ways to tie:
// - Procedure(): the object already exists and is CreateWindowEx's creation
//   parameter (or is tied later with Attach, for a window made by a class
//   whose procedure is another's);
// - OwnedProcedure<T>(): the window makes its own T at WM_NCCREATE and
//   deletes it after WM_NCDESTROY (controls that any parent may create).
// The tie is the window's own, process-wide: Windows gives a procedure no context before WM_NCCREATE.
#include <windows.h>

#include <memory>

#include "foundation/CallbackGuard.h"

class TWindowBase {
public:
  TWindowBase() = default;
  TWindowBase(const TWindowBase&) = delete;
  TWindowBase& operator=(const TWindowBase&) = delete;
  virtual ~TWindowBase() = default;

  static WNDPROC Procedure() { return GuardedCallback<&TWindowBase::Dispatch>; }
  template <typename T>
  static WNDPROC OwnedProcedure() {
    return GuardedCallback<&TWindowBase::OwnedDispatch<T>>;
  }

  // The object a window of these procedures is tied to; nullptr when none.
  static TWindowBase* Of(HWND window) {
    return reinterpret_cast<TWindowBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  // Ties a window made elsewhere to this object; its procedure becomes Procedure().
  void Attach(HWND window) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Procedure()));
  }
  // Unties a window (before its object goes): later messages get DefWindowProc.
  static void Detach(HWND window) { SetWindowLongPtrW(window, GWLP_USERDATA, 0); }

protected:
  // One message of a window tied to this object (WM_NCCREATE included).
  virtual LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
  }

private:
  static LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* creator = static_cast<TWindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      if (creator) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creator));
    }
    TWindowBase* self = Of(window);
    return self ? self->Message(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
  }

  template <typename T>
  static LRESULT OwnedDispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new T));
    TWindowBase* self = Of(window);
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message != WM_NCDESTROY) return self->Message(window, message, wParam, lParam);
    std::unique_ptr<TWindowBase> owned(self);
    Detach(window);
    return owned->Message(window, message, wParam, lParam);
  }
};
