// List boxes, check lists, combo boxes, tree views and the shell list.
#include "dialogs/ControlAdapters.h"

#include <commctrl.h>

#include <algorithm>

#include "foundation/StringUtils.h"

namespace {

constexpr int kComboDropHeight = 200;

// Serves different list controls by taking their length and text messages as parameters. The
// buffer has one character more for the terminator the control writes, and the final resize drops
// it again. A negative length, the answer to a bad index, gives an empty string.
std::wstring ListText(HWND list, UINT lenMsg, UINT textMsg, WPARAM index) {
  LRESULT n = SendMessageW(list, lenMsg, index, 0);
  if (n < 0) return {};
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(list, textMsg, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

int ItemIndex(const TControlSite& site) { return static_cast<int>(site.Integer(L"ItemIndex")); }

void CreateListBox(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"LISTBOX";
  // LBS_NOTIFY makes the list send LBN_SELCHANGE to its parent, which NotifyListBox depends on;
  // LBS_NOINTEGRALHEIGHT keeps the exact height instead of rounding it to whole rows.
  recipe.Style |= LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT;
  recipe.Style |= StyleIf(site.Boolean(L"Sorted"), LBS_SORT) | StyleIf(site.Boolean(L"MultiSelect"), LBS_EXTENDEDSEL);
  recipe.ExStyle |= StyleIf(Bordered(site), WS_EX_CLIENTEDGE);
}

void AddLines(const TControlSite& site) {
  HWND w = site.Window();
  // Emptying the list first lets a refill replace the lines instead of doubling them.
  SendMessageW(w, LB_RESETCONTENT, 0, 0);
  for (const auto& item : site.Form.Lines(site.Index, L"Items"))
    SendMessageW(w, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

void FillListBox(const TControlSite& site) {
  AddLines(site);
  // Must follow AddLines, because resetting the content also drops the selection. An ItemIndex of
  // -1 leaves a single-selection list with nothing selected.
  SendMessageW(site.Window(), LB_SETCURSEL, static_cast<WPARAM>(ItemIndex(site)), 0);
}

// The file and folder lists show their folder (the current one when none is set).
void FillFolderList(const TControlSite& site, bool files) {
  AddLines(site);
  std::wstring folder = site.Get(L"Directory");
  // "C:\Data" becomes "C:\Data\" so that the mask can be appended. An empty folder stays empty,
  // and the bare mask then searches the current directory.
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  std::wstring mask = folder + (files ? site.Get(L"Mask") : L"*.*");
  // LB_DIR adds the matches behind the lines already there. DDL_EXCLUSIVE limits the folder list
  // to directories; without it ordinary files would appear as well.
  SendMessageW(site.Window(), LB_DIR, files ? DDL_READWRITE : DDL_DIRECTORY | DDL_EXCLUSIVE,
               reinterpret_cast<LPARAM>(mask.c_str()));
  SendMessageW(site.Window(), LB_SETCURSEL, static_cast<WPARAM>(ItemIndex(site)), 0);
}

void FillFileList(const TControlSite& site) { FillFolderList(site, true); }
void FillDirectoryList(const TControlSite& site) { FillFolderList(site, false); }

void MadeListBox(const TControlSite& site) {
  // Brings back the top row that DetachList left in site.State; a new list already stands at row
  // 0, so only larger values need the message.
  if (site.State.ScrollPos > 0) SendMessageW(site.Window(), LB_SETTOPINDEX, site.State.ScrollPos, 0);
}

void DetachList(const TControlSite& site) {
  site.State.ScrollPos = static_cast<int>(SendMessageW(site.Window(), LB_GETTOPINDEX, 0, 0));
}

// Returns false for messages it does not handle. The list box sends LBN_SELCHANGE for the user's
// choices and not for LB_SETCURSEL, so filling the list raises no events. The new index is stored
// before the events, so their handlers can already read it. Classes that do not inherit from
// TListBox get OnChange after OnClick.
bool NotifyListBox(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND || HIWORD(wParam) != LBN_SELCHANGE) return false;
  site.Store(L"ItemIndex", std::to_wstring(static_cast<int>(SendMessageW(site.Window(), LB_GETCURSEL, 0, 0))));
  site.Event(L"OnClick");
  if (!InheritsFrom(*site.Form.At(site.Index).Class, L"TListBox")) site.Event(L"OnChange");
  result = 0;
  return true;
}

void CreateCheckList(const TControlSite& site, TWindowRecipe& recipe) {
  // The check list is a list view, because its check boxes come from an extended list view style
  // that FillCheckList sets; notifications therefore arrive as WM_NOTIFY, not WM_COMMAND.
  recipe.Class = WC_LISTVIEWW;
  recipe.Style |= LVS_LIST | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  recipe.ExStyle |= StyleIf(Bordered(site), WS_EX_CLIENTEDGE);
}

void FillCheckList(const TControlSite& site) {
  HWND w = site.Window();
  std::vector<std::wstring> items = site.Form.Lines(site.Index, L"Items");
  ListView_SetExtendedListViewStyle(w, LVS_EX_CHECKBOXES);
  ListView_DeleteAllItems(w);
  for (size_t i = 0; i < items.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    // The cast only satisfies the structure's type: on insertion the control copies the text and
    // does not write to it.
    item.pszText = const_cast<wchar_t*>(items[i].c_str());
    ListView_InsertItem(w, &item);
  }
}

bool NotifyCheckList(const TControlSite& site, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message != WM_NOTIFY || reinterpret_cast<NMHDR*>(lParam)->code != LVN_ITEMCHANGED) return false;
  auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
  // The check box is held in the state image bits: 1 is unchecked, 2 is checked and 0 is no image
  // yet. A change from 1 to 2 is a click on the box, while 0 to 1 is a new item getting its first
  // box and must not raise OnClickCheck. Otherwise OnClick follows only when an item goes from
  // unselected to selected.
  if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) &&
      (change->uOldState & LVIS_STATEIMAGEMASK))
    site.Event(L"OnClickCheck");
  else if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
    site.Event(L"OnClick");
  result = 0;
  return true;
}

void CreateCombo(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = L"COMBOBOX";
  std::wstring comboStyle = site.Get(L"Style");
  // Classes that do not inherit from TComboBox get a pure drop-down list unless their Style is
  // csSimple, which is tested first below. A TComboBox with an empty Style becomes an editable
  // CBS_DROPDOWN.
  bool list = comboStyle == L"csDropDownList" || !InheritsFrom(*site.Form.At(site.Index).Class, L"TComboBox");
  recipe.Style |= WS_VSCROLL | (comboStyle == L"csSimple" ? CBS_SIMPLE : list ? CBS_DROPDOWNLIST : CBS_DROPDOWN | CBS_AUTOHSCROLL);
  recipe.Style |= StyleIf(site.Boolean(L"Sorted"), CBS_SORT);
  // The window height covers the opened list too, so it is at least 200: a control 21 high becomes
  // 200, one 300 high stays 300.
  recipe.Bounds.bottom = recipe.Bounds.top + std::max<LONG>(recipe.Bounds.bottom - recipe.Bounds.top, kComboDropHeight);
  recipe.Caption = site.Get(L"Text");
}

void FillComboWith(const TControlSite& site, const std::vector<std::wstring>& items, int itemIndex) {
  HWND w = site.Window();
  SendMessageW(w, CB_RESETCONTENT, 0, 0);
  for (const auto& item : items) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // Setting the selection also fills the text field. Only without a selection is the stored Text
  // used, so the index wins when both are present.
  if (itemIndex >= 0) SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(itemIndex), 0);
  else SetWindowTextW(w, site.Get(L"Text").c_str());
}

