// Showing a dialog of 100 controls of mixed classes again and again: the time
// from Show to a visible, painted window, and the working set across the
// showings (it must stay flat: every showing makes the window handle anew).
// The same windows made with plain CreateWindowEx, shown and painted the same
// way, are the floor that the platform itself sets: the ratio to it is what
// the form layer adds.
//   dialog_bench [SHOWINGS]   (default 200)
#include <windows.h>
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
  RECT Rect{};   // in the parent's client coordinates
  int Parent = -1; // index into the list; -1: the top-level window
};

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

// Windows of the engine's own classes have no meaning outside it: their copies
// are plain windows of a registered class with the same geometry and styles.
HWND MakeWindowTree(const std::vector<TWindowCopy>& copies) {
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
    made.push_back(window);
  }
  return made.empty() ? nullptr : made[0];
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  int showings = argc > 1 ? std::atoi(argv[1]) : kDefaultShowings;
  if (showings < 1) showings = kDefaultShowings;
  if (std::getenv("VEK_BENCH_NO_COMPOSER")) DialogSettings().EnableComposer = L"False";
  TDialogWindow dialog(HundredControls(), L"Bench.dfm");
  std::vector<double> ms;
  SIZE_T before = WorkingSet(), afterFirst = 0;
  for (int i = 0; i < showings; ++i) {
    Clock::time_point start = Clock::now();
    HWND window = dialog.Show();
    // Painted: every waiting paint and message handled.
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    Application::ProcessMessages();
    if (!IsWindowVisible(window)) {
      std::fprintf(stderr, "dialog_bench: the window is not visible\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    dialog.Hide();
    Application::ProcessMessages();
    if (i == 0) afterFirst = WorkingSet();
  }
  SIZE_T after = WorkingSet();

  // The floor: the same window tree made, shown, painted and destroyed directly.
  HWND shown = dialog.Show();
  std::vector<TWindowCopy> tree = CopyWindowTree(shown);
  dialog.Hide();
  Application::ProcessMessages();
  std::vector<double> floorMs;
  for (int i = 0; i < showings; ++i) {
    Clock::time_point start = Clock::now();
    HWND window = MakeWindowTree(tree);
    ShowWindow(window, SW_SHOWNORMAL);
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    Application::ProcessMessages();
    floorMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    DestroyWindow(window);
    Application::ProcessMessages();
  }

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("dialog_bench: %d controls, %d showings\n", dialog.Form().Count() - 1, showings);
  std::printf("  median %.2f ms per showing (first %.2f ms, slowest %.2f ms)\n", sorted[sorted.size() / 2], ms[0],
              sorted.back());
  double floorMedian = Median(floorMs);
  std::printf("  the same %zu windows made directly: median %.2f ms; the form layer's ratio to that floor %.2f\n",
              tree.size(), floorMedian, floorMedian > 0 ? sorted[sorted.size() / 2] / floorMedian : 0.0);
  std::printf("  working set %.1f MiB before, %.1f MiB after the first showing, %.1f MiB after the last\n", MiB(before),
              MiB(afterFirst), MiB(after));
  return 0;
}
