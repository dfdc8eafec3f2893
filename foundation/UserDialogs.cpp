/*
 * Puts the engine's questions on screen with the real Windows dialogs and lets another
 * IUserDialogs be bound in their place. Message boxes, task dialogs and file pickers are handed to
 * the system, while the two input prompts are built in memory as dialog templates and run modally.
 * Each prompt passes a state object on its own stack to its dialog procedure, which copies the
 * edits out when the user accepts. UserDialogs() gives the current binding, which starts as the
 * one system object defined here.
 */
#include "foundation/UserDialogs.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdint>

#include "foundation/CallbackGuard.h"
#include "foundation/FileUtils.h"
#include "foundation/Seam.h"
#include "foundation/SystemLibrary.h"

namespace {

constexpr const wchar_t* kAllFilesDescription = L"All files (*.*)";
constexpr const wchar_t* kAllFilesPattern = L"*.*";
// Room for a long path chosen in a file dialog.
constexpr DWORD kFileNameCapacity = 32768;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Gives null for kNone and for kProgramIcon; TaskDialog handles the program icon itself before it
// comes here.
PCWSTR TaskDialogIconResource(TTaskDialogIcon icon) {
  switch (icon) {
  case TTaskDialogIcon::kInformation: return TD_INFORMATION_ICON;
  case TTaskDialogIcon::kWarning: return TD_WARNING_ICON;
  case TTaskDialogIcon::kError: return TD_ERROR_ICON;
  case TTaskDialogIcon::kShield: return TD_SHIELD_ICON;
  default: return nullptr;
  }
}

// Shared between TaskDialog and its callback through lpCallbackData. It lives on TaskDialog's
// stack, which is enough because the dialog is modal.
struct TTaskDialogRun {
  const TTaskDialogLayout* Layout;
  bool TimedOut = false;
};

// Handles the time-out, link clicks and the elevation shields. The S_OK at the end matters for
// other notifications too: S_FALSE would keep the dialog open after a button click and restart the
// timer count.
HRESULT TaskDialogEvents(HWND window, UINT notification, WPARAM wp, LPARAM lp, LONG_PTR data) {
  auto* run = reinterpret_cast<TTaskDialogRun*>(data);
  const TTaskDialogLayout& layout = *run->Layout;
  // For timer notifications wp is the time in milliseconds since the dialog appeared. With
  // TimeoutMs 5000, the first tick at 5000 or later answers the dialog, and TimedOut keeps later
  // ticks from answering again.
  if (notification == TDN_TIMER && layout.TimeoutMs && !run->TimedOut && wp >= layout.TimeoutMs) {
    run->TimedOut = true;
    // The radio button is clicked first because the button click closes the dialog and fixes the
    // answer.
    if (layout.DefaultRadio) SendMessageW(window, TDM_CLICK_RADIO_BUTTON, layout.DefaultRadio, 0);
    SendMessageW(window, TDM_CLICK_BUTTON, layout.DefaultButton ? layout.DefaultButton : IDOK, 0);
  }
  if (notification == TDN_HYPERLINK_CLICKED && lp)
    ShellExecuteW(window, L"open", reinterpret_cast<const wchar_t*>(lp), nullptr, nullptr, SW_SHOWNORMAL);
  // The shields are set by message, so they have to wait until the dialog window exists.
  if (notification == TDN_CREATED) {
    for (const TTaskDialogButton& button : run->Layout->Buttons)
      if (button.Elevated) SendMessageW(window, TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE, button.Id, TRUE);
  }
  return S_OK;
}

// An in-memory dialog template: header, then items each DWORD-aligned.
class TDialogTemplate {
public:
  // ITEMS is written into the header at once, so the caller must add exactly that many controls
  // with Item(). The order of the parts is fixed by the template format; the font size and face
  // are there because DS_SETFONT announces them.
  TDialogTemplate(const std::wstring& caption, short cx, short cy, WORD items) {
    DLGTEMPLATE head{};
    head.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    head.cdit = items;
    head.cx = cx;
    head.cy = cy;
    Append(&head, sizeof head);
    Word(0); // no menu
    Word(0); // default class
    Text(caption);
    Word(kFontPoints);
    Text(L"MS Shell Dlg");
  }
  // Appends one control in the order the format asks for: the aligned header, class, text and
  // creation data. The child and visible styles are added here, so callers pass only what differs.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const std::wstring& text) {
    Align();
    DLGITEMTEMPLATE item{};
    item.style = style | WS_CHILD | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Append(&item, sizeof item);
    // Says that a predefined class number follows instead of a class name.
    Word(0xFFFF);
    Word(classAtom);
    Text(text);
    Word(0); // no creation data
  }
  // Points into the byte buffer, so take it after the last Item() call; another append may move
  // the bytes.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
  static constexpr WORD kFontPoints = 8;
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Word(WORD w) { Append(&w, sizeof w); }
  // The extra character is the terminating zero, which the template needs even after an empty
  // text.
  void Text(const std::wstring& text) { Append(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
  // Pads to the next multiple of four. With the caption "Ask" the header part takes 18 + 4 + 8 + 2
  // + 26 = 58 bytes, so two zeros bring the first item to offset 60.
  void Align() {
    while (bytes_.size() % sizeof(DWORD)) bytes_.push_back(0);
  }
  std::vector<uint8_t> bytes_;
};

// The numbers by which a dialog template names the system's button, edit and static classes.
constexpr WORD kButtonAtom = 0x0080, kEditAtom = 0x0081, kStaticAtom = 0x0082;
constexpr WORD kPromptEditId = 100;
// The edit of field i has the id 200 + i, which is how FieldsProc matches edits with values.
constexpr WORD kFieldEditFirstId = 200;

// Values is the caller's own vector. PromptForFields sizes it to the number of labels first, so
// each entry has an edit.
struct TFieldsState {
  std::vector<std::wstring>* Values;
};

// The buffer has one character more for the terminator. The reported length may exceed what is
// copied, so the text is cut to the count GetWindowTextW returns; an empty window gives an empty
// text.
std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

// Fills the edits from the values at the start and copies them back only on Yes, so any other way
// out leaves the values' contents as they were. Messages that arrive before WM_INITDIALOG never
// touch the state, whose pointer is not stored yet.
INT_PTR FieldsProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    auto* state = reinterpret_cast<TFieldsState*>(lp);
    for (size_t i = 0; i < state->Values->size(); ++i)
      SetDlgItemTextW(dialog, kFieldEditFirstId + static_cast<int>(i), (*state->Values)[i].c_str());
    // TRUE lets the system put the focus on the first control that takes it.
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDYES || LOWORD(wp) == IDNO || LOWORD(wp) == IDCANCEL)) {
    if (LOWORD(wp) == IDYES) {
      auto* state = reinterpret_cast<TFieldsState*>(GetWindowLongPtrW(dialog, DWLP_USER));
      for (size_t i = 0; i < state->Values->size(); ++i)
        (*state->Values)[i] = WindowText(GetDlgItem(dialog, kFieldEditFirstId + static_cast<int>(i)));
    }
    // Escape and the title bar's close button arrive as IDCANCEL and count as No.
    EndDialog(dialog, LOWORD(wp) == IDYES ? IDYES : IDNO);
    return TRUE;
  }
  return FALSE;
}

