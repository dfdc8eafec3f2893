/*
 * Carries out the named event handlers of a dialog's controls. RunControlHandler reads a control's
 * value from the form model or its live window, writes it to the variable named by the Hint, then
 * refreshes dependent controls and texts and runs the dialog's rules; role clicks leave a result
 * code or open a folder picker instead. Trees and page viewers are subclassed so that a mouse
 * release can open the feature menu or follow a link. Refreshes mute the handlers, and the
 * Applying flag blocks them while check marks are put back, so that updates do not feed on
 * themselves. Per-dialog data sits in the binding state, while the menu picker and the one pending
 * page refresh are shared by all dialogs.
 */
#include "dialogs/ControlHandlers.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "dialogs/BindingState.h"
#include "dialogs/FormControls.h"
#include "dialogs/HtmlViewer.h"
#include "foundation/CallbackGuard.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "system/SetupLog.h"

namespace {

constexpr int kCancelQuestion = 40;
constexpr int kMenuInstallOnly = 97;
constexpr int kMenuInstallAll = 98;
constexpr int kMenuUnavailable = 99;
constexpr wchar_t kCancelledVariable[] = L"QUIL_IsCancelled";
constexpr wchar_t kBrowseCommand[] = L"SetCustomDirectoryEditText";
constexpr wchar_t kCrLf[] = L"\r\n";
// Tag values of the clickable controls, as ClickRole reads them. The same numbers mean other
// things elsewhere: 1 on a tree or check list ties it to the selected component, 1 on a folder
// control makes it drive the target folder, and 2 on an edit marks it as showing that folder.
constexpr int kTagNext = 1, kTagBack = 2, kTagCancel = 3, kTagBrowseTarget = 4, kTagCustom = 5, kTagBrowseVariable = 6;
// Controls with this Tag are reloaded from their variable by RefreshBoundControls.
constexpr int kTagBound = 100;
constexpr UINT_PTR kMetaTimer = 0x4D45; // "ME": the meta refresh's timer on the dialog window
// Windows identifies a subclass by procedure and id together, so detaching must pass the same pair
// as attaching.
constexpr UINT_PTR kViewerSubclass = 2;
constexpr UINT_PTR kTreeSubclass = 3;
constexpr int kMillisecondsPerSecond = 1000;

void Log(const std::wstring& line) {
  OutputDebugStringW((line + L"\n").c_str());
  AppendInstallLogLine(line);
}

bool Is(const TComponent& c, const wchar_t* cls) { return InheritsFrom(*c.Class, cls); }

// Runs FN; an error is logged and swallowed.
void Guarded(TDialogWindow& dialog, const wchar_t* where, const std::function<void()>& fn) {
  // Only std::exception and types derived from it stop here; anything else passes on to the
  // caller.
  try {
    fn();
  } catch (const std::exception& e) {
    Log(L"Dialog " + dialog.Key() + L": " + where + L": " + ExceptionMessage(e));
  }
}

// The taskbar shows the paused state while a question or picker is up.
class TTaskbarPause {
public:
  // The destructor ends the pause on each way out of the scope, also when the question or picker
  // throws.
  TTaskbarPause() { SetProgressMode(true, false, false); }
  ~TTaskbarPause() { SetProgressMode(false, false, false); }
  TTaskbarPause(const TTaskbarPause&) = delete;
  TTaskbarPause& operator=(const TTaskbarPause&) = delete;
};

// The variable a Hint names, given with or without its dollar signs.
std::wstring VariableName(const std::wstring& hint) {
  // If stripping leaves nothing, the hint as written is the name. Upper case lets hints that
  // differ only in case reach the same variable.
  std::wstring name = StripVariableDollars(hint);
  return UpperCase(name.empty() ? hint : name);
}

void WriteVariable(TDialogWindow& dialog, int i, const std::wstring& value, const std::wstring& handler) {
  std::wstring hint = dialog.Form().Get(i, L"Hint");
  // A control without a Hint has no variable; callers still go on to their refreshes and rules.
  if (hint.empty()) return;
  SetVariable(VariableName(hint), value, handler);
}

HWND Window(TDialogWindow& dialog, int i) { return dialog.Controls() ? dialog.Controls()->Window(i) : nullptr; }

std::wstring ListItemText(HWND list, int n) {
  // The length excludes the terminating null, hence the extra character below. An invalid index
  // gives LB_ERR, which is negative, and so an empty text.
  LRESULT length = SendMessageW(list, LB_GETTEXTLEN, n, 0);
  if (length < 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  length = SendMessageW(list, LB_GETTEXT, n, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

// The selected items of a list box, from its window when it has one.
std::vector<bool> ListSelection(TDialogWindow& dialog, int i) {
  TFormModel& form = dialog.Form();
  std::vector<std::wstring> items = form.Lines(i, L"Items");
  std::vector<bool> marks(items.size());
  if (HWND list = Window(dialog, i)) {
    // LB_GETSEL is positive for a selected item, 0 for an unselected one and negative on error, so
    // an error counts as not selected.
    for (size_t n = 0; n < marks.size(); ++n) marks[n] = SendMessageW(list, LB_GETSEL, n, 0) > 0;
    return marks;
  }
  TBindingState& state = BindingStateOf(dialog);
  auto kept = state.Selections.find(i);
  // Without a window a multi-select list takes its kept marks. Their count may differ from the
  // item count, which MarkedItems allows for by stopping at the shorter of the two.
  if (kept != state.Selections.end() && form.Boolean(i, L"MultiSelect")) return kept->second;
  // A single-select list has at most one mark; an ItemIndex of -1 leaves them all clear.
  int64_t index = form.Integer(i, L"ItemIndex");
  if (index >= 0 && static_cast<size_t>(index) < marks.size()) marks[index] = true;
  return marks;
}

// The check marks of a check list, from its window when it has one.
std::vector<bool> CheckMarks(TDialogWindow& dialog, int i) {
  // A list with no kept marks starts from an empty vector, and the resize then gives it one
  // unchecked mark per item.
  std::vector<bool> marks = BindingStateOf(dialog).Checks[i];
  marks.resize(dialog.Form().Lines(i, L"Items").size());
  if (HWND list = Window(dialog, i))
    for (size_t n = 0; n < marks.size(); ++n) marks[n] = ListView_GetCheckState(list, static_cast<int>(n)) != 0;
  return marks;
}

int CheckListSelected(TDialogWindow& dialog, int i) {
  if (HWND list = Window(dialog, i)) return ListView_GetNextItem(list, -1, LVNI_SELECTED);
  return static_cast<int>(dialog.Form().Integer(i, L"ItemIndex"));
}

std::wstring MarkedItems(const std::vector<std::wstring>& items, const std::vector<bool>& marks) {
  // Each marked item is followed by a line break, the last one too: A and C marked out of A, B, C
  // give "A\r\nC\r\n". No marks give an empty value, which the caller still writes.
  std::wstring value;
  for (size_t n = 0; n < items.size() && n < marks.size(); ++n)
    if (marks[n]) value += items[n] + kCrLf;
  return value;
}

// The selected node of a tree: its text path from the root and its data.
struct TNodePath {
  bool Found = false;
  std::wstring Text, Path;
  intptr_t Data = 0;
};

TNodePath SelectedNode(TDialogWindow& dialog, int i) {
  TNodePath node;
  if (HWND tree = Window(dialog, i)) {
    HTREEITEM item = TreeView_GetSelection(tree);
    // Climbs from the selected node to the root and puts each text in front of the path: Editor,
    // then Tools\Editor, then Main\Tools\Editor. Text and Data come from the first step only.
    for (HTREEITEM at = item; at; at = TreeView_GetParent(tree, at)) {
      wchar_t text[MAX_PATH] = {};
      TVITEMW info{};
      info.mask = TVIF_TEXT | TVIF_PARAM;
      info.hItem = at;
      info.pszText = text;
      info.cchTextMax = MAX_PATH;
      // A failed read ends the climb; if it is the first one, Found stays false and the caller
      // does nothing.
      if (!TreeView_GetItem(tree, &info)) break;
      if (at == item) {
        node.Found = true;
        node.Text = text;
        node.Data = info.lParam;
      }
      node.Path = node.Path.empty() ? std::wstring(text) : std::wstring(text) + L"\\" + node.Path;
    }
    return node;
  }
  // Before the window is made the first node is the selected one.
  const auto& trees = BindingStateOf(dialog).Trees;
  auto nodes = trees.find(i);
  if (nodes == trees.end() || nodes->second.empty()) return node;
  node.Found = true;
  node.Text = node.Path = nodes->second[0].Text;
  node.Data = nodes->second[0].Data;
  return node;
}

void FocusAdvance(TDialogWindow& dialog, int edit) {
  TFormModel& form = dialog.Form();
  // Looks for the next tab position among the controls placed directly on the form: from an edit
  // with TabOrder 3 the focus goes to the control with 4. When there is none, the focus stays
  // where it is.
  int64_t next = form.Integer(edit, L"TabOrder") + 1;
  for (int i = 1; i < form.Count(); ++i)
    if (form.At(i).Parent == 0 && form.Integer(i, L"TabOrder") == next)
      if (HWND window = Window(dialog, i)) SetFocus(window);
}

// The characters a mask lets the user type: its first section without the
// literal marks and case switches.
size_t MaskLength(const std::wstring& mask) {
  // Without a semicolon the whole mask is the first section. For "!\(99\)>AA;1;_" the section is
  // "!\(99\)>AA": the ! and > are skipped, each escaped bracket counts once, and the result is 6.
  std::wstring body = mask.substr(0, mask.find(L';'));
  size_t n = 0;
  for (size_t k = 0; k < body.size(); ++k) {
    if (body[k] == L'\\') {
      // The backslash takes no room in the edit; the character after it does, even if that
      // character is itself a <, > or !.
      ++k;
      ++n;
    } else if (body[k] != L'<' && body[k] != L'>' && body[k] != L'!') {
      ++n;
    }
  }
  return n;
}

void MaskEditKeyUp(TDialogWindow& dialog, int i) {
  HWND edit = Window(dialog, i);
  if (!edit) return;
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  size_t length = static_cast<size_t>(GetWindowTextLengthW(edit));
  // An empty mask gives 0 and does not advance. With a length of 5 the fifth character moves the
  // focus on, while a caret moved back to correct position 2 does not.
  size_t mask = MaskLength(dialog.Form().Get(i, L"EditMask"));
  // The caret has passed the last position the mask allows.
  if (start == end && mask > 0 && end == length && length >= mask) FocusAdvance(dialog, i);
}

// A folder path is a prefix of another only when it ends at a component boundary.
bool IsPathPrefix(const std::wstring& folder, const std::wstring& path) {
  // The comparison ignores case. C:\App is a prefix of c:\app\Bin but not of C:\Apple, because the
  // character after the match must be a backslash. An empty folder is a prefix of nothing.
  std::wstring f = LowerCase(folder), p = LowerCase(path);
  if (f.empty() || p.compare(0, f.size(), f) != 0) return false;
  return p.size() == f.size() || f.back() == L'\\' || p[f.size()] == L'\\';
}

void ClickRole(TDialogWindow& dialog, int i, const std::wstring& handler) {
  // The reset comes before the mute check, so even a muted click clears the result left by an
  // earlier one.
  dialog.Result = kDialogResultWaiting;
  if (HandlersMuted()) return;
  TFormModel& form = dialog.Form();
  switch (form.Integer(i, L"Tag")) {
  case kTagNext:
    dialog.Result = kDialogResultNext;
    break;
  case kTagBack:
    dialog.Result = kDialogResultBack;
    break;
  case kTagCancel: {
    TTaskbarPause pause;
    // A bound AskCancel hook replaces the message box entirely. In the box No is the default
    // button, so pressing Enter at once does not cancel.
    bool yes = dialog.Hooks.AskCancel
                   ? dialog.Hooks.AskCancel(dialog)
                   : UserDialogs().ShowMessageBox(dialog.Handle(), EngineMessage(kCancelQuestion), dialog.Hooks.Caption,
                                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    // On a refusal the result stays at waiting and the dialog goes on. On consent the variable is
    // set before the rules run below, so they can test it.
    if (yes) {
      SetVariableGuarded(kCancelledVariable, L"TRUE", handler);
      form.Set(i, L"Enabled", L"False");
      // Remembers which control was disabled here, so that this can be told apart from one
      // disabled by the design or a rule.
      BindingStateOf(dialog).CancelDisabled.insert(i);
      dialog.Result = kDialogResultCancel;
    }
    break;
  }
  case kTagBrowseTarget: {
    TTaskbarPause pause;
    std::wstring folder;
    // An empty pick keeps the edits as they are.
    if (UserDialogs().BrowseForFolder(L"", L"", folder) && !folder.empty()) BrowseTargetFolder(dialog, folder);
    break;
  }
  case kTagCustom:
    dialog.Result = kDialogResultCustom;
    // The result code alone does not say which custom control was clicked, so its name goes with
    // it.
    dialog.CustomControl = form.At(i).Name;
    break;
  case kTagBrowseVariable: {
    TTaskbarPause pause;
    std::wstring folder;
    if (UserDialogs().BrowseForFolder(L"", L"", folder) && !folder.empty())
      BrowseFolderVariable(dialog, folder, form.At(i).Name);
    break;
  }
  default:
    break;
  }
  // Reached for each unmuted click, also when the Tag gives no role, since a rule may depend on
  // the click's effects.
  dialog.RunRules();
}

// The value a change handler writes; found: the handler writes one.
std::wstring ControlValue(TDialogWindow& dialog, int i, const std::wstring& handler, bool& found) {
  TFormModel& form = dialog.Form();
  // Stays true for an empty value too: clearing an edit must clear its variable. It turns false
  // only when no handler name matches.
  found = true;
  if (handler == L"Edit1Change" || handler == L"MaskEdit1Change") return form.Get(i, L"Text");
  if (handler == L"Memo1Change" || handler == L"RichEdit1Change") {
    if (HWND edit = Window(dialog, i)) {
      // A rich edit ends its paragraphs with CR alone.
      int n = GetWindowTextLengthW(edit);
      std::wstring text(static_cast<size_t>(n) + 1, L'\0');
      n = GetWindowTextW(edit, text.data(), n + 1);
      text.resize(n > 0 ? n : 0);
      std::wstring lines;
      // Adds the missing LF to a lone CR and copies complete pairs unchanged, so "a\rb\r\nc"
      // becomes "a\r\nb\r\nc".
      for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == L'\r' && (k + 1 >= text.size() || text[k + 1] != L'\n')) lines += kCrLf;
        else lines += text[k];
      }
      return EncodeNewlines(lines);
    }
    return EncodeNewlines(form.Get(i, L"Lines"));
  }
  if (handler == L"CheckBox1Click") return BoolToText(form.Boolean(i, L"Checked"));
  if (handler == L"ListBox1Click") return MarkedItems(form.Lines(i, L"Items"), ListSelection(dialog, i));
  if (handler == L"ComboBox1Click" || handler == L"ComboBox1Change") return form.Get(i, L"Text");
  if (handler == L"TrackBar1Change") return std::to_wstring(form.Integer(i, L"Position"));
  found = false;
  return {};
}

void AfterEditChange(TDialogWindow& dialog, int i, bool advance) {
  // The caller has already written the variable, so the texts, the bound controls and then the
  // rules work with the new value.
  RefreshComponentTexts(dialog);
  RefreshBoundControls(dialog);
  dialog.RunRules();
  // Only Edit1Change advances from here; a mask edit does so on key up, where the caret can be
  // checked as well.
  if (!advance) return;
  TFormModel& form = dialog.Form();
  // A MaxLength of 0 means no limit and so no advance. With 5, the change that brings the text to
  // five characters moves the focus on.
  int64_t maxLength = form.Integer(i, L"MaxLength");
  if (maxLength != 0 && static_cast<int64_t>(form.Get(i, L"Text").size()) == maxLength)
    Guarded(dialog, L"focus advance", [&] { FocusAdvance(dialog, i); });
}

// The folder controls: their value, the bound controls, and with Tag 1 the installation folder.
void FolderChange(TDialogWindow& dialog, int i, const std::wstring& value, const std::wstring& target,
                  const std::wstring& handler) {
  // An empty value means that nothing usable is selected; the variable then keeps what it had. For
  // a file list, value is the file and target its folder.
  if (HandlersMuted() || value.empty()) return;
  WriteVariable(dialog, i, value, handler);
  RefreshBoundControls(dialog);
  if (dialog.Form().Integer(i, L"Tag") == 1) BrowseTargetFolder(dialog, target);
  dialog.RunRules();
}

std::wstring FolderPart(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  // Keeps the trailing backslash: C:\Data\a.txt gives C:\Data\, and a name without any backslash
  // gives an empty string.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void TreeChange(TDialogWindow& dialog, int i, const std::wstring& handler) {
  if (HandlersMuted()) return;
  TNodePath node = SelectedNode(dialog, i);
  if (!node.Found) return;
  // The variable gets the node's own text, such as Editor, while the selected component below gets
  // the full path, such as Main\Tools\Editor, which tells apart nodes with equal names.
  WriteVariable(dialog, i, node.Text, handler);
  if (dialog.Form().Integer(i, L"Tag") == 1) {
    // Must be set before the refresh, which looks up the description and size by this path.
    SelectedComponent(dialog) = node.Path;
    RefreshComponentTexts(dialog);
  }
  dialog.RunRules();
}

void CheckListClick(TDialogWindow& dialog, int i) {
  if (HandlersMuted()) return;
  int selected = CheckListSelected(dialog, i);
  std::vector<std::wstring> items = dialog.Form().Lines(i, L"Items");
  // A click below the last item can leave no selection, which arrives here as -1.
  if (selected < 0 || static_cast<size_t>(selected) >= items.size()) return;
  if (dialog.Form().Integer(i, L"Tag") == 1) {
    SelectedComponent(dialog) = items[selected];
    RefreshComponentTexts(dialog);
  }
  dialog.RunRules();
}

// Runs even while the handlers are muted: the component model must see the initial marks.
void CheckListClickCheck(TDialogWindow& dialog, int i, const std::wstring& handler) {
  TFormModel& form = dialog.Form();
  std::vector<std::wstring> items = form.Lines(i, L"Items");
  std::vector<bool> marks = CheckMarks(dialog, i);
  TBindingState& state = BindingStateOf(dialog);
  // With Tag 1 the marks belong to the component model and no variable is written; with any other
  // Tag the marked items go into the Hint's variable.
  if (form.Integer(i, L"Tag") == 1) {
    if (IFeatureSource* source = FeatureSource()) {
      std::vector<TFeatureItem> given;
      for (size_t n = 0; n < items.size(); ++n) given.push_back({items[n], marks[n]});
      std::vector<TFeatureItem> after = source->ReadCheckList(given);
      HWND list = Window(dialog, i);
      // Changing a check state makes the list view send notifications. With this flag set
      // RunControlHandler returns at once instead of starting this handler again; the mute flag
      // would not do, since this handler runs while muted.
      state.Applying = true;
      for (size_t n = 0; n < after.size() && n < marks.size(); ++n) {
        // The model has the last word: a mark the user removed from a component of fixed choice is
        // put back here and in the window.
        marks[n] = after[n].Checked;
        if (list) ListView_SetCheckState(list, static_cast<int>(n), marks[n] ? TRUE : FALSE);
      }
      state.Applying = false;
    }
    // Keeps the marks as the model left them, so that they can be read when the list has no
    // window.
    state.Checks[i] = marks;
    RefreshComponentTexts(dialog);
  } else {
    state.Checks[i] = marks;
    WriteVariable(dialog, i, MarkedItems(items, marks), handler);
  }
  dialog.RunRules();
}

void RadioClick(TDialogWindow& dialog, const std::wstring& handler) {
  TFormModel& form = dialog.Form();
  // Checking one radio button unchecks others in its group, so the variables of all buttons with a
  // Hint are written, not just that of the clicked one.
  for (int k = 1; k < form.Count(); ++k)
    if (Is(form.At(k), L"TRzRadioButton") && !form.Get(k, L"Hint").empty())
      WriteVariable(dialog, k, BoolToText(form.Boolean(k, L"Checked")), handler);
  dialog.RunRules();
}

TFeatureChoice PopFeatureMenu(HWND owner, POINT at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return TFeatureChoice::None;
  AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(TFeatureChoice::InstallOnly), EngineMessage(kMenuInstallOnly).c_str());
  AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(TFeatureChoice::InstallAll), EngineMessage(kMenuInstallAll).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(TFeatureChoice::Unavailable), EngineMessage(kMenuUnavailable).c_str());
  // TPM_RETURNCMD returns the chosen item's id directly instead of posting a command, and 0 when
  // the menu is closed without a choice. The ids are the TFeatureChoice values, hence the plain
  // cast.
  int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, owner, nullptr);
  DestroyMenu(menu);
  return static_cast<TFeatureChoice>(chosen);
}

