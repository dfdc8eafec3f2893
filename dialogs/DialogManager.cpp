/*
 * Keeps the wizard's dialogs by upper-case key, makes them from their form files, binds, shows and
 * hides them, and holds their texts. InitDialogManager comes first, then RegisterDialog for each
 * dialog; binding and showing then reach a dialog through FindDialog, which makes a missing one
 * again after freeing another. The functions share the state behind DialogManager(), and
 * ForgetDialog clears its plain pointers before a dialog is destroyed. Texts are stored at first
 * sight, may be replaced by the Translation hook, and have their variables expanded last. In a
 * silent run nothing is bound or shown, and ShowDialog answers Next.
 */
#include "dialogs/DialogManager.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "dialogs/ControlBinding.h"
#include "dialogs/DialogRules.h"
#include "dialogs/PoolWindow.h"
#include "dialogs/ProgressDisplay.h"
#include "dialogs/Transitions.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/ProgressArithmetic.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "system/SetupLog.h"

namespace {

constexpr wchar_t kCancelVariable[] = L"QUIL_IsCancelled";
constexpr wchar_t kShowPhase[] = L"Display Dialog";
constexpr wchar_t kCharsetVariable[] = L"$CHARSET_OVERRIDE$";
constexpr wchar_t kTargetDirVariable[] = L"$TARGETDIR$";
constexpr wchar_t kRulesExtension[] = L".vekf";
constexpr int kCancelQuestion = 40;

std::unordered_map<std::wstring, std::wstring>& DialogTexts() { return DialogManager().Texts; }

// Upper case makes the lookup ignore case: dialog 12 and Label1 give "12.LABEL1".
std::wstring TextKey(const std::wstring& dialogKey, const std::wstring& component) {
  return UpperCase(dialogKey + L"." + component);
}

void Log(const std::wstring& line) {
  OutputDebugStringW((line + L"\n").c_str());
  AppendInstallLogLine(line);
}

// The folder the dialog files are read from, and what was current before.
class TFolderScope {
public:
  explicit TFolderScope(const std::wstring& folder) {
    wchar_t buffer[MAX_PATH]{};
    if (GetCurrentDirectoryW(MAX_PATH, buffer)) saved_ = buffer;
    // An empty folder means staying in the current one; FolderOf gives that for a bare file name.
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
  }
  ~TFolderScope() {
    // The former folder may have been deleted in the meantime; then the current one stays.
    if (!saved_.empty() && IsExistingFolder(saved_)) SetCurrentDirectoryW(saved_.c_str());
  }
  TFolderScope(const TFolderScope&) = delete;
  TFolderScope& operator=(const TFolderScope&) = delete;

private:
  std::wstring saved_;
};

std::wstring FolderOf(const std::wstring& path) {
  // The last slash is kept: "forms\page.frm" gives "forms\".
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A dialog that goes must not stay behind as the deferred or last shown one.
void ForgetDialog(TDialogManagerState& m, TDialogWindow* dialog) {
  // Entries whose dialog was not made, or was freed, pass null here. A dialog must still be alive,
  // since its handle is compared below.
  if (!dialog) return;
  TTrayState& tray = PoolWindow().TrayState();
  if (dialog->Handle() && tray.DeferredDialog == dialog->Handle()) tray.DeferredDialog = nullptr;
  if (m.LastPool == dialog) m.LastPool = nullptr;
  if (m.LastUnbound == dialog) m.LastUnbound = nullptr;
  if (dialog->Handle() && WizardWindow() == dialog->Handle()) SetWizardWindow(nullptr);
}

// Frees the dialog but keeps the entry, so its index and its form file stay valid. The pointers
// are cleared before the reset because ForgetDialog reads the handle. Messages are handled at the
// end, so other code can run inside this call.
void FreeEntry(TDialogManagerState& m, TDialogManagerState::TEntry& entry) {
  ForgetDialog(m, entry.Dialog.get());
  entry.Dialog.reset();
  Application::ProcessMessages();
}

bool AskCancel(TDialogWindow& dialog) {
  // The second button, No, is the default, so a hasty Enter does not cancel the setup.
  return UserDialogs().ShowMessageBox(dialog.Handle(), EngineMessage(kCancelQuestion), GetWizardCaption(),
                                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void WireHooks(TDialogWindow& dialog) {
  dialog.Hooks.Caption = GetWizardCaption();
  dialog.Hooks.Timer = ProgressTimer;
  dialog.Hooks.AskCancel = [](TDialogWindow& d) {
    // A No leaves the cancel variable alone; only a Yes sets it to TRUE, and ShowDialog puts it
    // back to FALSE.
    if (!AskCancel(d)) return false;
    SetVariableGuarded(kCancelVariable, L"TRUE", kShowPhase);
    return true;
  };
}

std::unique_ptr<TDialogWindow> MakeDialog(const std::wstring& formFile) {
  // The form's folder is current while the constructor runs, and the former one returns even when
  // the constructor throws.
  TFolderScope folder(FolderOf(formFile));
  auto dialog = std::make_unique<TDialogWindow>(formFile);
  WireHooks(*dialog);
  return dialog;
}

// The reading error names the file first; the dialog's own messages name it already.
std::wstring FailureCause(const std::wstring& formFile, const std::exception& e) {
  std::wstring cause = ExceptionMessage(e);
  std::wstring prefix = formFile + L": ";
  // Only a prefix at the very start is cut: for page.frm, "page.frm: bad value" becomes "bad
  // value". The callers' messages name the file themselves.
  return cause.rfind(prefix, 0) == 0 ? cause.substr(prefix.size()) : cause;
}

// The rules file beside the form, when the dialog has one; one that cannot be read raises.
void LoadRules(TDialogWindow& dialog, const std::wstring& formFile) {
  // The extension is added to the whole name, so page.frm has its rules in page.frm.vekf.
  if (IsExistingFile(formFile + kRulesExtension)) dialog.Rules.Lines = ReadRulesFile(formFile + kRulesExtension);
}

// The pointer leads into the Dialogs vector and dies when the vector grows. Code that adds
// entries, makes dialogs or handles messages should go on with the index from EntryIndex.
TDialogManagerState::TEntry* FindEntry(TDialogManagerState& m, const std::wstring& key) {
  std::wstring upper = UpperCase(key);
  for (auto& entry : m.Dialogs)
    if (entry.Key == upper) return &entry;
  return nullptr;
}

// The entry must lie in m.Dialogs. The index ties it to its form file in DialogFiles, so entries
// must not be removed or reordered singly.
int EntryIndex(const TDialogManagerState& m, const TDialogManagerState::TEntry* entry) {
  return static_cast<int>(entry - m.Dialogs.data());
}

// The size the window is made with, before it exists.
SIZE DesignSize(TFormModel& form) {
  // Component 0 is the form itself. The client size is used when the form stores one, the outer
  // size otherwise, for width and height separately.
  int w = static_cast<int>(form.IsStored(0, L"ClientWidth") ? form.Integer(0, L"ClientWidth") : form.Integer(0, L"Width"));
  int h = static_cast<int>(form.IsStored(0, L"ClientHeight") ? form.Integer(0, L"ClientHeight") : form.Integer(0, L"Height"));
  return {w, h};
}

void RememberPosition(TDialogManagerState& m, TDialogWindow& dialog) {
  RECT r{};
  // Without a window, or when the rectangle cannot be read, the position remembered before stays.
  if (dialog.Handle() && GetWindowRect(dialog.Handle(), &r)) {
    m.LastLeft = r.left;
    m.LastTop = r.top;
  }
}

void PlaceDialog(TDialogManagerState& m, TDialogWindow& dialog) {
  TFormModel& form = dialog.Form();
  SIZE size = DesignSize(form);
  // A page of the same design size opens where the last one stood; another size is centred. After
  // a 500 x 400 page at 100, 80 the next 500 x 400 page opens at 100, 80, but a 600 x 400 page
  // goes to the screen centre.
  if (!m.Recenter && (size.cx != m.LastWidth || size.cy != m.LastHeight)) m.Recenter = true;
  if (m.Recenter) {
    // The position is stored in the form, so this has to happen before the window is made.
    form.Store(0, L"Position", L"poScreenCenter");
    m.LastWidth = size.cx;
    m.LastHeight = size.cy;
  } else {
    form.Store(0, L"Position", L"poDesigned");
    form.Store(0, L"Left", std::to_wstring(m.LastLeft));
    form.Store(0, L"Top", std::to_wstring(m.LastTop));
  }
  // A request to centre counts for one showing only.
  m.Recenter = false;
}

// Hides DIALOG and the page unbound last, never SHOWN (the page coming up).
void HideOne(TDialogManagerState& m, TDialogWindow& dialog, TDialogWindow* shown) {
  dialog.Hide();
  if (WizardWindow() == dialog.Handle()) SetWizardWindow(nullptr);
  if (dialog.Handle()) ShowWindow(dialog.Handle(), SW_HIDE);
  // The dialog, not its window: a page's window is made anew at every showing
  // and an old handle may already name another window.
  TDialogWindow* unbound = m.LastUnbound;
  if (unbound && unbound != &dialog && unbound != shown && unbound->Handle()) ShowWindow(unbound->Handle(), SW_HIDE);
}

// The page change the script's FX, WIZARD, FXTIME and FXGROUND ask for.
TPageTransition RequestedTransition() {
  return TPageTransition{GetVariable(L"FX"), GetVariable(L"WIZARD"), GetVariable(L"FXTIME"), GetVariable(L"FXGROUND")};
}

} // namespace

void InitDialogManager(const std::wstring& supportFolder) {
  TDialogManagerState& m = DialogManager();
  // The hooks are set from outside and survive the reset, while the rest of the state starts anew.
  TDialogManagerHooks hooks = std::move(m.Hooks);
  FreeAllDialogs();
  m.Hooks = std::move(hooks);
  m.DialogsFolder = supportFolder;
  // No earlier position counts for a new run, so its first dialog is centred.
  m.Recenter = true;
  PoolWindow();
  SetVariableGuarded(kCancelVariable, L"FALSE", kShowPhase);
}

bool RegisterDialog(const std::wstring& key, const std::wstring& formFile) {
  TDialogManagerState& m = DialogManager();
  TDialogManagerState::TEntry* entry = FindEntry(m, key);
  if (!entry) {
    m.Dialogs.push_back({UpperCase(key), nullptr});
    // Taken after push_back, which may have moved the entries.
    entry = &m.Dialogs.back();
  } else if (entry->Dialog) {
    // A key registered again keeps its entry and index; its old dialog is hidden and freed first.
    entry->Dialog->Hide();
    FreeEntry(m, *entry);
  }
  int index = EntryIndex(m, entry);
  // Noted before the dialog is made, so that FindDialog can try the file again after a failure
  // here.
  m.DialogFiles.emplace_back(index, formFile);
  std::unique_ptr<TDialogWindow> dialog;
  try {
    dialog = MakeDialog(formFile);
  } catch (const std::exception& e) {
    Log(L"Dialog " + formFile + L": " + ExceptionMessage(e));
    // Kept for the message shown when the dialog is asked for later; registration itself only logs
    // and returns false.
    m.Dialogs[index].Failure = FailureCause(formFile, e);
    return false;
  }
  TDialogWindow& made = *dialog;
  m.Dialogs[index].Dialog = std::move(dialog);
  m.Dialogs[index].Failure.clear();
  // The entry already owns the dialog, so rules that cannot be read raise to the caller but leave
  // the dialog registered.
  LoadRules(made, formFile);
  return true;
}

// Returns the dialog of a key, making it again if it is missing. Null for an unknown key, or when
// no other dialog is left to free. Freeing destroys the object, so a pointer from an earlier call
// must not be used after a later call that had to make a dialog.
TDialogWindow* FindDialog(const std::wstring& key, bool retry) {
  TDialogManagerState& m = DialogManager();
  TDialogManagerState::TEntry* entry = FindEntry(m, key);
  if (!entry) return nullptr;
  if (entry->Dialog) return entry->Dialog.get();
  int index = EntryIndex(m, entry);
  // Make room: free the first hidden dialog in registration order, never the one on screen.
  size_t count = m.Dialogs.size();
  for (size_t i = 0; i < count; ++i) {
    TDialogManagerState::TEntry& other = m.Dialogs[i];
    if (!other.Dialog || (other.Dialog->Handle() && other.Dialog->Handle() == WizardWindow())) continue;
    FreeEntry(m, other);
    // With retry, the inner call frees one more dialog and tries to make this one; if that gives
    // nothing, the attempt goes on below.
    if (retry)
      if (TDialogWindow* found = FindDialog(key, false)) return found;
    auto file = std::find_if(m.DialogFiles.begin(), m.DialogFiles.end(), [index](const auto& p) { return p.first == index; });
    if (file == m.DialogFiles.end()) return nullptr;
    try {
      m.Dialogs[index].Dialog = MakeDialog(file->second);
    } catch (const std::exception& e) {
      m.Dialogs[index].Failure = FailureCause(file->second, e);
      // This cannot go on for ever: a further call gets to another attempt only by freeing one
      // more dialog, and returns null when none is left.
      return FindDialog(key, true);
    }
    m.Dialogs[index].Failure.clear();
    LoadRules(*m.Dialogs[index].Dialog, file->second);
    return m.Dialogs[index].Dialog.get();
  }
  return nullptr;
}

namespace {

// The dialog's form file name as the user knows it; the key when none was registered.
std::wstring DialogName(const std::wstring& key) {
  TDialogManagerState& m = DialogManager();
  if (TDialogManagerState::TEntry* entry = FindEntry(m, key)) {
    int index = EntryIndex(m, entry);
    for (const auto& [owner, file] : m.DialogFiles)
      if (owner == index) return file.substr(file.find_last_of(L"\\/") + 1);
  }
  return L"of line " + key;
}

// ": " and the reading error of a dialog that could not be made, when there was one.
std::wstring FailureOf(const std::wstring& key) {
  TDialogManagerState::TEntry* entry = FindEntry(DialogManager(), key);
  return entry && !entry->Failure.empty() ? L": " + entry->Failure : std::wstring();
}

std::wstring NotMadeText(const std::wstring& key) {
  std::wstring text = L"The dialog " + DialogName(key) + L" could not be made" + FailureOf(key);
  // The reading error may bring its own full stop; a second one is not added.
  return text.back() == L'.' ? text : text + L".";
}

// For callers that cannot go on without the dialog: null becomes an EEngineError with the reading
// error in it.
TDialogWindow& RequireDialog(const std::wstring& key) {
  TDialogWindow* dialog = FindDialog(key, true);
  if (!dialog) throw EEngineError(NotMadeText(key));
  return *dialog;
}

} // namespace

void BindDialog(const std::wstring& key) {
  if (RunContext().Silent) return;
  TDialogManagerState& m = DialogManager();
  TBindingContext context;
  context.DialogsFolder = m.DialogsFolder;
  context.Language = m.Hooks.Language ? m.Hooks.Language() : std::wstring();
  context.TargetFolder = DeepestExistingFolder(CollapseBackslashes(GetBindingValue(kTargetDirVariable)));
  // GetCharsetOverride answers 0 for an unknown name too, so "no override" has to be told apart
  // here, as -1.
  context.CharsetOverride = IsCharsetOverridden() ? GetCharsetOverride() : -1;
  context.TextProcedure = [](const std::wstring& dialogKey, const std::wstring& component, const std::wstring& current,
                             TTextStep step) {
    // DesignOnly stores the design text and returns what is stored. The other steps ask the
    // translation anew, and Expanded also fills in the variables.
    if (step != TTextStep::DesignOnly) return DialogControlText(dialogKey, component, current, step == TTextStep::Expanded);
    StoreOriginalDialogText(dialogKey, component, current);
    return GetStoredDialogText(dialogKey, component);
  };
  context.CaptionRule = [](const std::wstring& caption) {
    return DialogCaption(caption, GetWizardCaptionSuffix(), MessageContext().LogoFlag);
  };
  TDialogWindow& dialog = RequireDialog(key);
  // The dialog took its caption when it was made; the wizard caption may have changed since.
  dialog.Hooks.Caption = GetWizardCaption();
  BindDialogControls(dialog, context);
}

void UnbindDialog(const std::wstring& key) {
  if (RunContext().Silent) return;
  TDialogManagerState& m = DialogManager();
  TDialogWindow& dialog = RequireDialog(key);
  // Lets HideOne hide this page's window later, even when the page is no longer the last one
  // shown.
  m.LastUnbound = &dialog;
  UnbindDialogControls(dialog);
}

TShowResult ShowDialog(const std::wstring& key, bool waiting) {
  TDialogManagerState& m = DialogManager();
  SetVariableGuarded(kCancelVariable, L"FALSE", kShowPhase);
  // Set in a silent run too. A dialog shown without waiting keeps its name here, which is how the
  // progress display and HideDialog find it.
  m.WaitingDialogName = key;
  TShowResult result;
  if (RunContext().Silent) {
    result.Code = kDialogResultNext;
    return result;
  }
  TFolderScope folder(m.DialogsFolder);
  TDialogWindow* dialog = nullptr;
  try {
    dialog = FindDialog(key, true);
    if (!dialog) throw EEngineError(L"the dialog could not be made" + FailureOf(key));
    // Has to come before the showing, which makes the window from the stored position.
    PlaceDialog(m, *dialog);
    // FindDialog may have handled messages while making room, so the variable is set once more
    // right before the showing.
    SetVariableGuarded(kCancelVariable, L"FALSE", kShowPhase);
    // A result or control name left from an earlier showing must not pass for the answer to this
    // one.
    dialog->Result = kDialogResultWaiting;
    dialog->CustomControl.clear();
    TTrayState& tray = PoolWindow().TrayState();
    // Sitting in the tray, the dialog is made but shown when the wizard comes back.
    HWND window = tray.MinimizedToSystemTray ? dialog->Show(false)
                                             : ShowPageWithTransition(m.LastPool, *dialog, RequestedTransition());
    dialog->CanClose = false;
    if (!waiting) result.Window = window;
    if (tray.MinimizedToSystemTray) {
      // The window is noted but does not become the wizard window or the taskbar window while the
      // wizard sits in the tray.
      tray.DeferredDialog = window;
    } else {
      tray.DeferredDialog = nullptr;
      SetWizardWindow(window);
      SetTaskbarWindow(window);
    }
    // The old page is hidden only after the new one is up, so no gap shows between them. A dialog
    // that follows itself is not hidden.
    if (m.LastPool && m.LastPool != dialog) HideOne(m, *m.LastPool, dialog);
    m.LastPool = dialog;
    if (waiting) {
      // False means that the window vanished without an answer, which must not count as Next.
      if (!dialog->AwaitResult()) throw EEngineError(L"the window went away");
      result.Code = dialog->Result;
      if (result.Code == kDialogResultCustom) result.Control = dialog->CustomControl;
      m.WaitingDialogName.clear();
    }
    // Read after the wait, so the next page opens where the user moved this one.
    RememberPosition(m, *dialog);
  } catch (const std::exception& e) {
    std::wstring name = DialogName(key);
    // A waiting page skipped in silence would count as passed (a licence as accepted).
    if (waiting) throw EDialogShowError(L"The dialog " + name + L" could not be shown: " + ExceptionMessage(e));
    // Without waiting, nobody depends on an answer, so the failure is logged and the caller goes
    // on.
    Log(L"Dialog " + name + L": " + ExceptionMessage(e));
  }
  return result;
}

void HideDialog(const std::wstring& key) {
  TDialogManagerState& m = DialogManager();
  std::vector<TDialogWindow*> targets;
  // FindEntry, not FindDialog: hiding must not make a dialog that is missing.
  if (!m.WaitingDialogName.empty())
    if (TDialogManagerState::TEntry* entry = FindEntry(m, m.WaitingDialogName); entry && entry->Dialog)
      targets.push_back(entry->Dialog.get());
  if (TDialogManagerState::TEntry* entry = FindEntry(m, key); entry && entry->Dialog) targets.push_back(entry->Dialog.get());
  for (TDialogWindow* dialog : targets) {
    // Before the hiding, so that the next page can open in the same place.
    RememberPosition(m, *dialog);
    // No page is coming up, so the page unbound last is hidden as well.
    HideOne(m, *dialog, nullptr);
    Application::ProcessMessages();
    if (m.LastPool == dialog) m.LastPool = nullptr;
    m.WaitingDialogName.clear();
  }
}

std::wstring GetCurrentDialogName() { return DialogManager().WaitingDialogName; }

void FreeAllDialogs() {
  TDialogManagerState& m = DialogManager();
  // Clears the shared pointers and the tray's handle while the dialogs still have their windows to
  // compare with.
  for (auto& entry : m.Dialogs) ForgetDialog(m, entry.Dialog.get());
  TDialogManagerHooks hooks = std::move(m.Hooks);
  // The dialogs go before the rest: a closing window may still ask the manager.
  m.Dialogs.clear();
  m = TDialogManagerState();
  m.Hooks = std::move(hooks);
}

// ---- texts -------------------------------------------------------------------

void StoreOriginalDialogText(const std::wstring& dialogKey, const std::wstring& component, const std::wstring& text) {
  std::wstring key = TextKey(dialogKey, component);
  auto& texts = DialogTexts();
  // The first text wins. Later calls may pass a caption whose variables are already expanded, and
  // storing that would lose the variables.
  if (texts.count(key)) return;
  std::wstring translated;
  auto& translation = DialogManager().Hooks.Translation;
  // An empty translation is not stored; the design text is used instead.
  if (translation && translation(dialogKey, component, translated) && !translated.empty()) {
    texts.emplace(key, translated);
    return;
  }
  texts.emplace(key, text);
}

std::wstring GetStoredDialogText(const std::wstring& dialogKey, const std::wstring& component) {
  auto& texts = DialogTexts();
  auto found = texts.find(TextKey(dialogKey, component));
  return found == texts.end() ? std::wstring() : found->second;
}

std::wstring GetTranslatedDialogText(const std::wstring& dialogKey, const std::wstring& component) {
  std::wstring translated;
  auto& translation = DialogManager().Hooks.Translation;
  // Here the hook's true is enough, so an empty translation is returned as it is.
  if (translation && translation(dialogKey, component, translated)) return translated;
  return GetStoredDialogText(dialogKey, component);
}

// The next binding stores the texts afresh and asks the translation again.
void ClearDialogTexts() { DialogTexts().clear(); }

std::wstring DialogControlText(const std::wstring& dialogKey, const std::wstring& component,
                               const std::wstring& current, bool expand) {
  StoreOriginalDialogText(dialogKey, component, current);
  std::wstring text = GetStoredDialogText(dialogKey, component);
  std::wstring translated;
  auto& translation = DialogManager().Hooks.Translation;
  // Asked at each call, so a change of language shows although the stored text stays. Expanding
  // comes last, so variables inside a translation are filled in too.
  if (translation && translation(dialogKey, component, translated)) text = translated;
  return expand ? ExpandVariables(text) : text;
}

void RefreshControlCaption(TDialogWindow& dialog, int component) {
  TFormModel& form = dialog.Form();
  // Classes without a Caption property are left alone.
  if (FindPropertyIndex(*form.At(component).Class, L"Caption") < 0) return;
  // The form's own caption is looked up under the dialog key twice: dialog 12 has it as "12.12".
  std::wstring name = component == 0 ? dialog.Key() : form.At(component).Name;
  std::wstring text = ExpandVariables(GetStoredDialogText(dialog.Key(), name));
  // Written only when it differs, which spares needless repainting on repeated refreshes.
  if (form.Get(component, L"Caption") != text) form.Set(component, L"Caption", text);
}

// With the suffix " - Demo" and no logo flag, "Setup" becomes "Setup - Demo", and a caption that
// already contains the suffix stays as it is. With the flag, "Setup - Demo" becomes "Setup". The
// suffix is searched for anywhere in the caption, and only its first occurrence is cut.
std::wstring DialogCaption(const std::wstring& caption, const std::wstring& suffix, bool logoFlag) {
  if (suffix.empty()) return caption;
  size_t at = caption.find(suffix);
  if (logoFlag) return at == std::wstring::npos ? caption : caption.substr(0, at) + caption.substr(at + suffix.size());
  return at == std::wstring::npos ? caption + suffix : caption;
}

// ---- progress -----------------------------------------------------------------

namespace {

std::optional<TProgressPage> CurrentProgressPage() {
  std::wstring key = GetCurrentDialogName();
  // No dialog name means no page at all; a name whose dialog cannot be made gives a page with a
  // null dialog.
  if (key.empty()) return std::nullopt;
  return TProgressPage{FindDialog(key, true), RefreshControlCaption};
}

} // namespace

bool BindProgress(const std::wstring& text, bool copyCancel, int64_t progress, int64_t maximum, int64_t minimum) {
  // The page is passed as a function, so the lookup, which may make a dialog, is left to
  // RefreshProgress.
  return RefreshProgress(text, copyCancel, progress, maximum, minimum, CurrentProgressPage);
}

void ProgressTimer(TDialogWindow&) {
  // Outside a wait for the worker the timer changes nothing.
  if (RunContext().WaitingForWorker) BindProgress(kThreadProgressText, true, 0, 0, 0);
}

// ---- charset and paths --------------------------------------------------------

int CharsetOfName(const std::wstring& name) {
  const TClassInfo& form = FormClassInfo();
  int property = FindPropertyIndex(form, L"Font.Charset");
  if (property < 0) return -1;
  for (const TNamedValue& charset : ClassProperties(form)[property]->Names)
    if (SameText(charset.Name, name)) return charset.Value;
  return -1;
}

bool IsCharsetOverridden() {
  return CharsetOfName(CollapseBackslashes(GetBindingValue(kCharsetVariable))) >= 0;
}

// Raises -1 to 0, so ask IsCharsetOverridden first when the difference matters, as BindDialog
// does.
int GetCharsetOverride() { return std::max(0, CharsetOfName(CollapseBackslashes(GetBindingValue(kCharsetVariable)))); }