// Holds the typed text apart from the caller's string until the dialog has ended with IDOK.
struct TPromptState {
  std::wstring Text;
};

// Reads the edit before EndDialog, while the control still exists, and passes the pressed button's
// id on as the dialog's result.
INT_PTR PromptProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    if (LOWORD(wp) == IDOK) {
      auto* state = reinterpret_cast<TPromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
      state->Text = WindowText(GetDlgItem(dialog, kPromptEditId));
    }
    EndDialog(dialog, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

class TSystemDialogs : public IUserDialogs {
public:
  int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  }

  // Translates the layout into a TASKDIALOGCONFIG and runs it modally. ANSWER is written only
  // after a successful run; a missing export or a refused configuration returns false and leaves
  // it alone.
  bool TaskDialog(HWND owner, const TTaskDialogLayout& layout, TTaskDialogAnswer& answer) override {
    // Only the version-6 common controls (the manifest's) export it.
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    // Reached only when the library is not loaded yet; the flag limits the search to the system
    // folder.
    if (!controls) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto run = controls ? reinterpret_cast<TaskDialogIndirectFn>(
                              reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                        : nullptr;
    if (!run) return false;
    std::vector<TASKDIALOG_BUTTON> buttons, radios;
    // The entries borrow the text of the layout's own buttons, so b has to stay a reference; a
    // copy would leave dangling pointers.
    for (const TTaskDialogButton& b : layout.Buttons) buttons.push_back({b.Id, b.Text.c_str()});
    for (const TTaskDialogButton& b : layout.RadioButtons) radios.push_back({b.Id, b.Text.c_str()});
    // A null pointer leaves the part out of the dialog. The string comes in by reference because
    // the returned pointer must outlive the lambda.
    auto textOrNull = [](const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); };
    TTaskDialogRun events{&layout};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    // The cancellation flag lets Escape and the close button end a dialog that has no Cancel
    // button; the answer is then IDCANCEL.
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    if (layout.CommandLinks && !buttons.empty()) config.dwFlags |= TDF_USE_COMMAND_LINKS;
    // Without this flag no timer notifications arrive and the time-out in TaskDialogEvents would
    // never run.
    if (layout.TimeoutMs) config.dwFlags |= TDF_CALLBACK_TIMER;
    if (layout.VerificationChecked) config.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED;
    // Zero alone would make the system choose the first radio button, so having none chosen needs
    // its own flag.
    if (layout.DefaultRadio == 0) config.dwFlags |= TDF_NO_DEFAULT_RADIO_BUTTON;
    if (!layout.ExpandedText.empty() || !layout.ExpandButtonCaption.empty()) config.dwFlags |= TDF_EXPAND_FOOTER_AREA;
    config.dwCommonButtons = layout.CommonButtons;
    config.pszWindowTitle = textOrNull(layout.Caption);
    // The icon handle and the icon resource name share one union in the configuration, and the
    // flag tells which is meant; set one or the other. The footer icon works the same way.
    if (layout.MainIcon == TTaskDialogIcon::kProgramIcon) {
      config.dwFlags |= TDF_USE_HICON_MAIN;
      config.hMainIcon = LoadIconW(config.hInstance, L"MAINICON");
    } else {
      config.pszMainIcon = TaskDialogIconResource(layout.MainIcon);
    }
    if (layout.FooterIcon == TTaskDialogIcon::kProgramIcon) {
      config.dwFlags |= TDF_USE_HICON_FOOTER;
      config.hFooterIcon = LoadIconW(config.hInstance, L"MAINICON");
    } else {
      config.pszFooterIcon = TaskDialogIconResource(layout.FooterIcon);
    }
    config.pszMainInstruction = textOrNull(layout.Instruction);
    config.pszContent = textOrNull(layout.Content);
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    config.nDefaultButton = layout.DefaultButton;
    config.cRadioButtons = static_cast<UINT>(radios.size());
    config.pRadioButtons = radios.empty() ? nullptr : radios.data();
    config.nDefaultRadioButton = layout.DefaultRadio;
    config.pszVerificationText = textOrNull(layout.VerificationText);
    config.pszExpandedInformation = textOrNull(layout.ExpandedText);
    // Both captions are set alike, so the expander keeps its label when opened and closed.
    config.pszCollapsedControlText = textOrNull(layout.ExpandButtonCaption);
    config.pszExpandedControlText = textOrNull(layout.ExpandButtonCaption);
    config.pszFooter = textOrNull(layout.Footer);
    config.pfCallback = GuardedCallback<&TaskDialogEvents>;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&events);
    int button = 0, radio = 0;
    BOOL verified = FALSE;
    if (FAILED(run(&config, &button, &radio, &verified))) return false;
    answer.Button = button;
    answer.Radio = radio;
    answer.Verified = verified != FALSE;
    answer.TimedOut = events.TimedOut;
    return true;
  }

  // Builds a form that grows with the number of labels. VALUES is resized to match even when the
  // answer is No: missing entries become empty and surplus ones are dropped.
  bool PromptForFields(HWND owner, const TFieldsPrompt& prompt, std::vector<std::wstring>& values) override {
    constexpr short kWidth = 240, kRow = 16, kLabelWidth = 70;
    const short fields = static_cast<short>(prompt.Labels.size());
    values.resize(prompt.Labels.size());
    // Positions are in dialog units. Four fields give a group height of 14 + 64 = 78, the note at
    // 34 + 78 + 6 = 118, the buttons at 148 and a form height of 170.
    const short groupTop = 34, groupHeight = static_cast<short>(14 + fields * kRow);
    const short noteTop = static_cast<short>(groupTop + groupHeight + 6), buttonsTop = static_cast<short>(noteTop + 30);
    TDialogTemplate form(prompt.Caption, kWidth, static_cast<short>(buttonsTop + 22),
                         static_cast<WORD>(5 + 2 * fields));
    form.Item(SS_LEFT, 8, 8, kWidth - 16, 24, static_cast<WORD>(-1), kStaticAtom, prompt.Question);
    form.Item(BS_GROUPBOX, 8, groupTop, kWidth - 16, groupHeight, static_cast<WORD>(-1), kButtonAtom,
              prompt.GroupTitle);
    // Rows are 16 units apart, starting 12 below the top of the group: with four fields they begin
    // at 46, 62, 78 and 94, and the last edit ends at 106, inside the group's bottom edge at 112.
    for (short i = 0; i < fields; ++i) {
      short y = static_cast<short>(groupTop + 12 + i * kRow);
      form.Item(SS_LEFT, 16, static_cast<short>(y + 2), kLabelWidth, 10, static_cast<WORD>(-1), kStaticAtom,
                prompt.Labels[static_cast<size_t>(i)]);
      // The default PasswordField of -1 matches no row, so nothing is hidden then.
      DWORD style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | (i == prompt.PasswordField ? ES_PASSWORD : 0);
      form.Item(style, static_cast<short>(16 + kLabelWidth), y, kWidth - 32 - kLabelWidth, 12,
                static_cast<WORD>(kFieldEditFirstId + i), kEditAtom, L"");
    }
    form.Item(SS_LEFT, 8, noteTop, kWidth - 16, 26, static_cast<WORD>(-1), kStaticAtom, prompt.Note);
    // The ids IDYES and IDNO are the ones FieldsProc listens for. No ends at 182 + 50 = 232, in
    // line with the right edge of the group box.
    form.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - 116, buttonsTop, 50, 14, IDYES, kButtonAtom, prompt.YesText);
    form.Item(BS_PUSHBUTTON | WS_TABSTOP, kWidth - 58, buttonsTop, 50, 14, IDNO, kButtonAtom, prompt.NoText);
    TFieldsState state{&values};
    // The call returns only after the dialog has closed, so the state and template on the stack
    // last long enough. A dialog that could not be made does not return IDYES and so counts as No.
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.Get(), owner, GuardedCallback<&FieldsProc>,
                                   reinterpret_cast<LPARAM>(&state)) == IDYES;
  }

  bool PromptForText(HWND owner, const std::wstring& caption, const std::wstring& prompt,
                     std::wstring& text) override {
    // The 4 must match the four Item() calls below.
    TDialogTemplate form(caption, 220, 70, 4);
    form.Item(SS_LEFT, 8, 8, 204, 18, static_cast<WORD>(-1), kStaticAtom, prompt);
    form.Item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 8, 28, 204, 12, kPromptEditId, kEditAtom, L"");
    form.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 48, 50, 14, IDOK, kButtonAtom, L"OK");
    form.Item(BS_PUSHBUTTON | WS_TABSTOP, 162, 48, 50, 14, IDCANCEL, kButtonAtom, L"Cancel");
    TPromptState state;
    INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.Get(), owner, GuardedCallback<&PromptProc>,
                                             reinterpret_cast<LPARAM>(&state));
    // Cancelling and a failed dialog end here alike, with the caller's text unchanged.
    if (result != IDOK) return false;
    text = std::move(state.Text);
    return true;
  }

  bool BrowseForFolder(const std::wstring& title, const std::wstring& startFolder, std::wstring& folder) override {
    // The leading :: picks the free function instead of this method.
    return ::BrowseForFolder(title, startFolder, nullptr, folder);
  }

  bool BrowseForFile(HWND owner, const TFileDialogOptions& options, std::wstring& path) override {
    // The dialog's filter form: pairs of zero-terminated texts, then one more zero.
    std::wstring filter;
    // "Text|*.txt" becomes Text, zero, *.txt, zero, and the zero after the loop ends the list. The
    // zeros are added as single characters because an added string literal would stop at its first
    // zero.
    for (const auto& [description, pattern] : SplitFileFilter(options.Filter)) {
      filter += description;
      filter += L'\0';
      filter += pattern;
      filter += L'\0';
    }
    filter += L'\0';
    // Starting with zeros also means that no file name is suggested. The dialog writes the chosen
    // path into this buffer.
    std::wstring name(kFileNameCapacity, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    // Counts from 1, so the first pair of the filter is selected.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = kFileNameCapacity;
    ofn.lpstrInitialDir = options.InitialFolder.empty() ? nullptr : options.InitialFolder.c_str();
    ofn.lpstrTitle = options.Title.empty() ? nullptr : options.Title.c_str();
    ofn.lpstrDefExt = options.DefaultExtension.empty() ? nullptr : options.DefaultExtension.c_str();
    // OFN_NOCHANGEDIR keeps the process's current folder from following the user's browsing; the
    // question about replacing a file belongs to saving only.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR |
                (options.Save ? OFN_OVERWRITEPROMPT : 0);
    using FileDialogFn = BOOL(WINAPI*)(OPENFILENAMEW*);
    auto show = SystemProc<FileDialogFn>(L"comdlg32.dll", options.Save ? "GetSaveFileNameW" : "GetOpenFileNameW");
    // Cancelling and errors both give false, and the path stays as it was.
    if (!show || !show(&ofn)) return false;
    // Copies up to the first zero; assigning the whole string would carry all 32768 characters
    // along.
    path = name.c_str();
    return true;
  }
};

