/*
 * Connects the script to the native install engine: it hands over script data, sees that the
 * sources can be reached, spools commands and rolls back after a failure. A script command enters
 * through RunNativeCommandNow, which calls AcquireNativeSources for operations that read the data
 * folder and then SpoolWithRollback. ConnectScriptData precedes each spooling, since the engine
 * state must hold the data folder, product code and file group look-up by then.
 * RealNativeEngineCalls offers the same engine as a table of functions.
 */
#include "script/NativeEngine.h"

#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/RunContext.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "native/NativeWorker.h"
#include "native/Spooler.h"
#include "native/UndoLog.h"
#include "script/InterpreterState.h"
#include "script/InstallOperationRecords.h"
#include "script/NativeEngineCalls.h"
#include "script/EngineCache.h"
#include "script/SetupScript.h"
#include "script/WebMedia.h"

namespace {

constexpr const wchar_t* kNewHeaderMarker = L"NEWHEADER";

// The (source, target subfolder) pairs of a command header's file group.
std::vector<std::pair<std::wstring, std::wstring>> FileGroupOf(const std::wstring& headerId) {
  // The list is flat, two entries per pair, and a pair ending in the marker opens a group. For
  // "7", NEWHEADER, "a.txt", "sub", "8", NEWHEADER, the id "7" yields ("a.txt", "sub") and the
  // scan stops at the header of "8". An unknown id yields no pairs.
  const THashedStringList& groups = SetupScript().FileGroups;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  bool inGroup = false;
  for (int i = 0; i + 1 < groups.Count(); i += 2) {
    if (groups[i + 1] == kNewHeaderMarker) {
      if (inGroup) break;
      inGroup = groups[i] == headerId;
      continue;
    }
    if (inGroup) pairs.emplace_back(groups[i], groups[i + 1]);
  }
  return pairs;
}

void ConnectScriptData() {
  TNativeEngineState& engine = NativeEngine();
  // A folder already set is kept, because it may be the one the user picked in
  // AcquireNativeSources.
  if (engine.DataFolder.empty()) engine.DataFolder = RunContext().DataDir;
  engine.FileGroupOf = FileGroupOf;
  engine.ProductCode = SetupScript().ProductCode;
}

constexpr const wchar_t* kPhaseSourceAcquisition = L"Native Engine Source Acquisition";
constexpr const wchar_t* kDataSubfolder = L"data\\";

// The operations that read the setup's data folder.
bool ReadsSources(const std::wstring& command) {
  return command == kOpInstallFiles || command == kOpInstallAssembly || command == kOpInstallService ||
         command == kOpInstallOdbcDriver;
}

// The data marker (a file named like the product code) lies in FOLDER.
bool HoldsDataMarker(const std::wstring& folder) {
  const std::wstring& product = SetupScript().ProductCode;
  // An empty product code matches no folder; otherwise the test would run on the bare folder path.
  return !folder.empty() && !product.empty() && IsExistingFile(AddTrailingBackslash(folder) + product);
}

// Returns false in every case, so a caller can record LASTERROR and fail in one statement.
bool SourcesNotFound() {
  SetVariable(L"LASTERROR", EngineMessage(emOriginalSourcesNotFound), kPhaseSourceAcquisition);
  return false;
}

// The taskbar shows the run paused while the user looks for the sources.
struct TPausedTaskbar {
  // Tied to a scope so that the display is reset even when the folder dialog raises an exception.
  TPausedTaskbar() { SetProgressMode(true, false, false); }
  ~TPausedTaskbar() { SetProgressMode(false, false, false); }
};

bool SpoolWithRollback(const std::wstring& command, const TLineParamFetch& param,
                       const std::vector<std::wstring>& prepared, bool queue, int lineIndex) {
  ConnectScriptData();
  if (SpoolNativeCommand(command, param, prepared, queue, lineIndex)) return true;
  RunNativeRollback();
  return false;
}

} // namespace

