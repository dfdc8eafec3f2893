// Drives the engine's windows from a second process in end-to-end tests:
// waits for a top-level window, prints its texts, presses its buttons.
//   uidriver [--timeout MS] show TITLE              print the window's and its children's texts
//   uidriver [--timeout MS] press TITLE BUTTON      click the button whose text is BUTTON ("&" ignored)
//   uidriver [--timeout MS] select TITLE INDEX      choose item INDEX of the window's first combo box
//   uidriver [--timeout MS] kill TITLE               end the window's process at once, as a crash or
//                                                    a task manager would, and wait until it is gone
//   uidriver list                                    print every visible top-level window
// TITLE may also be given as CLASS|TITLE, to tell apart windows of one caption.
// --exe PATH (after --timeout) looks only at windows of processes running PATH,
// so tests running side by side do not answer each other's boxes.
// Exit code 0 on success, 1 when the window or control did not appear in time.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A window whose thread is busy answers later: the callers' loops ask again,
// so the driver keeps its own time-out whatever other programs do.
constexpr UINT kAnswerTimeoutMs = 1000;

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[4096];
  // WM_GETTEXT works across processes where GetWindowText would not for controls.
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                           kAnswerTimeoutMs, &n))
    return {};
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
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

HWND WaitForWindow(const std::wstring& title, DWORD timeout) {
  DWORD start = GetTickCount();
  for (;;) {
    for (HWND h : TopLevelWindows())
      if (TextOf(h) == title || ClassOf(h) + L"|" + TextOf(h) == title) return h;
    if (GetTickCount() - start > timeout) return nullptr;
    Sleep(100);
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
  if (i >= argc) return Fail(L"no command");
  std::wstring command = argv[i++];
  if (command == L"list") {
    for (HWND h : TopLevelWindows()) Print(ClassOf(h) + L"|" + TextOf(h));
    return 0;
  }
  if (i >= argc) return Fail(L"no window title");
  HWND window = WaitForWindow(argv[i++], timeout);
  if (!window) return Fail(L"window not found");
  if (command == L"show") {
    Print(L"window|" + TextOf(window));
    for (HWND c : Children(window)) Print(ClassOf(c) + L"|" + TextOf(c));
    return 0;
  }
  if (command == L"press" && i < argc) {
    std::wstring wanted = WithoutAmpersands(argv[i]);
    DWORD start = GetTickCount();
    for (;;) {
      for (HWND c : Children(window)) {
        if (WithoutAmpersands(TextOf(c)) == wanted && ClassOf(c) == L"Button") {
          PostMessageW(c, BM_CLICK, 0, 0);
          return 0;
        }
      }
      if (GetTickCount() - start > timeout) return Fail(L"button not found");
      Sleep(100);
    }
  }
  if (command == L"select" && i < argc) {
    int index = _wtoi(argv[i]);
    for (HWND c : Children(window)) {
      if (ClassOf(c) == L"ComboBox") {
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // Tell the owner as a user's choice would.
        SendMessageW(GetParent(c), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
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
