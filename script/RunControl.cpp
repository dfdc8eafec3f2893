/*
 * Decides how a run starts and what it leaves behind. BootstrapScript works out from the installed
 * products, the registry and the engine cache whether this is a first install, a maintenance run
 * or an upgrade, then fills the shared component model, interpreter state and operation records to
 * match. TidyEngineCache later writes the state file that a following bootstrap reads back, so
 * both must arrive at the same folder and file name. The remaining functions empty cached source
 * folders, end a run whose media is gone, create folders with a record of each, and build a
 * light-mode setup.
 */
#include "script/RunControl.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "foundation/ExitCodes.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SupportFolder.h"
#include "foundation/SystemInfo.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "native/Replay.h"
#include "native/UndoLog.h"
#include "script/ComponentModel.h"
#include "script/InstalledProducts.h"
#include "script/InterpreterState.h"
#include "script/ParFile.h"
#include "script/SetupScript.h"
#include "script/SingleInstance.h"
#include "script/StateFile.h"
#include "system/SecureFolders.h"
#include "system/SetupLog.h"

namespace {

// Goes with the variables set through Set below; NEWINSTANCE and the definitions made elsewhere
// carry other phases.
constexpr const wchar_t* kPhaseBootstrap = L"Bootstrap";
constexpr const wchar_t* kOfflineFolder = L"OFFLINE";
constexpr const wchar_t* kLightModeTemp = L".to";
constexpr const wchar_t* kLightModeKept = L".nox";
constexpr const wchar_t* kShortcutExtension = L".lnk";
constexpr const wchar_t* kRecordsExtension = L".par";
// A path of MAX_PATH characters holds at most this many folders; a deeper one
// (a command-line OVERRIDECACHE, say) fails as Windows would fail it, instead
// of costing time that grows with the square of its depth.
constexpr size_t kMaxFolderLevels = 128;
// Emptying a source folder is repeated: files held briefly by a scanner go on a later pass.
constexpr int kEmptyPasses = 3;
// 1 MiB, the most that one read and write pair of MakeLightModeSetup moves.
constexpr DWORD kCopyChunk = 1u << 20;

// A file that cannot be read gives an empty list, the same answer as an empty file, and broken
// UTF-8 is replaced, so callers have no error to handle.
std::vector<std::wstring> ReadUtf8LinesOf(const std::wstring& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  return ReadUtf8Lines(bytes, TBrokenUtf8::Replace);
}

// An absent file leaves LIST as it was, while a present but unreadable one replaces it with an
// empty list.
void LoadLinesIfPresent(const std::wstring& path, std::vector<std::wstring>& list) {
  if (IsExistingFile(path)) list = ReadUtf8LinesOf(path);
}

// Product code, revision code and title from instance.dat beside the executable.
bool ReadInstanceFile(TSetupScript& script) {
  std::wstring path = RunContext().ExeDir + kInstanceFileName;
  if (!IsExistingFile(path)) return false;
  std::vector<std::wstring> lines = ReadUtf8LinesOf(path);
  // Gives exactly three lines whatever the file holds: a missing line becomes an empty text and
  // further lines are dropped, so the indexing below stays in range.
  lines.resize(3);
  script.ProductCode = lines[0];
  script.RevisionCode = lines[1];
  script.Title = lines[2];
  return true;
}

void Set(const wchar_t* name, const std::wstring& value) { SetVariable(name, value, kPhaseBootstrap); }

// Install state, NEEDSUPGRADE and the MAINTENANCE candidate of steps 5 and 6.
struct TInstallAnswer {
  bool Installed = false;
  bool NeedsUpgrade = false;
};

// Installed is true when either the native engine or Windows Installer knows the product.
// NeedsUpgrade is set only for a Windows Installer product whose package code differs; a purely
// native installation with a different package code stays Installed without it.
TInstallAnswer QueryInstallAnswer(const TSetupScript& script) {
  TInstallAnswer answer;
  IInstalledProducts& products = InstalledProducts();
  bool native = products.HasNativeInstallation(script.ProductCode, script.RevisionCode);
  int msi = products.MsiProductState(script.ProductCode);
  answer.Installed = native || msi == kProductStateInstalled;
  if (answer.Installed && !products.InstalledPackageCodeMatches(script.ProductCode, script.RevisionCode))
    answer.NeedsUpgrade = msi == kProductStateInstalled;
  return answer;
}

bool LoadOldData() { return SameText(ExpandCompilerVariables(L"#LOADOLDDATA#"), L"TRUE"); }

// Adds the sizes of the components that are selected and not deleted. The loop stops at the
// shorter of the two lists because LoadInstalledState calls this before BootstrapScript has
// compared their lengths.
int64_t SelectedTotal(const TComponentModel& model) {
  int64_t total = 0;
  for (int i = 0; i < model.Names.Count() && static_cast<size_t>(i) < model.States.size(); ++i) {
    const std::wstring& name = model.Names[i];
    if (!TextToBool(model.States[static_cast<size_t>(i)]) || model.IsDeleted(name)) continue;
    try {
      total += model.GetSize(name);
    } catch (const std::exception&) {
      // A damaged size counts as nothing rather than stopping the run before its first line.
    }
  }
  return total;
}

// The cache folder an earlier installation registered: its undo logs and its
// state file are taken over from there.
void FindEarlierCache(const TSetupScript& script, bool loadOld) {
  IInstalledProducts& products = InstalledProducts();
  std::wstring user, machine;
  bool userFound = ReadIdentCache(HKEY_CURRENT_USER, script.ProductCode, user);
  ReadIdentCache(HKEY_LOCAL_MACHINE, script.ProductCode, machine);
  // The machine's cache goes first only when it has a complete set of undo logs and the user's has
  // none. If both or neither are complete, the user's folder is taken, provided it is registered
  // and exists.
  bool preferMachine = !products.NativeLogSetComplete(user + script.ProductCode) &&
                       products.NativeLogSetComplete(machine + script.ProductCode);
  std::wstring chosen = userFound && FolderExists(user) && !preferMachine ? user : machine;
  // The machine's earlier cache is read only when it is trusted as this run's
  // own would be; an untrusted one is moved aside, and then nothing is there.
  if (!chosen.empty() && chosen == machine && (!EngineCacheUsable(chosen, IsAdminUser()) || !FolderExists(chosen)))
    chosen.clear();

  std::wstring oldLog;
  // A folder named after this run's own revision holds the logs of the same package, not of an
  // earlier one, so it does not count as an old log and no upgrade is recommended.
  if (!chosen.empty() && products.NativeLogSetComplete(chosen + script.ProductCode) &&
      LastElement(chosen) != script.RevisionCode)
    oldLog = chosen + script.ProductCode;
  Set(L"NATIVE_OLDLOG", oldLog);

  std::wstring oldState, oldShortcuts;
  if (FolderExists(chosen)) {
    std::wstring folder = AddTrailingBackslash(chosen);
    std::vector<std::wstring> files = StateFilesIn(folder);
    // The instance file can sit among the state files but holds no selections; left in, it would
    // also spoil the count of one tested next.
    std::erase_if(files, [](const std::wstring& f) { return SameText(BaseNameOf(f) + kStateExtension, kInstanceFileName); });
    if (files.size() == 1) {
      oldState = files[0];
    } else {
      // With several candidates, the first that has its cached setup parts is taken. A lone file
      // is accepted above without that test.
      for (const auto& file : files) {
        if (!HasCachedSetupParts(file)) continue;
        oldState = file;
        if (IsExistingFile(WithoutExtension(file) + kShortcutExtension))
          oldShortcuts = WithoutExtension(file) + kShortcutExtension;
        break;
      }
    }
  }
  if (loadOld && !oldState.empty()) LoadFeatureSelections(oldState, true, false);
  if (!oldShortcuts.empty()) LoadLinesIfPresent(oldShortcuts, Interpreter().InstalledShortcuts);

  bool recommended = !oldLog.empty();
  Set(L"RECOMMENDEDUPGRADE", BoolToText(recommended));
  // NEEDSUPGRADE did not ask for the old selections, but an old native log now does. Testing
  // loadOld keeps the same file from being loaded twice.
  if (recommended && LoadOldData() && !oldState.empty() && !loadOld) LoadFeatureSelections(oldState, true, false);
}

} // namespace

