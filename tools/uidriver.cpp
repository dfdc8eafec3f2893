// Drives the engine's windows from a second process in end-to-end tests:
// waits for a top-level window, prints its texts, presses its buttons.
//   uidriver [--timeout MS] [--exe PATH] show TITLE           print the window's and its children's texts
//   uidriver [--timeout MS] [--exe PATH] press TITLE BUTTON   click the button whose text is BUTTON ("&" ignored)
//   uidriver [--timeout MS] [--exe PATH] select TITLE INDEX   choose item INDEX of the window's first combo box
//   uidriver [--timeout MS] [--exe PATH] fill TITLE TEXT...   replace the texts of the window's edit boxes, in
//                                                             their order, one TEXT each (plain dialogs, no names)
//   uidriver [--timeout MS] [--exe PATH] kill TITLE           end the window's process at once, as a crash or
//                                                             a task manager would, and wait until it is gone
//   uidriver [--exe PATH] list                                print every visible top-level window
// Dialog forms, by component name (windowless controls need VEK_UI_INTROSPECTION=1 in the engine):
//   uidriver ... dump TITLE                 every control: name|class|text|enabled|visible|left,top,right,bottom
//                                           (a text's line breaks as \n)
//   uidriver ... click TITLE NAME           click a control (windowless ones at their centre)
//   uidriver ... type TITLE NAME TEXT       replace an edit's text as typing would
//   uidriver ... check TITLE NAME on|off    set a check box or radio button by clicking it
//   uidriver ... select TITLE NAME INDEX    choose an item of a list or combo box
//   uidriver ... scroll TITLE NAME LINES    scroll a memo, list or tree by lines
//   uidriver ... position TITLE NAME        print a progress bar's or track bar's position
//   uidriver ... marquee TITLE NAME         print 1 when a progress bar has the marquee style, else 0
//   uidriver [--timeout MS] [--exe PATH] steps FILE
//                                           for each line "TITLE|NAME|NEXT" of FILE: once TITLE waits for the
//                                           user's answer, click NAME on it and wait until the window NEXT is
//                                           shown and painted; prints per step
//                                           "milliseconds|working set of NEXT's process in bytes" (an empty
//                                           NEXT only clicks)
//   uidriver ... screenshot TITLE FILE      the window as a PNG, from Xvfb's framebuffer file in VEK_FBDIR
//   uidriver [--timeout MS] [--exe PATH] hidden TITLE
//                                           wait until the window TITLE exists but is not shown
//   uidriver [--timeout MS] [--exe PATH] tray click|dblclick
//                                           post what the shell posts to the tray icon's window for that gesture
// TITLE may also be given as CLASS|TITLE, to tell apart windows of one caption.
// --exe PATH looks only at windows of processes running PATH, so tests running
// side by side do not answer each other's boxes.
// Exit code 0 on success, 1 when the window or control did not appear within
// the time-out. No call waits on a window that does not answer: a busy or
// hung process elsewhere never stops the driver.
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// How long one window may take to answer a message before it counts as busy.
constexpr UINT kAnswerMs = 2000;
constexpr DWORD kPollMs = 100;
constexpr int kTextChars = 4096;

class TDeadline {
public:
  explicit TDeadline(DWORD ms) : start_(GetTickCount()), ms_(ms) {}
  bool Passed() const { return GetTickCount() - start_ > ms_; }

private:
  DWORD start_, ms_;
};

// The call's own time-out, set once the command line is read.
const TDeadline* callDeadline = nullptr;

// Sends a message but gives up on a window whose thread does not answer. A
// thread busy for a moment (Wine blocks the engine up to 2 s while it hides a
// page) is asked again until the call's time-out.
bool SendBounded(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result = nullptr) {
  DWORD_PTR ignored = 0;
  for (;;) {
    if (SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs,
                            result ? result : &ignored))
      return true;
    if (GetLastError() != ERROR_TIMEOUT || !IsWindow(hwnd) || !callDeadline || callDeadline->Passed()) return false;
    Sleep(kPollMs);
  }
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

