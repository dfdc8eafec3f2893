// Labels, edits, memos, rich edits and static texts.
#include "dialogs/ControlAdapters.h"

namespace {

// A rich edit class of riched20.dll; loaded once, on first use.
constexpr wchar_t kRichEditClass[] = L"RichEdit20W";

// If the folder or the load fails, the null handle is kept as well and no later call tries again;
// CreateRichEdit then finds the class unregistered and falls back.
void EnsureRichEdit() {
  // Process-wide: the library stays loaded (and its classes registered) for the process.
  static HMODULE module = [] {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // n is 0 on failure and, when the buffer is too small, the size needed, so both cases are
    // refused. The full path makes the load take the system folder's library instead of searching
    // for one by name.
    return n && n < MAX_PATH ? LoadLibraryExW((std::wstring(folder, n) + L"\\riched20.dll").c_str(), nullptr, 0)
                             : nullptr;
  }();
  (void)module;
}

void PaintLabel(const TControlSite& site, HDC dc, const RECT& r) {
  UINT format = PrepareLabel(site, dc, r);
  std::wstring caption = site.Get(L"Caption");
  DrawTextW(dc, caption.c_str(), -1, const_cast<RECT*>(&r), format);
}

void CreateEdit(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"EDIT";
  recipe.Style |= ES_AUTOHSCROLL | StyleIf(site.Boolean(L"ReadOnly"), ES_READONLY);
  recipe.Style |= StyleIf(!site.Get(L"PasswordChar").empty(), ES_PASSWORD);
  recipe.ExStyle |= StyleIf(Bordered(site), WS_EX_CLIENTEDGE);
  recipe.Caption = site.Get(L"Text");
}

void CreateMemo(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"EDIT";
  recipe.Style |= ES_MULTILINE | ES_AUTOVSCROLL | StyleIf(site.Boolean(L"WantReturns"), ES_WANTRETURN);
  recipe.Style |= StyleIf(site.Boolean(L"ReadOnly"), ES_READONLY);
  std::wstring bars = site.Get(L"ScrollBars");
  bool vertical = bars == L"ssVertical" || bars == L"ssBoth", horizontal = bars == L"ssHorizontal" || bars == L"ssBoth";
  recipe.Style |= StyleIf(vertical, WS_VSCROLL) | StyleIf(horizontal, WS_HSCROLL);
  // A multi-line edit wraps only without ES_AUTOHSCROLL, so a horizontal bar wins over WordWrap:
  // ssBoth with WordWrap true still does not wrap.
  recipe.Style |= StyleIf(horizontal || !site.Boolean(L"WordWrap"), ES_AUTOHSCROLL);
  recipe.ExStyle |= StyleIf(Bordered(site), WS_EX_CLIENTEDGE);
  recipe.Caption = site.Get(L"Lines");
}

// CreateMemo sets the styles and the EDIT class first. The class is replaced only when the rich
// one is really registered, so without the library the control is still a multi-line edit.
void CreateRichEdit(const TControlSite& site, TWindowRecipe& recipe) {
  CreateMemo(site, recipe);
  EnsureRichEdit();
  WNDCLASSEXW probe{sizeof(probe)};
  if (GetClassInfoExW(nullptr, kRichEditClass, &probe)) recipe.Class = kRichEditClass;
}

// Needs the window to exist. A MaxLength of zero or less sends nothing and leaves the control's
// own limit.
void LimitEdit(const TControlSite& site) {
  int64_t maxLength = site.Integer(L"MaxLength");
  if (maxLength > 0) SendMessageW(site.Window(), EM_LIMITTEXT, static_cast<WPARAM>(maxLength), 0);
}

void MadeMemo(const TControlSite& site) {
  LimitEdit(site);
  SendMessageW(site.Window(), EM_LINESCROLL, 0, site.State.ScrollPos);
}

// Saves the top line for MadeMemo to restore, and needs the window still alive to ask it.
void DetachMemo(const TControlSite& site) {
  site.State.ScrollPos = static_cast<int>(SendMessageW(site.Window(), EM_GETFIRSTVISIBLELINE, 0, 0));
}

bool NotifyEdit(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != EN_CHANGE) return false;
  // Stored before the event, so an OnChange handler reads the new text.
  site.Store(site.State.Kind == TControlKind::Edit ? L"Text" : L"Lines", WindowText(site.Window()));
  site.Event(L"OnChange");
  result = 0;
  return true;
}

void CreateStaticText(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"STATIC";
  // Without SS_NOTIFY a static control sends no STN_CLICKED, and NotifyStaticText would have
  // nothing to answer.
  recipe.Style |= SS_NOTIFY;
  std::wstring alignment = site.Get(L"Alignment"), border = site.Get(L"BorderStyle");
  recipe.Style |= alignment == L"taCenter" ? SS_CENTER : alignment == L"taRightJustify" ? SS_RIGHT : 0;
  recipe.Style |= border == L"sbsSunken" ? SS_SUNKEN : border == L"sbsSingle" ? WS_BORDER : 0;
}

bool NotifyStaticText(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != STN_CLICKED) return false;
  site.Event(L"OnClick");
  result = 0;
  return true;
}

constexpr TControlAdapter kLabel{.Kind = TControlKind::Label, .Paint = PaintLabel};
constexpr TControlAdapter kEdit{.Kind = TControlKind::Edit, .Create = CreateEdit, .Made = LimitEdit,
                                .Notify = NotifyEdit};
constexpr TControlAdapter kMemo{.Kind = TControlKind::Memo, .Create = CreateMemo, .Made = MadeMemo,
                                .Notify = NotifyEdit, .Detach = DetachMemo};
constexpr TControlAdapter kRichEdit{.Kind = TControlKind::RichEdit, .Create = CreateRichEdit, .Made = MadeMemo,
                                    .Notify = NotifyEdit, .Detach = DetachMemo};
constexpr TControlAdapter kStaticText{.Kind = TControlKind::StaticText, .Create = CreateStaticText,
                                      .Notify = NotifyStaticText};

// TMaskEdit is served as a plain edit and THtmlViewer as a rich edit by sharing their adapters.
constexpr TAdapterRow kRows[] = {
    {L"TLabel", &kLabel},       {L"TEdit", &kEdit},           {L"TMaskEdit", &kEdit},
    {L"TMemo", &kMemo},         {L"TRichEdit", &kRichEdit},   {L"THtmlViewer", &kRichEdit},
    {L"TStaticText", &kStaticText},
};

} // namespace

// An empty or unknown value counts as bordered; only bsNone turns the edge off.
bool Bordered(const TControlSite& site) { return site.Get(L"BorderStyle") != L"bsNone"; }

UINT PrepareLabel(const TControlSite& site, HDC dc, const RECT& r) {
  if (!site.Boolean(L"Transparent")) {
    // DC_BRUSH is a stock object that takes its colour from the dc, so nothing has to be created
    // or deleted.
    SetDCBrushColor(dc, site.Controls.ColourOf(site.Index));
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }
  std::wstring align = site.Get(L"Alignment");
  UINT format = DT_NOCLIP;
  format |= align == L"taCenter" ? DT_CENTER : align == L"taRightJustify" ? DT_RIGHT : DT_LEFT;
  format |= site.Boolean(L"WordWrap") ? DT_WORDBREAK : DT_SINGLELINE;
  if (!site.Boolean(L"ShowAccelChar")) format |= DT_NOPREFIX;
  return format;
}

std::span<const TAdapterRow> TextAdapterRows() { return kRows; }