// ---- media and folders ---------------------------------------------------------------

std::wstring MediaRootFolder() { return RunContext().DataDir; }

// With "C:\A" present, "C:\A\B\C\" collects "C:\A\B\C" and "C:\A\B", then creates them in reverse,
// parent first. On failure CREATED still lists the folders already made, so a caller can account
// for them.
bool ForceDirectoriesLogged(const std::wstring& folder, std::vector<std::wstring>& created) {
  std::wstring path = folder;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  if (path.empty()) throw EEngineError(L"SCannotCreateDir");
  if (static_cast<size_t>(std::count(path.begin(), path.end(), L'\\')) > kMaxFolderLevels) return false;
  // Up to the first folder that exists, then down again creating the rest.
  std::vector<std::wstring> missing;
  for (;;) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A file stands where a folder is needed, so nothing below it can be created.
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
      break;
    }
    // Only a drive such as "C:" is left and it does not exist; there is no parent to climb to.
    if (path.size() <= 2) return false;
    missing.push_back(path);
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash == 0) break;
    path.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that appeared since the check above is accepted, but it is not listed because this
    // run did not create it.
    if (CreateDirectoryW(it->c_str(), nullptr))
      created.push_back(*it);
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return true;
}

// ---- the bootstrap ------------------------------------------------------------------

