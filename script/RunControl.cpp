// The run wrapper and the parts of run control the interpreter needs. The
// engine cache itself (registered cache folders, state files, upgrades) is
// not part of this build: a run is always a first install.
#include "script/RunControl.h"

#include <windows.h>
#include <shlobj.h>

#include "foundation/ExitCodes.h"
#include "foundation/RunContext.h"
#include "foundation/SupportFolder.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VersionSource.h"
#include "foundation/VariableManager.h"
#include "script/Interpreter.h"
#include "foundation/OperationRecordQueue.h"
#include "script/Preamble.h"
#include "script/SetupScript.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kPhaseBootstrap = L"Bootstrap";
constexpr const wchar_t* kInstanceFile = L"instance.dat";

std::wstring OwnFileName() {
  return RunContext().SetupName + L".exe";
}

} // namespace

std::wstring GetProgramFilesBase() {
  if (IsWindowsNtFamily() && !IsElevatedAdministrator()) {
    std::wstring documents = GetSpecialFolderPath(CSIDL_PERSONAL);
    if (!documents.empty()) {
      documents.pop_back();
      size_t slash = documents.find_last_of(L'\\');
      if (slash != std::wstring::npos) return documents.substr(0, slash + 1);
    }
  }
  return AddTrailingBackslash(GetSpecialFolderPath(CSIDL_PROGRAM_FILES));
}

std::wstring GetEngineCacheRoot(bool allUsers) {
  std::wstring overrideCache = GetVariable(L"OVERRIDECACHE");
  if (!overrideCache.empty()) return overrideCache;
  std::wstring root;
  if (allUsers) {
    root = GetSpecialFolderPath(CSIDL_COMMON_APPDATA);
  } else {
    root = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (root.empty()) root = GetSpecialFolderPath(CSIDL_APPDATA);
  }
  return AddTrailingBackslash(root);
}

void EngineCacheLinks(std::wstring& uninstallLink, std::wstring& engineCache) {
  engineCache = GetEngineCacheRoot(TextToBool(GetVariable(L"ALLUSERS"))) + SetupScript().RevisionCode + L"\\";
  uninstallLink = engineCache + OwnFileName();
}

std::wstring MediaRootFolder() { return RunContext().ExeDir; }

bool ForceDirectoriesLogged(const std::wstring& folder, std::vector<std::wstring>& created) {
  std::wstring path = folder;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  if (path.empty()) throw EEngineError(L"SCannotCreateDir");
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (path.size() <= 2) return false;
  size_t slash = path.find_last_of(L'\\');
  if (slash != std::wstring::npos) {
    std::wstring parent = path.substr(0, slash);
    if (parent != path && !parent.empty() && !ForceDirectoriesLogged(parent, created)) return false;
  }
  if (!CreateDirectoryW(path.c_str(), nullptr)) return GetLastError() == ERROR_ALREADY_EXISTS;
  created.push_back(path);
  return true;
}

void BootstrapScript(bool reentry) {
  TSetupScript& script = SetupScript();
  SetVariable(L"PRODUCTCODE", script.ProductCode, kPhaseBootstrap);
  SetVariable(L"REVISIONCODE", script.RevisionCode, kPhaseBootstrap);
  std::wstring link, cache;
  EngineCacheLinks(link, cache);
  SetVariable(L"UNINSTALLLINK", link, kPhaseBootstrap);
  SetVariable(L"ENGINECACHE", cache, kPhaseBootstrap);
  SetVariable(L"DATADIR", RunContext().DataDir, kPhaseBootstrap);
  SetVariable(L"NEEDSUPGRADE", L"FALSE", kPhaseBootstrap);
  SetVariable(L"MAINTENANCE", L"FALSE", kPhaseBootstrap);
  if (!reentry) {
    SetVariable(L"TARGETDIR", GetProgramFilesBase() + script.Title + L"\\", kPhaseBootstrap);
    SetVariable(L"STARTMENU", script.Title, kPhaseBootstrap);
    SetVariable(L"ALLUSERS", BoolToText(IsAdminUser()), kPhaseBootstrap);
  }
  SetVariable(L"NATIVE_OLDLOG", L"", kPhaseBootstrap);
  SetVariable(L"RECOMMENDEDUPGRADE", L"FALSE", kPhaseBootstrap);
  bool instanceFile = GetFileAttributesW((RunContext().ExeDir + kInstanceFile).c_str()) != INVALID_FILE_ATTRIBUTES;
  SetVariable(L"NEWINSTANCE", L"FALSE", kPhaseInitialization);
  if (!instanceFile &&
      (TextToBool(GetVariable(L"MAINTENANCE")) || TextToBool(GetVariable(L"NEEDSUPGRADE"))))
    SetVariable(L"NEWINSTANCE", L"TRUE", kPhaseInitialization);
}

void ExitScriptCleanup(bool) {
  if (SameText(ExpandCompilerVariables(L"#SINGLEINSTANCE#"), L"TRUE")) ReleaseSingleInstance();
  OpRecords().clear();
}

void EndAfterMediaRemoved(bool, bool) {
  AppendInstallLogLine(L"  </RunScript>");
  AppendInstallLogLine(L"  <Free>");
  SetupScript().Clear();
  AppendInstallLogLine(L"  </Free>");
  AppendInstallLogLine(L"  <CachedSupportDir>");
  RemoveSupportFolder(RunContext().SupportDir);
  AppendInstallLogLine(L"  </CachedSupportDir>");
  AppendInstallLogLine(L"  <RemovableMediaPrematureEject>");
  AppendInstallLogLine(L"  </RemovableMediaPrematureEject>");
  AppendInstallLogLine(L"</Kestrune>");
  throw TRunEnd{RunContext().ExitCode.load()};
}

void RunScript(const std::wstring& packagePath) { RunSetupScript(packagePath, false); }
