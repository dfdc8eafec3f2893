#include "bootstrap/Startup.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "bootstrap/CommandLine.h"
#include "foundation/RunContext.h"
#include "bootstrap/ScriptDataStartup.h"
#include "bootstrap/StartupWindows.h"
#include "bootstrap/SupportArchive.h"
#include "dialogs/DialogHost.h"
#include "foundation/EngineMessages.h"
#include "foundation/SupportFolder.h"
#include "script/RunControl.h"
#include "system/ExtractRoutes.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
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
constexpr size_t kCopyChunk = 1 << 20;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct KeyCloser {
  void operator()(HKEY k) const { RegCloseKey(k); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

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
  HKEY raw = nullptr;
  if (major > 6 || (major == 6 && minor >= 1)) {
    std::wstring key = L"Applications\\" + fileName;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) ==
        ERROR_SUCCESS) {
      UniqueKey k(raw);
      RegSetValueExW(raw, L"IsHostApp", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
  } else if (major == 6 && minor == 0) {
    const wchar_t* key =
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) ==
        ERROR_SUCCESS) {
      UniqueKey k(raw);
      DWORD value = kVistaCompatFlag;
      RegSetValueExW(raw, exePath.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
  }
}

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Copies bytes [offset, offset + length) of source into a new file target.
void CopyFileRange(const std::wstring& source, uint64_t offset, uint64_t length, const std::wstring& target) {
  UniqueHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) throw EEngineError(L"Cannot open file \"" + source + L"\"");
  UniqueHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) throw EEngineError(L"Cannot create file \"" + target + L"\"");
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(in.get(), at, nullptr, FILE_BEGIN)) throw EEngineError(L"Stream read error");
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  while (length > 0) {
    DWORD want = static_cast<DWORD>(length < kCopyChunk ? length : kCopyChunk), got = 0, put = 0;
    if (!ReadFile(in.get(), buffer.get(), want, &got, nullptr) || got == 0) throw EEngineError(L"Stream read error");
    if (!WriteFile(out.get(), buffer.get(), got, &put, nullptr) || put != got)
      throw EEngineError(L"Stream write error");
    length -= got;
  }
}

void CopyPackageFile(const std::wstring& extension) {
  std::wstring source = ExeDir + SetupName + extension;
  std::wstring target = SupportDir + SetupName + extension;
  if (!FileExists(source)) return;
  if (CopyFileW(source.c_str(), target.c_str(), FALSE)) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

void ShowError(const std::wstring& text, HWND owner) {
  if (SilentFlag) return;
  MessageBoxW(owner, text.c_str(), GetWizardCaption().c_str(), MB_OK | MB_ICONERROR);
}

bool StartupWindowsShown() { return !CloakFlag && !SilentFlag && !UpdateSwitch; }

void StepDialogProgress() {
  if (StartupWindowsShown()) StepStartupProgress();
}

void Log(const wchar_t* tag) { AppendInstallLogLine(tag); }

// The form files of the dialogs the start-up builds, one per enabled
// "Display Dialog" line; the script names them, so each name is checked.
std::vector<std::wstring> DialogFormPaths() {
  const TSetupScript& script = SetupScript();
  std::vector<std::wstring> forms;
  for (int line = 0; line < script.LineCount(); ++line) {
    if (script.CommandNames[line] != kDisplayDialogCommand || script.IsLineDisabled(line)) continue;
    std::wstring name = ScriptLineParam(script.ParameterStores, script.LineKeys.At(line), 1);
    forms.push_back(JoinSafeFileName(SupportDir, name, kDialogFormExtension));
  }
  return forms;
}

// Ends of the run that leave the support folder in place.
struct EarlyEnd {
  int code;
};

// Steps 6 to 14: everything that runs inside the exception guard.
void RunSetup(const std::wstring& exePath) {
  // Whatever ends the run early, the start-up windows go with it.
  struct WindowsCloser {
    ~WindowsCloser() { CloseStartupWindows(); }
  } closeWindows;
  // The setup's name names the files of the support folder.
  if (!IsSafeFileNamePart(SetupName)) throw EUnsafeFileName(SetupName);
  Log(L"    <StubSize>");
  uint64_t offset = 0, length = 0;
  if (!LocateScriptData(exePath, offset, length)) {
    ShowError(kForInternalUseOnly, nullptr);
    throw EarlyEnd{kExitNoScriptData};
  }
  Log(L"    </StubSize>");
  Log(L"    <StubData>");
  // Inside the support folder: a run that is killed leaves it to the clean-up of a later run.
  std::wstring copy = SupportDir + TemporaryCopyName;
  struct CopyRemover {
    std::wstring path;
    ~CopyRemover() { DeleteFileW(path.c_str()); }
  } removeCopy{copy};
  CopyFileRange(exePath, offset, length, copy);
  Log(L"    </StubData>");
  Log(L"    <GlobalLists>");
  ReadScriptData(copy);
  CloakFlag = SameText(CompilerVariableText(kCloakVariable), L"TRUE");
  LocalizationPrecedence = CompilerVariableText(kPrecedenceVariable);

  // The run's own folder: runs started together must not share one copy.
  LoadLibraryLanguageFile(ExeDir + kLibraryFile, SupportDir);

  if (!CloakFlag) {
    Log(L"  <SetupSplash>");
    if (StartupWindowsShown()) ShowStartupWindows();
  }
  AddScriptParameterStore();
  DeleteFileW(copy.c_str());
  Log(L"    </GlobalLists>");
  Log(L"    <ExtractArchive>");
  if (!FileExists(ResourceArchive)) {
    ShowError(EngineMessage(kMsgResourceNotFound), StartupOwnerWindow());
    throw EarlyEnd{kExitArchiveMissing};
  }
  if (!ExtractSupportArchive(ResourceArchive, SupportDir)) {
    ShowError(EngineMessage(kMsgDecompressionFailure), StartupOwnerWindow());
    throw EarlyEnd{kExitArchiveFailed};
  }
  Log(L"    </ExtractArchive>");
  if (StartupWindowsShown()) ReloadStartupLogo(SupportDir + kLogoPicture);
  Log(L"    <ResourcePath>");
  CopyPackageFile(L".msi");
  CopyPackageFile(L".msp");
  Log(L"    </ResourcePath>");
  DataDir = ExeDir + L"data\\";

  Log(L"    <Dialogs>");
  std::vector<std::wstring> forms = DialogFormPaths();
  if (StartupWindowsShown()) SetStartupProgress(1, static_cast<int>(forms.size()));
  RegisterScriptDialogs(SupportDir, StepDialogProgress);
  Log(L"    </Dialogs>");
  if (StartupWindowsShown()) CloseStartupWindows();
  if (!CloakFlag) Log(L"  </SetupSplash>");

  Log(L"  <RunScript>");
  RunScript(SupportDir + SetupName + L".msi");
  Log(L"  </RunScript>");
  Log(L"  <Free>");
  FreeScriptLists();
  Log(L"  </Free>");
}

} // namespace

