// "Is MSI Setup Installed", "Is Native Setup Installed", "Accelerate Windows
// Installer", "Restart Applications", "Transform Instance", the .NET tool
// commands and "Remove Assemblies". None of them goes to the native engine.
#include <windows.h>

#include "foundation/FileUtils.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "foundation/Workers.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/InstalledProducts.h"
#include "script/NativeEngine.h"
#include "script/Interpreter.h"
#include "script/RunControl.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "system/DotNet.h"
#include "system/RestartManager.h"
#include "system/SetupLog.h"
#include "system/SystemQueries.h"

namespace {

// Answers scripts' questions about installed products, prepares a Windows Installer run and drives
// the .NET tools. Each handler reads its parameters from the call and leaves its outcome in script
// variables, MSI properties or the shared script and instance state, and the table at the end ties
// command names to handlers. Generating native images, running installer classes and registering
// assemblies share one chain that tries framework versions from newest to oldest. Restart
// Applications serves a pair of calls: the shutdown stores its result in a variable, and the later
// restart works from that same variable.
constexpr const wchar_t* kRestartCancelPhase = L"Cancel at Restart Manager Time";
constexpr const wchar_t* kNotVista = L"NONVISTA";
constexpr const wchar_t* kFastInstall = L"MSIFASTINSTALL";

// Defines NAME (upper-cased, empty) when missing, then stores VALUE guarded.
void StoreResult(const TCall& call, const std::wstring& name, const std::wstring& value, const std::wstring& phase) {
  // The empty definition runs under the command's own phase; only the guarded store carries the
  // caller's phase text.
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", call.Phase());
  SetVariableGuarded(name, value, phase);
}

void CmdIsMsiSetupInstalled(const TCall& call) {
  // Only the exact installed state counts; every other state the query returns becomes false.
  const bool installed =
      InstalledProducts().MsiProductState(ExpandPathVariables(call.Param(1))) == kProductStateInstalled;
  StoreResult(call, call.Param(2), BoolToText(installed), L"MsiQueryProductState");
}

void CmdIsNativeSetupInstalled(const TCall& call) {
  const bool installed =
      InstalledProducts().NativeProductState(ExpandPathVariables(call.Param(1))) == kProductStateInstalled;
  StoreResult(call, call.Param(2), BoolToText(installed), L"NativeQueryProductState");
}

void CmdAccelerateWindowsInstaller(const TCall& call) {
  // The bits of MSIFASTINSTALL: no restore point, file costing only, fewer progress messages.
  int value = 0;
  // Parameter n sets bit n-1, so the value stays within 0 to 7. With parameters 1 and 3 true and 2
  // false, it is 1 | 4 = 5. With none true, 0 is still written.
  for (int n = 1, bit = 1; n <= 3; ++n, bit <<= 1)
    if (TextToBool(call.Param(n))) value |= bit;
  const std::wstring text = std::to_wstring(value);
  SetMsiProperty(kFastInstall, text);
  AddParLine(kFastInstall);
  AddParLine(text);
}

void CmdRestartApplications(const TCall& call) {
  // When stripping the dollars leaves nothing, the parameter is taken as it was written.
  std::wstring name = StripVariableDollars(call.Param(5));
  if (name.empty()) name = call.Param(5);
  // Restart Manager arrived with Windows 6.0 (Vista). Below that no worker starts, and the
  // variable receives NONVISTA for a shutdown and a restart alike.
  if (!OsVersionAtLeast(6, 0)) {
    StoreResult(call, name, kNotVista, call.Phase());
    return;
  }
  TRestartThread worker;
  worker.ShutdownMode = TextToBool(call.Param(1));
  worker.FileList = ExpandPathVariables(ExpandVariables(call.Param(2)));
  worker.ForceShutdown = TextToBool(call.Param(3));
  worker.ResultName = name;
  TWorkerWait wait;
  wait.Watchdog = TWatchdogKind::kRearming;
  wait.PhaseText = kRestartCancelPhase;
  wait.Log = [](const std::wstring& line) { AppendInstallLogLine(line); };
  // An abort rolls back first and then ends the run by exception, so the result variable is not
  // written after a cancel.
  if (RunWorkerAndWait(worker, wait) == TWaitOutcome::kAbort) {
    RunNativeRollback();
    throw TNormalEnd{};
  }
  // The restart read its session from the variable; only a shutdown stores.
  if (worker.ShutdownMode) StoreResult(call, name, worker.Result, call.Phase());
}

void CmdTransformInstance(const TCall& call) {
  if (!TextToBool(GetVariable(L"NEWINSTANCE"))) return;
  // A patch beside the package keeps the installed identity.
  const std::wstring& package = call.Run.Interpreter.MsiPath;
  // The last dot counts as an extension only when it follows the last backslash. C:\v1.2\setup.msi
  // gives the stem C:\v1.2\setup, while C:\v1.2\setup stays whole because its dot belongs to the
  // folder.
  const size_t dot = package.find_last_of(L'.');
  const size_t slash = package.find_last_of(L'\\');
  const std::wstring stem = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) ? package.substr(0, dot) : package;
  if (!package.empty() && IsExistingFile(stem + L".msp")) return;
  // Both fresh codes go to the script and to the instance state and must stay equal in the two.
  // The bootstrap comes last, once both hold the new identity.
  TSetupScript& script = SetupScript();
  script.ProductCode = NewGuidTextUpper();
  script.RevisionCode = NewGuidTextUpper();
  TMsiInstanceState& instance = MsiInstanceState();
  instance.ProductCode = script.ProductCode;
  instance.RevisionCode = script.RevisionCode;
  instance.NewInstance = true;
  instance.ComponentIdsReplaced = false;
  BootstrapScript(false);
}