void LoadInstalledState(const std::wstring& stateFile) {
  TComponentModel& model = Components();
  model.Clear();
  LoadFeatureSelections(stateFile, false, false);
  model.InstalledTotal = SelectedTotal(model);
  std::wstring base = WithoutExtension(stateFile);
  LoadLinesIfPresent(base + kShortcutExtension, Interpreter().InstalledShortcuts);
  if (IsExistingFile(base + kRecordsExtension))
    OpRecords() = ReadParFile(base + kRecordsExtension, AccountPasswordRecords());
}

void BootstrapScript(bool reentry) {
  TSetupScript& script = SetupScript();
  TRunContext& run = RunContext();
  TComponentModel& model = Components();
  TInterpreter& state = Interpreter();

  // Comes first because the codes and title it may replace go into the variables, the default
  // target and the cache path below.
  bool instanceFile = ReadInstanceFile(script);
  Set(L"PRODUCTCODE", script.ProductCode);
  Set(L"REVISIONCODE", script.RevisionCode);
  std::wstring defaultTarget = GetProgramFilesBase() + script.Title + L"\\";

  std::wstring cache = CacheFolderOf(GetEngineCacheRoot(IsAdminUser()), script.RevisionCode);
  // Without a cache folder the link stays empty instead of becoming a bare file name.
  Set(L"UNINSTALLLINK", cache.empty() ? std::wstring() : cache + OwnFileName());
  Set(L"ENGINECACHE", cache);
  if (script.BuildMode == kBuildModeWebDownload) run.DataDir = cache;
  Set(L"DATADIR", run.DataDir);

  // Later elevated runs start the engine and replay undo logs from an
  // all-users cache: one that someone else made or filled is never read.
  bool cacheUsable = EngineCacheUsable(cache, IsAdminUser());

  // The undo logs live in this run's engine cache, under the product code;
  // the installed-state query looks for them there too.
  NativeUndoLog().SetDefaultBaseProvider([] {
    // Read at each call, not captured here, so the log location follows a later change of
    // ALLUSERS. An empty result means there is no folder to use for logs.
    bool allUsers = TextToBool(GetVariable(L"ALLUSERS"));
    std::wstring folder = CacheFolderOrEmpty(GetEngineCacheRoot(allUsers), RevisionPart());
    if (folder.empty() || !EngineCacheUsable(folder, allUsers)) return std::wstring();
    return folder + SetupScript().ProductCode;
  });
  TInstallAnswer answer;
  try {
    answer = QueryInstallAnswer(script);
  } catch (const std::exception&) {
    // A query that fails counts as not installed, so the run goes on as a first install.
    answer = TInstallAnswer();
  }
  Set(L"NEEDSUPGRADE", BoolToText(answer.NeedsUpgrade));
  bool loadOld = answer.NeedsUpgrade && LoadOldData();
  // An installed product with NeedsUpgrade set gives MAINTENANCE FALSE and NEEDSUPGRADE TRUE;
  // installed without it gives the reverse. On reentry MAINTENANCE is FALSE in both cases.
  bool maintenance = !reentry && !answer.NeedsUpgrade && answer.Installed;
  Set(L"MAINTENANCE", BoolToText(maintenance));
  model.InstalledTotal = 0;

  // Logs without a registration are what a killed run left: undone before
  // anything else. A finished native install registered its cache folder.
  if (!reentry && !cache.empty() && cacheUsable)
    RollBackUnfinishedRun(LogOnlyReplayHost(), cache + script.ProductCode,
                          answer.Installed || answer.NeedsUpgrade || !RegisteredCacheFolder(script.ProductCode).empty(),
                          script.ProductCode);

  std::wstring stateFile =
      CacheFolderOrEmpty(GetEngineCacheRoot(UseAllUsersCacheRoot(state.MsiPath)), script.RevisionCode);
  // This folder was already refused above, so no state is read from it either.
  if (!cacheUsable && SameText(stateFile, cache)) stateFile.clear();
  if (!stateFile.empty()) stateFile += run.SetupName + kStateExtension;
  if (maintenance) {
    if (!stateFile.empty()) LoadInstalledState(stateFile);
    // Names and states belong together by index, so unequal lengths make the loaded model
    // unusable. The second call has REENTRY set, which rules out maintenance, so this restart
    // happens at most once.
    if (static_cast<size_t>(model.Names.Count()) != model.States.size()) {
      BootstrapScript(true);
      return;
    }
  } else {
    model.Clear();
    model.InstalledTotal = 0;
    OpRecords().clear();
    Set(L"TARGETDIR", defaultTarget);
    Set(L"STARTMENU", script.Title);
    Set(L"ALLUSERS", BoolToText(IsAdminUser()));
    // Skipped on reentry, since this may be the very file whose lists did not match.
    if (!reentry && !stateFile.empty() && IsExistingFile(stateFile)) LoadFeatureSelections(stateFile, false, false);
    // After the read: a saved model holds it already and must not list it twice.
    model.Define(kPredefinedComponent, L"", true);
  }

  FindEarlierCache(script, loadOld);

  SetVariable(L"NEWINSTANCE", L"FALSE", kPhaseInitialization);
  // An instance file already identifies this copy, so NEWINSTANCE becomes TRUE only without one
  // and when the product is found installed or in need of an upgrade.
  if (!instanceFile && (TextToBool(GetVariable(L"MAINTENANCE")) || TextToBool(GetVariable(L"NEEDSUPGRADE"))))
    SetVariable(L"NEWINSTANCE", L"TRUE", kPhaseInitialization);
}

