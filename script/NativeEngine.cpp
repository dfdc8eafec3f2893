#include "script/NativeEngine.h"

#include "foundation/RunContext.h"
#include "native/NativeWorker.h"
#include "native/Spooler.h"
#include "native/UndoLog.h"
#include "script/Interpreter.h"
#include "script/InstallOperationRecords.h"
#include "script/NativeEngineCalls.h"
#include "script/RunControl.h"
#include "script/SetupScript.h"

namespace {

constexpr const wchar_t* kNewHeaderMarker = L"NEWHEADER";

// The (source, target subfolder) pairs of a command header's file group.
std::vector<std::pair<std::wstring, std::wstring>> FileGroupOf(const std::wstring& headerId) {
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
  if (engine.DataFolder.empty()) engine.DataFolder = RunContext().DataDir;
  engine.FileGroupOf = FileGroupOf;
  engine.ProductCode = SetupScript().ProductCode;
}

bool SpoolWithRollback(const std::wstring& command, const TLineParamFetch& param,
                       const std::vector<std::wstring>& prepared, bool queue, int lineIndex) {
  ConnectScriptData();
  if (SpoolNativeCommand(command, param, prepared, queue, lineIndex)) return true;
  RunNativeRollback();
  return false;
}

} // namespace

bool RunNativeCommandNow(const std::wstring& command, const std::vector<std::wstring>& prepared) {
  std::wstring key(CurrentLineKey());
  const TParameterStores& stores = SetupScript().ParameterStores;
  TLineParamFetch param = [key, &stores](int n) { return ScriptLineParam(stores, key, n); };
  return SpoolWithRollback(command, param, prepared, IsDelayUntilApplyChanges(), Interpreter().Position);
}

bool RunDelayedNativeInstall() { return SpoolWithRollback(kNativeDelayedInstall, {}, {}, false, 0); }

void RunNativeRollback() { NativeRollback(Interpreter().ApplyChangesDone); }

const TNativeEngineCalls& RealNativeEngineCalls() {
  static const TNativeEngineCalls calls = [] {
    TNativeEngineCalls t;
    t.SpoolNativeCommand = [](const std::wstring& command) {
      ConnectScriptData();
      return SpoolNativeCommand(command, {}, {}, false, 0);
    };
    t.RunDelayedNativeInstall = [] { return RunDelayedNativeInstall(); };
    t.NativeResult = [] { return static_cast<int>(NativeEngine().ResultCode); };
    t.NativeErrorText = [] { return NativeEngine().ResultText; };
    t.NativeRebootNeeded = [] { return NativeEngine().RebootNeeded; };
    t.NativeInstallationExists = [] {
      std::wstring base = GetRegisteredCacheFolder(SetupScript().ProductCode);
      return !base.empty() && NativeLogsExistAt(base);
    };
    t.LoadNativeLogs = [] { LoadNativeLogs(); };
    t.SaveNativeLogs = [] { SaveNativeLogs(); };
    t.WritePendingUndoEntries = [] { FlushNativeUndoEntries(GetNativeLogBase()); };
    return t;
  }();
  return calls;
}

TInstallOperationRecords& InstallOperationRecords() {
  static TInstallOperationRecords records;
  return records;
}
