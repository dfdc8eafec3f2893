/*
 * Carries install commands from the GUI thread to the native worker, and does the shortcut pinning
 * on the calling thread. SpoolNativeCommand is the centre: a pin command goes to PinPass, a queued
 * operation is stored in the shared engine state with its progress weight, and anything else runs
 * on a worker that is waited for. The verdict comes back through ResultCode in that same state, so
 * it is reset before the run and read after it. The pin pass reads lists that the shortcut
 * operations fill, so it belongs after them.
 */
#include "native/Spooler.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "foundation/Registry.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "native/NativeWorker.h"
#include "system/ShortcutPins.h"

namespace {

constexpr const wchar_t* kPhaseSpooler = L"Native Spooler";
constexpr const wchar_t* kPhaseCancel = L"Cancel at Native Engine Time";

struct TWeightRow {
  const wchar_t* Command;
  int64_t Weight;
};

// Fixed progress units for operations whose items are not measured. A copy weighs its bytes, so
// one service control at 2097152 counts as much as copying 2 MB.
constexpr TWeightRow kWeights[] = {
    {kOpWriteRegistry, 512},
    {kOpControlService, 2097152},
    {kOpConfigureService, 10240},
    {kOpConfigureServiceFailure, 25600},
    {kOpCreateShortcut, 10240},
    {kOpCreateFileType, 5120},
    {kOpCreateFolder, 1024},
    {kOpDeleteFiles, 102400},
    {kOpSetEnvironment, 1024},
    {kOpEditIniFile, 10240},
    {kOpCreateOdbcDsn, 5120},
};

bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

class TSystemPinning : public IShortcutPinning {
public:
  void SetProperty(TProperty property, const std::wstring& link, const std::wstring& value) override {
    switch (property) {
    case TProperty::kNoStartPin: SetShortcutNoPinOnInstall(link); break;
    case TProperty::kPreventPinning: SetShortcutPreventPinning(link); break;
    case TProperty::kRunAsAdmin: SetShortcutRunAsAdmin(link); break;
    case TProperty::kExcludeFromNew: SetShortcutExcludeFromShowInNewInstall(link); break;
    case TProperty::kAppUserModelId: SetShortcutAppUserModelId(link, value); break;
    }
  }
  void PinShortcut(const std::wstring& link, const std::wstring& second, bool taskbar7, bool pin, bool startMenu8,
                   bool taskbarX) override {
    // "7" is the taskbar, "X" the classic Start menu, "8" the start screen.
    ::PinShortcut(link, second, TPinTargets{taskbar7, taskbarX, startMenu8}, pin);
  }
  void WindowsVersion(DWORD& major, DWORD& minor) override {
    bool nt = false;
    DWORD servicePack = 0;
    GetOsVersionInfo(nt, major, minor, servicePack);
  }
};

TSystemPinning systemPinning;

void PinPass(bool pin) {
  IShortcutPinning& pinning = ShortcutPinning();
  TPinLists& lists = PinLists();
  DWORD major = 0, minor = 0;
  pinning.WindowsVersion(major, minor);
  // Strictly newer: for (6, 1), version 6.1 fails while 6.2 and 10.0 pass. So (6, 1) means from
  // Windows 8 on and (6, 0) means from Windows 7 on.
  auto newerThan = [&](DWORD ma, DWORD mi) { return major > ma || (major == ma && minor > mi); };
  using P = IShortcutPinning::TProperty;
  if (newerThan(6, 1))
    for (const auto& link : lists.NoStartPin) pinning.SetProperty(P::kNoStartPin, link, L"");
  if (newerThan(6, 0))
    for (const auto& link : lists.PreventPinning) pinning.SetProperty(P::kPreventPinning, link, L"");
  for (const auto& link : lists.RunAsAdmin) pinning.SetProperty(P::kRunAsAdmin, link, L"");
  if (major == 6 && minor == 1)
    for (const auto& link : lists.ExcludeFromNew) pinning.SetProperty(P::kExcludeFromNew, link, L"");
  // AppIds alternates link and id; the i + 1 bound leaves out a last link that has no id.
  if (newerThan(6, 0))
    for (size_t i = 0; i + 1 < lists.AppIds.size(); i += 2)
      pinning.SetProperty(P::kAppUserModelId, lists.AppIds[i], lists.AppIds[i + 1]);

  // PIN too compares with the earlier installation: a letter pinned then is
  // not pinned twice, and one the new run drops is unpinned.
  PinListSyncWith(pin, lists.EarlierPins, lists.NewPins,
                  [&pinning](const std::wstring& path, const std::wstring& alternative, const TPinTargets& targets,
                             bool doPin) {
                    // The interface takes its flags in another order than TPinTargets holds them,
                    // and its parameters are all bool, so a swapped pair would still compile.
                    pinning.PinShortcut(path, alternative, targets.Taskbar, doPin, targets.StartScreen,
                                        targets.StartMenu);
                  });
}

// The sizes of the files a "Copy/Move Local Files" would take.
int64_t CopyMoveWeight(const std::vector<std::wstring>& items) {
  auto item = [&items](size_t i) { return i < items.size() ? items[i] : std::wstring(); };
  DisableFsRedirection(false);
  int64_t total = 0;
  try {
    for (const auto& file : FindFilesByMask(AddTrailingBackslash(item(0)) + item(1), TextToBool(item(4)))) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      // A file whose attributes cannot be read adds nothing. Otherwise the two 32-bit halves are
      // joined: high 1 and low 5 give 4294967301.
      if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        total += (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  } catch (...) {
    RevertFsRedirection(false);
    throw;
  }
  RevertFsRedirection(false);
  return total;
}

} // namespace

IShortcutPinning& SystemShortcutPinning() { return systemPinning; }


bool IsNativeEngine() { return EqualsIgnoreCase(GetVariable(L"NATIVE_ENGINE"), L"TRUE"); }
bool IsDelayUntilApplyChanges() { return EqualsIgnoreCase(GetVariable(L"DELAYUNTIL_APPLYCHANGES"), L"TRUE"); }
// Rollback is on unless NATIVE_ROLLBACK is FALSE in some letter case, so an empty value leaves it
// on; once Apply Changes has run it is off regardless.
bool IsNativeRollbackEnabled(bool applyChangesRan) {
  return !EqualsIgnoreCase(GetVariable(L"NATIVE_ROLLBACK"), L"FALSE") && !applyChangesRan;
}

// Copies are measured on the disk at the moment of the call; the rest come from the table, and a
// command without a row weighs 0.
int64_t NativeQueueWeightOf(const std::wstring& command, const std::vector<std::wstring>& items) {
  if (command == kOpCopyMoveLocalFiles) return CopyMoveWeight(items);
  for (const auto& row : kWeights)
    if (command == row.Command) return row.Weight;
  return 0;
}

bool SpoolNativeCommand(const std::wstring& command, const TLineParamFetch& param,
                        const std::vector<std::wstring>& prepared, bool queue, int lineIndex) {
  // Pin commands ignore QUEUE and leave the engine's ResultText and ResultCode as the last
  // operation set them.
  if (command == kNativePin || command == kNativeUnpin) {
    PinPass(command == kNativePin);
    return true;
  }
  TNativeEngineState& engine = NativeEngine();
  engine.ResultText.clear();
  const bool engineCommand =
      command == kNativeRollback || command == kNativeUninstall || command == kNativeDelayedInstall;
  std::vector<std::wstring> items;
  if (!engineCommand && param) items = NativeArgumentItems(command, param, prepared);
  if (queue) {
    engine.Queue.push_back({command, std::to_wstring(lineIndex), ListToCommaText(items), GetBitnessMode()});
    engine.QueueWeight += NativeQueueWeightOf(command, items);
    return true;
  }
  bool restoreCancel = false;
  // The rollback runs with the cancel flag lowered, so that a cancelled installation can still be
  // undone; the flag goes up again right after the wait, before the outcome is judged.
  if (command == kNativeRollback && TextToBool(GetVariable(L"QUIL_IsCancelled"))) {
    SetVariableGuarded(L"QUIL_IsCancelled", L"FALSE", kPhaseSpooler);
    restoreCancel = true;
  }
  SetVariable(L"NATIVE_PROGRESS", L"0", kPhaseSpooler);
  auto worker = std::make_unique<TNativeThread>();
  worker->Command = command;
  worker->Arguments = engineCommand ? std::wstring() : ListToCommaText(items);
  worker->LineIndex = lineIndex;
  // Starting from 0, a worker that ends without reporting counts as failed, since only 1 passes
  // below.
  engine.ResultCode = 0;
  TWorkerWait wait;
  wait.Watchdog = TWatchdogKind::kRearming;
  wait.PhaseText = kPhaseCancel;
  wait.Log = [](const std::wstring& line) { NativeLog(L"        < " + line + L" >"); };
  TWaitOutcome outcome = RunWorkerAndWait(*worker, wait);
  if (restoreCancel) SetVariableGuarded(L"QUIL_IsCancelled", L"TRUE", kPhaseSpooler);
  if (outcome == TWaitOutcome::kAbort) return false;
  if (outcome == TWaitOutcome::kCancelled) return true;
  // An operation that failed as the script asked, or broke, is no success.
  if (command != kNativeRollback && command != kNativeUninstall && engine.ResultCode != 1) return false;
  return true;
}

// The returned success is not looked at: for a rollback only an aborted wait would make it false.
void NativeRollback(bool applyChangesRan) {
  if (IsNativeEngine() && IsNativeRollbackEnabled(applyChangesRan)) SpoolNativeCommand(kNativeRollback, {}, {}, false, 0);
}
