#pragma once
// The progress refresh: the GUI thread copies the progress variables into the
// current dialog and the taskbar button, and the user's cancel request into
// the variable the workers poll.
#include <cstdint>
#include <string>

class TDialogWindow;

// True when "QUIL_IsCancelled" was true. COPYCANCEL copies it into
// "QUIL_thCancelled". "$QUIL$" as TEXT takes text, position and range from
// the thread variables. Never raises.
bool BindProgress(const std::wstring& text, bool copyCancel, int64_t progress, int64_t maximum, int64_t minimum);
// The one-second timer of every dialog: a refresh while a command waits for a worker.
void ProgressTimer(TDialogWindow& dialog);
