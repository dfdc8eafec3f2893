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
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/InstallOperationRecords.h"
#include "script/Interpreter.h"
#include "script/NativeEngine.h"
#include "script/SetupScript.h"
#include "script/WebMedia.h"

namespace {

// One run-time value of an operation: its number k and its text.
using TValue = std::pair<int, std::wstring>;

// Text without a bar comes back whole, because find then returns npos and substr takes everything.
// With more than one bar only the part ahead of the first is kept: "A|B|C" gives "A".
std::wstring Before(const std::wstring& text) { return text.substr(0, text.find(L'|')); }

// Takes everything behind the first bar, later bars included. No bar and an empty tail both count
// as missing: with FALSE as the fallback, "x" and "x|" give FALSE, while "x|TRUE" gives TRUE.
std::wstring After(const std::wstring& text, const std::wstring& missing) {
  size_t bar = text.find(L'|');
  std::wstring flag = bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);
  return flag.empty() ? missing : flag;
}

// Index 0 marks a parameter that has no translation. With it, or with no current language set, the
// text passes through unchanged. The result is not expanded here, so callers must translate first
// and expand afterwards for variables inside translated text to be resolved.
std::wstring Localized(const TCall& call, const std::wstring& text, int translation) {
  if (translation == 0 || call.Run.Interpreter.CurrentLanguage.empty()) return text;
  return LocalizedParam(text, call.LineKey(), translation);
}

// The recorded form of a value: expanded, then expanded as a path.
std::wstring Recorded(const std::wstring& text) { return ExpandPathVariables(ExpandVariables(text)); }
std::wstring RecordedParam(const TCall& call, int n, int translation = 0) {
  return Recorded(Localized(call, call.Param(n), translation));
}

std::wstring HeaderId(const TCall& call) { return CommandHeaderOfLine(SetupScript().CommandNames, call.Line); }

// Switches the operation on and hands over its values (package mode).
void RecordOperation(const TCall& call, const std::vector<TValue>& values) {
  // One id names both kinds of property. For an id X, AX is set to TRUE and value 2 goes into
  // PX_2.
  std::wstring id = HeaderId(call);
  SetMsiProperty(L"A" + id, L"TRUE");
  // Names and values go out as alternating lines, so each name must be followed directly by its
  // value.
  AddParLine(L"A" + id);
  AddParLine(L"TRUE");
  // The property number comes from k and not from the position in the list, so a caller may leave
  // numbers out or pass them in any order.
  for (const auto& [k, value] : values) {
    std::wstring name = L"P" + id + L"_" + std::to_wstring(k);
    SetMsiProperty(name, value);
    AddParLine(name);
    AddParLine(value);
  }
}

// Hands the line to the native engine; a failure ends the script (rolled back).
void RunNative(const TCall& call, const std::wstring& command, const std::vector<std::wstring>& prepared = {}) {
  // The prepared values are passed as a plain list, so their order is part of each command's
  // contract with the engine. The exception unwinds through the calling handler, and nothing
  // behind a failed call runs.
  if (!RunNativeCommandNow(command, prepared, call.LineKey(), call.Line + 1)) throw TNormalEnd{};
}

bool Native() { return IsNativeEngine(); }

// Package mode hands over only the values that contain a "$"; the rest are left out, so no
// property is set for them.
void WriteRegistry(const TCall& call) {
  if (Native()) return RunNative(call, kOpWriteRegistry);
  std::vector<TValue> values;
  // Parameters 3 to 5 become values 1 to 3 and keep their number when others are skipped. If only
  // parameter 4 holds a "$", the list is just value 2.
  for (int k = 1; k <= 3; ++k) {
    std::wstring param = call.Param(k + 2);
    if (param.find(L'$') != std::wstring::npos) values.emplace_back(k, Recorded(param));
  }
  RecordOperation(call, values);
}

// File-type parameters: the translation up to its first "|".
std::wstring FileTypeValue(const TCall& call, int n, int translation) {
  // The flag behind the bar is cut off before translating, and the translated text is cut again
  // because it may carry a bar of its own.
  std::wstring value = Before(call.Param(n));
  if (translation) value = Before(Localized(call, value, translation));
  return Recorded(value);
}

