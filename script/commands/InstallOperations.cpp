// Install-operation commands. With the Windows Installer engine a command
// switches on its operation in the setup's package and hands over the values
// known only at run time (package properties and operation records); with
// the native engine the line goes to the native engine, now or queued.
#include <initializer_list>
#include <utility>

#include "foundation/Errors.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/Spooler.h"
#include "script/CommandRegistry.h"
#include "script/InstallOperationRecords.h"
#include "script/Interpreter.h"
#include "script/NativeEngine.h"
#include "script/SetupScript.h"
#include "script/WebMedia.h"

namespace {

// One run-time value of an operation: its number k and its text.
using TValue = std::pair<int, std::wstring>;

std::wstring Before(const std::wstring& text) { return text.substr(0, text.find(L'|')); }

std::wstring After(const std::wstring& text, const std::wstring& missing) {
  size_t bar = text.find(L'|');
  std::wstring flag = bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);
  return flag.empty() ? missing : flag;
}

std::wstring Localized(const std::wstring& text, int translation) {
  if (translation == 0 || Interpreter().CurrentLanguage.empty()) return text;
  return LocalizedParam(text, CurrentLineKey(), translation);
}

// The recorded form of a value: expanded, then expanded as a path.
std::wstring Recorded(const std::wstring& text) { return ExpandPathVariables(ExpandVariables(text)); }
std::wstring RecordedParam(int n, int translation = 0) { return Recorded(Localized(CurrentParam(n), translation)); }

std::wstring HeaderId() { return CommandHeaderOfLine(SetupScript().CommandNames, Interpreter().Position - 1); }

// Switches the operation on and hands over its values (package mode).
void RecordOperation(const std::vector<TValue>& values) {
  std::wstring id = HeaderId();
  SetMsiProperty(L"A" + id, L"TRUE");
  AddParLine(L"A" + id);
  AddParLine(L"TRUE");
  for (const auto& [k, value] : values) {
    std::wstring name = L"P" + id + L"_" + std::to_wstring(k);
    SetMsiProperty(name, value);
    AddParLine(name);
    AddParLine(value);
  }
}

// Hands the line to the native engine; a failure ends the script (rolled back).
void RunNative(const std::wstring& command, const std::vector<std::wstring>& prepared = {}) {
  if (!RunNativeCommandNow(command, prepared)) throw TNormalEnd{};
}

bool Native() { return IsNativeEngine(); }

void WriteRegistry(TInterpreter&) {
  if (Native()) return RunNative(kOpWriteRegistry);
  std::vector<TValue> values;
  for (int k = 1; k <= 3; ++k) {
    std::wstring param = CurrentParam(k + 2);
    if (param.find(L'$') != std::wstring::npos) values.emplace_back(k, Recorded(param));
  }
  RecordOperation(values);
}

// File-type parameters: the translation up to its first "|".
std::wstring FileTypeValue(int n, int translation) {
  std::wstring value = Before(CurrentParam(n));
  if (translation) value = Before(Localized(value, translation));
  return Recorded(value);
}

void CreateFileType(TInterpreter&) {
  std::vector<std::wstring> values = {FileTypeValue(1, 1), FileTypeValue(2, 0), FileTypeValue(3, 2),
                                      FileTypeValue(4, 0), FileTypeValue(5, 0)};
  if (Native()) {
    std::vector<std::wstring> prepared = values;
    const std::pair<int, const wchar_t*> flags[] = {{1, L"FALSE"}, {2, L"FALSE"}, {3, L"TRUE"}, {4, L"FALSE"},
                                                    {5, L"FALSE"}};
    for (const auto& [n, missing] : flags) prepared.push_back(After(CurrentParam(n), missing));
    return RunNative(kOpCreateFileType, prepared);
  }
  RecordOperation({{1, values[0]}, {2, values[1]}, {3, values[2]}, {4, values[3]}, {5, values[4]}});
}

void AdvertisedFileType(TInterpreter&) {
  std::wstring progId = Before(CurrentParam(1));
  InstallOperationRecords().ProgIdUpdates.push_back(progId);
  InstallOperationRecords().ProgIdUpdates.push_back(ExpandVariables(Before(Localized(progId, 1))));
  InstallOperationRecords().ProgIdUpdates.push_back(ExpandVariables(Before(Localized(Before(CurrentParam(3)), 2))));
  RecordOperation({});
}