// The feature menu on a tree node: what each item does to the node, its
// subtree and its ancestors.

void SetNode(HWND tree, HTREEITEM item, bool selected, IFeatureSource& source) {
  TVITEMW info{};
  info.mask = TVIF_PARAM;
  info.hItem = item;
  // The item's data is the component index plus one, so 5 stands for component 4. A level with
  // data 0 has no component and keeps its picture.
  if (!TreeView_GetItem(tree, &info) || info.lParam == 0) return;
  source.SetComponentSelected(static_cast<int>(info.lParam - 1), selected);
  info.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  // Both images are set because a tree draws the selected node with its own image; with only one
  // changed, the icon would differ with the selection.
  info.iImage = info.iSelectedImage = selected ? 1 : 0;
  TreeView_SetItem(tree, &info);
}

void SetSubtree(HWND tree, HTREEITEM item, bool selected, IFeatureSource& source) {
  // The starting node is not tested for a fixed choice here; FeatureMenu has done that before the
  // menu opens. A level without a component is left unchanged itself, but its children are still
  // visited.
  SetNode(tree, item, selected, source);
  for (HTREEITEM child = TreeView_GetChild(tree, item); child; child = TreeView_GetNextSibling(tree, child)) {
    TVITEMW info{};
    info.mask = TVIF_PARAM;
    info.hItem = child;
    // Children of fixed choice keep their state, and so do their subtrees.
    if (TreeView_GetItem(tree, &info) && info.lParam != 0 && source.IsChoiceFixed(static_cast<int>(info.lParam - 1)))
      continue;
    SetSubtree(tree, child, selected, source);
  }
}