void FillCombo(const TControlSite& site) { FillComboWith(site, site.Form.Lines(site.Index, L"Items"), ItemIndex(site)); }

// Without lines of its own the drive list shows the drives, the current one chosen.
void FillDriveCombo(const TControlSite& site) {
  std::vector<std::wstring> items = site.Form.Lines(site.Index, L"Items");
  int itemIndex = ItemIndex(site);
  if (items.empty()) {
    wchar_t drives[512];
    // Fills the buffer with strings such as "C:\" one after another, ended by an empty one. The
    // result is 0 on failure and above 512 when the buffer is too small; the loop below then does
    // not touch the buffer.
    DWORD n = GetLogicalDriveStringsW(512, drives);
    std::wstring drive = site.Get(L"Drive");
    if (drive.empty()) {
      wchar_t current[MAX_PATH];
      if (GetCurrentDirectoryW(MAX_PATH, current)) drive = std::wstring(1, current[0]);
    }
    for (const wchar_t* d = drives; n && n < 512 && *d; d += wcslen(d) + 1) {
      // Runs before push_back, so items.size() is the index this drive is about to get: with C:
      // and D: present and Drive "d", the second pass gives 1. An ItemIndex that is already set is
      // kept.
      if (itemIndex < 0 && !drive.empty() && towupper(d[0]) == towupper(drive[0])) itemIndex = static_cast<int>(items.size());
      items.push_back(std::wstring(d, 2));
    }
  }
  FillComboWith(site, items, itemIndex);
}

