#include "bootstrap/Startup.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "bootstrap/CommandLine.h"
#include "foundation/RunContext.h"
#include "bootstrap/ScriptData.h"
#include "bootstrap/ScriptDataStartup.h"
#include "bootstrap/StartupWindows.h"
#include "bootstrap/SupportArchive.h"
#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "dialogs/PoolWindow.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/SupportFolder.h"
#include "script/RunControl.h"
#include "script/RunWrapper.h"
#include "system/ExtractionChild.h"
#include "system/ExtractRoutes.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VersionSource.h"
#include "foundation/VariableManager.h"
#include "script/SetupScript.h"
#include "system/SetupLog.h"


namespace {

constexpr const wchar_t* kFallbackCopyName = L"vek.tmp";
constexpr const wchar_t* kLibraryFile = L"vek.lib";
constexpr const wchar_t* kLogoPicture = L"kestrune.png";
constexpr const wchar_t* kCloakVariable = L"#CLOAK_DIALOG_LOADER#";
constexpr const wchar_t* kPrecedenceVariable = L"#LOCALIZATION_PRECEDENCE#";
constexpr const wchar_t* kDisplayDialogCommand = L"Display Dialog";
constexpr const wchar_t* kDialogFormExtension = L".dfm";
constexpr int kMsgResourceNotFound = 2;
constexpr int kMsgDecompressionFailure = 3;
constexpr int kMsgRuntimeError = 5;
constexpr DWORD kVistaCompatFlag = 32;

std::wstring NewTemporaryCopyName() {
  std::wstring guid = NewGuidText();
  return guid.empty() ? kFallbackCopyName : guid;
}

// Tells Windows this program hosts others' setups; failures do not matter.
void WriteCompatibilityMarks(const std::wstring& exePath) {
  TOsVersionRecord version;
  if (!ReadOsVersion(version)) return;
  uint32_t major = version.Major, minor = version.Minor;
  std::wstring fileName = exePath.substr(exePath.find_last_of(L'\\') + 1);
  DWORD code = 0;
  if (major > 6 || (major == 6 && minor >= 1)) {
    WriteRegistryValueInView(HKEY_CLASSES_ROOT, L"Applications\\" + fileName, L"IsHostApp", 0, code, sizeof(wchar_t),
                             L"", REG_SZ);
  } else if (major == 6 && minor == 0) {
    const wchar_t* key =
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";
    DWORD value = kVistaCompatFlag;
    WriteRegistryValueInView(HKEY_CURRENT_USER, key, exePath, 0, code, sizeof value, &value, REG_DWORD);
  }
}

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void CopyPackageFile(const std::wstring& extension) {
  std::wstring source = RunContext().ExeDir + RunContext().SetupName + extension;
  std::wstring target = RunContext().SupportDir + RunContext().SetupName + extension;
  if (!FileExists(source)) return;
  if (CopyFileW(source.c_str(), target.c_str(), FALSE)) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

void ShowError(const std::wstring& text, HWND owner) {
  if (RunContext().Silent) return;
  UserDialogs().ShowMessageBox(owner, text, GetWizardCaption(), MB_OK | MB_ICONERROR);
}

bool StartupWindowsShown() { return !RunContext().CloakFlag && !RunContext().Silent && !RunContext().UpdateSwitch; }

void StepDialogProgress() {
  if (StartupWindowsShown()) StepStartupProgress();
}

void Log(const wchar_t* tag) { AppendInstallLogLine(tag); }

// The form files of the dialogs the start-up builds, one per enabled
// "Display Dialog" line; the script names them, so each name is checked.
std::vector<TScriptDialog> ScriptDialogs() {
  const TSetupScript& script = SetupScript();
  std::vector<TScriptDialog> forms;
  for (int line = 0; line < script.LineCount(); ++line) {
    if (script.CommandNames[line] != kDisplayDialogCommand || script.IsLineDisabled(line)) continue;
    std::wstring name = ScriptLineParam(script.ParameterStores, script.LineKeys.At(line), 1);
    forms.push_back({std::to_wstring(line), JoinSafeFileName(RunContext().SupportDir, name, kDialogFormExtension)});
  }
  return forms;
}

// Everything of a run that goes on inside the exception guard. The ends
// with 13, 14 and 15 leave the support folder in place.
void RunSetup(const std::wstring& exePath) {
  // Workers hand over to this thread and wake its waits through the application window.
  Application::Initialize();
  // Whatever ends the run early, the start-up windows go with it.
  struct WindowsCloser {
    ~WindowsCloser() { CloseStartupWindows(); }
  } closeWindows;
  // The setup's name names the files of the support folder.
  if (!IsSafeFileNamePart(RunContext().SetupName)) throw EUnsafeFileName(RunContext().SetupName);
  Log(L"    <StubSize>");
  uint64_t offset = 0, length = 0;
  if (!LocateScriptData(exePath, offset, length)) {
    ShowError(kForInternalUseOnly, nullptr);
    throw TRunEnd{kExitNoScriptData};
  }
  RunContext().ImageEnd = offset;
  Log(L"    </StubSize>");
  Log(L"    <StubData>");
  // Inside the support folder: a run that is killed leaves it to the clean-up of a later run.
  std::wstring copy = RunContext().SupportDir + RunContext().TemporaryCopyName;
  struct CopyRemover {
    std::wstring path;
    ~CopyRemover() { DeleteFileW(path.c_str()); }
  } removeCopy{copy};
  // Mapped, not read: the copy is written from the same pages the reader
  // converts, while it converts them.
  TFileRangeView data;
  if (!data.Open(exePath, offset, length)) throw EEngineError(L"Cannot open file \"" + exePath + L"\"");
  Log(L"    </StubData>");
  Log(L"    <GlobalLists>");
  ReadScriptData(data, copy);
  RunContext().CloakFlag = SameText(CompilerVariableText(kCloakVariable), L"TRUE");
  MessageContext().LocalizationPrecedence = CompilerVariableText(kPrecedenceVariable);

  // The run's own folder: runs started together must not share one copy.
  LoadLibraryLanguageFile(RunContext().ExeDir + kLibraryFile, RunContext().SupportDir);

  if (!RunContext().CloakFlag) {
    Log(L"  <SetupSplash>");
    if (StartupWindowsShown()) ShowStartupWindows();
  }
  AddScriptParameterStore();
  DeleteFileW(copy.c_str());
  Log(L"    </GlobalLists>");
  Log(L"    <ExtractArchive>");
  if (!FileExists(RunContext().ResourceArchive)) {
    ShowError(EngineMessage(kMsgResourceNotFound), StartupOwnerWindow());
    throw TRunEnd{kExitArchiveMissing};
  }
  if (!ExtractSupportArchive(RunContext().ResourceArchive, RunContext().SupportDir)) {
    ShowError(EngineMessage(kMsgDecompressionFailure), StartupOwnerWindow());
    throw TRunEnd{kExitArchiveFailed};
  }
  Log(L"    </ExtractArchive>");
  if (StartupWindowsShown()) ReloadStartupLogo(RunContext().SupportDir + kLogoPicture);
  Log(L"    <ResourcePath>");
  CopyPackageFile(L".msi");
  CopyPackageFile(L".msp");
  Log(L"    </ResourcePath>");
  RunContext().DataDir = RunContext().ExeDir + L"data\\";

  Log(L"    <Dialogs>");
  std::vector<TScriptDialog> forms = ScriptDialogs();
  if (StartupWindowsShown()) SetStartupProgress(1, static_cast<int>(forms.size()));
  RegisterScriptDialogs(RunContext().SupportDir, forms, StepDialogProgress);
  Log(L"    </Dialogs>");
  if (StartupWindowsShown()) CloseStartupWindows();
  if (!RunContext().CloakFlag) Log(L"  </SetupSplash>");

  Log(L"  <RunScript>");
  RunScript(RunContext().SupportDir + RunContext().SetupName + L".msi");
  FreeAllDialogs();
  Log(L"  </RunScript>");
  Log(L"  <Free>");
  FreeScriptLists();
  Log(L"  </Free>");
}

} // namespace

void ApplyCommandLine(const TCommandLine& cl) {
  TRunContext& run = RunContext();
  run.Silent = cl.Silent;
  run.UpdateSwitch = cl.UpdateSwitch;
  SetLogPath(cl.LogFile);
  run.GpoPath = cl.GpoPath;
  run.SelfExtractorPath = cl.SelfExtractorPath;
  if (!run.SelfExtractorPath.empty()) {
    size_t slash = run.SelfExtractorPath.find_last_of(L"\\:");
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : run.SelfExtractorPath.substr(0, slash + 1);
    run.SelfExtractorPath = folder + run.SelfExtractorPath.substr(folder.size());
  }
  run.SourceFolderOverride = cl.SourceFolder;
  run.SilentOverrides = cl.SilentOverrides;
  run.FixedOverrides = cl.FixedOverrides;
}

int RunEngine(const std::wstring& rawCommandLine) {
  TRunContext& run = RunContext();
  run.TemporaryCopyName = NewTemporaryCopyName();
  std::vector<std::wstring> args = SplitCommandLine(rawCommandLine);
  if (args.size() >= 2 && args[1] == kExtractChildSwitch)
    return RunExtractionChild(args.size() >= 3 ? args[2] : std::wstring());

  // The GUI thread's apartment, left only after the shell's objects are let go.
  Application::TComApartment apartment;
  struct ShellObjectsRelease {
    ~ShellObjectsRelease() {
      // The tray icon leaves the notification area with the run, not with the process.
      ReleasePoolWindow();
      ReleaseShellTaskbar();
    }
  } releaseShellObjects;

  std::wstring exePath = OwnModulePath();
  WriteCompatibilityMarks(exePath);

  run.SupportDir.clear();
  size_t slash = exePath.find_last_of(L'\\');
  run.ExeDir = exePath.substr(0, slash + 1);
  std::wstring fileName = exePath.substr(slash + 1);
  run.SetupName = fileName.substr(0, fileName.find_last_of(L'.'));
  run.TempDir = EngineTempFolder();
  run.ResourceArchive = run.ExeDir + run.SetupName + L".res";
  run.CommandLineTailText = CommandLineTail(rawCommandLine);
  ApplyCommandLine(ParseCommandLine(std::vector<std::wstring>(args.begin() + (args.empty() ? 0 : 1), args.end())));

  Log(L"<Kestrune>");
  Log(L"    <SupportDir>");
  try {
    // Folders of killed runs would otherwise stay for ever, and their numbers with them.
    RemoveAbandonedSupportFolders(run.TempDir);
    run.SupportDir = CreateSupportFolder(run.TempDir);
  } catch (const std::exception& e) {
    ShowError(EngineMessage(kMsgRuntimeError) + ExceptionMessage(e), nullptr);
    return kExitRuntimeError;
  }
  Log(L"    </SupportDir>");

  try {
    RunSetup(exePath);
  } catch (const TRunEnd& end) {
    return end.ExitCode;
  } catch (const std::exception& e) {
    ShowError(EngineMessage(kMsgRuntimeError) + ExceptionMessage(e), nullptr);
    run.ExitCode = kExitRuntimeError;
  } catch (...) {
    ShowError(EngineMessage(kMsgRuntimeError), nullptr);
    run.ExitCode = kExitRuntimeError;
  }

  Log(L"  <CachedSupportDir>");
  RemoveSupportFolder(run.SupportDir);
  Log(L"  </CachedSupportDir>");
  Log(L"</Kestrune>");
  // Another run holds the single-instance marker: this one ends quietly.
  return run.SingleInstanceFound ? kExitNormal : run.ExitCode.load();
}
