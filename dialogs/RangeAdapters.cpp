// Track bars, progress bars, up-down buttons and the animation control.
#include "dialogs/ControlAdapters.h"

#include <commctrl.h>

#include <algorithm>

namespace {

void CreateTrackBar(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = TRACKBAR_CLASSW;
  // TBS_AUTOTICKS is needed for the tick frequency that FillTrackBar sends. An orientation other
  // than trVertical gives a horizontal bar.
  recipe.Style |= (site.Get(L"Orientation") == L"trVertical" ? TBS_VERT : TBS_HORZ) | TBS_AUTOTICKS;
}

void FillTrackBar(const TControlSite& site) {
  HWND w = site.Window();
  // The range goes before the position, because the control forces a position into the range it
  // has at that moment. The range messages pass FALSE to put off the redraw, and the last message
  // asks for it.
  SendMessageW(w, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(site.Integer(L"Min")));
  SendMessageW(w, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(site.Integer(L"Max")));
  SendMessageW(w, TBM_SETTICFREQ, static_cast<WPARAM>(site.Integer(L"Frequency")), 0);
  SendMessageW(w, TBM_SETPOS, TRUE, static_cast<LPARAM>(site.Integer(L"Position")));
}

bool NotifyTrackBar(const TControlSite& site, UINT message, WPARAM, LPARAM, LRESULT& result) {
  if (message != WM_HSCROLL && message != WM_VSCROLL) return false;
  std::wstring before = site.Get(L"Position");
  // The control is asked for its position because the scroll message carries one for thumb moves
  // but not for line, page or end codes.
  site.Store(L"Position", std::to_wstring(static_cast<int>(SendMessageW(site.Window(), TBM_GETPOS, 0, 0))));
  // A drag ends with a message of its own at an unchanged position; comparing the stored text
  // keeps that from raising OnChange again.
  if (site.Get(L"Position") != before) site.Event(L"OnChange");
  result = 0;
  return true;
}

void CreateProgressBar(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = PROGRESS_CLASSW;
  recipe.Style |= StyleIf(site.Get(L"Orientation") == L"pbVertical", PBS_VERTICAL);
  recipe.Style |= StyleIf(site.Boolean(L"Smooth"), PBS_SMOOTH);
  // The bit alone does not set the marquee moving; SetProgressLooks starts it once the window is
  // made.
  recipe.Style |= StyleIf(site.Get(L"Style") == L"pbstMarquee", PBS_MARQUEE);
}

void FillProgressBar(const TControlSite& site) {
  HWND w = site.Window();
  // Range before position, as the bar clamps to its current range. The 32-bit message takes limits
  // above 65535, which the older one cannot.
  SendMessageW(w, PBM_SETRANGE32, static_cast<WPARAM>(site.Integer(L"Min")), static_cast<LPARAM>(site.Integer(L"Max")));
  SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(site.Integer(L"Position")), 0);
}

