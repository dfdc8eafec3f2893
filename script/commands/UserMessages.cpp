// Commands that talk to the user outside the wizard dialogs: prompts,
// pickers, message boxes, task dialogs, balloons and the tray icon, sounds
// and the shell refresh. Every box and picker goes through the user-dialog
// seam, so tests answer them.
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dialogs/PoolWindow.h"
#include "foundation/Bitness.h"
#include "foundation/EngineMessages.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "system/SetupLog.h"

namespace {

constexpr uint32_t kVistaMajor = 6, kVistaMinor = 0;
constexpr const wchar_t* kTrue = L"TRUE";

// Balloon time-outs in seconds: a text that is no number counts as the least.
constexpr int32_t kBalloonMinSeconds = 10;
constexpr int32_t kBalloonMaxSeconds = 30;
constexpr UINT kMillisecondsPerSecond = 1000;

// Ids of the task dialog's own buttons, clear of the common buttons' ids.
constexpr int kCustomButtonBase = 1000;
constexpr int kRadioButtonBase = 2000;

bool IsVistaOrLater() { return OsVersionAtLeast(kVistaMajor, kVistaMinor); }

// Parameter N, translated as the line's K-th translated parameter, then expanded.
std::wstring TranslatedParam(const TCall& call, int n, int k) {
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), k);
  return ExpandVariables(text);
}

// A code parameter; -1 for a text that is no number, which no table holds.
int32_t CodeParam(const TCall& call, int n) {
  int32_t value = 0;
  return TryStrToInt(ExpandVariables(call.Param(n)), value) ? value : -1;
}

// An empty name assigns nothing: no variable may be made without one.
void AssignResult(const TCall& call, int n, const std::wstring& value) {
  std::wstring param = call.Param(n);
  if (VariableNameOf(param).empty()) return;
  call.SetResult(param, value);
}

// The taskbar shows the paused (or error) state while a box is up.
class TTaskbarAlert {
public:
  explicit TTaskbarAlert(bool isError) { SetProgressMode(true, isError, false); }
  ~TTaskbarAlert() {
    try {
      SetProgressMode(false, false, false);
    } catch (...) {
    }
  }
  TTaskbarAlert(const TTaskbarAlert&) = delete;
  TTaskbarAlert& operator=(const TTaskbarAlert&) = delete;
};

// 64-bit file-system redirection off for the GUI thread while a picker or a sound reads paths.
class TRedirectionOff {
public:
  TRedirectionOff() {
    IBitness& bitness = Bitness();
    off_ = bitness.IsWow64Process() && bitness.HasFsRedirectionApi() && bitness.DisableFsRedirection(&old_);
  }
  ~TRedirectionOff() {
    if (off_) Bitness().RevertFsRedirection(old_);
  }
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;

private:
  bool off_ = false;
  void* old_ = nullptr;
};

// ---- prompts and pickers --------------------------------------------------------

void CmdPromptForText(const TCall& call) {
  if (RunContext().Silent) return;
  std::wstring caption = TranslatedParam(call, 1, 1), prompt = TranslatedParam(call, 3, 2), text;
  {
    TTaskbarAlert alert(false);
    if (!UserDialogs().PromptForText(WizardWindow(), caption, prompt, text)) text.clear();
  }
  AssignResult(call, 2, text);
}

void CmdBrowseForFolder(const TCall& call) {
  if (RunContext().Silent) return;
  std::wstring title = TranslatedParam(call, 1, 1), start = ExpandPathVariables(call.Param(2)), folder;
  {
    TRedirectionOff redirection;
    TTaskbarAlert alert(false);
    if (!UserDialogs().BrowseForFolder(title, start, folder)) folder.clear();
  }
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  AssignResult(call, 3, folder);
}

void CmdBrowseForFile(const TCall& call) {
  if (RunContext().Silent) return;
  TFileDialogOptions options;
  options.Title = TranslatedParam(call, 1, 1);
  options.Save = call.Truth(3);
  options.DefaultExtension = ExpandVariables(call.Param(5));
  options.InitialFolder = ExpandPathVariables(call.Param(6));
  options.Filter = TranslatedParam(call, 7, 2);
  std::wstring path;
  {
    TRedirectionOff redirection;
    TTaskbarAlert alert(false);
    if (!UserDialogs().BrowseForFile(WizardWindow(), options, path)) path.clear();
  }
  AssignResult(call, 4, path);
}

