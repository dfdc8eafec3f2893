// Showing a dialog of 100 controls of mixed classes again and again: the time
// from Show to a visible, painted window, and the working set across the
// showings (it must stay flat: every showing makes the window handle anew).
// The same windows made with plain CreateWindowEx (same styles, font and
// lines, the previous tree destroyed as the dialog destroys its previous
// handle), shown and painted the same way, are the floor that the platform
// itself sets: the ratio to it is what the form layer adds. The bare windows
// (no font, no lines, the previous tree destroyed outside the time) are the
// floor as it was first measured, printed beside it.
//   dialog_bench [SHOWINGS]   (default 200)
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/DialogWindow.h"
#include "foundation/Application.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultShowings = 200;
constexpr int kControls = 100;

double MiB(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

SIZE_T WorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
}

TFormValue Int(int64_t v) {
  TFormValue value;
  value.Kind = TFormValueKind::Int32;
  value.Integer = v;
  return value;
}

TFormValue Text(const std::wstring& text) {
  TFormValue value;
  value.Kind = TFormValueKind::WString;
  value.Text = text;
  return value;
}

TFormValue Lines(std::initializer_list<const wchar_t*> lines) {
  TFormValue value;
  value.Kind = TFormValueKind::List;
  for (const wchar_t* line : lines) value.Items.push_back(Text(line));
  return value;
}

// A page of 100 controls in a grid: windowed and windowless classes mixed,
// some inside panels.
TFormObject HundredControls() {
  static const wchar_t* const kClasses[] = {L"TLabel", L"TEdit", L"TButton", L"TRzCheckBox", L"TComboBox",
                                            L"TListBox", L"TShape", L"TBevel", L"TProgressBar", L"TMemo",
                                            L"TRzRadioButton", L"TImage", L"TStaticText", L"TTrackBar", L"TGauge"};
  TFormObject root{L"TPoolTemplate", L"Bench"};
  TFormValue centred;
  centred.Kind = TFormValueKind::Ident;
  centred.Text = L"poScreenCenter";
  root.Properties = {{L"Caption", Text(L"Dialog bench")}, {L"ClientWidth", Int(800)}, {L"ClientHeight", Int(600)},
                     {L"Position", centred}};
  TFormObject panel{L"TPanel", L"Panel1"};
  panel.Properties = {{L"Left", Int(600)}, {L"Top", Int(0)}, {L"Width", Int(200)}, {L"Height", Int(600)}};
  constexpr int kColumns = 6, kCellW = 100, kCellH = 36;
  int made = 1; // the panel
  for (int i = 0; made < kControls; ++i, ++made) {
    const wchar_t* cls = kClasses[i % std::size(kClasses)];
    bool inPanel = i % 5 == 4;
    int cell = inPanel ? i / 5 : i;
    int left = inPanel ? 8 : (cell % kColumns) * kCellW, top = (cell / (inPanel ? 1 : kColumns)) * kCellH;
    if (inPanel) top = (i / 5) * 30 + 4;
    TFormObject control{cls, std::wstring(cls + 1) + std::to_wstring(i)};
    control.Properties = {{L"Left", Int(left + 4)}, {L"Top", Int(top + 4)}, {L"Width", Int(kCellW - 8)},
                          {L"Height", Int(24)}, {L"TabOrder", Int(i)}};
    std::wstring c = cls;
    if (c == L"TLabel" || c == L"TButton" || c == L"TRzCheckBox" || c == L"TRzRadioButton" || c == L"TStaticText")
      control.Properties.push_back({L"Caption", Text(L"Caption " + std::to_wstring(i))});
    if (c == L"TEdit") control.Properties.push_back({L"Text", Text(L"Text " + std::to_wstring(i))});
    if (c == L"TComboBox" || c == L"TListBox") control.Properties.push_back({L"Items.Strings", Lines({L"one", L"two", L"three"})});
    if (c == L"TMemo") control.Properties.push_back({L"Lines.Strings", Lines({L"first line", L"second line"})});
    if (c == L"TProgressBar") control.Properties.push_back({L"Position", Int(i)});
    if (c == L"TGauge") control.Properties.push_back({L"Progress", Int(i % 100)});
    (inPanel ? panel.Children : root.Children).push_back(std::move(control));
  }
  root.Children.push_back(std::move(panel));
  return root;
}

struct TWindowCopy {
  std::wstring Class;
  std::wstring Text;
  DWORD Style = 0, ExStyle = 0;
  RECT Rect{};     // in the parent's client coordinates
  int Parent = -1; // index into the list; -1: the top-level window
  HFONT Font = nullptr;
  std::vector<std::wstring> Items; // a list's or combo box's lines
  LRESULT Selected = -1, Check = 0, Low = 0, High = 0, Position = 0;
};