TSystemDialogs systemDialogs;

} // namespace

// The default for bindings without a form: it answers No and leaves the values alone.
bool IUserDialogs::PromptForFields(HWND, const TFieldsPrompt&, std::vector<std::wstring>&) { return false; }

// The seam refers to an object that lives as long as the program, so the default binding needs no
// owner.
TUserDialogsSeam::TUserDialogsSeam() : TSeam(systemDialogs) {}
IUserDialogs& UserDialogs() { return UserDialogsSeam().Get(); }
IUserDialogs* BindUserDialogs(IUserDialogs* dialogs) { return UserDialogsSeam().Bind(dialogs); }
void SetWizardWindow(HWND window) { WizardWindowState().Window = window; }
HWND WizardWindow() { return WizardWindowState().Window; }

// Cuts the filter at each bar, then joins the parts two by two. "Text|*.txt|All" gives three parts
// and one pair; "All" has no pattern and falls away.
std::vector<std::pair<std::wstring, std::wstring>> SplitFileFilter(const std::wstring& filter) {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  std::vector<std::wstring> parts;
  size_t start = 0;
  // The condition only keeps an empty filter out; the loop ends at the break, once the last part
  // is stored.
  while (!filter.empty()) {
    size_t bar = filter.find(L'|', start);
    parts.push_back(filter.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  // Written as i + 1 < size rather than i < size - 1, which would wrap around when there are no
  // parts.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  // Also reached by a filter without a bar, such as "Text", so the result holds at least one pair.
  if (pairs.empty()) pairs.emplace_back(kAllFilesDescription, kAllFilesPattern);
  return pairs;
}