void CreateFolder(TInterpreter&) {
  if (Native()) return RunNative(kOpCreateFolder);
  RecordOperation({{1, RecordedParam(1)}});
}

bool AtLeastWindows7() {
  bool nt = false;
  DWORD major = 0, minor = 0, servicePack = 0;
  GetOsVersionInfo(nt, major, minor, servicePack);
  return major > 6 || (major == 6 && minor >= 1);
}

// The shortcut and pin lists the native pin pass reads (both modes).
void ShortcutBookkeeping(const std::wstring& name) {
  std::wstring link = Recorded(Before(CurrentParam(3)) + L"\\" + name + L".lnk");
  TPinLists& lists = PinLists();
  if (TextToBool(After(CurrentParam(3), L"FALSE"))) lists.NoStartPin.push_back(link);
  if (TextToBool(After(CurrentParam(1), L"FALSE"))) lists.PreventPinning.push_back(link);
  if (TextToBool(After(CurrentParam(6), L"FALSE"))) lists.RunAsAdmin.push_back(link);
  std::wstring appId = After(CurrentParam(8), L"");
  if (!appId.empty() && AtLeastWindows7()) {
    lists.AppIds.push_back(link);
    lists.AppIds.push_back(appId);
  }
  if (TextToBool(After(CurrentParam(7), L"FALSE")) && AtLeastWindows7()) lists.ExcludeFromNew.push_back(link);
  std::wstring pins = After(CurrentParam(9), L"");
  if (!pins.empty()) lists.NewPins.push_back(link + L"|" + pins + L"|" + Recorded(Before(CurrentParam(1))));
}

// A name's short form: its first six characters without blanks at either end.
std::wstring ShortName(const std::wstring& name) {
  std::wstring head = name.substr(0, 6);
  size_t first = head.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"";
  return head.substr(first, head.find_last_not_of(L' ') - first + 1);
}

void CreateShortcut(TInterpreter&) {
  std::wstring name = Localized(CurrentParam(2), 1);
  std::wstring description = Localized(CurrentParam(4), 2);
  ShortcutBookkeeping(name);
  if (Native()) {
    return RunNative(kOpCreateShortcut,
                     {Recorded(name), Recorded(description), Recorded(Before(CurrentParam(3))),
                      Recorded(Before(CurrentParam(1))), RecordedParam(5), Recorded(Before(CurrentParam(6)))});
  }
  std::wstring id = HeaderId();
  auto& names = InstallOperationRecords().ShortcutNames;
  names.push_back(L"P" + id + L"_1");
  names.push_back(ShortName(name) + L"~1|" + name);
  names.push_back(description);
  RecordOperation({{1, Recorded(Before(CurrentParam(3)))},
                   {2, Recorded(Before(CurrentParam(1)))},
                   {3, RecordedParam(5)},
                   {4, Recorded(Before(CurrentParam(6)))}});
}

void CopyMoveLocalFiles(TInterpreter&) {
  if (Native()) return RunNative(kOpCopyMoveLocalFiles);
  RecordOperation({{1, RecordedParam(1)}, {2, RecordedParam(3)}});
}

void DeleteFiles(TInterpreter&) {
  if (Native()) return RunNative(kOpDeleteFiles);
  RecordOperation({{1, RecordedParam(1)}});
}

void EditIniFile(TInterpreter&) {
  if (Native()) return RunNative(kOpEditIniFile);
  RecordOperation({{1, RecordedParam(1)}, {2, RecordedParam(4)}, {3, RecordedParam(5)}, {4, RecordedParam(6)}});
}

void SetEnvironment(TInterpreter&) {
  if (Native()) return RunNative(kOpSetEnvironment);
  RecordOperation({{1, RecordedParam(2)}});
}

// The web media block the line's files come from, fetched before the
// operation reads them; a failed fetch has ended the run or set ABORTEDONERROR.
void FetchLineMedia() { FetchBlockForLine(SetupScript().MediaFolders.At(Interpreter().Position - 1)); }