void ApplyFeatureChoice(HWND tree, HTREEITEM item, TFeatureChoice choice, IFeatureSource& source) {
  // Making a feature unavailable clears its subtree and leaves the ancestors alone, as their other
  // children may still be wanted.
  if (choice == TFeatureChoice::Unavailable) {
    SetSubtree(tree, item, false, source);
  } else {
    if (choice == TFeatureChoice::InstallAll) SetSubtree(tree, item, true, source);
    else SetNode(tree, item, true, source);
    // A selected component needs its parents, so each ancestor up to the root is switched on:
    // choosing Editor also selects Tools and Main, but not the siblings of Editor.
    for (HTREEITEM up = TreeView_GetParent(tree, item); up; up = TreeView_GetParent(tree, up)) SetNode(tree, up, true, source);
  }
  InvalidateRect(tree, nullptr, TRUE);
}

// Pops the feature menu up for the selected node when it has a component
// whose choice is free; at: screen point, or the node's text corner when null.
void FeatureMenu(TDialogWindow& dialog, int i, const POINT* at) {
  HWND tree = Window(dialog, i);
  IFeatureSource* source = FeatureSource();
  if (!tree || !source) return;
  HTREEITEM item = TreeView_GetSelection(tree);
  if (!item) return;
  TVITEMW info{};
  info.mask = TVIF_PARAM;
  info.hItem = item;
  // Nodes that are no component get no menu, as there is nothing to switch.
  if (!TreeView_GetItem(tree, &info) || info.lParam == 0) return;
  if (source->IsChoiceFixed(static_cast<int>(info.lParam - 1))) return;
  POINT point{};
  if (at) {
    point = *at;
  } else {
    RECT text{};
    // TRUE asks for the rectangle of the text rather than the whole row. It is in client
    // coordinates, while the menu wants a screen point.
    if (!TreeView_GetItemRect(tree, item, &text, TRUE)) return;
    point = {text.right, text.bottom};
    ClientToScreen(tree, &point);
  }
  // A bound picker takes the place of the popup menu and gets the same owner and point.
  TFeatureMenuPicker picker = HandlersRun().FeatureMenuPicker;
  TFeatureChoice chosen = (picker ? picker : PopFeatureMenu)(dialog.Handle(), point);
  if (chosen != TFeatureChoice::None) ApplyFeatureChoice(tree, item, chosen, *source);
  // Runs after a dismissed menu as well; the texts are then rebuilt from an unchanged model.
  RefreshComponentTexts(dialog);
  dialog.RunRules();
}

