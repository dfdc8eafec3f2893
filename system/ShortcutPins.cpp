#include "system/ShortcutPins.h"

#include <objbase.h>
#include <shldisp.h>
#include <shlobj.h>

#include <algorithm>
#include <mutex>

#include "foundation/Bitness.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/SystemLibrary.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"

namespace {

constexpr const wchar_t* kPinHelper32 = L"pinhelp32.cpl";
constexpr const wchar_t* kPinHelper64 = L"pinhelp64.cpl";
// The helper gets this long to carry out its verb and delete its key.
constexpr ULONGLONG kHelperAnswerMs = 31414;
constexpr DWORD kHelperPollMs = 50;
constexpr const wchar_t* kShellFoldersKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const wchar_t* kQuickLaunch = L"Microsoft\\Internet Explorer\\Quick Launch\\";
constexpr const wchar_t* kPinnedTaskbar = L"User Pinned\\TaskBar\\";
constexpr const wchar_t* kPinnedStartMenu = L"User Pinned\\StartMenu\\";

bool WasPinnedThisRun(const std::wstring& path) {
  TPinnedThisRun& run = PinnedThisRun();
  std::lock_guard<std::mutex> hold(run.Lock);
  const auto& pinned = run.Paths;
  return std::find(pinned.begin(), pinned.end(), LowerCase(path)) != pinned.end();
}

void NotePinned(const std::wstring& path, bool pinned) {
  if (path.empty()) return;
  TPinnedThisRun& run = PinnedThisRun();
  std::lock_guard<std::mutex> hold(run.Lock);
  auto& list = run.Paths;
  const std::wstring lower = LowerCase(path);
  std::erase(list, lower);
  if (pinned) list.push_back(lower);
}

// COM for the calls of one routine, released at its end.
class TComScope {
public:
  TComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~TComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

private:
  HRESULT result_;
};

// The bitness mode "x64" and redirection off, both restored at the end.
class TNativeView {
public:
  explicit TNativeView(bool active) : active_(active) {
    if (!active_) return;
    previousMode_ = GetBitnessMode();
    SetBitnessMode(L"x64");
    DisableFsRedirection(false);
  }
  ~TNativeView() {
    if (!active_) return;
    RevertFsRedirection(false);
    SetBitnessMode(previousMode_);
  }
  TNativeView(const TNativeView&) = delete;
  TNativeView& operator=(const TNativeView&) = delete;

private:
  bool active_;
  std::wstring previousMode_;
};

std::wstring WithoutAmpersands(std::wstring text) {
  std::erase(text, L'&');
  return text;
}

bool NameIn(const std::wstring& name, const std::vector<std::wstring>& names) {
  for (const auto& candidate : names)
    if (SameText(name, candidate)) return true;
  const std::wstring bare = WithoutAmpersands(name);
  for (const auto& candidate : names)
    if (SameText(bare, WithoutAmpersands(candidate))) return true;
  return false;
}

// The verb IDs for one action on one target; 0 when Windows has none.
UINT VerbId(bool pin, bool taskbar, DWORD major, DWORD minor) {
  const bool vista = major >= 6;
  const bool blue = major > 6 || (major == 6 && minor >= 3);
  if (taskbar) return vista ? (pin ? kVerbTaskbarPin : kVerbTaskbarUnpin) : 0;
  if (blue) return pin ? kVerbStartScreenPin : kVerbStartScreenUnpin;
  return pin ? kVerbStartPin : kVerbStartUnpin;
}

std::vector<std::wstring> VerbNamesFor(bool pin, bool taskbar, DWORD major, DWORD minor) {
  const UINT id = VerbId(pin, taskbar, major, minor);
  return id ? ShellPinning().VerbTexts(id) : std::vector<std::wstring>();
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The shell keeps a copy of a pinned shortcut under the Quick Launch folder,
// named like the shortcut; renaming it lets the alternative file take over.
void RenamePinCopies(const std::wstring& from, const std::wstring& to, bool taskbar, bool startMenu) {
  IShellPinning& shell = ShellPinning();
  const std::wstring quickLaunch = shell.QuickLaunchFolder();
  if (quickLaunch.empty()) return;
  const std::wstring fromName = ExtractNameWithoutExt(FileNameOf(from)) + L".lnk";
  const std::wstring toName = ExtractNameWithoutExt(FileNameOf(to)) + L".lnk";
  if (taskbar) shell.RenameFile(quickLaunch + kPinnedTaskbar + fromName, quickLaunch + kPinnedTaskbar + toName);
  if (startMenu) shell.RenameFile(quickLaunch + kPinnedStartMenu + fromName, quickLaunch + kPinnedStartMenu + toName);
}

std::wstring PinShortcutNow(const std::wstring& path, const std::wstring& alternative, TPinTargets targets, bool pin,
                            const TPinProgress& progress) {
  IShellPinning& shell = ShellPinning();
  if (!shell.FileExists(path) && !shell.FileExists(alternative)) return kPinResultMissingFile;
  DWORD major = 0, minor = 0;
  shell.WindowsVersion(major, minor);
  auto before = [&](DWORD ma, DWORD mi) { return major < ma || (major == ma && minor < mi); };
  bool taskbarDone = !targets.Taskbar || before(6, 1);
  bool startMenuDone = !targets.StartMenu || before(5, 1);
  bool screenDone = !targets.StartScreen || before(6, 2);

  if (major > 9 && !taskbarDone) {
    shell.PinThroughShellHelper(path, alternative, VerbNamesFor(pin, true, major, minor));
    taskbarDone = true;
  }
  if (!screenDone) {
    if (before(6, 3))
      SetShortcutStartPinOption(path, pin, !pin);
    else
      shell.PinThroughShellHelper(path, alternative, VerbNamesFor(pin, false, major, minor));
    screenDone = true;
  }
  if (pin && WasPinnedThisRun(path)) startMenuDone = true;

  const bool alternativeExists = !alternative.empty() && shell.FileExists(alternative);
  const std::vector<std::wstring> verbs = shell.VerbNames(path);
  bool retryAlternative = verbs.empty() && alternativeExists;
  for (size_t i = 0; i < verbs.size() && !(startMenuDone && taskbarDone); ++i) {
    const std::wstring& name = verbs[i];
    if (progress) progress(name, static_cast<int>(i + 1), static_cast<int>(verbs.size()));
    if (!startMenuDone) {
      const TVerbMatch match = MatchPinVerb(name, pin, false, major, minor);
      if (match.Matched) {
        if (!match.Reverse) shell.InvokeVerb(path, i);
        startMenuDone = true;
        NotePinned(path, pin);
        NotePinned(alternative, pin);
      }
    }
    if (!taskbarDone) {
      const TVerbMatch match = MatchPinVerb(name, pin, true, major, minor);
      if (match.Matched) {
        if (!match.Reverse) shell.InvokeVerb(path, i);
        taskbarDone = true;
      }
    }
    if (i + 1 == verbs.size() && !(startMenuDone && taskbarDone) && alternativeExists) retryAlternative = true;
  }
  if (!retryAlternative) return {};

  TPinTargets rest{!taskbarDone && targets.Taskbar, !startMenuDone && targets.StartMenu,
                   !screenDone && targets.StartScreen};
  if (!pin) RenamePinCopies(path, alternative, rest.Taskbar, rest.StartMenu);
  std::wstring result;
  try {
    result = PinShortcutNow(alternative, L"", rest, pin, progress);
  } catch (...) {
    // A failed unpin leaves the user's pinned shortcut where it was.
    if (!pin) RenamePinCopies(alternative, path, rest.Taskbar, rest.StartMenu);
    throw;
  }
  // After a pin the shell's copy takes the shortcut's own name; after an
  // unpin only a copy the shell kept is renamed back.
  RenamePinCopies(alternative, path, rest.Taskbar, rest.StartMenu);
  return result;
}

class TRealShellPinning : public IShellPinning {
public:
  bool Unavailable() override {
    if (SystemProcAddress(L"ntdll.dll", "wine_get_version")) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    TUniqueService owner(manager);
    SC_HANDLE service = OpenServiceW(manager, L"cexecsvc", SERVICE_QUERY_STATUS);
    if (!service) return false;
    CloseServiceHandle(service);
    return true;
  }
  void WindowsVersion(DWORD& major, DWORD& minor) override {
    bool nt = false;
    DWORD servicePack = 0;
    GetOsVersionInfo(nt, major, minor, servicePack);
  }
  bool NeedsNativeView() override {
    return (Bitness().IsWow64Process() && !IsArm64Machine(false)) || IsArm64Machine(true);
  }
  bool FileExists(const std::wstring& path) override { return !path.empty() && IsExistingFile(path); }

  std::vector<std::wstring> VerbNames(const std::wstring& path) override {
    std::vector<std::wstring> names;
    TComPtr<FolderItemVerbs> verbs = Verbs(path);
    long count = 0;
    if (!verbs || FAILED(verbs->get_Count(&count))) return names;
    for (long i = 0; i < count; ++i) {
      TComPtr<FolderItemVerb> verb;
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_I4;
      index.lVal = i;
      BSTR name = nullptr;
      if (SUCCEEDED(verbs->Item(index, verb.Out())) && verb && SUCCEEDED(verb->get_Name(&name)) && name) {
        names.emplace_back(name, SysStringLen(name));
        SysFreeString(name);
      } else {
        names.emplace_back();
      }
    }
    return names;
  }

  void InvokeVerb(const std::wstring& path, size_t index) override {
    TComPtr<FolderItemVerbs> verbs = Verbs(path);
    if (!verbs) throw EEngineError(L"The shell lists no verbs of " + path);
    TComPtr<FolderItemVerb> verb;
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_I4;
    item.lVal = static_cast<LONG>(index);
    if (FAILED(verbs->Item(item, verb.Out())) || !verb || FAILED(verb->DoIt()))
      throw EEngineError(L"The shell could not carry out a verb on " + path);
  }

  std::vector<std::wstring> VerbTexts(UINT id) override {
    DWORD major = 0, minor = 0;
    WindowsVersion(major, minor);
    std::vector<std::wstring> texts;
    if (major < 6) {
      AddText(SystemFolder() + L"shell32.dll", id, texts);
    } else {
      const bool blue = major > 6 || minor >= 3;
      TNativeView view(blue && IsArm64Machine(false));
      for (const std::wstring& folder : ListSubfolders(SystemFolder(), false))
        AddText(AddTrailingBackslash(folder) + L"shell32.dll.mui", id, texts);
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
  }

  void PinThroughShellHelper(const std::wstring& target, const std::wstring& alternative,
                             const std::vector<std::wstring>& verbs) override {
    if (verbs.empty()) return;
    std::wstring applet;
    for (int n = 0;; ++n) {
      applet = SystemFolder() + L"quil" + std::to_wstring(n) + L".cpl";
      if (GetFileAttributesW(applet.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    std::wstring keyName = applet;
    std::replace(keyName.begin(), keyName.end(), L'\\', L'|');
    if (!WriteHelperKey(keyName, target, alternative, verbs)) return;
    const std::wstring helper = ExpandPathVariables(L"$SUPPORTDIR$\\") + (NeedsNativeView() ? kPinHelper64 : kPinHelper32);
    if (CopyFileW(helper.c_str(), applet.c_str(), FALSE)) {
      RunShellAndWait(keyName);
      RemoveApplet(applet);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, keyName.c_str());
  }

  bool RenameFile(const std::wstring& from, const std::wstring& to) override {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

  std::wstring QuickLaunchFolder() override {
    DWORD code = 0;
    std::wstring appData;
    if (!ReadRegistryString(HKEY_CURRENT_USER, kShellFoldersKey, L"AppData", code, appData) || appData.empty())
      return {};
    return AddTrailingBackslash(appData) + kQuickLaunch;
  }

private:
  static TComPtr<FolderItemVerbs> Verbs(const std::wstring& path) {
    TComPtr<FolderItemVerbs> verbs;
    TComPtr<IShellDispatch> shell;
    if (FAILED(CoCreateInstance(CLSID_Shell, nullptr, CLSCTX_INPROC_SERVER, IID_IShellDispatch, shell.OutVoid())))
      return verbs;
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) return verbs;
    VARIANT folderName;
    VariantInit(&folderName);
    folderName.vt = VT_BSTR;
    folderName.bstrVal = SysAllocString(path.substr(0, slash).c_str());
    TComPtr<Folder> folder;
    HRESULT hr = shell->NameSpace(folderName, folder.Out());
    VariantClear(&folderName);
    if (FAILED(hr) || !folder) return verbs;
    BSTR fileName = SysAllocString(path.substr(slash + 1).c_str());
    TComPtr<FolderItem> item;
    hr = folder->ParseName(fileName, item.Out());
    SysFreeString(fileName);
    if (FAILED(hr) || !item) return verbs;
    if (FAILED(item->Verbs(verbs.Out()))) verbs.Reset();
    return verbs;
  }

  static void AddText(const std::wstring& file, UINT id, std::vector<std::wstring>& texts) {
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return;
    TUniqueModule owner(module);
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length > 0 && text) texts.emplace_back(text, static_cast<size_t>(length));
  }

  static bool WriteHelperKey(const std::wstring& keyName, const std::wstring& target, const std::wstring& alternative,
                             const std::vector<std::wstring>& verbs) {
    DWORD code = 0;
    bool written = WriteRegistryString(HKEY_CURRENT_USER, keyName, L"", L"", code, target) &&
                   WriteRegistryString(HKEY_CURRENT_USER, keyName, L"Auxiliary", L"", code, alternative) &&
                   WriteRegistryDWord(HKEY_CURRENT_USER, keyName, L"VerbCount", L"", code,
                                      static_cast<DWORD>(verbs.size()));
    for (size_t i = 0; written && i < verbs.size(); ++i)
      written = WriteRegistryString(HKEY_CURRENT_USER, keyName, L"Verb" + std::to_wstring(i + 1), L"", code, verbs[i]);
    return written;
  }

  // A separate shell on the Control Panel loads the applets of the system
  // folder; the applet deletes its key when it is done.
  static void RunShellAndWait(const std::wstring& keyName) {
    std::wstring commandLine =
        L"\"" + WindowsFolder() + L"explorer.exe\" /separate /root,::{21ec2020-3aea-1069-a2dd-08002b30309d}";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return;
    TUniqueHandle processOwner(process.hProcess), threadOwner(process.hThread);
    WaitForInputIdle(process.hProcess, INFINITE);
    const ULONGLONG start = GetTickCount64();
    while (RegistryKeyExists(HKEY_CURRENT_USER, keyName, L"") && GetTickCount64() - start < kHelperAnswerMs) {
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      } else {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kHelperPollMs, QS_ALLINPUT);
      }
    }
  }

  // A shell that still holds the applet frees it at the next restart.
  static void RemoveApplet(const std::wstring& applet) {
    if (DeleteFileW(applet.c_str())) return;
    MoveFileExW(applet.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    const std::wstring renamed = applet + L".elm";
    if (::MoveFileW(applet.c_str(), renamed.c_str()) && !DeleteFileW(renamed.c_str()))
      MoveFileExW(renamed.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
};

TRealShellPinning realShellPinning;

class TRealLinkStore : public IShortcutLinkStore {
public:
  HRESULT SetProperty(const std::wstring& path, const GUID& formatId, DWORD propertyId,
                      const PROPVARIANT& value) override {
    return ChangeLink(path, [&](IShellLinkW& link) {
      TComPtr<IPropertyStore> store;
      HRESULT hr = link.QueryInterface(IID_IPropertyStore, store.OutVoid());
      if (FAILED(hr)) return hr;
      PROPERTYKEY key{formatId, propertyId};
      if (FAILED(hr = store->SetValue(key, value))) return hr;
      return store->Commit();
    });
  }
  HRESULT AddLinkFlags(const std::wstring& path, DWORD flags) override {
    return ChangeLink(path, [&](IShellLinkW& link) {
      TComPtr<IShellLinkDataList> data;
      HRESULT hr = link.QueryInterface(IID_IShellLinkDataList, data.OutVoid());
      if (FAILED(hr)) return hr;
      DWORD present = 0;
      if (FAILED(hr = data->GetFlags(&present))) return hr;
      return data->SetFlags(present | flags);
    });
  }

private:
  // Opens the shortcut as a shell link, applies CHANGE and saves it in place.
  template <typename Change>
  static HRESULT ChangeLink(const std::wstring& path, Change change) {
    TComScope com;
    TComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid());
    if (FAILED(hr)) return hr;
    TComPtr<IPersistFile> file;
    if (FAILED(hr = link->QueryInterface(IID_IPersistFile, file.OutVoid()))) return hr;
    if (FAILED(hr = file->Load(path.c_str(), STGM_READWRITE))) return hr;
    if (FAILED(hr = change(*link.Get()))) return hr;
    return file->Save(nullptr, TRUE);
  }
};

TRealLinkStore realLinkStore;

PROPVARIANT BoolValue(bool value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

HRESULT SetLinkProperty(const std::wstring& path, DWORD propertyId, PROPVARIANT value) {
  if (!IsExistingFile(path)) {
    PropVariantClear(&value);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT hr = ShortcutLinkStore().SetProperty(path, kAppModelFormatId, propertyId, value);
  PropVariantClear(&value);
  return hr;
}

struct TPinEntry {
  std::wstring Path, Flags, Alternative;
};

TPinEntry SplitPinEntry(const std::wstring& text) {
  TPinEntry entry;
  const size_t bar = text.find(L'|');
  entry.Path = text.substr(0, bar);
  if (bar == std::wstring::npos) return entry;
  const std::wstring rest = text.substr(bar + 1);
  const size_t second = rest.find(L'|');
  entry.Flags = rest.substr(0, second);
  if (second != std::wstring::npos) entry.Alternative = rest.substr(second + 1);
  return entry;
}

// Takes out of FLAGS the first of each letter X, 7, 8 that OTHER holds too.
void RemoveSharedLetters(std::wstring& flags, const std::wstring& other) {
  for (wchar_t letter : {L'X', L'7', L'8'}) {
    const size_t at = flags.find(letter);
    if (at != std::wstring::npos && other.find(letter) != std::wstring::npos) flags.erase(at, 1);
  }
}

// Each entry of FROM loses the letters a same-path entry of OTHERS holds;
// what remains is pinned (PIN) or unpinned.
void SyncOneWay(const std::vector<TPinEntry>& from, const std::vector<TPinEntry>& others, bool pin,
                const TPinCall& call) {
  for (const TPinEntry& entry : from) {
    std::wstring flags = entry.Flags;
    if (flags.empty()) continue;
    for (const TPinEntry& other : others)
      if (SameText(entry.Path, other.Path)) RemoveSharedLetters(flags, other.Flags);
    if (!flags.empty()) call(entry.Path, entry.Alternative, PinTargetsOf(flags), pin);
  }
}

} // namespace

TPinTargets PinTargetsOf(const std::wstring& flags) {
  return {flags.find(L'7') != std::wstring::npos, flags.find(L'X') != std::wstring::npos,
          flags.find(L'8') != std::wstring::npos};
}

TVerbMatch MatchPinVerb(const std::wstring& name, bool pin, bool taskbar, DWORD major, DWORD minor) {
  TVerbMatch match;
  if (name.empty()) return match;
  if (NameIn(name, VerbNamesFor(pin, taskbar, major, minor))) {
    match.Matched = true;
    return match;
  }
  if (pin && NameIn(name, VerbNamesFor(false, taskbar, major, minor))) match.Matched = match.Reverse = true;
  return match;
}

std::wstring PinShortcut(const std::wstring& path, const std::wstring& alternative, const TPinTargets& targets,
                         bool pin, const TPinProgress& progress) {
  IShellPinning& shell = ShellPinning();
  try {
    if (shell.Unavailable()) return {};
    TNativeView view(shell.NeedsNativeView());
    TComScope com;
    return PinShortcutNow(path, alternative, targets, pin, progress);
  } catch (...) {
    return kPinResultFailed;
  }
}

void PinListSyncWith(bool mode, const std::vector<std::wstring>& listA, const std::vector<std::wstring>& listB,
                     const TPinCall& call) {
  std::vector<TPinEntry> a, b;
  for (const auto& text : listA) a.push_back(SplitPinEntry(text));
  for (const auto& text : listB) b.push_back(SplitPinEntry(text));
  if (!mode) {
    for (const TPinEntry& entry : a)
      if (!entry.Flags.empty()) call(entry.Path, entry.Alternative, PinTargetsOf(entry.Flags), false);
    return;
  }
  SyncOneWay(b, a, true, call);
  SyncOneWay(a, b, false, call);
}

void PinListSync(bool mode, const std::vector<std::wstring>& listA, const std::vector<std::wstring>& listB,
                 const TPinProgress& progress) {
  PinListSyncWith(mode, listA, listB,
                  [&progress](const std::wstring& path, const std::wstring& alternative, const TPinTargets& targets,
                              bool pin) { PinShortcut(path, alternative, targets, pin, progress); });
}

bool SetShortcutAppUserModelId(const std::wstring& path, const std::wstring& id) {
  PROPVARIANT value;
  PropVariantInit(&value);
  const size_t bytes = (id.size() + 1) * sizeof(wchar_t);
  value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!value.pwszVal) return false;
  memcpy(value.pwszVal, id.c_str(), bytes);
  value.vt = VT_LPWSTR;
  return SUCCEEDED(SetLinkProperty(path, kAppModelId, value));
}

bool SetShortcutExcludeFromShowInNewInstall(const std::wstring& path) {
  return SUCCEEDED(SetLinkProperty(path, kAppModelExcludeFromNew, BoolValue(true)));
}

bool SetShortcutPreventPinning(const std::wstring& path) {
  if (!IsExistingFile(path)) return false;
  const HRESULT hr = SetLinkProperty(path, kAppModelPreventPinning, BoolValue(true));
  if (SUCCEEDED(hr)) return true;
  if (!RunContext().Silent) {
    std::wstring reason = SystemErrorMessage(static_cast<unsigned long>(hr));
    if (reason.empty()) {
      wchar_t number[16];
      swprintf(number, 16, L"0x%08lX", static_cast<unsigned long>(hr));
      reason = std::wstring(L"Error ") + number;
    }
    UserDialogs().ShowMessageBox(WizardWindow(), L"The shortcut " + path + L" could not be kept from pinning.\r\r" + reason,
                                 GetWizardCaption(), MB_OK | MB_ICONWARNING);
  }
  return false;
}

bool SetShortcutRunAsAdmin(const std::wstring& path) {
  if (!IsExistingFile(path)) return false;
  return SUCCEEDED(ShortcutLinkStore().AddLinkFlags(path, kLinkRunAsUser));
}

bool SetShortcutStartPinOption(const std::wstring& path, bool userPinned, bool isDefault) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = isDefault ? 0 : (userPinned ? 2 : 1);
  return SUCCEEDED(SetLinkProperty(path, kAppModelStartPinOption, value));
}

bool SetShortcutNoPinOnInstall(const std::wstring& path) { return SetShortcutStartPinOption(path, false, false); }

IShellPinning& RealShellPinning() { return realShellPinning; }
IShortcutLinkStore& RealShortcutLinkStore() { return realLinkStore; }
