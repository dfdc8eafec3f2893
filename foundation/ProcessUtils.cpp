/*
 * Starts a program or document through the shell and returns its exit code, or -1 when it cannot
 * be started. The overloads all end in the RunProgram that takes a wait function; the one with a
 * bool builds a message-pumping wait and passes it on. Window messages are handled on the calling
 * thread while it waits.
 */
#include "foundation/ProcessUtils.h"

#include <windows.h>
#include <shellapi.h>

#include "foundation/Handles.h"

namespace {

// The wait wakes at least this often even when no message arrives.
constexpr DWORD kWaitSliceMs = 1000;

void PumpPendingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam)); // leave it for the outer loop
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool Start(SHELLEXECUTEINFOW& info, const wchar_t* verb) {
  info.lpVerb = verb;
  // Cleared for each attempt, so that a handle seen afterwards belongs to the start that
  // succeeded.
  info.hProcess = nullptr;
  return ShellExecuteExW(&info);
}

} // namespace

long RunProgram(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, bool show,
                bool wait) {
  std::function<void(HANDLE)> pumping;
  if (wait)
    pumping = [](HANDLE process) {
      for (;;) {
        // The queue is emptied before each wait, because the wait wakes for newly arrived input
        // and not for messages already looked at.
        PumpPendingMessages();
        DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, kWaitSliceMs, QS_ALLINPUT);
        // A new message or the end of the time slice goes round again; only the program's end or a
        // failed wait leaves.
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
      }
    };
  return RunProgram(file, parameters, folder, show, pumping);
}

long RunProgram(const std::wstring& file, const std::wstring& parameters, const std::wstring& folder, bool show,
                const std::function<void(HANDLE)>& wait) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // The first flag asks for the process handle, which this function must then close; the second
  // keeps the shell from showing its own error boxes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = show ? SW_SHOWNORMAL : SW_HIDE;
  if (!Start(info, L"open") && !Start(info, nullptr)) return -1;
  // Documents handed to a running program have no process of their own.
  if (!info.hProcess) return 0;
  TUniqueHandle process(info.hProcess);
  if (wait) wait(process.Get());
  DWORD code = 0;
  return GetExitCodeProcess(process.Get(), &code) ? static_cast<long>(code) : -1;
}

long ShellExecuteAndWait(const std::wstring& file, const std::wstring& parameters, bool show, bool wait) {
  return RunProgram(file, parameters, L"", show, wait);
}