// Without lines of its own the filter list shows the names of its Filter ("name|mask|name|mask").
void FillFilterCombo(const TControlSite& site) {
  std::vector<std::wstring> items = site.Form.Lines(site.Index, L"Items");
  if (items.empty()) {
    std::wstring filter = site.Get(L"Filter");
    // Counts the pieces between bars and keeps the even ones: "Text|*.txt|All|*.*" yields "Text"
    // and "All". An empty Filter still yields one empty name, since the loop runs once for start
    // 0.
    for (size_t start = 0, n = 0; start <= filter.size(); ++n) {
      size_t bar = filter.find(L'|', start);
      if (n % 2 == 0) items.push_back(filter.substr(start, bar == std::wstring::npos ? bar : bar - start));
      if (bar == std::wstring::npos) break;
      start = bar + 1;
    }
  }
  FillComboWith(site, items, ItemIndex(site));
}

void ReadCombo(const TControlSite& site) {
  HWND w = site.Window();
  int sel = static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0));
  site.Store(L"ItemIndex", std::to_wstring(sel));
  // During CBN_SELCHANGE the edit field still shows the old text, so a chosen item's text is read
  // from the list. With typed text there is no selection and the window text is the value.
  site.Store(L"Text", sel >= 0 ? ListText(w, CB_GETLBTEXTLEN, CB_GETLBTEXT, sel) : WindowText(w));
}

bool NotifyCombo(const TControlSite& site, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  WORD code = HIWORD(wParam);
  if (message != WM_COMMAND || (code != CBN_SELCHANGE && code != CBN_EDITCHANGE)) return false;
  ReadCombo(site);
  // A choice from the list raises OnClick and then OnChange; typing raises only OnChange.
  // ReadCombo has already stored the new values by then.
  if (code == CBN_SELCHANGE) site.Event(L"OnClick");
  site.Event(L"OnChange");
  result = 0;
  return true;
}

void CreateTreeView(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = WC_TREEVIEWW;
  recipe.Style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
  recipe.ExStyle |= StyleIf(Bordered(site), WS_EX_CLIENTEDGE);
}

bool NotifyOnChange(const TControlSite& site, UINT message, LPARAM lParam, UINT code, LRESULT& result) {
  // Each WM_NOTIFY structure begins with an NMHDR, so the code can be read before the real type is
  // known. The message test must come first, as lParam is a pointer only for WM_NOTIFY.
  if (message != WM_NOTIFY || reinterpret_cast<NMHDR*>(lParam)->code != code) return false;
  site.Event(L"OnChange");
  result = 0;
  return true;
}

