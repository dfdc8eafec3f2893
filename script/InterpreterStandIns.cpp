// Stand-ins for the dialog manager's window and progress display: no dialog
// is ever shown by this build, so there is nothing to report to.
#include "script/InterpreterStandIns.h"

HWND ShownDialogWindow = nullptr;

void ReportProgress(const std::wstring&, int, int, int) {}