// An install operation whose files lie in the line's media: the header is
// checked, then the block fetched, then the operation handed on.
void RunNativeInstall(const std::wstring& command, const std::vector<std::wstring>& prepared) {
  FetchLineMedia();
  RunNative(command, prepared);
}
void RecordInstall(const std::vector<TValue>& values) {
  HeaderId();
  FetchLineMedia();
  RecordOperation(values);
}

void InstallFiles(TInterpreter&) {
  if (Native()) return RunNativeInstall(kOpInstallFiles, {HeaderId()});
  RecordInstall({{1, RecordedParam(3)}});
}

void InstallAssembly(TInterpreter&) {
  if (Native()) return RunNativeInstall(kOpInstallAssembly, {HeaderId()});
  RecordInstall({{1, RecordedParam(3)}});
}

// A parameter translated with its index and expanded once, as the native operations take it.
std::wstring ExpandedParam(int n, int translation) { return ExpandVariables(Localized(CurrentParam(n), translation)); }

void ControlService(TInterpreter&) {
  if (Native()) return RunNative(kOpControlService, {ExpandedParam(1, 1)});
  RecordOperation({{1, RecordedParam(1, 1)}, {2, RecordedParam(2)}});
}

void ConfigureService(TInterpreter&) {
  if (Native()) return RunNative(kOpConfigureService, {ExpandedParam(1, 1)});
  RecordOperation({{1, RecordedParam(1, 1)}});
}

// Always the native engine's, whatever NATIVE_ENGINE says.
void ConfigureServiceFailure(TInterpreter&) {
  std::wstring program = ExpandedParam(10, 10);
  std::wstring commandLine = program.empty() || SameText(program, L"[~]")
                                 ? program
                                 : L"\"" + program + L"\" " + ExpandedParam(11, 11);
  RunNative(kOpConfigureServiceFailure, {ExpandedParam(1, 1), ExpandedParam(9, 9), commandLine});
}

void CreateOdbcDsn(TInterpreter&) {
  if (Native()) return RunNative(kOpCreateOdbcDsn);
  RecordOperation({});
}

void InstallOdbcDriver(TInterpreter&) {
  if (Native()) return RunNativeInstall(kOpInstallOdbcDriver, {HeaderId()});
  RecordInstall({{1, RecordedParam(4)}});
}

void InstallService(TInterpreter&) {
  if (Native()) {
    return RunNativeInstall(kOpInstallService, {HeaderId(), ExpandedParam(4, 1), ExpandedParam(5, 2),
                                                ExpandedParam(6, 3), ExpandedParam(9, 4), ExpandedParam(10, 5)});
  }
  std::wstring dependencies = RecordedParam(10, 5);
  for (size_t at = 0; (at = dependencies.find(L'~', at)) != std::wstring::npos;) {
    dependencies.replace(at, 1, L"$NULL$");
    at += 6;
  }
  RecordInstall({{1, RecordedParam(2)},
                 {2, RecordedParam(4, 1)},
                 {3, RecordedParam(5, 2)},
                 {4, RecordedParam(9, 4)},
                 {5, dependencies},
                 {6, RecordedParam(13)},
                 {7, RecordedParam(14)},
                 {8, RecordedParam(15)},
                 {9, RecordedParam(6, 3)}});
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Write Registry", WriteRegistry},
    {L"Create File Type", CreateFileType},
    {L"Advertised File Type", AdvertisedFileType},
    {L"Create Folder", CreateFolder},
    {L"Create Shortcut", CreateShortcut},
    {L"Advertised Shortcut", CreateShortcut},
    {L"Copy/Move Local Files", CopyMoveLocalFiles},
    {L"Delete Files", DeleteFiles, {}, TCheckRule::kDeleteMode},
    {L"Edit INI File", EditIniFile},
    {L"Set Environment", SetEnvironment},
    {L"Install Files", InstallFiles, {}, TCheckRule::kTargetFolder},
    {L"Install Assembly", InstallAssembly},
    {L"Control Service", ControlService},
    {L"Configure Service", ConfigureService},
    {L"Configure Service Failure", ConfigureServiceFailure},
    {L"Create ODBC DSN", CreateOdbcDsn},
    {L"Install ODBC Driver", InstallOdbcDriver},
    {L"Install Service", InstallService},
};

const TCommandFamily kFamily(kCommands);

} // namespace