// The five values are worked out for both modes. The flags behind the bars go to the native engine
// only.
void CreateFileType(const TCall& call) {
  std::vector<std::wstring> values = {FileTypeValue(call, 1, 1), FileTypeValue(call, 2, 0), FileTypeValue(call, 3, 2),
                                      FileTypeValue(call, 4, 0), FileTypeValue(call, 5, 0)};
  if (Native()) {
    std::vector<std::wstring> prepared = values;
    // The native list holds ten entries: five values, then five flags in the same parameter order.
    // Only the third flag falls back to TRUE, so a bar-less parameter 3 yields TRUE and a bar-less
    // parameter 1 yields FALSE.
    const std::pair<int, const wchar_t*> flags[] = {{1, L"FALSE"}, {2, L"FALSE"}, {3, L"TRUE"}, {4, L"FALSE"},
                                                    {5, L"FALSE"}};
    for (const auto& [n, missing] : flags) prepared.push_back(After(call.Param(n), missing));
    return RunNative(call, kOpCreateFileType, prepared);
  }
  RecordOperation(call, {{1, values[0]}, {2, values[1]}, {3, values[2]}, {4, values[3]}, {5, values[4]}});
}

void AdvertisedFileType(const TCall& call) {
  std::wstring progId = Before(call.Param(1));
  // Each command adds exactly three entries, so the list must be read in threes: the identifier as
  // written, its translated and expanded form, then the translated and expanded parameter 3.
  InstallOperationRecords().ProgIdUpdates.push_back(progId);
  InstallOperationRecords().ProgIdUpdates.push_back(ExpandVariables(Before(Localized(call, progId, 1))));
  InstallOperationRecords().ProgIdUpdates.push_back(ExpandVariables(Before(Localized(call, Before(call.Param(3)), 2))));
  // With no values to hand over, this still sets the operation's A property to TRUE.
  RecordOperation(call, {});
}

void CreateFolder(const TCall& call) {
  if (Native()) return RunNative(call, kOpCreateFolder);
  RecordOperation(call, {{1, RecordedParam(call, 1)}});
}

// Windows 7 reports version 6.1, so 6.0 is refused while 6.1 and 10.0 pass.
bool AtLeastWindows7() {
  bool nt = false;
  DWORD major = 0, minor = 0, servicePack = 0;
  GetOsVersionInfo(nt, major, minor, servicePack);
  return major > 6 || (major == 6 && minor >= 1);
}

// The shortcut and pin lists the native pin pass reads (both modes).
void ShortcutBookkeeping(const TCall& call, const std::wstring& name) {
  // The same expanded link path identifies the shortcut in every list below. The name arrives
  // translated but unexpanded, and is expanded here together with its folder.
  std::wstring link = Recorded(Before(call.Param(3)) + L"\\" + name + L".lnk");
  TPinLists& lists = PinLists();
  if (TextToBool(After(call.Param(3), L"FALSE"))) lists.NoStartPin.push_back(link);
  if (TextToBool(After(call.Param(1), L"FALSE"))) lists.PreventPinning.push_back(link);
  if (TextToBool(After(call.Param(6), L"FALSE"))) lists.RunAsAdmin.push_back(link);
  std::wstring appId = After(call.Param(8), L"");
  if (!appId.empty() && AtLeastWindows7()) {
    // Link and id are pushed as a pair, so this list must be read two entries at a time.
    lists.AppIds.push_back(link);
    lists.AppIds.push_back(appId);
  }
  if (TextToBool(After(call.Param(7), L"FALSE")) && AtLeastWindows7()) lists.ExcludeFromNew.push_back(link);
  std::wstring pins = After(call.Param(9), L"");
  // One entry holds link, pin text and target, joined by bars. The pin text may contain bars
  // itself, since After keeps all but the first.
  if (!pins.empty()) lists.NewPins.push_back(link + L"|" + pins + L"|" + Recorded(Before(call.Param(1))));
}