// ---- message boxes --------------------------------------------------------------

// One row per "MessageBox" button code: the message box's buttons and the
// task dialog's common buttons that stand for them.
struct TBoxButtons {
  UINT MessageBoxType;
  unsigned TaskDialogButtons;
};
constexpr std::array<TBoxButtons, 6> kBoxButtons{{
    {MB_ABORTRETRYIGNORE, TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON | TDCBF_CLOSE_BUTTON},
    {MB_OK, TDCBF_OK_BUTTON},
    {MB_OKCANCEL, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON},
    {MB_RETRYCANCEL, TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON},
    {MB_YESNO, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON},
    {MB_YESNOCANCEL, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON},
}};
constexpr int32_t kAbortRetryIgnoreCode = 0;
constexpr int32_t kOkCode = 1;
constexpr int32_t kErrorIconCode = 3;

// Per icon code: the message box's icon and the task dialog's.
struct TBoxIcon {
  UINT MessageBoxIcon;
  TTaskDialogIcon TaskDialogIcon;
};
constexpr std::array<TBoxIcon, 4> kBoxIcons{{
    {MB_ICONINFORMATION, TTaskDialogIcon::kInformation},
    {MB_ICONQUESTION, TTaskDialogIcon::kNone},
    {MB_ICONWARNING, TTaskDialogIcon::kWarning},
    {MB_ICONERROR, TTaskDialogIcon::kError},
}};

// Result texts of the message-box answers IDOK (1) to IDNO (7).
constexpr std::array<const wchar_t*, 8> kAnswerTexts{L"", L"OK", L"CANCEL", L"ABORT", L"RETRY", L"IGNORE", L"YES", L"NO"};

std::wstring AnswerText(int answer) {
  return answer > 0 && static_cast<size_t>(answer) < kAnswerTexts.size() ? kAnswerTexts[static_cast<size_t>(answer)]
                                                                           : L"";
}

// The task dialog's button in message-box terms.
int TaskDialogToAnswer(int button, int32_t buttonsCode) {
  switch (button) {
  case IDOK: return IDOK;
  case IDCANCEL: return buttonsCode == kAbortRetryIgnoreCode ? IDABORT : IDCANCEL;
  case IDRETRY: return IDRETRY;
  case IDCLOSE: return IDIGNORE;
  case IDYES: return IDYES;
  case IDNO: return IDNO;
  default: return 0;
  }
}

int ShowMessageBox(const std::wstring& title, const std::wstring& text, int32_t icon, int32_t buttons) {
  bool knownIcon = icon >= 0 && static_cast<size_t>(icon) < kBoxIcons.size();
  // An unknown button code gives the plain OK box.
  const TBoxButtons& row =
      buttons >= 0 && static_cast<size_t>(buttons) < kBoxButtons.size() ? kBoxButtons[static_cast<size_t>(buttons)]
                                                                          : kBoxButtons[kOkCode];
  HWND owner = WizardWindow();
  if (IsVistaOrLater()) {
    TTaskDialogLayout layout;
    layout.Caption = GetWizardCaption();
    layout.Instruction = title;
    layout.Content = text;
    layout.MainIcon = knownIcon ? kBoxIcons[static_cast<size_t>(icon)].TaskDialogIcon : TTaskDialogIcon::kNone;
    layout.CommonButtons = row.TaskDialogButtons;
    TTaskDialogAnswer answer;
    if (UserDialogs().TaskDialog(owner, layout, answer)) return TaskDialogToAnswer(answer.Button, buttons);
  }
  UINT type = row.MessageBoxType | (knownIcon ? kBoxIcons[static_cast<size_t>(icon)].MessageBoxIcon : 0);
  int answer = UserDialogs().ShowMessageBox(owner, text, title, type);
  // An owner that went away must not swallow the question.
  if (!answer && owner) answer = UserDialogs().ShowMessageBox(nullptr, text, title, type);
  return answer;
}

