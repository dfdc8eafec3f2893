// Push buttons, check boxes, radio buttons and the windowless speed button.
#include "dialogs/ControlAdapters.h"

namespace {

void CreateButton(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"BUTTON";
  recipe.Style |= site.Boolean(L"Default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  recipe.Style |= StyleIf(site.Boolean(L"WordWrap"), BS_MULTILINE);
}

bool NotifyButton(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  site.Event(L"OnClick");
  result = 0;
  return true;
}

bool ApplyButton(const TControlSite& site, const std::wstring& property) {
  if (property != L"Default") return false;
  SendMessageW(site.Window(), BM_SETSTYLE, site.Boolean(L"Default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  return true;
}

void CreateCheckBox(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"BUTTON";
  // Both AUTO styles let Windows change the check on a click by itself, so NotifyCheckBox has only
  // to read it back. With AllowGrayed a click cycles through three states instead of two.
  recipe.Style |= site.Boolean(L"AllowGrayed") ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
  recipe.Style |= StyleIf(site.Get(L"Alignment") == L"taLeftJustify", BS_LEFTTEXT);
  recipe.Style |= StyleIf(site.Boolean(L"WordWrap"), BS_MULTILINE);
}

void FillCheckBox(const TControlSite& site) {
  std::wstring state = site.Get(L"State");
  // Either property can set the check, and Checked wins over a State of cbGrayed. A State of
  // cbChecked gives a check even when Checked is False, so code that changes one property must
  // store the matching other first, as ApplyCheckBox does.
  WPARAM check = site.Boolean(L"Checked") || state == L"cbChecked" ? BST_CHECKED
                 : state == L"cbGrayed"                            ? BST_INDETERMINATE
                                                                   : BST_UNCHECKED;
  SendMessageW(site.Window(), BM_SETCHECK, check, 0);
}

void ReadCheckBox(const TControlSite& site) {
  LRESULT check = SendMessageW(site.Window(), BM_GETCHECK, 0, 0);
  site.Store(L"Checked", check == BST_CHECKED ? L"True" : L"False");
  site.Store(L"State", check == BST_CHECKED ? L"cbChecked" : check == BST_INDETERMINATE ? L"cbGrayed" : L"cbUnchecked");
}

bool NotifyCheckBox(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  // The window has already changed its check, so the model is read before the event. The other way
  // round, an OnClick handler would see the old Checked and State.
  ReadCheckBox(site);
  site.Event(L"OnClick");
  result = 0;
  return true;
}

// The toolkit clicks a check box or radio button whose Checked changes from code.
bool ApplyCheckBox(const TControlSite& site, const std::wstring& property) {
  // The property that changed is the source and the other is derived from it, or FillCheckBox
  // would mix new and old values. Setting State to cbGrayed stores Checked as False.
  if (property == L"Checked") site.Store(L"State", site.Boolean(L"Checked") ? L"cbChecked" : L"cbUnchecked");
  else if (property == L"State") site.Store(L"Checked", site.Get(L"State") == L"cbChecked" ? L"True" : L"False");
  else return false;
  FillCheckBox(site);
  site.Event(L"OnClick");
  return true;
}

void CreateRadio(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"BUTTON";
  // Unlike BS_AUTORADIOBUTTON, this style leaves the check alone on a click. The model decides:
  // NotifyRadio sets Checked, then ApplyRadio fills this button and clears its siblings.
  recipe.Style |= BS_RADIOBUTTON | StyleIf(site.Boolean(L"WordWrap"), BS_MULTILINE);
}

void FillRadio(const TControlSite& site) {
  SendMessageW(site.Window(), BM_SETCHECK, site.Boolean(L"Checked") ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool NotifyRadio(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
  // A button not yet checked gets its OnClick from ApplyRadio, so the event is raised here only
  // for one that is already checked. Raising it in both cases would run the handler twice for one
  // click.
  if (!site.Boolean(L"Checked")) site.Form.Set(site.Index, L"Checked", L"True"); // clicks through Apply
  else site.Event(L"OnClick");
  result = 0;
  return true;
}

// Checking one radio button unchecks its checked siblings.
bool ApplyRadio(const TControlSite& site, const std::wstring& property) {
  if (property != L"Checked" && property != L"State") return false;
  FillRadio(site);
  if (site.Boolean(L"Checked"))
    for (int sibling : site.Form.Children(site.Form.At(site.Index).Parent))
      if (sibling != site.Index && site.Controls.KindOf(sibling) == TControlKind::Radio &&
          site.Form.Boolean(sibling, L"Checked")) {
        // Siblings share a Parent, so each container forms a group of its own. The sibling's value
        // is stored and its window refilled directly; the OnClick raised below is for this button
        // alone.
        site.Form.Store(sibling, L"Checked", L"False");
        site.Controls.Fill(sibling);
      }
  site.Event(L"OnClick");
  return true;
}

void PaintSpeedButton(const TControlSite& site, HDC dc, const RECT& r) {
  // The button looks pressed when Down is set or while the mouse holds it. A Flat button gets no
  // edge until then, and a pressed one has its caption moved one pixel right and down.
  bool down = site.Boolean(L"Down") || site.Controls.Pressed() == site.Index;
  if (!site.Boolean(L"Flat") || down) DrawEdge(dc, const_cast<RECT*>(&r), down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  std::wstring caption = site.Get(L"Caption");
  RECT text = r;
  if (down) OffsetRect(&text, 1, 1);
  DrawTextW(dc, caption.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

constexpr TControlAdapter kButton{.Kind = TControlKind::Button, .Create = CreateButton, .Notify = NotifyButton,
                                  .Apply = ApplyButton};
constexpr TControlAdapter kCheckBox{.Kind = TControlKind::CheckBox, .Create = CreateCheckBox, .Fill = FillCheckBox,
                                    .Notify = NotifyCheckBox, .Apply = ApplyCheckBox};
constexpr TControlAdapter kRadio{.Kind = TControlKind::Radio, .Create = CreateRadio, .Fill = FillRadio,
                                 .Notify = NotifyRadio, .Apply = ApplyRadio};
constexpr TControlAdapter kSpeedButton{.Kind = TControlKind::SpeedButton, .Paint = PaintSpeedButton};

constexpr TAdapterRow kRows[] = {
    {L"TButton", &kButton},         {L"TBitBtn", &kButton},          {L"TRzBmpButton", &kButton},
    {L"TRzCheckBox", &kCheckBox},   {L"TRzRadioButton", &kRadio},    {L"TSpeedButton", &kSpeedButton},
};

} // namespace

std::span<const TAdapterRow> ButtonAdapterRows() { return kRows; }