// A name's short form: its first six characters without blanks at either end.
std::wstring ShortName(const std::wstring& name) {
  // Cutting comes before trimming, so the result can be shorter than six: "Hello World" becomes
  // "Hello " and then "Hello". Blanks inside stay, as in "My App" from "My Application".
  std::wstring head = name.substr(0, 6);
  size_t first = head.find_first_not_of(L' ');
  // A head made only of blanks has to leave here, since the length below would otherwise be
  // computed from npos.
  if (first == std::wstring::npos) return L"";
  return head.substr(first, head.find_last_not_of(L' ') - first + 1);
}

void CreateShortcut(const TCall& call) {
  std::wstring name = Localized(call, call.Param(2), 1);
  std::wstring description = Localized(call, call.Param(4), 2);
  // This stands ahead of the engine choice because both modes need the lists filled.
  ShortcutBookkeeping(call, name);
  if (Native()) {
    return RunNative(call, kOpCreateShortcut,
                     {Recorded(name), Recorded(description), Recorded(Before(call.Param(3))),
                      Recorded(Before(call.Param(1))), RecordedParam(call, 5), Recorded(Before(call.Param(6)))});
  }
  std::wstring id = HeaderId(call);
  // Three entries per shortcut: the name of the property that receives the folder as value 1
  // below, the short and long name, and the description. "Hello World" is stored as "Hello~1|Hello
  // World". Name and description are translated but not expanded here.
  auto& names = InstallOperationRecords().ShortcutNames;
  names.push_back(L"P" + id + L"_1");
  names.push_back(ShortName(name) + L"~1|" + name);
  names.push_back(description);
  RecordOperation(call, {{1, Recorded(Before(call.Param(3)))},
                   {2, Recorded(Before(call.Param(1)))},
                   {3, RecordedParam(call, 5)},
                   {4, Recorded(Before(call.Param(6)))}});
}

void CopyMoveLocalFiles(const TCall& call) {
  if (Native()) return RunNative(call, kOpCopyMoveLocalFiles);
  RecordOperation(call, {{1, RecordedParam(call, 1)}, {2, RecordedParam(call, 3)}});
}

void DeleteFiles(const TCall& call) {
  if (Native()) return RunNative(call, kOpDeleteFiles);
  RecordOperation(call, {{1, RecordedParam(call, 1)}});
}

// Value numbers differ from parameter numbers here: parameters 4, 5 and 6 become values 2, 3 and
// 4.
void EditIniFile(const TCall& call) {
  if (Native()) return RunNative(call, kOpEditIniFile);
  RecordOperation(call, {{1, RecordedParam(call, 1)},
                         {2, RecordedParam(call, 4)},
                         {3, RecordedParam(call, 5)},
                         {4, RecordedParam(call, 6)}});
}

void SetEnvironment(const TCall& call) {
  if (Native()) return RunNative(call, kOpSetEnvironment);
  RecordOperation(call, {{1, RecordedParam(call, 2)}});
}

// The web media block the line's files come from, fetched before the
// operation reads them; a failed fetch has ended the run or set ABORTEDONERROR.
void FetchLineMedia(const TCall& call) { FetchBlockForLine(SetupScript().MediaFolders.At(call.Line)); }

// An install operation whose files lie in the line's media: the header is
// checked, then the block fetched, then the operation handed on.
void RunNativeInstall(const TCall& call, const std::wstring& command, const std::vector<std::wstring>& prepared) {
  FetchLineMedia(call);
  RunNative(call, command, prepared);
}
void RecordInstall(const TCall& call, const std::vector<TValue>& values) {
  // The returned id is dropped, as the call is made for its check alone; RecordOperation looks the
  // id up again. The values were already expanded by the caller, so a variable changed during the
  // fetch does not alter them.
  HeaderId(call);
  FetchLineMedia(call);
  RecordOperation(call, values);
}