// ---- the .NET tool chain ---------------------------------------------------

struct TToolSwitches {
  std::wstring Modern; // .NET 4 and 2.0
  std::wstring V11;
};

// Keeps the trailing backslash: C:\app\a.dll gives C:\app\. A path without a backslash gives an
// empty text, which ResolveStrongName uses to recognise a bare name.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Runs TOOL of .NET 4, then 2.0, then 1.1 until one exits with 0. After the
// last failure LASTERROR and the log say so: the script has no result to read.
void RunFrameworkToolChain(const TCall& call, const std::wstring& tool, const TToolSwitches& switches,
                           const std::wstring& assembly, const std::wstring& tail) {
  TGuiRedirectionOff redirection;
  const std::wstring windows = WindowsFolder();
  // The 64-bit tools need both a WOW64 process and a bitness mode other than Win32. The 1.1
  // attempt stays 32-bit regardless, as that framework had no 64-bit edition.
  const bool use64 = IsWow64(false) && GetBitnessMode() != kBitnessWin32;
  // The leading space separates the assembly from the switches put before it, so /u becomes /u
  // "C:\app\a.dll". A tail has to bring its own leading space.
  const std::wstring quoted = L" \"" + assembly + L"\"" + tail;
  const std::wstring folder = FolderOf(assembly);
  struct TAttempt {
    const wchar_t* Version;
    bool Use64;
    // Refers to the caller's switches instead of copying them; the braced temporaries the commands
    // pass live until the chain returns.
    const std::wstring& Switches;
  } attempts[] = {
      {kFrameworkV40, use64, switches.Modern},
      {kFrameworkV20, use64, switches.Modern},
      {kFrameworkV11, false, switches.V11},
  };
  // Each attempt overwrites the code, so the failure text reports only the last one, from 1.1.
  long code = 0;
  for (const TAttempt& attempt : attempts) {
    code = FrameworkTools().Run(FrameworkToolPath(windows, attempt.Version, tool, attempt.Use64),
                                attempt.Switches + quoted, folder);
    if (code == 0) return;
  }
  const std::wstring failure =
      tool + L" failed for " + assembly + L" with every .NET framework (last exit code " + std::to_wstring(code) + L")";
  AppendInstallLogLine(failure);
  SetVariable(L"LASTERROR", failure, call.Phase());
}