LRESULT TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // The tree handles the message first, so that its selection is up to date when the hit item is
  // compared with it below.
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message != WM_LBUTTONUP) return result;
  auto* dialog = reinterpret_cast<TDialogWindow*>(data);
  Guarded(*dialog, L"feature menu", [&] {
    // Index 0 is the form itself and a negative index a window that is no control of the dialog;
    // neither has a feature menu.
    int i = dialog->Controls() ? dialog->Controls()->IndexOfWindow(window) : -1;
    if (i <= 0 || HandlersMuted() || dialog->Form().Get(i, L"OnMouseUp") != L"TreeView1MouseUp") return;
    TVHITTESTINFO hit{};
    // The coordinates are signed: a release outside the window while the mouse is captured can
    // give negative values, which a plain LOWORD would turn into large positive ones.
    hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    HTREEITEM item = TreeView_HitTest(window, &hit);
    // Only the icon of the selected node opens the menu; a click on the text just selects.
    if (!item || item != TreeView_GetSelection(window) || !(hit.flags & TVHT_ONITEMICON)) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    FeatureMenu(*dialog, i, &cursor);
  });
  return result;
}

// There is a single pending refresh for all dialogs and viewers, so arming another one replaces
// it.
THtmlRefresh& Refresh() { return HandlersRun().Refresh; }