void CmdMessageBox(const TCall& call) {
  if (RunContext().Silent) return;
  std::wstring title = TranslatedParam(call, 1, 1), text = TranslatedParam(call, 2, 2);
  int32_t icon = CodeParam(call, 3), buttons = CodeParam(call, 4);
  int answer = 0;
  {
    TTaskbarAlert alert(icon == kErrorIconCode && buttons == kOkCode);
    answer = ShowMessageBox(title, text, icon, buttons);
  }
  AssignResult(call, 5, AnswerText(answer));
}

// ---- the task dialog --------------------------------------------------------------

constexpr std::array<TTaskDialogIcon, 6> kTaskIcons{TTaskDialogIcon::kNone,    TTaskDialogIcon::kInformation,
                                                     TTaskDialogIcon::kWarning, TTaskDialogIcon::kError,
                                                     TTaskDialogIcon::kShield,  TTaskDialogIcon::kProgramIcon};

TTaskDialogIcon TaskIconParam(const TCall& call, int n) {
  int32_t code = CodeParam(call, n);
  return code >= 0 && static_cast<size_t>(code) < kTaskIcons.size() ? kTaskIcons[static_cast<size_t>(code)]
                                                                     : TTaskDialogIcon::kNone;
}

// Names in parameter 4 and the common button each adds (the name contains it).
struct TCommonButtonName {
  const wchar_t* Part;
  unsigned Button;
  int Id;
  const wchar_t* Result;
};
constexpr std::array<TCommonButtonName, 5> kCommonButtonNames{{
    {L"Cancel", TDCBF_CANCEL_BUTTON, IDCANCEL, L"CANCEL"},
    {L"Retry", TDCBF_RETRY_BUTTON, IDRETRY, L"RETRY"},
    {L"Close", TDCBF_CLOSE_BUTTON, IDCLOSE, L"CLOSE"},
    {L"Yes", TDCBF_YES_BUTTON, IDYES, L"YES"},
    {L"No", TDCBF_NO_BUTTON, IDNO, L"NO"},
}};

unsigned CommonButtons(const std::wstring& commaText) {
  std::vector<std::wstring> items = CommaTextToList(commaText);
  unsigned buttons = 0;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (!SameText(items[i + 1], kTrue)) continue;
    const std::wstring& name = items[i];
    for (const auto& row : kCommonButtonNames)
      if (name.find(row.Part) != std::wstring::npos) buttons |= row.Button;
    if (SameText(name, L"Ok")) buttons |= TDCBF_OK_BUTTON;
  }
  return buttons;
}

std::wstring CommonButtonResult(int id) {
  if (id == IDOK) return L"OK";
  for (const auto& row : kCommonButtonNames)
    if (row.Id == id) return row.Result;
  return L"";
}

// The value of the variable parameter N names; empty when it names none.
std::wstring NamedVariableValue(const TCall& call, int n) {
  std::wstring name = VariableNameOf(call.Param(n));
  return !name.empty() && IsVariableDefined(name) ? GetVariable(name) : L"";
}

std::vector<TTaskDialogButton> PairedButtons(const std::wstring& commaText, int idBase, bool readSecond) {
  std::vector<std::wstring> items = CommaTextToList(commaText);
  std::vector<TTaskDialogButton> buttons;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    TTaskDialogButton button;
    button.Id = idBase + static_cast<int>(buttons.size());
    button.Text = items[i];
    // A note line follows the caption after CR LF; the dialog wants a plain line feed.
    size_t crlf = button.Text.find(L"\r\n");
    if (crlf != std::wstring::npos) button.Text.replace(crlf, 2, L"\n");
    button.Elevated = readSecond && SameText(items[i + 1], kTrue);
    buttons.push_back(std::move(button));
  }
  return buttons;
}