bool AcquireNativeSources() {
  TNativeEngineState& engine = NativeEngine();
  TRunContext& run = RunContext();
  if (engine.DataFolder.empty()) engine.DataFolder = run.DataDir;
  if (HoldsDataMarker(engine.DataFolder)) return true;
  bool extracted = false;
  // DeferredDone keeps data that was already extracted from being extracted again.
  if (Interpreter().DeferredExtraction && !WebMedia().DeferredDone) {
    if (!ExtractDeferredOfflineData(false)) return SourcesNotFound();
    extracted = true;
  }
  // Only a maintenance run insists on the marker, and not in a web-download build or right after
  // an extraction.
  if (!TextToBool(GetVariable(L"MAINTENANCE")) || SetupScript().BuildMode == kBuildModeWebDownload || extracted)
    return true;
  std::wstring found;
  // A silent run never enters the loop, so found stays empty and the search fails without a
  // question.
  for (bool asking = !run.Silent; asking && found.empty();) {
    std::wstring folder;
    {
      TPausedTaskbar paused;
      asking = UserDialogs().BrowseForFolder(EngineMessage(emLocateOriginalSources), run.ExeDir, folder);
    }
    if (!asking) break;
    folder = AddTrailingBackslash(folder);
    if (HoldsDataMarker(folder))
      found = folder;
    else if (HoldsDataMarker(folder + kDataSubfolder))
      found = folder + kDataSubfolder;
  }
  if (found.empty()) return SourcesNotFound();
  engine.DataFolder = found;
  run.DataDir = found;
  return true;
}

bool RunNativeCommandNow(const std::wstring& command, const std::vector<std::wstring>& prepared,
                         std::wstring_view lineKey, int lineNumber) {
  // Without its sources an install changes nothing and has nothing to roll back.
  if (ReadsSources(command) && !IsDelayUntilApplyChanges() && !AcquireNativeSources()) return false;
  // The lambda keeps its own copy of the key, as lineKey is only a view; the parameter stores are
  // held by reference.
  std::wstring key(lineKey);
  const TParameterStores& stores = SetupScript().ParameterStores;
  TLineParamFetch param = [key, &stores](int n) { return ScriptLineParam(stores, key, n); };
  return SpoolWithRollback(command, param, prepared, IsDelayUntilApplyChanges(), lineNumber);
}

// The queue flag is false, since this call carries out the delayed work and must not be delayed
// itself.
bool RunDelayedNativeInstall() { return SpoolWithRollback(kNativeDelayedInstall, {}, {}, false, 0); }

void RunNativeRollback() { NativeRollback(Interpreter().ApplyChangesDone); }

const TNativeEngineCalls& RealNativeEngineCalls() {
  // Built once, on the first call; the returned reference stays valid for the rest of the process.
  static const TNativeEngineCalls calls = [] {
    TNativeEngineCalls t;
    t.SpoolNativeCommand = [](const std::wstring& command) {
      // Unlike RunDelayedNativeInstall, this entry does not roll back after a failure.
      ConnectScriptData();
      return SpoolNativeCommand(command, {}, {}, false, 0);
    };
    t.RunDelayedNativeInstall = [] { return RunDelayedNativeInstall(); };
    t.NativeResult = [] { return static_cast<int>(NativeEngine().ResultCode); };
    t.NativeErrorText = [] { return NativeEngine().ResultText; };
    t.NativeRebootNeeded = [] { return NativeEngine().RebootNeeded; };
    // No registered cache folder for the product counts as no installation.
    t.NativeInstallationExists = [] {
      std::wstring base = GetRegisteredCacheFolder(SetupScript().ProductCode);
      return !base.empty() && NativeLogsExistAt(base);
    };
    // An empty text means that the log passed the check. Only ENativeLogError becomes a text;
    // other exceptions go on to the caller.
    t.NativeLogDamage = [] {
      try {
        NativeUndoLog().Verify(GetNativeLogBase());
      } catch (const ENativeLogError& e) {
        return e.Message();
      }
      return std::wstring();
    };
    t.LoadNativeLogs = [] { LoadNativeLogs(); };
    t.SaveNativeLogs = [] { SaveNativeLogs(); };
    t.WritePendingUndoEntries = [] { FlushNativeUndoEntries(GetNativeLogBase()); };
    return t;
  }();
  return calls;
}