std::wstring FolderOfFile(const std::wstring& file) { return FolderPart(file); }

// Declared early because the timer procedure shows a page, and showing a page can arm the timer
// again.
void ShowPage(TDialogWindow& dialog, int i, const std::wstring& file);

void MetaTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  // A Windows timer repeats until it is killed; this one is meant to fire once per page.
  KillTimer(window, id);
  THtmlRefresh& refresh = Refresh();
  TDialogWindow* dialog = refresh.Dialog;
  // The dialog is null after DetachHtmlViewers, and the handle check drops a timer message that
  // belongs to another window.
  if (!dialog || dialog->Handle() != window) return;
  Guarded(*dialog, L"meta refresh", [&] {
    TBindingState& state = BindingStateOf(*dialog);
    // The user followed a link meanwhile: the refresh is void.
    if (state.HtmlFile[refresh.Viewer] != refresh.Page) return;
    ShowPage(*dialog, refresh.Viewer, refresh.Target);
    // The form takes the title of the page now in the viewer. A followed link goes through
    // ShowPage alone and leaves the caption as it is.
    dialog->Form().Set(0, L"Caption", state.Html[refresh.Viewer].Title);
  });
}

void MetaRefresh(TDialogWindow& dialog, int i, int delay, const std::wstring& url) {
  Guarded(dialog, L"meta refresh", [&] {
    // The target is looked for under the dialogs folder, whatever folder the current page was
    // loaded from. If it does not exist, no timer is set and the page stays.
    std::wstring target = EnsureTrailingBackslash(BindingStateOf(dialog).Context.DialogsFolder) + LinkToFileName(url);
    if (!IsExistingFile(target) || !dialog.Handle()) return;
    THtmlRefresh& refresh = Refresh();
    refresh.Target = target;
    // Remembers the page that asked for the refresh; the timer procedure compares it with the page
    // shown when the time is up.
    refresh.Page = refresh.LastPage = BindingStateOf(dialog).HtmlFile[i];
    refresh.Dialog = &dialog;
    refresh.Viewer = i;
    // Setting a timer with the same window and id replaces the earlier one. A delay of 5 becomes
    // 5000 milliseconds, and a negative delay counts as 0.
    SetTimer(dialog.Handle(), kMetaTimer, static_cast<UINT>(std::max(0, delay)) * kMillisecondsPerSecond, GuardedCallback<&MetaTimerProc>);
  });
}

// Loads a local page into a viewer and arms its refresh.
void ShowPage(TDialogWindow& dialog, int i, const std::wstring& file) {
  THtmlDocument document;
  // If loading fails, the viewer, its document and its file name all stay on the previous page.
  if (!LoadHtmlFile(file, document)) return;
  TBindingState& state = BindingStateOf(dialog);
  state.Html[i] = document;
  // Must be stored before MetaRefresh runs, which takes the current page from here.
  state.HtmlFile[i] = file;
  if (HWND viewer = Window(dialog, i)) ShowHtmlDocument(viewer, document);
  if (document.RefreshDelay >= 0 && dialog.Form().Get(i, L"OnMetaRefresh") == L"htmlLite1MetaRefresh")
    MetaRefresh(dialog, i, document.RefreshDelay, document.RefreshUrl);
}

void HotSpotClick(TDialogWindow& dialog, int i, const std::wstring& link) {
  TBindingState& state = BindingStateOf(dialog);
  std::wstring page = state.HtmlFile[i];
  // Relative links start from the folder of the page they stand on; a viewer whose content came
  // from no file uses the dialogs folder.
  std::wstring folder = page.empty() ? EnsureTrailingBackslash(state.Context.DialogsFolder) : FolderOfFile(page);
  THtmlLinkDecision decision = DecideHtmlLink(link, folder, state.Context.DialogsFolder);
  // Sounds, programs and shell links depend on the form naming this handler. Moving to another
  // local page does not; the viewer does that by itself.
  bool handles = dialog.Form().Get(i, L"OnHotSpotClick") == L"htmlLite1HotSpotClick";
  Guarded(dialog, L"link", [&] {
    switch (decision.Action) {
    case THtmlLinkAction::PlaySound:
      if (handles) HtmlActions().PlaySoundFile(decision.File);
      break;
    case THtmlLinkAction::RunProgram:
      if (handles) HtmlActions().RunProgram(decision.File, decision.Parameters);
      break;
    case THtmlLinkAction::OpenShell:
      if (handles) HtmlActions().OpenShell(link);
      break;
    case THtmlLinkAction::Follow:
      ShowPage(dialog, i, decision.File);
      break;
    case THtmlLinkAction::Ignore:
      break;
    }
  });
}