// The 1-based number a default-choosing variable holds, as the Id it picks; 0 for none.
int ChosenId(const TCall& call, int n, const std::vector<TTaskDialogButton>& buttons) {
  std::wstring value = NamedVariableValue(call, n);
  for (size_t i = 0; i < buttons.size(); ++i)
    if (value == std::to_wstring(i + 1)) return buttons[i].Id;
  return 0;
}

void CmdTaskDialog(const TCall& call) {
  if (RunContext().Silent || !IsVistaOrLater()) return;
  TTaskDialogLayout layout;
  layout.Caption = GetWizardCaption();
  layout.Instruction = TranslatedParam(call, 1, 1);
  layout.Content = TranslatedParam(call, 2, 2);
  layout.Buttons = PairedButtons(TranslatedParam(call, 5, 3), kCustomButtonBase, true);
  layout.CommandLinks = true;
  layout.DefaultButton = ChosenId(call, 6, layout.Buttons);
  layout.RadioButtons = PairedButtons(TranslatedParam(call, 7, 4), kRadioButtonBase, false);
  layout.DefaultRadio = ChosenId(call, 8, layout.RadioButtons);
  layout.ExpandButtonCaption = TranslatedParam(call, 9, 5);
  layout.ExpandedText = TranslatedParam(call, 10, 6);
  layout.VerificationText = TranslatedParam(call, 11, 7);
  layout.VerificationChecked = !layout.VerificationText.empty() && SameText(NamedVariableValue(call, 12), kTrue);
  layout.Footer = TranslatedParam(call, 13, 8);
  layout.MainIcon = TaskIconParam(call, 3);
  layout.FooterIcon = TaskIconParam(call, 14);
  layout.CommonButtons = CommonButtons(ExpandVariables(call.Param(4)));
  TTaskDialogAnswer answer;
  bool shown = false;
  {
    TTaskbarAlert alert(CodeParam(call, 3) == kErrorIconCode);
    shown = UserDialogs().TaskDialog(WizardWindow(), layout, answer);
  }
  if (!shown) answer = TTaskDialogAnswer();
  int custom = answer.Button - kCustomButtonBase;
  bool customPressed = custom >= 0 && static_cast<size_t>(custom) < layout.Buttons.size();
  int radio = answer.Radio - kRadioButtonBase;
  bool radioChosen = radio >= 0 && static_cast<size_t>(radio) < layout.RadioButtons.size();
  AssignResult(call, 15, customPressed ? L"" : CommonButtonResult(answer.Button));
  AssignResult(call, 12, layout.VerificationText.empty() ? L"" : BoolToText(answer.Verified));
  AssignResult(call, 8, radioChosen ? std::to_wstring(radio + 1) : L"");
  AssignResult(call, 6, customPressed ? std::to_wstring(custom + 1) : L"");
}

// ---- the tray icon ----------------------------------------------------------------

constexpr std::array<DWORD, 3> kBalloonIcons{NIIF_INFO, NIIF_WARNING, NIIF_ERROR};

// Shows the tray icon; an icon the shell will not take (no tray yet, as on a
// resume after a restart) is logged and skipped.
bool ShowTrayIcon(const TCall& call) {
  try {
    PoolWindow().Tray().SetVisible(true);
    return true;
  } catch (const ETrayIconError& e) {
    AppendInstallLogLine(call.Flow.CurrentCommand + L": " + Utf8ToWide(e.what()) + L"; skipped");
    return false;
  }
}

void CmdMessageBalloon(const TCall& call) {
  if (RunContext().Silent) return;
  std::wstring title = TranslatedParam(call, 1, 1), text = TranslatedParam(call, 2, 2);
  int32_t icon = CodeParam(call, 3), seconds = 0;
  if (!TryStrToInt(ExpandVariables(call.Param(4)), seconds)) seconds = kBalloonMinSeconds;
  seconds = std::clamp(seconds, kBalloonMinSeconds, kBalloonMaxSeconds);
  UINT timeout = static_cast<UINT>(seconds) * kMillisecondsPerSecond;
  TTrayIcon& tray = PoolWindow().Tray();
  tray.SetBalloonHint(text);
  tray.SetBalloonTitle(title);
  tray.SetBalloonFlags(icon >= 0 && static_cast<size_t>(icon) < kBalloonIcons.size()
                           ? kBalloonIcons[static_cast<size_t>(icon)]
                           : NIIF_NONE);
  tray.SetBalloonTimeout(timeout);
  if (!ShowTrayIcon(call)) return;
  tray.SetHint(GetVariable(L"TITLE"));
  SetProgressMode(true, false, false);
  PoolWindow().RestoreTaskbarAfter(timeout);
  tray.ShowBalloonHint();
}

