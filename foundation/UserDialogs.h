#pragma once
// Every box, prompt and picker the engine shows goes through IUserDialogs,
// so tests answer them and every layer (workers, the native engine, the
// script commands) asks its questions the same way. Also the current wizard
// window, the owner of those boxes.
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/Seam.h"

// Main and footer icons of a task dialog.
enum class TTaskDialogIcon { kNone, kInformation, kWarning, kError, kShield, kProgramIcon };

struct TTaskDialogButton {
  int Id = 0;
  std::wstring Text; // a note line follows after "\n" when shown as command links
  bool Elevated = false;
};

struct TTaskDialogLayout {
  std::wstring Caption, Instruction, Content;
  TTaskDialogIcon MainIcon = TTaskDialogIcon::kNone;
  TTaskDialogIcon FooterIcon = TTaskDialogIcon::kNone;
  unsigned CommonButtons = 0; // TDCBF_* flags
  std::vector<TTaskDialogButton> Buttons;
  int DefaultButton = 0; // an Id of Buttons, 0 for none
  bool CommandLinks = false;
  std::vector<TTaskDialogButton> RadioButtons;
  int DefaultRadio = 0; // 0: none chosen beforehand
  std::wstring ExpandButtonCaption, ExpandedText, VerificationText, Footer;
  bool VerificationChecked = false;
  // Left alone this long, the dialog picks DefaultRadio and DefaultButton itself (0: never).
  unsigned TimeoutMs = 0;
};

struct TTaskDialogAnswer {
  int Button = 0; // IDOK, IDCANCEL, ... or the Id of a custom button; 0: closed without one
  int Radio = 0;  // Id of the chosen radio button, 0 for none
  bool Verified = false;
  bool TimedOut = false; // the dialog answered by itself
};

struct TFileDialogOptions {
  std::wstring Title, DefaultExtension, InitialFolder;
  // Descriptions and patterns alternating, separated by "|".
  std::wstring Filter;
  bool Save = false;
};

// A question with edits under it and Yes and No buttons.
struct TFieldsPrompt {
  std::wstring Caption, Question, GroupTitle, Note, YesText, NoText;
  std::vector<std::wstring> Labels;
  int PasswordField = -1; // the edit that hides what is typed
};

class IUserDialogs {
public:
  virtual ~IUserDialogs() = default;
  // MessageBoxW's answer; 0 when the box could not be shown.
  virtual int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  // False when no task dialog can be shown here (no version-6 common controls).
  virtual bool TaskDialog(HWND owner, const TTaskDialogLayout& layout, TTaskDialogAnswer& answer) = 0;
  // A one-line input box with an empty default; false when cancelled.
  virtual bool PromptForText(HWND owner, const std::wstring& caption, const std::wstring& prompt,
                             std::wstring& text) = 0;
  virtual bool BrowseForFolder(const std::wstring& title, const std::wstring& startFolder, std::wstring& folder) = 0;
  virtual bool BrowseForFile(HWND owner, const TFileDialogOptions& options, std::wstring& path) = 0;
  // A yes/no question with four labelled edits (LABELS and VALUES, changed in
  // place on Yes); TRUE for Yes. Bindings without a form answer No.
  virtual bool PromptForFields(HWND owner, const TFieldsPrompt& prompt, std::vector<std::wstring>& values);
};

// The run's binding (foundation/FoundationRun.h); made bound to the real system dialogs.
struct TUserDialogsSeam : TSeam<IUserDialogs> {
  TUserDialogsSeam();
};
TUserDialogsSeam& UserDialogsSeam();
IUserDialogs& UserDialogs();
// nullptr binds the real dialogs again; returns the previous binding.
IUserDialogs* BindUserDialogs(IUserDialogs* dialogs);

// The window of the dialog on screen: the owner of every engine box. Kept
// in the run (foundation/FoundationRun.h).
struct TWizardWindow {
  HWND Window = nullptr;
};
TWizardWindow& WizardWindowState();
void SetWizardWindow(HWND window);
HWND WizardWindow();

// Splits "description|pattern|description|pattern" into pairs; an empty
// filter gives "All files (*.*)" with "*.*". A description without its
// pattern is dropped.
std::vector<std::pair<std::wstring, std::wstring>> SplitFileFilter(const std::wstring& filter);
