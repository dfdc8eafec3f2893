#include "foundation/CallbackGuard.h"

#include <string>

void NoteCallbackFailure(const char* what) noexcept {
  try {
    std::string text = "Kestrune: a callback from Windows failed";
    if (what) text += std::string(": ") + what;
    text += "\n";
    OutputDebugStringA(text.c_str());
  } catch (...) {
    // Out of memory for the note: the failure is caught all the same.
  }
}
