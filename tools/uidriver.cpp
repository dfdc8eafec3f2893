// Drives the engine's windows from a second process in end-to-end tests:
// waits for a top-level window, prints its texts, presses its buttons.
//   uidriver [--timeout MS] [--exe PATH] show TITLE           print the window's and its children's texts
//   uidriver [--timeout MS] [--exe PATH] press TITLE BUTTON   click the button whose text is BUTTON ("&" ignored)
//   uidriver [--timeout MS] [--exe PATH] select TITLE INDEX   choose item INDEX of the window's first combo box
//   uidriver [--timeout MS] [--exe PATH] kill TITLE           end the window's process at once, as a crash or
//                                                             a task manager would, and wait until it is gone
//   uidriver [--exe PATH] list                                print every visible top-level window
// TITLE may also be given as CLASS|TITLE, to tell apart windows of one caption.
// --exe PATH looks only at windows of processes running PATH, so tests running
// side by side do not answer each other's boxes.
// Exit code 0 on success, 1 when the window or control did not appear within
// the time-out. No call waits on a window that does not answer: a busy or
// hung process elsewhere never stops the driver.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// How long one window may take to answer a message before it counts as busy.
constexpr UINT kAnswerMs = 2000;
constexpr DWORD kPollMs = 100;
constexpr int kTextChars = 4096;

// Sends a message but gives up on a window whose thread does not answer.
bool SendBounded(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result = nullptr) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs,
                             result ? result : &ignored) != 0;
}

// A top-level window's caption: kept by the system, so no message is sent.
std::wstring CaptionOf(HWND hwnd) {
  wchar_t buffer[kTextChars];
  int n = GetWindowTextW(hwnd, buffer, kTextChars);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// A control's text: WM_GETTEXT works across processes where GetWindowText would not.
std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[kTextChars];
  DWORD_PTR n = 0;
  if (!SendBounded(hwnd, WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(buffer), &n)) return CaptionOf(hwnd);
  return std::wstring(buffer, n > 0 && n < static_cast<DWORD_PTR>(kTextChars) ? static_cast<size_t>(n) : 0);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[256];
  int n = GetClassNameW(hwnd, buffer, 256);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring WithoutAmpersands(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'&') out += c;
  return out;
}

BOOL CALLBACK AddVisible(HWND h, LPARAM p) {
  if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

BOOL CALLBACK AddAny(HWND h, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

std::wstring onlyExe; // empty: windows of any process

bool OfWantedProcess(HWND h) {
  if (onlyExe.empty()) return true;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t path[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  bool same = QueryFullProcessImageNameW(process, 0, path, &size) && _wcsicmp(path, onlyExe.c_str()) == 0;
  CloseHandle(process);
  return same;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows, wanted;
  EnumWindows(AddVisible, reinterpret_cast<LPARAM>(&windows));
  for (HWND h : windows)
    if (OfWantedProcess(h)) wanted.push_back(h);
  return wanted;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, AddAny, reinterpret_cast<LPARAM>(&children));
  return children;
}

// The time-out counts from the driver's start, so every command ends within it.
class TDeadline {
public:
  explicit TDeadline(DWORD ms) : start_(GetTickCount()), ms_(ms) {}
  bool Passed() const { return GetTickCount() - start_ > ms_; }

private:
  DWORD start_, ms_;
};

HWND WaitForWindow(const std::wstring& title, const TDeadline& deadline) {
  for (;;) {
    for (HWND h : TopLevelWindows())
      if (CaptionOf(h) == title || ClassOf(h) + L"|" + CaptionOf(h) == title) return h;
    if (deadline.Passed()) return nullptr;
    Sleep(kPollMs);
  }
}

void Print(const std::wstring& line) {
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  fputs(utf8.c_str(), stdout);
  fputs("\n", stdout);
  fflush(stdout);
}

int Fail(const std::wstring& what) {
  Print(L"uidriver: " + what);
  return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD timeout = 20000;
  int i = 1;
  if (i + 1 < argc && std::wstring(argv[i]) == L"--timeout") {
    timeout = static_cast<DWORD>(_wtol(argv[i + 1]));
    i += 2;
  }
  if (i + 1 < argc && std::wstring(argv[i]) == L"--exe") {
    onlyExe = argv[i + 1];
    i += 2;
  }
  TDeadline deadline(timeout);
  if (i >= argc) return Fail(L"no command");
  std::wstring command = argv[i++];
  if (command == L"list") {
    for (HWND h : TopLevelWindows()) Print(ClassOf(h) + L"|" + CaptionOf(h));
    return 0;
  }
  if (i >= argc) return Fail(L"no window title");
  std::wstring title = argv[i++];
  HWND window = WaitForWindow(title, deadline);
  if (!window) return Fail(L"window \"" + title + L"\" did not appear within " + std::to_wstring(timeout) + L" ms");
  if (command == L"show") {
    Print(L"window|" + CaptionOf(window));
    for (HWND c : Children(window)) Print(ClassOf(c) + L"|" + TextOf(c));
    return 0;
  }
  if (command == L"press" && i < argc) {
    std::wstring wanted = WithoutAmpersands(argv[i]);
    for (;;) {
      for (HWND c : Children(window)) {
        if (ClassOf(c) == L"Button" && WithoutAmpersands(TextOf(c)) == wanted) {
          PostMessageW(c, BM_CLICK, 0, 0);
          return 0;
        }
      }
      if (deadline.Passed())
        return Fail(L"button \"" + wanted + L"\" did not appear within " + std::to_wstring(timeout) + L" ms");
      Sleep(kPollMs);
    }
  }
  if (command == L"select" && i < argc) {
    int index = _wtoi(argv[i]);
    for (HWND c : Children(window)) {
      if (ClassOf(c) == L"ComboBox") {
        if (!SendBounded(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0)) return Fail(L"combo box did not answer");
        // Tell the owner as a user's choice would.
        if (!SendBounded(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(c)))
          return Fail(L"window did not answer the choice");
        return 0;
      }
    }
    return Fail(L"combo box not found");
  }
  if (command == L"kill") {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return Fail(L"process not opened");
    bool gone = TerminateProcess(process, 1) && WaitForSingleObject(process, timeout) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone ? 0 : Fail(L"process not ended");
  }
  return Fail(L"unknown command");
}
