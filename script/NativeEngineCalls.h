#pragma once
// What "Apply Changes" asks of the native engine, as one table of functions,
// so the command does not depend on how the engine is built. The engine
// binds its functions when the script runs; before that, and in tests, the
// run's recording engine answers.
#include <functional>
#include <string>
#include <vector>

struct TNativeEngineCalls {
  // Spools "PIN", "UNPIN" or "UNINSTALL" to the native engine; TRUE when it ran.
  std::function<bool(const std::wstring& command)> SpoolNativeCommand;
  // The delayed native install; TRUE when it ran.
  std::function<bool()> RunDelayedNativeInstall;
  // The last native run: its result (0 cancelled, 1 done), error text and restart request.
  std::function<int()> NativeResult;
  std::function<std::wstring()> NativeErrorText;
  std::function<bool()> NativeRebootNeeded;
  // An earlier native installation left its undo logs.
  std::function<bool()> NativeInstallationExists;
  // Why the undo logs cannot be replayed (they do not read whole); empty
  // when they can. Asked before a removal changes anything.
  std::function<std::wstring()> NativeLogDamage;
  // Loads the undo logs and keeps them; saves them again.
  std::function<void()> LoadNativeLogs;
  std::function<void()> SaveNativeLogs;
  // Writes the undo entries still pending to the log base.
  std::function<void()> WritePendingUndoEntries;
};

// The bound run's calls.
const TNativeEngineCalls& NativeEngineCalls();
// Binds CALLS in the bound run; nullptr binds its recording engine again.
// Returns the previous binding.
const TNativeEngineCalls* BindNativeEngineCalls(const TNativeEngineCalls* calls);

// A native engine that records what it was asked and answers as told.
struct TRecordingNativeEngine {
  std::vector<std::wstring> Calls;
  bool SpoolSucceeds = false;
  int Result = 1;
  std::wstring ErrorText;
  bool RebootNeeded = false;
  bool InstallationExists = false;
  std::wstring LogDamage;

  TNativeEngineCalls Table();
};