LRESULT ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // The viewer handles the release first, so the selection read below is final.
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message != WM_LBUTTONUP) return result;
  auto* dialog = reinterpret_cast<TDialogWindow*>(data);
  Guarded(*dialog, L"link", [&] {
    int i = dialog->Controls() ? dialog->Controls()->IndexOfWindow(window) : -1;
    if (i <= 0) return;
    DWORD start = 0, end = 0;
    SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start != end) return; // a selection, not a click
    POINTL point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    // A rich edit takes a pointer to the point and returns the character index as the whole
    // result. A plain edit control packs both differently, so the viewer must be a rich edit.
    LRESULT at = SendMessageW(window, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&point));
    std::wstring link = LinkAt(BindingStateOf(*dialog).Html[i], static_cast<size_t>(at));
    if (!link.empty()) HotSpotClick(*dialog, i, link);
  });
  return result;
}

// A handler of the template that does nothing while the handlers are muted.
bool KnownHandler(const std::wstring& handler) {
  // Must name the same handlers as ControlValue and RunChangeHandler together; one left out would
  // be reported as unknown while the handlers are muted. The clicks, CheckListBox1ClickCheck and
  // FormKeyDown are answered before this list is asked.
  static const wchar_t* const kKnown[] = {
      L"Edit1Change",         L"MaskEdit1Change",         L"Memo1Change",          L"RichEdit1Change",
      L"CheckBox1Click",      L"RadioButton1Click",       L"ListBox1Click",        L"ComboBox1Click",
      L"ComboBox1Change",     L"TrackBar1Change",         L"TreeView1Change",      L"CheckListBox1Click",
      L"FileListBox1Change",  L"DirectoryListBox1Change", L"DriveComboBox1Change", L"PTShellTree1Change",
      L"PTShellCombo1Change", L"PTShellList1FolderChanged", L"PTShellList1Change", L"MaskEdit1KeyUp",
      L"TreeView1MouseUp",    L"TreeView1KeyUp",          L"htmlLite1MetaRefresh", L"htmlLite1HotSpotClick"};
  return std::find_if(std::begin(kKnown), std::end(kKnown), [&](const wchar_t* k) { return handler == k; }) !=
         std::end(kKnown);
}

// The handlers that follow a folder, a selection or a key rather than a bound value.
bool RunChangeHandler(TDialogWindow& dialog, int i, const std::wstring& handler) {
  TFormModel& form = dialog.Form();
  if (handler == L"RadioButton1Click") RadioClick(dialog, handler);
  else if (handler == L"TreeView1Change") TreeChange(dialog, i, handler);
  else if (handler == L"CheckListBox1Click") CheckListClick(dialog, i);
  else if (handler == L"FileListBox1Change") {
    std::wstring folder = EnsureTrailingBackslash(form.Get(i, L"Directory")), file;
    if (HWND list = Window(dialog, i)) {
      // With no file selected the index is negative, file stays empty and FolderChange does
      // nothing.
      int selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
      if (selected >= 0) file = folder + ListItemText(list, selected);
    }
    FolderChange(dialog, i, file, FolderPart(file), handler);
  } else if (handler == L"DirectoryListBox1Change") {
    FolderChange(dialog, i, form.Get(i, L"Directory"), form.Get(i, L"Directory"), handler);
  } else if (handler == L"DriveComboBox1Change") {
    // Only the first letter is used, so a drive given as d or as d: with a label both become d:\.
    std::wstring drive = form.Get(i, L"Drive");
    if (!drive.empty()) FolderChange(dialog, i, drive.substr(0, 1) + L":\\", drive.substr(0, 1) + L":\\", handler);
  } else if (handler == L"PTShellTree1Change" || handler == L"PTShellCombo1Change" || handler == L"PTShellList1FolderChanged") {
    FolderChange(dialog, i, form.Get(i, L"Path"), form.Get(i, L"Path"), handler);
  } else if (handler == L"PTShellList1Change") {
    // Only a file (a selected path that is no folder) is written.
    std::wstring path = form.Get(i, L"Path");
    if (!path.empty() && !IsExistingFolder(path)) FolderChange(dialog, i, path, path, handler);
  } else if (handler == L"MaskEdit1KeyUp") {
    MaskEditKeyUp(dialog, i);
  } else if (handler == L"TreeView1KeyUp" || handler == L"TreeView1MouseUp") {
    // Both arrive with their key or point through the window hooks.
  } else if (handler == L"htmlLite1MetaRefresh" || handler == L"htmlLite1HotSpotClick") {
    // The viewer itself calls them with the link or the refresh.
  } else {
    // Tells the caller that the name is none of the template's handlers.
    return false;
  }
  return true;
}

} // namespace

// The result says whether the handler name is known, not whether anything was done: a muted or
// blocked handler still gives true.
bool RunControlHandler(TDialogWindow& dialog, int i, const std::wstring& handler) {
  TFormModel& form = dialog.Form();
  if (i < 0 || i >= form.Count()) return false;
  if (BindingStateOf(dialog).Applying) return true;
  static const wchar_t* const kClicks[] = {L"Label1Click",        L"GlowLabel1Click",      L"Button1Click",
                                           L"AeroBackButton1Click", L"AeroButton1Click",  L"AeroPngButton1Click",
                                           L"BitBtn1Click",       L"SpeedButton1Click",    L"Image1Click",
                                           L"RzBmpButton1Click",  L"Shape1MouseUp"};
  // Clicks come before the mute check because ClickRole makes that check itself, after resetting
  // the result.
  for (const wchar_t* click : kClicks)
    if (handler == click) {
      ClickRole(dialog, i, handler);
      return true;
    }
  // Must stand before the mute check below, since this handler also runs during binding.
  if (handler == L"CheckListBox1ClickCheck") {
    CheckListClickCheck(dialog, i, handler);
    return true;
  }
  if (handler == L"FormKeyDown") return true; // the key hook sees the key itself
  if (HandlersMuted()) return KnownHandler(handler);
  bool found = false;
  std::wstring value = ControlValue(dialog, i, handler, found);
  if (found) {
    // The variable is written first, because the refreshes and rules that follow may read it.
    WriteVariable(dialog, i, value, handler);
    if (handler == L"Edit1Change" || handler == L"MaskEdit1Change") AfterEditChange(dialog, i, handler == L"Edit1Change");
    else if (handler == L"Memo1Change" || handler == L"RichEdit1Change") RefreshComponentTexts(dialog), dialog.RunRules();
    else dialog.RunRules();
    return true;
  }
  return RunChangeHandler(dialog, i, handler);
}