bool NotifyTreeView(const TControlSite& site, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  return NotifyOnChange(site, message, lParam, TVN_SELCHANGEDW, result);
}

void CreateListView(const TControlSite& site, TWindowRecipe& recipe) {
  recipe.Class = WC_LISTVIEWW;
  // List views allow several selected rows by default, so the style is added when MultiSelect is
  // off, the reverse of the list box.
  recipe.Style |= LVS_REPORT | LVS_SHOWSELALWAYS | StyleIf(!site.Boolean(L"MultiSelect"), LVS_SINGLESEL);
  recipe.ExStyle |= WS_EX_CLIENTEDGE;
}

void FillListView(const TControlSite& site) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  // Leaves out the client edge, usually two pixels on either side, so the column fits without a
  // horizontal scroll bar: a Width of 200 gives 196.
  column.cx = static_cast<int>(site.Integer(L"Width")) - 4;
  column.pszText = const_cast<wchar_t*>(L"Name");
  ListView_InsertColumn(site.Window(), 0, &column);
}

bool NotifyListView(const TControlSite& site, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  return NotifyOnChange(site, message, lParam, LVN_ITEMCHANGED, result);
}

constexpr TControlAdapter kListBox{.Kind = TControlKind::ListBox, .Create = CreateListBox, .Fill = FillListBox,
                                   .Made = MadeListBox, .Notify = NotifyListBox, .Detach = DetachList};
// Differs from kListBox only in Fill. Hooks that an adapter does not name keep their default from
// TControlAdapter.
constexpr TControlAdapter kFileList{.Kind = TControlKind::ListBox, .Create = CreateListBox, .Fill = FillFileList,
                                    .Made = MadeListBox, .Notify = NotifyListBox, .Detach = DetachList};
constexpr TControlAdapter kDirectoryList{.Kind = TControlKind::ListBox, .Create = CreateListBox,
                                         .Fill = FillDirectoryList, .Made = MadeListBox, .Notify = NotifyListBox,
                                         .Detach = DetachList};
constexpr TControlAdapter kCheckList{.Kind = TControlKind::CheckList, .Create = CreateCheckList,
                                     .Fill = FillCheckList, .Notify = NotifyCheckList, .Detach = DetachList};
constexpr TControlAdapter kCombo{.Kind = TControlKind::ComboBox, .Create = CreateCombo, .Fill = FillCombo,
                                 .Notify = NotifyCombo};
constexpr TControlAdapter kDriveCombo{.Kind = TControlKind::ComboBox, .Create = CreateCombo, .Fill = FillDriveCombo,
                                      .Notify = NotifyCombo};
constexpr TControlAdapter kFilterCombo{.Kind = TControlKind::ComboBox, .Create = CreateCombo,
                                       .Fill = FillFilterCombo, .Notify = NotifyCombo};
constexpr TControlAdapter kTreeView{.Kind = TControlKind::TreeView, .Create = CreateTreeView,
                                    .Notify = NotifyTreeView};
constexpr TControlAdapter kListView{.Kind = TControlKind::ListView, .Create = CreateListView, .Fill = FillListView,
                                    .Notify = NotifyListView};

// Maps class names to adapters; several names may share one, as both tree classes do. A new
// control class needs a row here to be listed by ListAdapterRows.
constexpr TAdapterRow kRows[] = {
    {L"TListBox", &kListBox},         {L"TFileListBox", &kFileList},       {L"TDirectoryListBox", &kDirectoryList},
    {L"TCheckListBox", &kCheckList},  {L"TComboBox", &kCombo},             {L"TDriveComboBox", &kDriveCombo},
    {L"TFilterComboBox", &kFilterCombo}, {L"TPTShellCombo", &kCombo},      {L"TTreeView", &kTreeView},
    {L"TPTShellTree", &kTreeView},    {L"TPTShellList", &kListView},
};

} // namespace

// The span points into a static array, so callers may keep it for the life of the process.
std::span<const TAdapterRow> ListAdapterRows() { return kRows; }