// ---- the end of a run -----------------------------------------------------------------

void TidyEngineCache(const std::wstring& packagePath) {
  const TInterpreter& state = Interpreter();
  if (state.ProductRemoved) return;
  bool allUsers = UseAllUsersCacheRoot(packagePath);
  std::wstring folder = CacheFolderOrEmpty(GetEngineCacheRoot(allUsers), RevisionPart());
  if (folder.empty()) return;
  bool compress = TextToBool(GetVariable(L"QUIL_COMPRESS_INSTALLER_CACHE"));
  std::wstring bare = StripTrailingBackslash(folder);
  // Runs twice: first for a folder that already exists, even if nothing is to be saved, and again
  // after the folder may have been created.
  auto hideAndCompress = [&]() {
    DWORD attributes = GetFileAttributesW(bare.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(bare.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    SetNtfsCompression(bare, compress);
  };
  hideAndCompress();
  // No persisted variables and no applied changes leave nothing to save, so no folder is created.
  if (state.PersistedNames.empty() && !state.ApplyChangesDone) return;
  DWORD error = 0;
  // If the folder cannot be secured, the reason is logged and no state file is written; the run
  // itself does not fail.
  if (!MakeEngineCacheFolder(folder, allUsers && IsAdminUser(), error)) {
    AppendInstallLogLine(L"      " + CacheNotSecuredText(folder, error));
    return;
  }
  hideAndCompress();
  SaveFeatureSelections(folder + RunContext().SetupName + kStateExtension, state.ApplyChangesDone);
}

void RemoveCachedSources(const std::wstring& packagePath) {
  const TSetupScript& script = SetupScript();
  std::wstring keep = ExpandCompilerVariables(L"#CACHESOURCES#");
  // An empty or unexpected value keeps the sources; only an explicit "FALSE" in a web build
  // removes them.
  if (keep.empty() || !SameText(keep, L"FALSE") || script.BuildMode != kBuildModeWebDownload) return;
  std::wstring folder =
      CacheFolderOrEmpty(GetEngineCacheRoot(UseAllUsersCacheRoot(packagePath)), script.RevisionCode);
  if (folder.empty()) return;
  for (const std::wstring& sub : ListSubfolders(folder, false)) {
    std::wstring path = AddTrailingBackslash(sub);
    if (SameText(LastElement(path), kOfflineFolder)) continue;
    for (int pass = 0; pass < kEmptyPasses; ++pass) EmptyFolder(path, false);
    // Windows removes only an empty folder, so one that still holds a file after the last pass
    // stays.
    RemoveDirectoryW(StripTrailingBackslash(path).c_str());
  }
}

void ExitScriptCleanup(bool) {
  if (SameText(ExpandCompilerVariables(L"#SINGLEINSTANCE#"), L"TRUE")) ReleaseSingleInstance();
  OpRecords().clear();
}

// Neither argument is read: TidyEngineCache takes both facts from the interpreter state. The
// exception skips whatever follows in the callers, so the closing log marks are written here.
void EndAfterMediaRemoved(bool, bool) {
  try {
    TidyEngineCache(Interpreter().MsiPath);
  } catch (const std::exception&) {
    // The process ends here whatever the cache says.
  }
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

// ---- light-mode setups -----------------------------------------------------------------

bool MakeLightModeSetup(const std::wstring& file) {
  // The length of the executable's own image, without any data appended to it; zero leaves nothing
  // to copy, so the build is refused.
  uint64_t imageEnd = RunContext().ImageEnd;
  std::wstring own = OwnModulePath();
  if (imageEnd == 0 || own.empty()) return false;
  std::wstring temp = file + kLightModeTemp;
  {
    TUniqueHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    std::vector<char> buffer(kCopyChunk);
    // LIMIT is an exact byte count, or UINT64_MAX for everything up to the end of the file. An
    // image of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB.
    auto copy = [&](const std::wstring& source, uint64_t limit) {
      TUniqueHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!in) return false;
      for (uint64_t left = limit; left > 0;) {
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, kCopyChunk)), got = 0, written = 0;
        if (!ReadFile(in.Get(), buffer.data(), want, &got, nullptr)) return false;
        // End of file is success only without a limit; an executable shorter than its stated image
        // length is a failure.
        if (got == 0) return limit == UINT64_MAX;
        if (!WriteFile(out.Get(), buffer.data(), got, &written, nullptr) || written != got) return false;
        if (limit != UINT64_MAX) left -= got;
      }
      return true;
    };
    if (!copy(own, imageEnd) || !copy(file, UINT64_MAX)) return false;
  }
  // The block above has closed the output, which was opened without sharing and could not be
  // renamed while open. MoveFileW does not overwrite, so FILE must give up its name first, and an
  // existing ".nox" stops the exchange with FILE untouched.
  return MoveFileW(file.c_str(), (file + kLightModeKept).c_str()) && MoveFileW(temp.c_str(), file.c_str());
}
