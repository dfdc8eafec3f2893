#pragma once
// The pool of wizard dialogs: one dialog per enabled "Display Dialog" line,
// registered under the line's index, bound to the variables before it is
// shown, shown waiting or not, hidden, and freed at the end of the run. Also
// the design texts of the controls (for translation and re-expansion), the
// charset override and the dialog position. GUI thread only.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dialogs/DialogWindow.h"
#include "foundation/Collections.h"
#include "foundation/Errors.h"

// What the manager asks of the script above it.
struct TDialogManagerHooks {
  // The active translation language's text for (dialog key, component name);
  // false when no language is active or the tables hold no text for it.
  std::function<bool(const std::wstring& dialogKey, const std::wstring& component, std::wstring& text)> Translation;
  // The active translation language; empty when none.
  std::function<std::wstring()> Language;
};

struct TShowResult {
  // 6 Next, 7 Back, 2 Cancel, 12 a custom action; 0 when shown without waiting.
  int Code = 0;
  // The dialog's window when shown without waiting.
  HWND Window = nullptr;
  // The control that gave result 12.
  std::wstring Control;
};

// A waiting dialog that could not be shown: the line that asked fails.
class EDialogShowError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

// The manager's state for a run.
struct TDialogManagerState {
  struct TEntry {
    std::wstring Key; // upper case
    std::unique_ptr<TDialogWindow> Dialog;
    // Why the last attempt to make the dialog failed; empty once it is made.
    std::wstring Failure;
  };
  std::vector<TEntry> Dialogs;
  // Registration order: entry index and form file; the first pair of an entry is the one re-creation reads.
  std::vector<std::pair<int, std::wstring>> DialogFiles;
  std::wstring DialogsFolder;
  std::wstring WaitingDialogName;
  TDialogWindow* LastPool = nullptr;
  TDialogWindow* LastUnbound = nullptr;
  int LastLeft = 0, LastTop = 0, LastWidth = 0, LastHeight = 0;
  bool Recenter = true;
  TDialogManagerHooks Hooks;
  // Design texts by TextKey (dialog key and component name, upper case).
  std::unordered_map<std::wstring, std::wstring> Texts;
};
TDialogManagerState& DialogManager();

void InitDialogManager(const std::wstring& supportFolder);
// Registers FORMFILE under KEY; false when the dialog could not be made now
// (it stays registered and is made when first asked for).
bool RegisterDialog(const std::wstring& key, const std::wstring& formFile);
// The dialog of KEY, made again when it was freed; nullptr when it is not
// registered or cannot be made even after freeing the hidden dialogs.
TDialogWindow* FindDialog(const std::wstring& key, bool retry);
// Raise EEngineError when the dialog is not registered or cannot be made.
void BindDialog(const std::wstring& key);
void UnbindDialog(const std::wstring& key);
// Exceptions of a dialog shown without waiting give result 0; a waiting
// dialog that cannot be shown raises EDialogShowError naming it.
TShowResult ShowDialog(const std::wstring& key, bool waiting);
void HideDialog(const std::wstring& key);
std::wstring GetCurrentDialogName();
void FreeAllDialogs();

// Design texts, keyed by the dialog's form file name and the component name.
void StoreOriginalDialogText(const std::wstring& dialogKey, const std::wstring& component, const std::wstring& text);
std::wstring GetStoredDialogText(const std::wstring& dialogKey, const std::wstring& component);
std::wstring GetTranslatedDialogText(const std::wstring& dialogKey, const std::wstring& component);
void ClearDialogTexts();
// The control's caption from its stored design text, expanded; set only when it differs.
void RefreshControlCaption(TDialogWindow& dialog, int component);
// The text of one control at binding: design text (or its translation) back,
// then the translation, then expanded when asked.
std::wstring DialogControlText(const std::wstring& dialogKey, const std::wstring& component,
                               const std::wstring& current, bool expand);
// The dialog's caption with the wizard suffix: removed once with the logo
// flag, else appended unless already there.
std::wstring DialogCaption(const std::wstring& caption, const std::wstring& suffix, bool logoFlag);

// The progress refresh of the current dialog and the taskbar button
// (ProgressDisplay.h). True when "QUIL_IsCancelled" was true. COPYCANCEL
// copies it into "QUIL_thCancelled". "$QUIL$" as TEXT takes text, position
// and range from the thread variables. Never raises.
bool BindProgress(const std::wstring& text, bool copyCancel, int64_t progress, int64_t maximum, int64_t minimum);
// The one-second timer of every dialog: a refresh while a command waits for a worker.
void ProgressTimer(TDialogWindow& dialog);

// "$CHARSET_OVERRIDE$": a GDI charset name of the known table (any case).
bool IsCharsetOverridden();
int GetCharsetOverride();
// The charset number of a name; -1 when the name is not one of the table.
int CharsetOfName(const std::wstring& name);