std::vector<std::wstring> ListLines(HWND window, UINT count, UINT length, UINT text) {
  std::vector<std::wstring> lines;
  LRESULT n = SendMessageW(window, count, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring line(static_cast<size_t>(std::max<LRESULT>(0, SendMessageW(window, length, i, 0))) + 1, L'\0');
    LRESULT got = SendMessageW(window, text, i, reinterpret_cast<LPARAM>(line.data()));
    line.resize(got > 0 ? static_cast<size_t>(got) : 0);
    lines.push_back(std::move(line));
  }
  return lines;
}

// What the form layer put into a window besides its styles: font, lines,
// check state, range and position.
void CopyContents(HWND window, TWindowCopy& copy) {
  copy.Font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  if (_wcsicmp(copy.Class.c_str(), L"ListBox") == 0) {
    copy.Items = ListLines(window, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
    copy.Selected = SendMessageW(window, LB_GETCURSEL, 0, 0);
  } else if (_wcsicmp(copy.Class.c_str(), L"ComboBox") == 0) {
    copy.Items = ListLines(window, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
    copy.Selected = SendMessageW(window, CB_GETCURSEL, 0, 0);
  } else if (_wcsicmp(copy.Class.c_str(), L"Button") == 0) {
    copy.Check = SendMessageW(window, BM_GETCHECK, 0, 0);
  } else if (_wcsicmp(copy.Class.c_str(), PROGRESS_CLASSW) == 0) {
    copy.Low = SendMessageW(window, PBM_GETRANGE, TRUE, 0);
    copy.High = SendMessageW(window, PBM_GETRANGE, FALSE, 0);
    copy.Position = SendMessageW(window, PBM_GETPOS, 0, 0);
  } else if (_wcsicmp(copy.Class.c_str(), TRACKBAR_CLASSW) == 0) {
    copy.Low = SendMessageW(window, TBM_GETRANGEMIN, 0, 0);
    copy.High = SendMessageW(window, TBM_GETRANGEMAX, 0, 0);
    copy.Position = SendMessageW(window, TBM_GETPOS, 0, 0);
  }
}

// Every window the dialog made, parents before children, so the same tree can
// be made again without the form layer.
std::vector<TWindowCopy> CopyWindowTree(HWND top) {
  std::vector<TWindowCopy> copies;
  std::vector<HWND> handles;
  auto add = [&](HWND window, int parent) {
    TWindowCopy copy;
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    copy.Class = name;
    int length = GetWindowTextLengthW(window);
    copy.Text.resize(length + 1);
    GetWindowTextW(window, copy.Text.data(), length + 1);
    copy.Text.resize(length);
    copy.Style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    copy.ExStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    GetWindowRect(window, &copy.Rect);
    if (parent >= 0) MapWindowPoints(nullptr, handles[parent], reinterpret_cast<POINT*>(&copy.Rect), 2);
    copy.Parent = parent;
    if (parent >= 0) CopyContents(window, copy);
    copies.push_back(std::move(copy));
    handles.push_back(window);
  };
  add(top, -1);
  for (size_t i = 0; i < handles.size(); ++i)
    for (HWND child = GetWindow(handles[i], GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      add(child, static_cast<int>(i));
  return copies;
}

const wchar_t* BaselineClass() {
  static ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"VekDialogBenchBaseline";
    return RegisterClassW(&wc);
  }();
  return atom ? L"VekDialogBenchBaseline" : nullptr;
}

void FillContents(HWND window, const TWindowCopy& copy) {
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(copy.Font), FALSE);
  bool list = _wcsicmp(copy.Class.c_str(), L"ListBox") == 0;
  for (const std::wstring& item : copy.Items)
    SendMessageW(window, list ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  if (!copy.Items.empty()) SendMessageW(window, list ? LB_SETCURSEL : CB_SETCURSEL, copy.Selected, 0);
  if (copy.Check) SendMessageW(window, BM_SETCHECK, copy.Check, 0);
  if (_wcsicmp(copy.Class.c_str(), PROGRESS_CLASSW) == 0) {
    SendMessageW(window, PBM_SETRANGE32, copy.Low, copy.High);
    SendMessageW(window, PBM_SETPOS, copy.Position, 0);
  } else if (_wcsicmp(copy.Class.c_str(), TRACKBAR_CLASSW) == 0) {
    SendMessageW(window, TBM_SETRANGEMIN, FALSE, copy.Low);
    SendMessageW(window, TBM_SETRANGEMAX, FALSE, copy.High);
    SendMessageW(window, TBM_SETPOS, TRUE, copy.Position);
  }
}

// Windows of the engine's own classes have no meaning outside it: their copies
// are plain windows of a registered class with the same geometry and styles.
// BARE leaves out fonts and contents (the floor as first measured).
HWND MakeWindowTree(const std::vector<TWindowCopy>& copies, bool bare) {
  std::vector<HWND> made;
  for (const TWindowCopy& copy : copies) {
    HWND parent = copy.Parent >= 0 ? made[copy.Parent] : nullptr;
    WNDCLASSW probe{};
    const wchar_t* cls = GetClassInfoW(nullptr, copy.Class.c_str(), &probe) ? copy.Class.c_str() : BaselineClass();
    DWORD style = copy.Style & ~WS_VISIBLE;
    if (copy.Parent >= 0) style |= copy.Style & WS_VISIBLE;
    HWND window = CreateWindowExW(copy.ExStyle, cls, copy.Text.c_str(), style, copy.Rect.left, copy.Rect.top,
                                  copy.Rect.right - copy.Rect.left, copy.Rect.bottom - copy.Rect.top, parent,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && copy.Parent >= 0 && !bare) FillContents(window, copy);
    made.push_back(window);
  }
  return made.empty() ? nullptr : made[0];
}

void Paint(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  Application::ProcessMessages();
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The same windows made directly, showing after showing as the dialog does:
// the tree of the previous showing is destroyed as the next one is made.
class TFloor {
public:
  TFloor(const std::vector<TWindowCopy>& tree, bool bare) : tree_(tree), bare_(bare) {}
  ~TFloor() { Drop(); }
  double Showing() {
    if (bare_) Drop(); // the first measurement left this outside the time
    Clock::time_point start = Clock::now();
    Drop();
    shown_ = MakeWindowTree(tree_, bare_);
    ShowWindow(shown_, SW_SHOWNORMAL);
    Paint(shown_);
    double ms = Since(start);
    ShowWindow(shown_, SW_HIDE);
    Application::ProcessMessages();
    return ms;
  }

private:
  void Drop() {
    if (shown_) DestroyWindow(shown_);
    shown_ = nullptr;
  }
  const std::vector<TWindowCopy>& tree_;
  bool bare_;
  HWND shown_ = nullptr;
};

struct TSeries {
  const char* Name;
  std::vector<double> Ms;
  double Min() const { return *std::min_element(Ms.begin(), Ms.end()); }
  double Max() const { return *std::max_element(Ms.begin(), Ms.end()); }
  double Median() const {
    std::vector<double> sorted = Ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void PrintSeries(const TSeries& s) {
  std::printf("  %-34s %8.2f %8.2f %8.2f\n", s.Name, s.Min(), s.Median(), s.Max());
}

void PrintRatio(const TSeries& engine, const TSeries& floor) {
  std::printf("  engine / %-25s %8.2f %8.2f %8.2f\n", floor.Name, engine.Min() / floor.Min(),
              engine.Median() / floor.Median(), engine.Max() / floor.Max());
}

} // namespace

int main(int argc, char** argv) {
  int showings = argc > 1 ? std::atoi(argv[1]) : kDefaultShowings;
  if (showings < 1) showings = kDefaultShowings;
  if (std::getenv("VEK_BENCH_NO_COMPOSER")) DialogSettings().EnableComposer = L"False";
  TDialogWindow dialog(HundredControls(), L"Bench.dfm");
  SIZE_T before = WorkingSet();
  HWND first = dialog.Show();
  std::vector<TWindowCopy> tree = CopyWindowTree(first);
  dialog.Hide();
  Application::ProcessMessages();
  SIZE_T afterFirst = WorkingSet();

  TSeries engine{"engine: Show, painted"}, floor{"same windows made directly"};
  TSeries bare{"bare windows: no font, no lines"};
  TFloor same(tree, false), plain(tree, true);
  auto engineShowing = [&] {
    Clock::time_point start = Clock::now();
    HWND window = dialog.Show();
    Paint(window);
    engine.Ms.push_back(Since(start));
    if (!IsWindowVisible(window)) {
      std::fprintf(stderr, "dialog_bench: the window is not visible\n");
      std::exit(1);
    }
    dialog.Hide();
    Application::ProcessMessages();
  };
  // In rotation, each taking the lead in turn, so a change of load falls on all alike.
  for (int i = 0; i < showings; ++i) {
    if (i % 3 == 0) engineShowing();
    floor.Ms.push_back(same.Showing());
    if (i % 3 == 1) engineShowing();
    bare.Ms.push_back(plain.Showing());
    if (i % 3 == 2) engineShowing();
  }
  SIZE_T after = WorkingSet();

  std::printf("dialog_bench: %d controls (%zu windows), %d showings each, in rotation\n", dialog.Form().Count() - 1,
              tree.size(), showings);
  std::printf("  %-34s %8s %8s %8s  (ms per showing)\n", "", "min", "median", "max");
  for (const TSeries* s : {&engine, &floor, &bare}) PrintSeries(*s);
  PrintRatio(engine, floor);
  PrintRatio(engine, bare);
  std::printf("  working set %.1f MiB before, %.1f MiB after the first showing, %.1f MiB after the last\n", MiB(before),
              MiB(afterFirst), MiB(after));
  return 0;
}