// The shown top-level windows of the wanted processes; the hidden ones too when asked.
std::vector<HWND> TopLevelWindows(bool hiddenToo = false) {
  std::vector<HWND> windows, wanted;
  EnumWindows(hiddenToo ? AddAny : AddVisible, reinterpret_cast<LPARAM>(&windows));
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
HWND WaitForHiddenWindow(const std::wstring& title, const TDeadline& deadline) {
  for (;;) {
    for (HWND h : TopLevelWindows(true))
      if (!IsWindowVisible(h) && (CaptionOf(h) == title || ClassOf(h) + L"|" + CaptionOf(h) == title)) return h;
    if (deadline.Passed()) return nullptr;
    Sleep(kPollMs);
  }
}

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

constexpr wchar_t kNameProperty[] = L"VekComponentName:";
constexpr wchar_t kClassProperty[] = L"VekComponentClass:";
// Windowless controls have no window: indexes are asked until this many in a row answer nothing.
constexpr int kIntrospectionGap = 64;

struct TFormControl {
  std::wstring Name, Class, Text;
  bool Enabled = false, Visible = false;
  RECT Rect{};        // in the dialog's client area
  HWND Window = nullptr;
  HWND Parent = nullptr; // windowless: the window that paints it
  RECT Local{};       // windowless: in the parent's client area
};

struct TPropSearch {
  const wchar_t* Prefix;
  std::wstring Found;
};

BOOL CALLBACK FindPrefixedProp(HWND, LPWSTR name, HANDLE, ULONG_PTR data) {
  auto* search = reinterpret_cast<TPropSearch*>(data);
  // Names given as atoms arrive as small integers.
  if (reinterpret_cast<ULONG_PTR>(name) < 0x10000) return TRUE;
  std::wstring text(name);
  size_t n = wcslen(search->Prefix);
  if (text.compare(0, n, search->Prefix) == 0) {
    search->Found = text.substr(n);
    return FALSE;
  }
  return TRUE;
}

std::wstring PrefixedProp(HWND window, const wchar_t* prefix) {
  TPropSearch search{prefix, {}};
  EnumPropsExW(window, FindPrefixedProp, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

RECT RectIn(HWND window, HWND dialog) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::vector<TFormControl> FormControls(HWND dialog) {
  std::vector<TFormControl> out;
  int lastIndex = 0;
  std::vector<HWND> byIndex(1, dialog);
  for (HWND c : Children(dialog)) {
    std::wstring name = PrefixedProp(c, kNameProperty);
    if (name.empty()) continue;
    TFormControl control;
    control.Name = name;
    control.Class = PrefixedProp(c, kClassProperty);
    control.Text = TextOf(c);
    control.Enabled = IsWindowEnabled(c) != FALSE;
    control.Visible = IsWindowVisible(c) != FALSE;
    control.Rect = RectIn(c, dialog);
    control.Window = c;
    out.push_back(control);
    int id = GetDlgCtrlID(c);
    if (id > 0) {
      if (static_cast<int>(byIndex.size()) <= id) byIndex.resize(id + 1);
      byIndex[id] = c;
      lastIndex = std::max(lastIndex, id);
    }
  }
  UINT request = RegisterWindowMessageW(L"VekFormIntrospection");
  for (int index = 1, misses = 0; misses < kIntrospectionGap; ++index) {
    DWORD_PTR answer = 0;
    if (index < static_cast<int>(byIndex.size()) && byIndex[index]) continue;
    if (!SendBounded(dialog, request, static_cast<WPARAM>(index), 0, &answer) || answer == 0) {
      if (index > lastIndex) ++misses;
      continue;
    }
    misses = 0;
    wchar_t text[256];
    UINT n = GlobalGetAtomNameW(static_cast<ATOM>(answer), text, 256);
    GlobalDeleteAtom(static_cast<ATOM>(answer));
    std::vector<std::wstring> parts;
    std::wstring all(text, n);
    for (size_t start = 0, count = 0;; ++count) {
      size_t bar = count < 6 ? all.find(L'|', start) : std::wstring::npos;
      parts.push_back(all.substr(start, bar == std::wstring::npos ? bar : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
    if (parts.size() < 7) continue;
    TFormControl control;
    control.Class = parts[0];
    control.Name = parts[1];
    int parent = _wtoi(parts[2].c_str());
    control.Parent = parent < static_cast<int>(byIndex.size()) && byIndex[parent] ? byIndex[parent] : dialog;
    control.Enabled = parts[3] == L"1";
    control.Visible = parts[4] == L"1";
    swscanf(parts[5].c_str(), L"%ld,%ld,%ld,%ld", &control.Local.left, &control.Local.top, &control.Local.right,
            &control.Local.bottom);
    control.Rect = control.Local;
    MapWindowPoints(control.Parent, dialog, reinterpret_cast<POINT*>(&control.Rect), 2);
    control.Text = parts[6];
    out.push_back(control);
  }
  return out;
}

const TFormControl* FindControl(const std::vector<TFormControl>& controls, const std::wstring& name) {
  for (const auto& c : controls)
    if (_wcsicmp(c.Name.c_str(), name.c_str()) == 0) return &c;
  return nullptr;
}

std::wstring RectText(const RECT& r) {
  return std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
         std::to_wstring(r.bottom);
}

// Tells a control's parent what the user did, as the control itself would.
bool Notify(HWND control, WORD code) {
  return SendBounded(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                     reinterpret_cast<LPARAM>(control));
}

// What a user could click: on screen, on a page that takes input. A page
// playing its way out of a transition hides its controls and takes none.
bool Clickable(const TFormControl& c) {
  HWND page = GetAncestor(c.Window ? c.Window : c.Parent, GA_ROOT);
  bool shown = c.Window ? IsWindowVisible(c.Window) != FALSE : c.Visible && IsWindowVisible(c.Parent);
  return shown && page && IsWindowEnabled(page);
}

int ClickControl(const TFormControl& c) {
  if (c.Window) {
    if (ClassOf(c.Window) == L"Button") return PostMessageW(c.Window, BM_CLICK, 0, 0) ? 0 : Fail(L"click not posted");
    LPARAM at = MAKELPARAM((c.Rect.right - c.Rect.left) / 2, (c.Rect.bottom - c.Rect.top) / 2);
    PostMessageW(c.Window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    return PostMessageW(c.Window, WM_LBUTTONUP, 0, at) ? 0 : Fail(L"click not posted");
  }
  LPARAM at = MAKELPARAM((c.Local.left + c.Local.right) / 2, (c.Local.top + c.Local.bottom) / 2);
  PostMessageW(c.Parent, WM_LBUTTONDOWN, MK_LBUTTON, at);
  return PostMessageW(c.Parent, WM_LBUTTONUP, 0, at) ? 0 : Fail(L"click not posted");
}

// Xvfb's screen file (XWD: a big-endian header, a colour map, then the pixels).
int Screenshot(HWND window, const std::wstring& file) {
  wchar_t fbdir[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"VEK_FBDIR", fbdir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(L"VEK_FBDIR is not set");
  // The Linux folder through Wine's drive of the whole file system.
  std::wstring path = L"Z:" + std::wstring(fbdir, n) + L"/Xvfb_screen0";
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kHeaderFields = 25;
  constexpr size_t kColourEntry = 12;
  if (data.size() < kHeaderFields * 4) return Fail(L"no framebuffer file at " + path);
  uint32_t f[kHeaderFields];
  for (size_t i = 0; i < kHeaderFields; ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + i * 4);
    f[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  uint32_t headerSize = f[0], width = f[4], height = f[5], byteOrder = f[7], bits = f[11], stride = f[12];
  uint32_t masks[3] = {f[14], f[15], f[16]};
  size_t offset = headerSize + size_t(f[19]) * kColourEntry;
  if (bits != 32 || offset + size_t(stride) * height > data.size()) return Fail(L"framebuffer format not read");
  RECT r{};
  GetWindowRect(window, &r);
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, static_cast<LONG>(width));
  r.bottom = std::min<LONG>(r.bottom, static_cast<LONG>(height));
  if (r.right <= r.left || r.bottom <= r.top) return Fail(L"window is off the screen");
  int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset + size_t(y + r.top) * stride + size_t(x + r.left) * 4);
      uint32_t v = byteOrder == 0 ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                  : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
      for (int c = 0; c < 3; ++c) {
        uint32_t m = masks[c], shift = 0;
        while (m && !(m & 1)) m >>= 1, ++shift;
        rgb[(size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>((v & masks[c]) >> shift);
      }
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  FILE* out = _wfopen(file.c_str(), L"wb");
  if (!out) return Fail(L"cannot write " + file);
  bool ok = png_image_write_to_stdio(&image, out, 0, rgb.data(), 0, nullptr) != 0;
  fclose(out);
  return ok ? 0 : Fail(L"PNG not written");
}


// Shown and with nothing left to paint: what the user sees is complete.
HWND WaitForPainted(const std::wstring& title, const TDeadline& deadline) {
  for (;;) {
    for (HWND h : TopLevelWindows())
      if (CaptionOf(h) == title && !GetUpdateRect(h, nullptr, FALSE)) return h;
    if (deadline.Passed()) return nullptr;
    Sleep(0);
  }
}

// The engine marks a page while it waits for the user's answer (kAwaitingAnswerProperty
// in dialogs/DialogWindow.h): a click before that would sit in its queue behind the
// page change, or go to a page that no longer takes it.
constexpr wchar_t kAwaitingAnswerProperty[] = L"VekAwaitingAnswer";

bool WaitForAwaitingAnswer(HWND window, const TDeadline& deadline) {
  for (;;) {
    if (GetPropW(window, kAwaitingAnswerProperty)) return true;
    if (!IsWindow(window) || deadline.Passed()) return false;
    Sleep(0);
  }
}

SIZE_T WorkingSetOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return 0;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  BOOL ok = GetProcessMemoryInfo(process, &counters, sizeof counters);
  CloseHandle(process);
  return ok ? counters.WorkingSetSize : 0;
}

int RunSteps(const std::wstring& file, const TDeadline& deadline) {
  std::wifstream in{std::filesystem::path(file)};
  if (!in) return Fail(L"cannot read " + file);
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  std::wstring line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    size_t a = line.find(L'|'), b = line.find(L'|', a + 1);
    if (a == std::wstring::npos || b == std::wstring::npos) continue;
    std::wstring title = line.substr(0, a), name = line.substr(a + 1, b - a - 1), next = line.substr(b + 1);
    HWND window = WaitForPainted(title, deadline);
    if (!window) return Fail(L"window \"" + title + L"\" did not appear");
    if (!WaitForAwaitingAnswer(window, deadline)) return Fail(L"window \"" + title + L"\" never waited for an answer");
    std::vector<TFormControl> controls = FormControls(window);
    const TFormControl* c = FindControl(controls, name);
    if (!c) return Fail(L"control \"" + name + L"\" not found");
    LARGE_INTEGER start{}, end{};
    QueryPerformanceCounter(&start);
    if (ClickControl(*c) != 0) return 1;
    if (next.empty()) continue;
    // The page clicked on goes away once the next is up: until then it is no answer.
    while (IsWindowVisible(window) && !deadline.Passed()) Sleep(0);
    HWND shown = WaitForPainted(next, deadline);
    QueryPerformanceCounter(&end);
    if (!shown) return Fail(L"window \"" + next + L"\" did not appear");
    double ms = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    Print(std::to_wstring(ms) + L"|" + std::to_wstring(WorkingSetOf(shown)));
  }
  return 0;
}

// The tray icon's window and callback message, as the engine's tray icon makes them.
constexpr wchar_t kTrayReceiverClass[] = L"KestruneTrayReceiver";
constexpr UINT kTrayCallbackMessage = WM_USER + 1;

int PostTrayGesture(const std::wstring& gesture, const TDeadline& deadline) {
  std::vector<UINT> mouse;
  if (gesture == L"click") mouse = {WM_LBUTTONDOWN, WM_LBUTTONUP};
  else if (gesture == L"dblclick") mouse = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  else return Fail(L"unknown tray gesture " + gesture);
  for (;;) {
    for (HWND h : TopLevelWindows(true)) {
      if (ClassOf(h) != kTrayReceiverClass) continue;
      for (UINT m : mouse)
        if (!PostMessageW(h, kTrayCallbackMessage, 0, m)) return Fail(L"tray message not posted");
      return 0;
    }
    if (deadline.Passed()) return Fail(L"no tray icon window");
    Sleep(kPollMs);
  }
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
  callDeadline = &deadline;
  if (i >= argc) return Fail(L"no command");
  std::wstring command = argv[i++];
  if (command == L"list") {
    for (HWND h : TopLevelWindows()) Print(ClassOf(h) + L"|" + CaptionOf(h));
    return 0;
  }
  if (command == L"steps" && i < argc) return RunSteps(argv[i], deadline);
  if (command == L"tray" && i < argc) return PostTrayGesture(argv[i], deadline);
  if (i >= argc) return Fail(L"no window title");
  std::wstring title = argv[i++];
  if (command == L"hidden")
    return WaitForHiddenWindow(title, deadline) ? 0 : Fail(L"no hidden window \"" + title + L"\"");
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
  if (command == L"dump") {
    // One line per control: line breaks of a text are written as \n.
    auto oneLine = [](std::wstring text) {
      for (size_t at = 0; (at = text.find(L"\r\n", at)) != std::wstring::npos;) text.replace(at, 2, L"\\n");
      return text;
    };
    for (const auto& c : FormControls(window))
      Print(c.Name + L"|" + c.Class + L"|" + oneLine(c.Text) + L"|" + (c.Enabled ? L"1" : L"0") + L"|" + (c.Visible ? L"1" : L"0") +
            L"|" + RectText(c.Rect));
    return 0;
  }
  if (command == L"screenshot" && i < argc) {
    // Other programs' windows may share the screen: this one goes on top and paints anew.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
    return Screenshot(window, argv[i]);
  }
  if ((command == L"click" || command == L"type" || command == L"check" || command == L"scroll" || command == L"position" ||
       command == L"marquee" ||
       (command == L"select" && i + 1 < argc)) &&
      i < argc) {
    std::wstring name = argv[i++];
    const TFormControl* c = nullptr;
    std::vector<TFormControl> controls;
    for (;;) {
      controls = FormControls(window);
      c = FindControl(controls, name);
      if ((c && (command != L"click" || Clickable(*c))) || deadline.Passed()) break;
      Sleep(kPollMs);
      // The page may have been made anew meanwhile.
      if (HWND again = WaitForWindow(title, deadline)) window = again;
    }
    if (!c) return Fail(L"control \"" + name + L"\" not found");
    if (command == L"click" && !Clickable(*c)) return Fail(L"control \"" + name + L"\" never became clickable");
    if (command == L"click") return ClickControl(*c);
    if (!c->Window) return Fail(L"control \"" + name + L"\" has no window");
    if (command == L"position") {
      DWORD_PTR position = 0;
      UINT query = ClassOf(c->Window) == PROGRESS_CLASSW ? PBM_GETPOS : TBM_GETPOS;
      if (!SendBounded(c->Window, query, 0, 0, &position)) return Fail(L"control did not answer");
      Print(std::to_wstring(static_cast<long>(position)));
      return 0;
    }
    if (command == L"marquee") {
      if (ClassOf(c->Window) != PROGRESS_CLASSW) return Fail(L"control \"" + name + L"\" is no progress bar");
      Print((GetWindowLongPtrW(c->Window, GWL_STYLE) & PBS_MARQUEE) ? L"1" : L"0");
      return 0;
    }
    if (i >= argc) return Fail(L"missing value");
    std::wstring value = argv[i];
    std::wstring cls = ClassOf(c->Window);
    if (command == L"type") {
      if (!SendBounded(c->Window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()))) return Fail(L"edit did not answer");
      return 0;
    }
    if (command == L"check") {
      DWORD_PTR state = 0;
      if (!SendBounded(c->Window, BM_GETCHECK, 0, 0, &state)) return Fail(L"button did not answer");
      bool want = value == L"on";
      if ((state == BST_CHECKED) != want) PostMessageW(c->Window, BM_CLICK, 0, 0);
      return 0;
    }
    if (command == L"select") {
      WPARAM index = static_cast<WPARAM>(_wtoi(value.c_str()));
      if (cls == L"ComboBox") {
        if (!SendBounded(c->Window, CB_SETCURSEL, index, 0) || !Notify(c->Window, CBN_SELCHANGE)) return Fail(L"combo box did not answer");
      } else if (cls == L"ListBox") {
        if (!SendBounded(c->Window, LB_SETCURSEL, index, 0) || !Notify(c->Window, LBN_SELCHANGE)) return Fail(L"list box did not answer");
      } else {
        return Fail(L"not a list: " + cls);
      }
      return 0;
    }
    int lines = _wtoi(value.c_str());
    // As the scroll bar's arrows would: the control sees each step.
    for (int n = 0; n < (lines < 0 ? -lines : lines); ++n)
      if (!SendBounded(c->Window, WM_VSCROLL, lines < 0 ? SB_LINEUP : SB_LINEDOWN, 0)) return Fail(L"control did not answer");
    return 0;
  }
  if (command == L"fill") {
    std::vector<HWND> edits;
    for (HWND c : Children(window))
      if (ClassOf(c) == L"Edit") edits.push_back(c);
    if (edits.size() < static_cast<size_t>(argc - i)) return Fail(L"only " + std::to_wstring(edits.size()) + L" edit boxes");
    for (size_t n = 0; i < argc; ++i, ++n)
      if (!SendBounded(edits[n], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[i]))) return Fail(L"edit did not answer");
    return 0;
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
