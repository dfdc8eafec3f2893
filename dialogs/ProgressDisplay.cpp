/*
 * Carries one progress report to the taskbar button and to the controls of the current dialog.
 * RefreshProgress settles the cancel flag, takes text and numbers from its arguments or from the
 * thread variables, and scales the range once, so that SetTaskbar and RefreshDialog work from the
 * same range and mode. RefreshDialog walks the form and chooses by control class; bars and gauges
 * go on to RefreshBar, where the control's Tag decides what they show. Control values are written
 * as form properties, and the dialog's rules run after the last of them.
 */
#include "dialogs/ProgressDisplay.h"

#include <algorithm>

#include "dialogs/DialogWindow.h"
#include "foundation/ProgressArithmetic.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"

namespace {

constexpr wchar_t kFormDesigner[] = L"cmpFormDesigner";
constexpr wchar_t kMarquee[] = L"MARQUEE";
constexpr int kProgressRole = 1;
// The bar shows the variable its Hint names, a percentage.
constexpr int kVariableRole = 100;
constexpr int kMarqueeIntervalMs = 40;
constexpr int kFullPercent = 100;

bool Is(const TClassInfo& cls, const wchar_t* base) { return InheritsFrom(cls, base); }

// ERROR and PAUSE also take the first branch: the value is set under the normal state and the
// state is changed at the end, so the button keeps its length and changes its look. Marquee mode
// sets no value.
void SetTaskbar(HWND window, const TProgressRange& range, const std::wstring& mode) {
  ITaskbar& taskbar = Taskbar();
  if (!window || !taskbar.Available()) return;
  if (mode != kMarquee) {
    taskbar.SetProgressState(window, kTaskbarNormal);
    // A negative number cast to unsigned would turn huge (-1 becomes 18446744073709551615), so it
    // is raised to 0 first.
    uint64_t done = static_cast<uint64_t>(std::max<int64_t>(range.Progress, 0));
    uint64_t total = static_cast<uint64_t>(std::max<int64_t>(range.Maximum, 0));
    // The custom pair replaces the work's own numbers. Both must parse; otherwise no value is sent
    // and the button keeps the one it had.
    if (SameText(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_ENABLED"), L"TRUE")) {
      int64_t percent = 0, maximum = 0;
      if (ParseInt64(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_PERCENT"), percent) &&
          ParseInt64(GetVariable(L"CUSTOM_TASKBAR_PROGRESS_MAX"), maximum))
        taskbar.SetProgressValue(window, static_cast<uint64_t>(std::max<int64_t>(percent, 0)),
                                 static_cast<uint64_t>(std::max<int64_t>(maximum, 0)));
    } else {
      taskbar.SetProgressValue(window, done, total);
    }
  } else {
    taskbar.SetProgressState(window, kTaskbarIndeterminate);
  }
  if (mode == L"ERROR") taskbar.SetProgressState(window, kTaskbarError);
  if (mode == L"PAUSE") taskbar.SetProgressState(window, kTaskbarPaused);
}

void SetInt(TFormModel& form, int component, const wchar_t* property, int64_t value) {
  form.Set(component, property, std::to_wstring(value));
}

// The property names of a bar's range and position: progress bars and gauges differ.
struct TBarProperties {
  const wchar_t *Max, *Min, *Position;
};
constexpr TBarProperties kProgressBar{L"Max", L"Min", L"Position"};
constexpr TBarProperties kGauge{L"MaxValue", L"MinValue", L"Progress"};

// Tag 1 shows the work's range, with the marquee step of each kind; Tag 100
// the percentage in the variable its Hint names. A failure shows the bar full.
void RefreshBar(TFormModel& form, int component, const TBarProperties& names, const TProgressRange& range,
                const std::wstring& mode) {
  try {
    int64_t tag = form.Integer(component, L"Tag");
    // The kind is told by address, so callers must pass kProgressBar or kGauge itself; a copy of
    // kGauge would be treated as a progress bar.
    bool gauge = &names == &kGauge;
    if (tag == kProgressRole && mode != kMarquee) {
      if (!gauge) {
        // Set on each normal refresh, which also takes the bar out of an earlier marquee.
        form.Set(component, L"Style", L"pbstNormal");
        form.Set(component, L"State", mode == L"ERROR" ? L"pbsError" : mode == L"PAUSE" ? L"pbsPaused" : L"pbsNormal");
      }
      SetInt(form, component, names.Max, range.Maximum);
      SetInt(form, component, names.Min, range.Minimum);
      SetInt(form, component, names.Position, range.Progress);
    } else if (tag == kProgressRole && !gauge) {
      // The interval first: the marquee starts once, at its own pace.
      SetInt(form, component, L"MarqueeInterval", kMarqueeIntervalMs);
      form.Set(component, L"Style", L"pbstMarquee");
      form.Set(component, L"State", L"pbsNormal");
    } else if (tag == kProgressRole) {
      // A gauge has no marquee style, so each refresh moves it one step and wraps past the end:
      // with a range of 0 to 100, 99 goes to 100 and the next step, 101, goes back to 0.
      int64_t next = form.Integer(component, names.Position) + 1;
      if (next > form.Integer(component, names.Max)) next = form.Integer(component, names.Min);
      SetInt(form, component, names.Position, next);
    } else if (tag == kVariableRole) {
      // A Hint of PCT is expanded as "$PCT$"; if that yields "42", the bar stands at 42 of 100.
      // Text that is no number goes to the handler below.
      SetInt(form, component, names.Max, kFullPercent);
      SetInt(form, component, names.Min, 0);
      int64_t value = 0;
      if (!ParseInt64(ExpandVariables(L"$" + form.Get(component, L"Hint") + L"$"), value))
        throw EEngineError(L"not a number");
      SetInt(form, component, names.Position, value);
    }
  } catch (const std::exception&) {
    // Full means the control's own Max, read back from the form. An exception raised here passes
    // on to RefreshProgress.
    form.Set(component, names.Position, form.Get(component, names.Max));
  }
}

void RefreshDialog(const TProgressPage& page, const std::wstring& text, const TProgressRange& range,
                   const std::wstring& mode) {
  TDialogWindow& dialog = *page.Dialog;
  auto refreshCaption = page.RefreshCaption;
  TFormModel& form = dialog.Form();
  for (int i = 1; i < form.Count(); ++i) {
    if (SameText(form.At(i).Name, kFormDesigner)) continue;
    const TClassInfo& cls = *form.At(i).Class;
    // The first matching branch wins, and a derived class counts as its base. A TLabel gets its
    // design caption whatever its Tag; the progress text goes to glow labels and static texts with
    // Tag 1.
    if (Is(cls, L"TLabel")) {
      refreshCaption(dialog, i);
    } else if (Is(cls, L"TGlowLabel") || Is(cls, L"TStaticText")) {
      if (form.Integer(i, L"Tag") == kProgressRole) form.Set(i, L"Caption", text);
      else refreshCaption(dialog, i);
    } else if (Is(cls, L"TPanel") || Is(cls, L"TTabSheet") || Is(cls, L"TButton") || Is(cls, L"TAeroPngButton") ||
               Is(cls, L"TRzBmpButton")) {
      refreshCaption(dialog, i);
    } else if (Is(cls, L"TProgressBar")) {
      RefreshBar(form, i, kProgressBar, range, mode);
    } else if (Is(cls, L"TGauge")) {
      RefreshBar(form, i, kGauge, range, mode);
    }
  }
  // Run after the loop, so the rules see the captions and positions of this refresh.
  dialog.RunRules();
}

// A thread variable that is no number keeps the passed value for itself and those after it.
void ReadThreadNumbers(int64_t& progress, int64_t& maximum, int64_t& minimum) {
  // The order matters, since the first bad value ends the reading: with "30", "x" and "0",
  // progress becomes 30 while maximum and minimum keep what was passed.
  int64_t* targets[] = {&progress, &maximum, &minimum};
  const wchar_t* names[] = {L"QUIL_thProgress", L"QUIL_thMax", L"QUIL_thMin"};
  for (size_t i = 0; i < std::size(targets); ++i) {
    int64_t value = 0;
    if (!ParseInt64(GetVariable(names[i]), value)) return;
    *targets[i] = value;
  }
}

} // namespace

// The cancel flag is read before anything else, so every later exit, a caught exception included,
// still returns it. currentPage is called without a null check and must be a real function.
bool RefreshProgress(const std::wstring& text, bool copyCancel, int64_t progress, int64_t maximum, int64_t minimum,
                     TCurrentProgressPage currentPage) {
  bool cancelled = false;
  try {
    cancelled = TextToBool(GetVariable(L"QUIL_IsCancelled"));
    if (copyCancel) Variables().Define(L"QUIL_thCancelled", cancelled ? L"TRUE" : L"FALSE");
    // A silent run stops after the copy: the workers still learn of a cancel, but nothing is
    // drawn.
    if (RunContext().Silent) return cancelled;
    std::wstring shown = text;
    if (text == kThreadProgressText) {
      shown = GetVariable(L"QUIL_thProgressText");
      ReadThreadNumbers(progress, maximum, minimum);
    }
    std::optional<TProgressPage> page = currentPage();
    // With no current dialog the taskbar is left alone too; a page whose Dialog is null still
    // refreshes it.
    if (!page) return cancelled;
    TProgressRange range = ScaleProgressRange({progress, maximum, minimum});
    std::wstring mode = GetVariable(L"PROGRESSMODE");
    // The button belongs to the wizard window, which need not be the dialog being refreshed.
    SetTaskbar(WizardWindow(), range, mode);
    if (page->Dialog) RefreshDialog(*page, shown, range, mode);
  } catch (const std::exception& e) {
    // A refresh that fails leaves the display as it was; the work goes on.
    OutputDebugStringW((L"Progress refresh: " + ExceptionMessage(e) + L"\n").c_str());
  }
  return cancelled;
}