void ControlKeyUp(TDialogWindow& dialog, int i, WPARAM key) {
  TFormModel& form = dialog.Form();
  std::wstring handler = form.Get(i, L"OnKeyUp");
  if (HandlersMuted()) return;
  // A mask edit reacts to any key, while a tree reacts only to the context menu key, which has no
  // mouse point; the menu then opens at the node's text.
  if (handler == L"MaskEdit1KeyUp") MaskEditKeyUp(dialog, i);
  else if (handler == L"TreeView1KeyUp" && key == VK_APPS) FeatureMenu(dialog, i, nullptr);
}

std::wstring BrowsedTargetValue(const std::wstring& folder, const std::wstring& shownTargetDir, const std::wstring& tail) {
  if (folder.empty()) return {};
  // Example: with C:\Program Files\Tool shown and the tail Tool, picking D:\Apps gives
  // D:\Apps\Tool, while picking C:\Program Files keeps the shown folder, as it already lies
  // inside. With nothing shown, the picked folder is its own prefix and comes back without the
  // tail.
  std::wstring value = shownTargetDir.empty() ? folder : shownTargetDir;
  if (IsPathPrefix(folder, value)) return value;
  return EnsureTrailingBackslash(folder) + tail;
}

void BrowseTargetFolder(TDialogWindow& dialog, const std::wstring& folder) {
  const TDialogSettings& settings = DialogSettings();
  std::wstring value = BrowsedTargetValue(folder, settings.ShownTargetDir, settings.TargetDirTail);
  TFormModel& form = dialog.Form();
  for (int i = 1; i < form.Count(); ++i) {
    // Compares the exact class name, so descendants of TEdit are passed over, unlike the tests
    // made through Is.
    if (!SameText(form.At(i).Class->Name, L"TEdit") || form.Integer(i, L"Tag") != 2) continue;
    {
      // The mute keeps the change of text from running the handler by itself. It must end with
      // this block, or the explicit call below would return without writing the variable.
      THandlersMute mute;
      form.Set(i, L"Text", value);
    }
    RunControlHandler(dialog, i, L"Edit1Change");
  }
  // Done here as well so that the texts and rules follow even when the form has no such edit.
  RefreshComponentTexts(dialog);
  dialog.RunRules();
}

void BrowseFolderVariable(TDialogWindow& dialog, const std::wstring& folder, const std::wstring& controlName) {
  // Here the variable is named after the clicked control itself, not after its Hint.
  SetVariable(UpperCase(controlName), EnsureTrailingBackslash(folder), kBrowseCommand);
  RefreshComponentTexts(dialog);
  RefreshBoundControls(dialog);
  dialog.RunRules();
}

void RefreshBoundControls(TDialogWindow& dialog) {
  // Muted for the whole loop; otherwise each control set here would write its variable again and
  // start another refresh.
  THandlersMute mute;
  TFormModel& form = dialog.Form();
  for (int i = 1; i < form.Count(); ++i) {
    if (form.Integer(i, L"Tag") != kTagBound) continue;
    const TComponent& c = form.At(i);
    // Guarded one by one, so a control that fails is logged and the rest are still refreshed.
    Guarded(dialog, L"bound control", [&] {
      std::wstring hint = form.Get(i, L"Hint");
      if (hint.empty()) return;
      std::wstring value = ExpandPathVariables(GetVariable(VariableName(hint)));
      if (Is(c, L"TEdit") || Is(c, L"TMaskEdit")) {
        form.Set(i, L"Text", value);
      } else if (Is(c, L"TFileListBox")) {
        // A folder control moves only to a place that exists; for any other value it keeps its
        // present folder. A file value selects the folder that holds it.
        if (IsExistingFolder(value)) form.Set(i, L"Directory", value);
        else if (IsExistingFile(value)) form.Set(i, L"Directory", FolderPart(value));
      } else if (Is(c, L"TDirectoryListBox")) {
        if (IsExistingFolder(value)) form.Set(i, L"Directory", value);
      } else if (Is(c, L"TDriveComboBox")) {
        if (!value.empty() && IsExistingFolder(value.substr(0, 1) + L":\\")) form.Set(i, L"Drive", value.substr(0, 1));
      } else if (Is(c, L"TPTShellTree") || Is(c, L"TPTShellList") || Is(c, L"TPTShellCombo")) {
        if (IsExistingFolder(value)) form.Set(i, L"Path", value);
      }
    });
  }
}

void RefreshComponentTexts(TDialogWindow& dialog) {
  TFormModel& form = dialog.Form();
  const std::wstring& selected = SelectedComponent(dialog);
  IFeatureSource* source = FeatureSource();
  for (int i = 1; i < form.Count(); ++i) {
    const TComponent& c = form.At(i);
    if (!Is(c, L"TStaticText") && !Is(c, L"TGlowLabel")) continue;
    int64_t tag = form.Integer(i, L"Tag");
    // The Tag picks the text: 2 description, 3 size, 4 required space, 5 free space, 6 remaining
    // space. Only 2 and 3 depend on the selected component.
    if (tag < 2 || tag > 6) continue;
    std::wstring text;
    try {
      if (source) {
        switch (tag) {
        case 2:
          text = DecodeNewlines(source->Description(selected));
          break;
        case 3:
          text = source->SizeText(selected);
          break;
        case 4:
          text = source->RequiredSpaceText();
          break;
        case 5:
          text = source->FreeSpaceText();
          break;
        default:
          text = source->RemainingSpaceText();
          break;
        }
      }
    } catch (const std::exception&) {
      // A source that throws leaves this caption empty, as having no source does, and the loop
      // goes on with the next control.
      text.clear();
    }
    THandlersMute mute;
    form.Set(i, L"Caption", text);
  }
}