void ApplyCommandLine(const TCommandLine& cl) {
  SilentFlag = cl.Silent;
  UpdateSwitch = cl.UpdateSwitch;
  SetLogPath(cl.LogFile);
  GpoPath = cl.GpoPath;
  SelfExtractorPath = cl.SelfExtractorPath;
  if (!SelfExtractorPath.empty()) {
    size_t slash = SelfExtractorPath.find_last_of(L"\\:");
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : SelfExtractorPath.substr(0, slash + 1);
    SelfExtractorPath = folder + SelfExtractorPath.substr(folder.size());
  }
  SourceFolderOverride = cl.SourceFolder;
  SilentOverrides = cl.SilentOverrides;
  FixedOverrides = cl.FixedOverrides;
}

int RunEngine(const std::wstring& rawCommandLine) {
  TemporaryCopyName = NewTemporaryCopyName();
  std::vector<std::wstring> args = SplitCommandLine(rawCommandLine);
  if (args.size() >= 2 && args[1] == kExtractChildSwitch)
    return RunExtractionChild(args.size() >= 3 ? args[2] : std::wstring());

  std::wstring exePath = OwnModulePath();
  WriteCompatibilityMarks(exePath);

  SupportDir.clear();
  size_t slash = exePath.find_last_of(L'\\');
  ExeDir = exePath.substr(0, slash + 1);
  std::wstring fileName = exePath.substr(slash + 1);
  SetupName = fileName.substr(0, fileName.find_last_of(L'.'));
  TempDir = GetTempFolder();
  if (TempDir.empty()) TempDir = L"C:\\";
  ResourceArchive = ExeDir + SetupName + L".res";
  CommandLineTailText = CommandLineTail(rawCommandLine);
  ApplyCommandLine(ParseCommandLine(std::vector<std::wstring>(args.begin() + (args.empty() ? 0 : 1), args.end())));

  Log(L"<Kestrune>");
  Log(L"    <SupportDir>");
  try {
    // Folders of killed runs would otherwise stay for ever, and their numbers with them.
    RemoveAbandonedSupportFolders(TempDir);
    SupportDir = CreateSupportFolder(TempDir);
  } catch (const std::exception& e) {
    ShowError(EngineMessage(kMsgRuntimeError) + ExceptionMessage(e), nullptr);
    return kExitRuntimeError;
  }
  Log(L"    </SupportDir>");

  try {
    RunSetup(exePath);
  } catch (const EarlyEnd& end) {
    return end.code;
  } catch (const std::exception& e) {
    ShowError(EngineMessage(kMsgRuntimeError) + ExceptionMessage(e), nullptr);
    EngineExitCode = kExitRuntimeError;
  } catch (...) {
    ShowError(EngineMessage(kMsgRuntimeError), nullptr);
    EngineExitCode = kExitRuntimeError;
  }

  Log(L"  <CachedSupportDir>");
  RemoveSupportFolder(SupportDir);
  Log(L"  </CachedSupportDir>");
  Log(L"</Kestrune>");
  if (SingleInstanceFound) ExitProcess(kExitNormal);
  return EngineExitCode;
}