// The marquee and the state of a bar, on the live window: the style bit alone
// does not start or stop the marquee, and a bar made earlier keeps its bits.
void SetProgressLooks(const TControlSite& site) {
  HWND w = site.Window();
  bool marquee = site.Get(L"Style") == L"pbstMarquee";
  LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  // Leaving the marquee: stop it, drop the bit, then send the stored range and position again so
  // that the bar shows its value.
  if (!marquee && (style & PBS_MARQUEE)) {
    SendMessageW(w, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    FillProgressBar(site);
  } else if (marquee) {
    // The bit must be in place before PBM_SETMARQUEE, which works on bars of that style. An
    // interval of 0 selects the control's default pace, and negative ones are raised to 0.
    if (!(style & PBS_MARQUEE)) SetWindowLongPtrW(w, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(w, PBM_SETMARQUEE, TRUE, static_cast<LPARAM>(std::max<int64_t>(0, site.Integer(L"MarqueeInterval"))));
  }
  std::wstring state = site.Get(L"State");
  WPARAM shown = state == L"pbsError" ? PBST_ERROR : state == L"pbsPaused" ? PBST_PAUSED : PBST_NORMAL;
  SendMessageW(w, PBM_SETSTATE, shown, 0);
}

// The three properties are applied together because they depend on each other: a new
// MarqueeInterval on a normal bar starts nothing and just sends the state again. False tells the
// caller that the property was not handled here.
bool ApplyProgressBar(const TControlSite& site, const std::wstring& property) {
  if (property != L"Style" && property != L"State" && property != L"MarqueeInterval") return false;
  SetProgressLooks(site);
  return true;
}

void CreateUpDown(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = UPDOWN_CLASSW;
  // UDS_SETBUDDYINT makes the control write its number into the buddy's text.
  recipe.Style |= UDS_SETBUDDYINT | UDS_ARROWKEYS | StyleIf(site.Get(L"Orientation") == L"udHorizontal", UDS_HORZ);
  recipe.Style |= StyleIf(site.Boolean(L"Wrap"), UDS_WRAP) | StyleIf(!site.Boolean(L"Thousands"), UDS_NOTHOUSANDS);
}

void FillUpDown(const TControlSite& site) {
  HWND w = site.Window();
  // The buddy is set before the position, so that setting the position also fills the buddy's
  // text. It is skipped when the associated control is not found or has no window yet.
  int buddy = site.Form.Find(site.Get(L"Associate"));
  if (buddy >= 0 && site.Controls.Window(buddy))
    SendMessageW(w, UDM_SETBUDDY, reinterpret_cast<WPARAM>(site.Controls.Window(buddy)), 0);
  SendMessageW(w, UDM_SETRANGE32, static_cast<WPARAM>(site.Integer(L"Min")), static_cast<LPARAM>(site.Integer(L"Max")));
  SendMessageW(w, UDM_SETPOS32, 0, static_cast<LPARAM>(site.Integer(L"Position")));
}

bool NotifyUpDown(const TControlSite& site, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message != WM_NOTIFY || reinterpret_cast<NMHDR*>(lParam)->code != UDN_DELTAPOS) return false;
  // The notification comes before the control moves, so the new value is the old one plus the
  // step: 5 with a step of -1 stores 4. A result of 0 lets the move go ahead.
  auto* delta = reinterpret_cast<NMUPDOWN*>(lParam);
  site.Store(L"Position", std::to_wstring(delta->iPos + delta->iDelta));
  site.Event(L"OnChanging");
  result = 0;
  return true;
}

void CreateAnimate(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = ANIMATE_CLASSW;
  recipe.Style |= ACS_TRANSPARENT | StyleIf(site.Boolean(L"Center"), ACS_CENTER);
}

constexpr TControlAdapter kTrackBar{.Kind = TControlKind::TrackBar, .Create = CreateTrackBar, .Fill = FillTrackBar,
                                    .Notify = NotifyTrackBar};
// SetProgressLooks serves both the new window and later property changes, so the two paths cannot
// drift apart.
constexpr TControlAdapter kProgressBar{.Kind = TControlKind::ProgressBar, .Create = CreateProgressBar,
                                       .Fill = FillProgressBar, .Made = SetProgressLooks, .Apply = ApplyProgressBar};
constexpr TControlAdapter kUpDown{.Kind = TControlKind::UpDown, .Create = CreateUpDown, .Fill = FillUpDown,
                                  .Notify = NotifyUpDown};
constexpr TControlAdapter kAnimate{.Kind = TControlKind::Animate, .Create = CreateAnimate};

constexpr TAdapterRow kRows[] = {
    {L"TTrackBar", &kTrackBar}, {L"TProgressBar", &kProgressBar}, {L"TUpDown", &kUpDown}, {L"TAnimate", &kAnimate},
};

} // namespace

// The rows have static lifetime, so the returned span stays valid after the call.
std::span<const TAdapterRow> RangeAdapterRows() { return kRows; }