// "PATH|FLAG" with FLAG defaulting as given.
void SplitPathAndFlag(const std::wstring& param, std::wstring& path, bool& flag, bool byDefault) {
  std::wstring flagText;
  SplitAtSeparator(param, L"|", path, flagText);
  path = ExpandVariables(path);
  // The default applies only when no flag text was written. A flag whose variable expands to
  // nothing still goes through TextToBool.
  flag = flagText.empty() ? byDefault : TextToBool(ExpandVariables(flagText));
}

void CmdGenerateNativeImages(const TCall& call) {
  std::wstring assembly;
  bool install = true;
  SplitPathAndFlag(call.Param(1), assembly, install, true);
  // The 1.1 ngen has no install or uninstall verbs: it installs without a switch and removes with
  // /delete.
  RunFrameworkToolChain(call, L"ngen.exe", {install ? L"install" : L"uninstall", install ? L"" : L"/delete"}, assembly,
                        L"");
}

void CmdRunInstallerClass(const TCall& call) {
  const bool install = TextToBool(ExpandPathVariables(call.Param(2)));
  const std::wstring switches = install ? L"" : L"/u";
  RunFrameworkToolChain(call, L"installutil.exe", {switches, switches}, ExpandVariables(call.Param(1)), L"");
}

// A strong name stands for the first cache file that holds it; none: the name itself.
std::wstring ResolveStrongName(const std::wstring& text) {
  // Text containing a backslash is taken as a path and returned without a look at the disk.
  if (!FolderOf(text).empty()) return text;
  for (const std::wstring& candidate : StrongNameCandidates(ParseStrongName(text), WindowsFolder()))
    if (IsExistingFile(candidate)) return candidate;
  return text;
}

void CmdRegisterAssembly(const TCall& call) {
  std::wstring assembly, flags, registerText, codeBaseText;
  SplitAtSeparator(call.Param(1), L"|", assembly, flags);
  SplitAtSeparator(flags, L"|", registerText, codeBaseText);
  // A missing first flag means register, a missing second means no codebase. FALSE and then TRUE
  // give /tlb /unregister /codebase.
  const bool doRegister = registerText.empty() || TextToBool(ExpandVariables(registerText));
  const bool codeBase = !codeBaseText.empty() && TextToBool(ExpandVariables(codeBaseText));
  std::wstring switches = doRegister ? L"/tlb" : L"/tlb /unregister";
  if (codeBase) switches += L" /codebase";
  RunFrameworkToolChain(call, L"regasm.exe", {switches, switches}, ResolveStrongName(ExpandVariables(assembly)),
                        L" /silent");
}

void CmdRemoveAssemblies(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring& package = call.Run.Interpreter.MsiPath;
  // Each tool is extracted only when its turn comes, so a success with the CLR 4 tool leaves the
  // CLR 2 one untouched.
  if (RemovePackageAssemblies(package, ExtractGacToolClr4()) == 0) return;
  if (RemovePackageAssemblies(package, ExtractGacToolClr2()) == 0) return;
  const DWORD code =
      RemovePackageAssemblies(package, WindowsFolder() + L"Microsoft.NET\\Framework\\v1.1.4322\\gacutil.exe");
  if (code == 0) return;
  const std::wstring failure = L"The package's assemblies could not be removed from the assembly cache (last exit code " +
                               std::to_wstring(static_cast<long>(code)) + L")";
  AppendInstallLogLine(failure);
  SetVariable(L"LASTERROR", failure, call.Phase());
}

// The number in Required or Optional is the parameter the handler reads as its result variable's
// name, so the two must change together.
constexpr TCommandDescriptor kCommands[] = {
    {L"Is MSI Setup Installed", CmdIsMsiSetupInstalled, {Required(2)}},
    {L"Is Native Setup Installed", CmdIsNativeSetupInstalled, {Required(2)}},
    {L"Accelerate Windows Installer", CmdAccelerateWindowsInstaller},
    {L"Restart Applications", CmdRestartApplications, {Optional(5)}},
    {L"Transform Instance", CmdTransformInstance},
    {L"Generate Native Images", CmdGenerateNativeImages},
    {L"Run .NET Installer Class", CmdRunInstallerClass},
    {L"Register Assembly", CmdRegisterAssembly},
    {L"Remove Assemblies", CmdRemoveAssemblies},
};

const TCommandFamily kFamily(kCommands);

} // namespace
