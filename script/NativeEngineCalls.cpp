#include "script/NativeEngineCalls.h"

#include "foundation/Seam.h"

namespace {

// Without a native engine nothing is spooled: a native run counts as not done.
TRecordingNativeEngine& StandIn() {
  static TRecordingNativeEngine engine;
  return engine;
}

const TNativeEngineCalls& StandInTable() {
  static const TNativeEngineCalls table = StandIn().Table();
  return table;
}

TSeam<const TNativeEngineCalls>& CallsSeam() {
  static TSeam<const TNativeEngineCalls> seam{StandInTable()};
  return seam;
}

} // namespace

TNativeEngineCalls TRecordingNativeEngine::Table() {
  TNativeEngineCalls t;
  t.SpoolNativeCommand = [this](const std::wstring& command) {
    Calls.push_back(L"spool " + command);
    return SpoolSucceeds;
  };
  t.RunDelayedNativeInstall = [this] {
    Calls.push_back(L"delayed install");
    return SpoolSucceeds;
  };
  t.NativeResult = [this] { return Result; };
  t.NativeErrorText = [this] { return ErrorText; };
  t.NativeRebootNeeded = [this] { return RebootNeeded; };
  t.NativeInstallationExists = [this] { return InstallationExists; };
  t.NativeLogDamage = [this] {
    Calls.push_back(L"check logs");
    return LogDamage;
  };
  t.LoadNativeLogs = [this] { Calls.push_back(L"load logs"); };
  t.SaveNativeLogs = [this] { Calls.push_back(L"save logs"); };
  t.WritePendingUndoEntries = [this] { Calls.push_back(L"write undo entries"); };
  return t;
}

const TNativeEngineCalls& NativeEngineCalls() { return CallsSeam().Get(); }

const TNativeEngineCalls* BindNativeEngineCalls(const TNativeEngineCalls* calls) { return CallsSeam().Bind(calls); }