void InstallFiles(const TCall& call) {
  // The header id is evaluated as an argument, which puts its check ahead of the fetch in native
  // mode too.
  if (Native()) return RunNativeInstall(call, kOpInstallFiles, {HeaderId(call)});
  RecordInstall(call, {{1, RecordedParam(call, 3)}});
}

void InstallAssembly(const TCall& call) {
  if (Native()) return RunNativeInstall(call, kOpInstallAssembly, {HeaderId(call)});
  RecordInstall(call, {{1, RecordedParam(call, 3)}});
}

// A parameter translated with its index and expanded once, as the native operations take it.
std::wstring ExpandedTranslated(const TCall& call, int n, int translation) {
  return ExpandVariables(Localized(call, call.Param(n), translation));
}

void ControlService(const TCall& call) {
  if (Native()) return RunNative(call, kOpControlService, {ExpandedTranslated(call, 1, 1)});
  RecordOperation(call, {{1, RecordedParam(call, 1, 1)}, {2, RecordedParam(call, 2)}});
}

void ConfigureService(const TCall& call) {
  if (Native()) return RunNative(call, kOpConfigureService, {ExpandedTranslated(call, 1, 1)});
  RecordOperation(call, {{1, RecordedParam(call, 1, 1)}});
}

// Always the native engine's, whatever NATIVE_ENGINE says.
void ConfigureServiceFailure(const TCall& call) {
  std::wstring program = ExpandedTranslated(call, 10, 10);
  // An empty program or "[~]" is passed on bare, and parameter 11 is then ignored. Otherwise the
  // program is quoted so that a path with blanks stays one argument: C:\My App\fix.exe with -r
  // becomes "C:\My App\fix.exe" -r.
  std::wstring commandLine = program.empty() || SameText(program, L"[~]")
                                 ? program
                                 : L"\"" + program + L"\" " + ExpandedTranslated(call, 11, 11);
  RunNative(call, kOpConfigureServiceFailure,
            {ExpandedTranslated(call, 1, 1), ExpandedTranslated(call, 9, 9), commandLine});
}

void CreateOdbcDsn(const TCall& call) {
  if (Native()) return RunNative(call, kOpCreateOdbcDsn);
  RecordOperation(call, {});
}

void InstallOdbcDriver(const TCall& call) {
  if (Native()) return RunNativeInstall(call, kOpInstallOdbcDriver, {HeaderId(call)});
  RecordInstall(call, {{1, RecordedParam(call, 4)}});
}

void InstallService(const TCall& call) {
  if (Native()) {
    return RunNativeInstall(call, kOpInstallService,
                            {HeaderId(call), ExpandedTranslated(call, 4, 1), ExpandedTranslated(call, 5, 2),
                             ExpandedTranslated(call, 6, 3), ExpandedTranslated(call, 9, 4),
                             ExpandedTranslated(call, 10, 5)});
  }
  // Replacing after the expansion also catches a "~" that came out of a variable, and keeps the
  // inserted $NULL$ from being expanded as a variable.
  std::wstring dependencies = RecordedParam(call, 10, 5);
  for (size_t at = 0; (at = dependencies.find(L'~', at)) != std::wstring::npos;) {
    dependencies.replace(at, 1, L"$NULL$");
    // Six is the length of $NULL$, so the search resumes behind the inserted text. In
    // "RpcSs~Tcpip" the mark at 5 is replaced and the search goes on at 11.
    at += 6;
  }
  // The numbers do not follow the parameter order: parameter 6 is value 9, with translation index
  // 3. The number decides which P property is set, so it must not be changed to match the list
  // position.
  RecordInstall(call, {{1, RecordedParam(call, 2)},
                 {2, RecordedParam(call, 4, 1)},
                 {3, RecordedParam(call, 5, 2)},
                 {4, RecordedParam(call, 9, 4)},
                 {5, dependencies},
                 {6, RecordedParam(call, 13)},
                 {7, RecordedParam(call, 14)},
                 {8, RecordedParam(call, 15)},
                 {9, RecordedParam(call, 6, 3)}});
}

// Both shortcut commands share one handler, so a change to CreateShortcut affects the advertised
// kind as well.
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
