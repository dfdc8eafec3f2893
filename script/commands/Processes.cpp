// "Check Process", "Terminate Process", "Terminate Program", "Remote Run
// Program", "Check Service", "Reboot Computer", "Reboot and Resume" and
// "Reboot and Login".
#include <windows.h>

#include "foundation/Errors.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/SetupScript.h"
#include "script/WorkerCall.h"
#include "script/WorkerWait.h"
#include "system/ProcessActions.h"

namespace {

// Each pass closes at most one matching window.
constexpr int kCloseWindowPasses = 10;
// Neither path names a root: WriteResumeValue adds HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
// Windows removes a RunOnce value when it runs it, while a Run value starts again at every logon
// until something deletes it.
constexpr const wchar_t* kRunOnceKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\";
constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
// Characters 2 to 9 of the product code (the digits after "{") name the resume value.
constexpr size_t kResumeNameStart = 1;
constexpr size_t kResumeNameLength = 8;
constexpr const wchar_t* kServiceFailure = L"ERROR";
constexpr const wchar_t* kServiceNotInstalled = L"NOTINSTALLED";
// The order must follow the SERVICE_* constants, since CmdCheckService uses State -
// SERVICE_STOPPED as the index: SERVICE_RUNNING is 4 and SERVICE_STOPPED is 1, so index 3 gives
// RUNNING.
constexpr const wchar_t* kServiceStates[] = {L"STOPPED", L"STARTING", L"STOPPING", L"RUNNING",
                                             L"CONTINUE_PENDING", L"PAUSE_PENDING", L"PAUSED"};

void SetLastErrorText(const TCall& call, const std::wstring& text) { SetVariable(L"LASTERROR", text, call.Phase()); }

std::wstring WithoutLeadingBackslashes(const std::wstring& text) {
  return text.rfind(L"\\\\", 0) == 0 ? text.substr(2) : text;
}

std::wstring EnvironmentText(const wchar_t* name) {
  // Asked with no buffer, the call returns the size including the NUL; the second call returns the
  // length without it, so the last resize drops the NUL. An unset variable reads as empty text.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring text(n, L'\0');
  n = GetEnvironmentVariableW(name, text.data(), n);
  text.resize(n);
  return text;
}

void CmdCheckProcess(const TCall& call) {
  const bool running = ProcessActions().FindProcessId(ExpandVariables(call.Param(1))) != 0;
  call.SetResult(call.Param(2), BoolToText(running));
}

// True means that no process of this name is left, which includes the case that none ran at all. A
// cancelled wait gives false.
bool TerminateProcessNamed(const TCall& call, const std::wstring& name) {
  IProcessActions& actions = ProcessActions();
  if (actions.FindProcessId(name) == 0) return true;
  actions.SetTokenPrivilege(SE_DEBUG_NAME, true);
  // The id is looked up again once the privilege is on, because the process may have ended in the
  // meantime; that counts as success too.
  const DWORD id = actions.FindProcessId(name);
  if (id == 0) return true;
  IProcessActions* bound = &actions;
  std::optional<bool> ended = RunOnWorker<bool>([bound, id] { return bound->TerminateProcessById(id, 0); });
  if (!ended) {
    HandleCancelledWait(call.Phase());
    return false;
  }
  // Another process of the same name may still run.
  return *ended && actions.FindProcessId(name) == 0;
}

void CmdTerminateProcess(const TCall& call) {
  const bool ended = TerminateProcessNamed(call, ExpandVariables(call.Param(1)));
  const std::wstring result = call.Param(2);
  if (!result.empty()) call.SetResult(result, BoolToText(ended));
}

void CmdTerminateProgram(const TCall& call) {
  IProcessActions& actions = ProcessActions();
  for (int pass = 0; pass < kCloseWindowPasses; ++pass) {
    // A window that ignores the request is found again by the next pass, so the pass limit is what
    // ends the loop in that case. No match ends the command early.
    HWND window = actions.FindMatchingWindow(ExpandPathVariables(call.Param(2)), ExpandPathVariables(call.Param(1)));
    if (!window) return;
    actions.AskWindowToClose(window);
    // The next pass must not find the same window again while it is still closing.
    actions.WaitForWindowToClose(window, kWindowCloseWaitMs);
  }
}

// WMI refuses credentials for a connection to this computer.
bool NamesThisComputer(const std::wstring& machine) {
  if (machine.empty() || machine == L"." || SameText(machine, L"localhost")) return true;
  const std::wstring computer = GetComputerNameText();
  const std::wstring domain = WithoutLeadingBackslashes(EnvironmentText(L"USERDNSDOMAIN"));
  // With computer PC1 and domain CORP.LOCAL, both "pc1" and "PC1.CORP.LOCAL" count as local.
  // Without a domain the second comparison is skipped, or "PC1." would match.
  return SameText(machine, computer) || (!domain.empty() && SameText(machine, computer + L"." + domain));
}

void CmdRemoteRunProgram(const TCall& call) {
  const std::wstring program = ExpandPathVariables(call.Param(1));
  const std::wstring arguments = ExpandPathVariables(call.Param(2));
  std::wstring user = ExpandPathVariables(call.Param(3));
  std::wstring password = ExpandPathVariables(call.Param(4));
  // The backslashes go before the comparison, so that "\\PC1" is recognised as this computer just
  // like "PC1".
  const std::wstring machine = WithoutLeadingBackslashes(ExpandPathVariables(call.Param(5)));
  if (NamesThisComputer(machine)) {
    user.clear();
    password.clear();
  }
  // Only the program is quoted, so a path with spaces stays one item; the script must quote its
  // own arguments where they need it.
  const std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  IProcessActions* actions = &ProcessActions();
  // The lambda holds copies of the texts and a plain pointer to the actions, so it refers to no
  // local of this function. An empty optional means a cancelled wait, and the result variable is
  // then left unwritten.
  std::optional<std::wstring> error = RunOnWorker<std::wstring>(
      [actions, commandLine, machine, user, password] {
        return actions->StartProcessViaWmi(commandLine, machine, user, password);
      });
  if (!error) {
    HandleCancelledWait(call.Phase());
    return;
  }
  const std::wstring result = call.Param(6);
  if (!result.empty()) SetVariable(UpperCase(VariableNameOf(result)), *error, call.Phase());
}

void CmdCheckService(const TCall& call) {
  const TServiceQuery query = ProcessActions().QueryService(ExpandVariables(call.Param(2)),
                                                            ExpandVariables(call.Param(1)));
  std::wstring state;
  // Only these two errors say that no such service exists; every other error becomes ERROR and
  // puts its message in LASTERROR.
  if (query.Error == ERROR_SERVICE_DOES_NOT_EXIST || query.Error == ERROR_INVALID_NAME) {
    state = kServiceNotInstalled;
  } else if (query.Error != 0) {
    // An unreachable computer or a denied access says nothing about the service.
    state = kServiceFailure;
    SetLastErrorText(call, SystemErrorMessage(query.Error));
  } else if (query.State >= SERVICE_STOPPED && query.State <= SERVICE_PAUSED) {
    state = kServiceStates[query.State - SERVICE_STOPPED];
  } else {
    state = kServiceNotInstalled;
  }
  call.SetResult(call.Param(3), state);
}

// Control never comes back: the exception ends the script whether Windows accepted the restart or
// refused it. A refusal shows only in LASTERROR, so whatever must happen before the restart has to
// precede this call.
[[noreturn]] void Reboot(const TCall& call) {
  if (!ProcessActions().RebootSystem(EWX_REBOOT)) SetLastErrorText(call, SystemErrorMessage(GetLastError()));
  throw TNormalEnd{};
}

void CmdRebootComputer(const TCall& call) { Reboot(call); }

// The value that starts the setup again after the restart: the quoted path
// of the package that started the engine, then its arguments.
std::wstring ResumeCommand() {
  const TRunContext& run = RunContext();
  // Without a self-extractor path the engine's own module is started instead. The quotes keep a
  // path with spaces in one piece.
  std::wstring command = L"\"" + (run.SelfExtractorPath.empty() ? OwnModulePath() : run.SelfExtractorPath) + L"\"";
  if (!run.CommandLineTailText.empty()) command += L" " + run.CommandLineTailText;
  return command;
}

void WriteResumeValue(const TCall& call, const wchar_t* key) {
  const std::wstring& productCode = SetupScript().ProductCode;
  // The name needs nine characters: "{1234ABCD-..." gives "1234ABCD". A shorter code writes no
  // value, but CmdRebootAndResume still goes on to restart the computer.
  if (productCode.size() < kResumeNameStart + kResumeNameLength) {
    SetLastErrorText(call, L"The setup has no product code to name its resume entry");
    return;
  }
  HKEY root = TextToBool(GetVariable(L"ALLUSERS")) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring command = ResumeCommand();
  // Receives the error code of a failed write. The size passed below is in bytes and includes the
  // NUL, so a command of 3 characters takes 8 bytes.
  DWORD code = 0;
  // The preamble deletes the value in the process's own view, so it is written there too.
  if (!WriteRegistryValueInView(root, key, productCode.substr(kResumeNameStart, kResumeNameLength), 0, code,
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)), command.c_str(), REG_SZ))
    SetLastErrorText(call, SystemErrorMessage(code));
}

void CmdRebootAndResume(const TCall& call) {
  // Both commands share this handler and differ only in the key, chosen by the command's name;
  // that text must match its entry in kCommands. The value is written first because Reboot does
  // not return.
  WriteResumeValue(call, call.Flow.CurrentCommand == L"Reboot and Login" ? kRunKey : kRunOnceKey);
  Reboot(call);
}

// The number in Required or Optional is the parameter that holds the result variable's name, and
// must agree with the call.Param index its handler stores to.
constexpr TCommandDescriptor kCommands[] = {
    {L"Check Process", CmdCheckProcess, {Required(2)}},
    {L"Terminate Process", CmdTerminateProcess, {Optional(2)}},
    {L"Terminate Program", CmdTerminateProgram},
    {L"Remote Run Program", CmdRemoteRunProgram, {Optional(6)}},
    {L"Check Service", CmdCheckService, {Required(3)}},
    {L"Reboot Computer", CmdRebootComputer},
    {L"Reboot and Resume", CmdRebootAndResume},
    {L"Reboot and Login", CmdRebootAndResume},
};

const TCommandFamily kFamily(kCommands);

} // namespace
