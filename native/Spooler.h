#pragma once
// The one way into the native engine from the GUI thread: runs an install
// operation or an engine command on the native worker and waits for it,
// queues an operation for "Apply Changes", or makes the pin pass over the
// run's shortcuts.
#include <windows.h>

#include <string>
#include <vector>

#include "native/NativeArguments.h"

// The pinning routines and the shortcut-property setters the pin pass calls.
class IShortcutPinning {
public:
  virtual ~IShortcutPinning() = default;
  enum class TProperty : uint8_t { kNoStartPin, kPreventPinning, kRunAsAdmin, kExcludeFromNew, kAppUserModelId };
  virtual void SetProperty(TProperty property, const std::wstring& link, const std::wstring& value) = 0;
  virtual void PinShortcut(const std::wstring& link, const std::wstring& second, bool taskbar7, bool pin,
                           bool startMenu8, bool taskbarX) = 0;
  // The Windows version the property rules go by.
  virtual void WindowsVersion(DWORD& major, DWORD& minor) = 0;
};
// The system's own pinning; ShortcutPinning() answers from the bound run (native/NativeRun.h).
IShortcutPinning& SystemShortcutPinning();
IShortcutPinning& ShortcutPinning();
IShortcutPinning* BindShortcutPinning(IShortcutPinning* pinning);

// The shortcut lists that "Create Shortcut" fills and the pin pass reads.
struct TPinLists {
  std::vector<std::wstring> NewPins;     // link|flags|second
  std::vector<std::wstring> EarlierPins; // the earlier installation's entries
  std::vector<std::wstring> AppIds;      // link, id, link, id...
  std::vector<std::wstring> ExcludeFromNew, RunAsAdmin, NoStartPin, PreventPinning;
};
TPinLists& PinLists();

bool IsNativeEngine();
bool IsDelayUntilApplyChanges();
// ANAPPLYINSTALLWASCALLED tells whether "Apply Changes" ran in this installation.
bool IsNativeRollbackEnabled(bool applyChangesRan);

// Runs or queues COMMAND. PARAM fetches the script line's parameters and
// PREPARED are the items the command's body made (both empty for the engine
// commands). FALSE when the operation failed as the script asked it to, or
// ended in a cancel with ABORTONERROR true: the caller then rolls back.
bool SpoolNativeCommand(const std::wstring& command, const TLineParamFetch& param,
                        const std::vector<std::wstring>& prepared, bool queue, int lineIndex);

// Spools "ROLLBACK" when the native engine runs and rollback is wanted.
void NativeRollback(bool applyChangesRan);

// The progress weight that queuing COMMAND with ITEMS adds.
int64_t NativeQueueWeightOf(const std::wstring& command, const std::vector<std::wstring>& items);