void RestoreWizard() {
  if (HWND wizard = WizardWindow()) {
    ShowWindow(wizard, SW_SHOW);
    BringWindowToTop(wizard);
    SendMessageW(wizard, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(wizard);
  }
  PoolWindow().TrayState().MinimizedToSystemTray = false;
}

// Exactly "TRUE": the truth form of this command is case-sensitive.
bool ExactlyTrue(const TCall& call, int n) { return ExpandVariables(call.Param(n)) == kTrue; }

void CmdSystemTray(const TCall& call) {
  bool silent = RunContext().Silent;
  auto showInTray = [silent, &call] {
    if (!silent && !ShowTrayIcon(call)) return false;
    PoolWindow().Tray().SetHint(GetVariable(L"TITLE"));
    SetTaskbarOverlay(true, false);
    return true;
  };
  if (ExactlyTrue(call, 1) && showInTray()) {
    if (HWND wizard = WizardWindow()) ShowWindow(wizard, SW_HIDE);
    PoolWindow().TrayState().MinimizedToSystemTray = true;
  }
  if (ExactlyTrue(call, 2) && !silent) showInTray();
  if (ExactlyTrue(call, 3)) RestoreWizard();
  if (ExactlyTrue(call, 4)) {
    try {
      PoolWindow().Tray().SetVisible(false);
    } catch (const ETrayIconError&) {
      // Gone already, or the shell forgot it: either way it is not shown.
    }
    SetTaskbarOverlay(false, false);
    RestoreWizard();
  }
}

// ---- sounds and the shell -----------------------------------------------------------

constexpr std::array<const wchar_t*, 8> kSystemSounds{L"SystemAsterisk", L"SystemDefault", L"SystemExclamation",
                                                      L"SystemExit",     L"SystemHand",    L"SystemQuestion",
                                                      L"SystemStart",    L"SystemWelcome"};

void CmdPlaySound(const TCall& call) {
  if (RunContext().Silent) return;
  using PlaySoundFn = BOOL(WINAPI*)(LPCWSTR, HMODULE, DWORD);
  auto play = SystemProc<PlaySoundFn>(L"winmm.dll", "PlaySoundW");
  if (!play) return;
  TRedirectionOff redirection;
  if (call.Truth(4)) {
    play(nullptr, nullptr, 0);
    return;
  }
  std::wstring sound = TranslatedParam(call, 1, 1);
  bool alias = std::find(kSystemSounds.begin(), kSystemSounds.end(), sound) != kSystemSounds.end();
  DWORD flags = SND_ASYNC | (alias ? SND_ALIAS : SND_FILENAME) | (call.Truth(3) ? SND_LOOP : 0);
  // A sound that cannot play is no reason to stop the setup.
  play(sound.c_str(), nullptr, flags);
}

void CmdRefreshShell(const TCall&) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  RunContext().AssociationsChanged = false;
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Prompt for Text", CmdPromptForText, {Required(2)}},
    {L"Browse for Folder", CmdBrowseForFolder, {Required(3)}},
    {L"Browse for File", CmdBrowseForFile, {Required(4)}},
    {L"MessageBox", CmdMessageBox, {Optional(5)}},
    {L"Task Dialog", CmdTaskDialog, {Optional(6), Optional(8), Optional(12), Optional(15)}},
    {L"MessageBalloon", CmdMessageBalloon},
    {L"System Tray", CmdSystemTray},
    {L"Play Sound", CmdPlaySound},
    {L"Refresh Shell", CmdRefreshShell},
};

const TCommandFamily kFamily(kCommands);

} // namespace
