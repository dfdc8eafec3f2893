#pragma once
// The progress refresh: the GUI thread copies the progress variables into the
// current dialog and the taskbar button, and the user's cancel request into
// the variable the workers poll. The dialog manager says which dialog is
// current and how a control's caption comes back from its design text, so
// this module needs nothing of the manager (DialogManager.h binds the two).
#include <cstdint>
#include <optional>
#include <string>

class TDialogWindow;

// "$QUIL$" as a refresh's text: text, position and range come from the thread variables.
inline constexpr wchar_t kThreadProgressText[] = L"$QUIL$";

// The dialog a refresh goes to.
struct TProgressPage {
  // nullptr: the current dialog cannot be made; only the taskbar is refreshed.
  TDialogWindow* Dialog = nullptr;
  // The control's caption from its stored design text, expanded.
  void (*RefreshCaption)(TDialogWindow& dialog, int component) = nullptr;
};
// Asked once a refresh has something to show; nullopt: no dialog is current.
using TCurrentProgressPage = std::optional<TProgressPage> (*)();

// True when "QUIL_IsCancelled" was true. COPYCANCEL copies it into
// "QUIL_thCancelled". Never raises.
bool RefreshProgress(const std::wstring& text, bool copyCancel, int64_t progress, int64_t maximum, int64_t minimum,
                     TCurrentProgressPage currentPage);
