#pragma once
// Pinning shortcuts to the taskbar, the classic Start menu and the start
// screen, the pin-list step of a run, and the shell properties of shortcuts.
// Windows has no programming interface for pinning: the shell's own verbs
// are invoked on the shortcut, found by their localized names. Everything
// here runs on the GUI thread and never stops the setup.
#include <windows.h>
#include <propidl.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Progress of a pin: the verb's name, its position (1-based) and the count.
using TPinProgress = std::function<void(const std::wstring& text, int position, int count)>;

// What PinShortcut leaves in its result.
inline constexpr const wchar_t* kPinResultMissingFile = L"FILE";
inline constexpr const wchar_t* kPinResultFailed = L"EXCEPT";

struct TPinTargets {
  bool Taskbar = false;     // "7"
  bool StartMenu = false;   // "X"
  bool StartScreen = false; // "8"
};
// The targets a pin entry's flags name.
TPinTargets PinTargetsOf(const std::wstring& flags);

// Pins (PIN) or unpins the shortcut PATH; ALTERNATIVE is tried when PATH
// offers no verbs. Gives "" when done (also when nothing could be done),
// "FILE" when neither file exists, "EXCEPT" when the shell failed.
std::wstring PinShortcut(const std::wstring& path, const std::wstring& alternative, const TPinTargets& targets,
                         bool pin, const TPinProgress& progress = {});

// The pin-list step over entries "path|flags|alternative". MODE FALSE unpins
// every LISTA entry. MODE TRUE pins what LISTB holds beyond LISTA and unpins
// what LISTA holds beyond LISTB, letter by letter, paths compared without case.
void PinListSync(bool mode, const std::vector<std::wstring>& listA, const std::vector<std::wstring>& listB,
                 const TPinProgress& progress = {});
// The same step with another pin routine (the native engine's seam).
using TPinCall = std::function<void(const std::wstring& path, const std::wstring& alternative,
                                    const TPinTargets& targets, bool pin)>;
void PinListSyncWith(bool mode, const std::vector<std::wstring>& listA, const std::vector<std::wstring>& listB,
                     const TPinCall& call);

// Shell properties of a shortcut file, saved in place. A missing file or a
// failing shell changes nothing; FALSE then. Only a failure to prevent
// pinning is told to the user, and never in a silent run.
bool SetShortcutAppUserModelId(const std::wstring& path, const std::wstring& id);
bool SetShortcutExcludeFromShowInNewInstall(const std::wstring& path);
bool SetShortcutPreventPinning(const std::wstring& path);
bool SetShortcutRunAsAdmin(const std::wstring& path);
// Start-pin option: 0 when DEFAULT, else 2 when USERPINNED, else 1.
bool SetShortcutStartPinOption(const std::wstring& path, bool userPinned, bool isDefault);
bool SetShortcutNoPinOnInstall(const std::wstring& path);

// The shell behind the pinning: Wine has no pin verbs, and the helper applets
// are outside components.
class IShellPinning {
public:
  virtual ~IShellPinning() = default;
  // Inside a Windows container or under Wine nothing can be pinned.
  virtual bool Unavailable() = 0;
  virtual void WindowsVersion(DWORD& major, DWORD& minor) = 0;
  // A 32-bit process on 64-bit Windows (x64, or ARM64 Windows 11) pins in
  // the 64-bit view.
  virtual bool NeedsNativeView() = 0;
  virtual bool FileExists(const std::wstring& path) = 0;
  // The names of the file's shell verbs; empty when the shell gives none.
  virtual std::vector<std::wstring> VerbNames(const std::wstring& path) = 0;
  // Raises when the shell fails.
  virtual void InvokeVerb(const std::wstring& path, size_t index) = 0;
  // The localized texts of the shell's string ID, sorted, without duplicates
  // and empty texts.
  virtual std::vector<std::wstring> VerbTexts(UINT id) = 0;
  // Has the helper applet carry out one of VERBS on TARGET (else ALTERNATIVE)
  // inside the shell.
  virtual void PinThroughShellHelper(const std::wstring& target, const std::wstring& alternative,
                                     const std::vector<std::wstring>& verbs) = 0;
  virtual bool RenameFile(const std::wstring& from, const std::wstring& to) = 0;
  // The user's Quick Launch folder with a trailing "\"; empty when unknown.
  virtual std::wstring QuickLaunchFolder() = 0;
};
IShellPinning& ShellPinning();
IShellPinning* BindShellPinning(IShellPinning* replacement);
// The production implementation, which a run binds at its start.
IShellPinning& RealShellPinning();

// Shortcut files opened as shell links, behind a seam: Wine answers S_OK to
// property and flag changes and keeps none of them.
class IShortcutLinkStore {
public:
  virtual ~IShortcutLinkStore() = default;
  virtual HRESULT SetProperty(const std::wstring& path, const GUID& formatId, DWORD propertyId,
                              const PROPVARIANT& value) = 0;
  virtual HRESULT AddLinkFlags(const std::wstring& path, DWORD flags) = 0;
};
IShortcutLinkStore& ShortcutLinkStore();
IShortcutLinkStore* BindShortcutLinkStore(IShortcutLinkStore* replacement);
// The production implementation, which a run binds at its start.
IShortcutLinkStore& RealShortcutLinkStore();

// The application-model property set of shortcuts and its keys.
inline constexpr GUID kAppModelFormatId = {
    0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
inline constexpr DWORD kAppModelId = 5;
inline constexpr DWORD kAppModelExcludeFromNew = 8;
inline constexpr DWORD kAppModelPreventPinning = 9;
inline constexpr DWORD kAppModelStartPinOption = 12;
// The shell-link data flag "run as user" (elevated on start).
inline constexpr DWORD kLinkRunAsUser = 0x2000;

// Verb string IDs of the shell's library.
inline constexpr UINT kVerbStartPin = 5381, kVerbStartUnpin = 5382;
inline constexpr UINT kVerbTaskbarPin = 5386, kVerbTaskbarUnpin = 5387;
inline constexpr UINT kVerbStartScreenPin = 51201, kVerbStartScreenUnpin = 51394;

struct TVerbMatch {
  bool Matched = false;
  // The name is the opposite action's: the shortcut is already pinned.
  bool Reverse = false;
};
// Whether NAME is the verb that pins (PIN) or unpins on the taskbar (TASKBAR)
// or the Start menu, for Windows MAJOR.MINOR; "&" accelerators are ignored.
TVerbMatch MatchPinVerb(const std::wstring& name, bool pin, bool taskbar, DWORD major, DWORD minor);

// The paths this run pinned to the Start menu, lower-cased (system/SystemRun.h holds it).
struct TPinnedThisRun {
  std::mutex Lock;
  std::vector<std::wstring> Paths;
};
TPinnedThisRun& PinnedThisRun();