void FormKeyDown(TDialogWindow& dialog, WPARAM key, int focused) {
  if ((key != VK_RIGHT && key != VK_LEFT) || HandlersMuted()) return;
  TFormModel& form = dialog.Form();
  // With the form itself focused (index 0) or nothing focused, no control needs the arrows and
  // paging goes ahead.
  if (focused > 0 && focused < form.Count()) {
    // Controls that use the arrow keys themselves keep them.
    static const wchar_t* const kArrowUsers[] = {
        L"TCustomEdit",  L"TCustomListBox", L"TCustomComboBox", L"TPageControl", L"TTrackBar",
        L"TUpDown",      L"TTreeView",      L"THtmlViewer",     L"TFlashFrame",  L"TPTShellTree",
        L"TPTShellList", L"TRzCheckBox",    L"TRzRadioButton"};
    for (const wchar_t* cls : kArrowUsers)
      if (Is(form.At(focused), cls)) return;
  }
  static const wchar_t* const kPagers[] = {L"TLabel",       L"TGlowLabel", L"TButton", L"TAeroPngButton",
                                           L"TSpeedButton", L"TImage",     L"TShape",  L"TAeroPngImage",
                                           L"TRzBmpButton"};
  auto usable = [&](int i) {
    // A hidden or disabled control never pages, nor one inside a hidden or disabled container.
    for (int at = i; at > 0; at = form.At(at).Parent)
      if (!form.Boolean(at, L"Enabled") || !form.Boolean(at, L"Visible")) return false;
    return true;
  };
  for (int i = 1; i < form.Count(); ++i) {
    const TComponent& c = form.At(i);
    if (std::none_of(std::begin(kPagers), std::end(kPagers), [&](const wchar_t* cls) { return Is(c, cls); })) continue;
    // Reset for each candidate. The first usable match ends the search, so a disabled Next button
    // is passed over and a later usable one can still page.
    dialog.Result = kDialogResultWaiting;
    int64_t tag = form.Integer(i, L"Tag");
    if (tag == kTagNext && key == VK_RIGHT && usable(i)) dialog.Result = kDialogResultNext;
    else if (tag == kTagBack && key == VK_LEFT && usable(i)) dialog.Result = kDialogResultBack;
    if (dialog.Result != kDialogResultWaiting) return;
  }
}

bool WatchReadToEnd(TDialogWindow& dialog, int memo, UINT message) {
  if (message != WM_KEYDOWN && message != WM_VSCROLL && message != WM_MOUSEWHEEL) return false;
  TFormModel& form = dialog.Form();
  HWND edit = Window(dialog, memo);
  // MaxLength doubles as the store for the mark, so a memo already marked is skipped and the rules
  // are not run again for it.
  if (!edit || form.Integer(memo, L"MaxLength") == kReadToEndMark) return false;
  SCROLLINFO info{sizeof(info), SIF_ALL};
  if (!GetScrollInfo(edit, SB_VERT, &info)) return false;
  // What remains from the scroll position to the end is compared with one page. With a maximum of
  // 100 and a page of 20, position 80 leaves 20 and counts as read; position 50 leaves 50 and does
  // not.
  int left = info.nMax - info.nPos;
  if (left >= 0 && static_cast<int>(info.nPage) < left) return false;
  form.Set(memo, L"MaxLength", std::to_wstring(kReadToEndMark));
  // The mark is in place by now, so a rule that waits for the text to be read can react at once.
  dialog.RunRules();
  return true;
}

TFeatureMenuPicker BindFeatureMenuPicker(TFeatureMenuPicker picker) {
  // Returns the previous picker so that the caller can put it back; binding null brings the popup
  // menu back.
  return std::exchange(HandlersRun().FeatureMenuPicker, picker);
}

std::wstring& SelectedComponent(TDialogWindow& dialog) { return BindingStateOf(dialog).SelectedComponent; }

void AttachHtmlViewer(TDialogWindow& dialog, int i, HWND viewer, const THtmlDocument& document, const std::wstring& file) {
  // Does not store the document or file in the dialog's state. Both must be there already, since
  // link clicks and the refresh read them from it.
  ShowHtmlDocument(viewer, document);
  SetWindowSubclass(viewer, GuardedCallback<&ViewerProc>, kViewerSubclass, reinterpret_cast<DWORD_PTR>(&dialog));
  // Content that came from no file has no page to refresh from, so its timer is not armed.
  if (!file.empty() && document.RefreshDelay >= 0 && dialog.Form().Get(i, L"OnMetaRefresh") == L"htmlLite1MetaRefresh")
    MetaRefresh(dialog, i, document.RefreshDelay, document.RefreshUrl);
}

void DetachHtmlViewers(TDialogWindow& dialog) {
  THtmlRefresh& refresh = Refresh();
  // A refresh that belongs to another dialog is left running.
  if (refresh.Dialog == &dialog) {
    if (dialog.Handle()) KillTimer(dialog.Handle(), kMetaTimer);
    // Killing a timer does not remove a message already queued; the cleared pointer makes
    // MetaTimerProc ignore it.
    refresh.Dialog = nullptr;
  }
  // The subclass holds a plain pointer to the dialog, so it has to go before the dialog does.
  for (const auto& [i, document] : BindingStateOf(dialog).Html)
    if (HWND viewer = Window(dialog, i)) RemoveWindowSubclass(viewer, GuardedCallback<&ViewerProc>, kViewerSubclass);
}

// The page that was showing when MetaRefresh last armed its timer, which need not be the page last
// shown.
std::wstring LastHtmlPage() { return Refresh().LastPage; }

void AttachFeatureTree(TDialogWindow& dialog, int, HWND tree) {
  // The dialog pointer travels as the subclass data, so the dialog must outlive the subclass. The
  // index parameter is not needed, because TreeProc finds the control by its window.
  SetWindowSubclass(tree, GuardedCallback<&TreeProc>, kTreeSubclass, reinterpret_cast<DWORD_PTR>(&dialog));
}
