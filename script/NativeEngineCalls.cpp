/*
 * Builds a function table over a recorder, whose calls append to one shared log and whose answers
 * come from its public fields.
 */
#include "script/NativeEngineCalls.h"

// The lambdas hold the recorder's address and read its fields at call time, so it must outlive the
// table and stay in place.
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
