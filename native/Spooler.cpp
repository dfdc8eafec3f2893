#include "native/Spooler.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "foundation/Registry.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Seam.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "native/NativeWorker.h"

namespace {

constexpr const wchar_t* kPhaseSpooler = L"Native Spooler";
constexpr const wchar_t* kPhaseCancel = L"Cancel at Native Engine Time";

struct TWeightRow {
  const wchar_t* Command;
  int64_t Weight;
};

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
  // The shell's pinning verbs are not reachable from here; the properties
  // are written by the shortcut module when it is bound.
  void SetProperty(TProperty, const std::wstring&, const std::wstring&) override {}
  void PinShortcut(const std::wstring&, const std::wstring&, bool, bool, bool, bool) override {}
  void WindowsVersion(DWORD& major, DWORD& minor) override {
    bool nt = false;
    DWORD servicePack = 0;
    GetOsVersionInfo(nt, major, minor, servicePack);
  }
};

TSystemPinning systemPinning;
TSeam<IShortcutPinning> pinningSeam(systemPinning);

struct TPinEntry {
  std::wstring Link, Flags, Second;
};

TPinEntry SplitPinEntry(const std::wstring& text) {
  TPinEntry entry;
  size_t bar = text.find(L'|');
  entry.Link = text.substr(0, bar);
  if (bar == std::wstring::npos) return entry;
  std::wstring rest = text.substr(bar + 1);
  size_t second = rest.find(L'|');
  entry.Flags = rest.substr(0, second);
  if (second != std::wstring::npos) entry.Second = rest.substr(second + 1);
  return entry;
}

// Takes out of FLAGS each of the letters X, 7, 8 that OTHER holds too.
void RemoveSharedLetters(std::wstring& flags, const std::wstring& other) {
  for (wchar_t letter : {L'X', L'7', L'8'}) {
    size_t at = flags.find(letter);
    if (at != std::wstring::npos && other.find(letter) != std::wstring::npos) flags.erase(at, 1);
  }
}

void Pin(IShortcutPinning& pinning, const TPinEntry& entry, const std::wstring& flags, bool pin) {
  auto has = [&flags](wchar_t c) { return flags.find(c) != std::wstring::npos; };
  pinning.PinShortcut(entry.Link, entry.Second, has(L'7'), pin, has(L'8'), has(L'X'));
}

void PinPass(bool pin) {
  IShortcutPinning& pinning = ShortcutPinning();
  TPinLists& lists = PinLists();
  // PIN too compares with the earlier installation: a letter pinned then is
  // not pinned twice, and one the new run drops is unpinned.
  const std::vector<std::wstring>& earlierTexts = lists.EarlierPins;
  DWORD major = 0, minor = 0;
  pinning.WindowsVersion(major, minor);
  auto newerThan = [&](DWORD ma, DWORD mi) { return major > ma || (major == ma && minor > mi); };
  using P = IShortcutPinning::TProperty;
  if (newerThan(6, 1))
    for (const auto& link : lists.NoStartPin) pinning.SetProperty(P::kNoStartPin, link, L"");
  if (newerThan(6, 0))
    for (const auto& link : lists.PreventPinning) pinning.SetProperty(P::kPreventPinning, link, L"");
  for (const auto& link : lists.RunAsAdmin) pinning.SetProperty(P::kRunAsAdmin, link, L"");
  if (major == 6 && minor == 1)
    for (const auto& link : lists.ExcludeFromNew) pinning.SetProperty(P::kExcludeFromNew, link, L"");
  if (newerThan(6, 0))
    for (size_t i = 0; i + 1 < lists.AppIds.size(); i += 2)
      pinning.SetProperty(P::kAppUserModelId, lists.AppIds[i], lists.AppIds[i + 1]);

  std::vector<TPinEntry> current, earlier;
  for (const auto& text : lists.NewPins) current.push_back(SplitPinEntry(text));
  for (const auto& text : earlierTexts) earlier.push_back(SplitPinEntry(text));
  auto sameLink = [](const TPinEntry& a, const TPinEntry& b) { return _wcsicmp(a.Link.c_str(), b.Link.c_str()) == 0; };
  if (pin) {
    for (const auto& entry : current) {
      std::wstring flags = entry.Flags;
      if (flags.empty()) continue;
      for (const auto& other : earlier)
        if (sameLink(entry, other)) RemoveSharedLetters(flags, other.Flags);
      if (!flags.empty()) Pin(pinning, entry, flags, true);
    }
    for (const auto& entry : earlier) {
      std::wstring flags = entry.Flags;
      if (flags.empty()) continue;
      for (const auto& other : current)
        if (sameLink(entry, other)) RemoveSharedLetters(flags, other.Flags);
      if (!flags.empty()) Pin(pinning, entry, flags, false);
    }
  } else {
    for (const auto& entry : earlier)
      if (!entry.Flags.empty()) Pin(pinning, entry, entry.Flags, false);
  }
}

// The sizes of the files a "Copy/Move Local Files" would take.
int64_t CopyMoveWeight(const std::vector<std::wstring>& items) {
  auto item = [&items](size_t i) { return i < items.size() ? items[i] : std::wstring(); };
  DisableFsRedirection(false);
  int64_t total = 0;
  try {
    for (const auto& file : FindFilesByMask(AddTrailingBackslash(item(0)) + item(1), TextToBool(item(4)))) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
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

IShortcutPinning& ShortcutPinning() { return pinningSeam.Get(); }
IShortcutPinning* BindShortcutPinning(IShortcutPinning* pinning) { return pinningSeam.Bind(pinning); }

TPinLists& PinLists() {
  static TPinLists lists;
  return lists;
}

bool IsNativeEngine() { return EqualsIgnoreCase(GetVariable(L"NATIVE_ENGINE"), L"TRUE"); }
bool IsDelayUntilApplyChanges() { return EqualsIgnoreCase(GetVariable(L"DELAYUNTIL_APPLYCHANGES"), L"TRUE"); }
bool IsNativeRollbackEnabled(bool applyChangesRan) {
  return !EqualsIgnoreCase(GetVariable(L"NATIVE_ROLLBACK"), L"FALSE") && !applyChangesRan;
}

int64_t NativeQueueWeightOf(const std::wstring& command, const std::vector<std::wstring>& items) {
  if (command == kOpCopyMoveLocalFiles) return CopyMoveWeight(items);
  for (const auto& row : kWeights)
    if (command == row.Command) return row.Weight;
  return 0;
}

bool SpoolNativeCommand(const std::wstring& command, const TLineParamFetch& param,
                        const std::vector<std::wstring>& prepared, bool queue, int lineIndex) {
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
  if (command == kNativeRollback && TextToBool(GetVariable(L"QUIL_IsCancelled"))) {
    SetVariableGuarded(L"QUIL_IsCancelled", L"FALSE", kPhaseSpooler);
    restoreCancel = true;
  }
  SetVariable(L"NATIVE_PROGRESS", L"0", kPhaseSpooler);
  auto worker = std::make_unique<TNativeThread>();
  worker->Command = command;
  worker->Arguments = engineCommand ? std::wstring() : ListToCommaText(items);
  worker->LineIndex = lineIndex;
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

void NativeRollback(bool applyChangesRan) {
  if (IsNativeEngine() && IsNativeRollbackEnabled(applyChangesRan)) SpoolNativeCommand(kNativeRollback, {}, {}, false, 0);
}
