// Showing a dialog of 100 controls of mixed classes again and again: the time
// from Show to a visible, painted window, and the working set across the
// showings (it must stay flat: every showing makes the window handle anew).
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
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("dialog_bench: %d controls, %d showings\n", dialog.Form().Count() - 1, showings);
  std::printf("  median %.2f ms per showing (first %.2f ms, slowest %.2f ms)\n", sorted[sorted.size() / 2], ms[0],
              sorted.back());
  std::printf("  working set %.1f MiB before, %.1f MiB after the first showing, %.1f MiB after the last\n", MiB(before),
              MiB(afterFirst), MiB(after));
  return 0;
}
