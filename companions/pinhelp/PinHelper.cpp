// The pinning helper applet (pinhelp32.cpl, pinhelp64.cpl). The engine copies
// it into the system folder under a free name and opens a separate shell on
// the Control Panel, which loads the applets found there. Inside the shell,
// where Windows offers its pin verbs, the applet carries out the request the
// engine left under the HKCU key named after the applet's own path ("\" as
// "|"): on the target file, or else on the auxiliary one, it invokes the
// first shell verb whose name is one of the requested names. Whatever it
// finds, it deletes the key, which tells the engine that it is done.
#include <windows.h>
#include <cpl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "companions/LiteText.h"

namespace {

// A request holds a handful of names; anything far beyond is damage.
constexpr DWORD kMaxVerbs = 256;
// Texts of the request are paths and menu names.
constexpr DWORD kMaxTextChars = 32768;
// Command ids handed to the context menu.
constexpr UINT kFirstCommand = 1;
constexpr UINT kLastCommand = 0x7FFF;

using lite::TList;
using lite::TText;

HMODULE g_self = nullptr;

struct TRequest {
  TText Target, Auxiliary;
  TList<TText> Verbs;
};

TText OwnPath() {
  TText path;
  for (DWORD room = MAX_PATH; room <= 32768 && path.Resize(room); room *= 2) {
    const DWORD n = GetModuleFileNameW(g_self, path.Data(), room);
    if (n == 0) break;
    if (n < room) return path.Resize(n), path;
  }
  return {};
}

TText RequestKeyName() {
  TText name = OwnPath();
  for (size_t i = 0; i < name.Size(); ++i)
    if (name[i] == L'\\') name[i] = L'|';
  return name;
}

// A REG_SZ value; false when it is missing, of another type or too long.
bool ReadText(HKEY key, const wchar_t* name, TText& text) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
      bytes > kMaxTextChars * sizeof(wchar_t))
    return false;
  TText buffer;
  if (!buffer.Resize(bytes / sizeof(wchar_t) + 1)) return false;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.Data()), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // The stored text may or may not end with its terminator.
  buffer.Trim();
  text = static_cast<TText&&>(buffer);
  return true;
}

// False for a damaged request: a value of the wrong type, a count beyond
// reason or a verb name missing.
bool ReadRequest(HKEY key, TRequest& request) {
  if (!ReadText(key, nullptr, request.Target)) return false;
  DWORD type = 0, bytes = 0;
  // An absent auxiliary path is no damage; one of another type is.
  if (RegQueryValueExW(key, L"Auxiliary", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      !ReadText(key, L"Auxiliary", request.Auxiliary))
    return false;
  DWORD count = 0;
  bytes = sizeof(count);
  if (RegQueryValueExW(key, L"VerbCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || count > kMaxVerbs)
    return false;
  for (DWORD i = 1; i <= count; ++i) {
    TText name(L"Verb"), verb;
    name.AppendNumber(i);
    if (!ReadText(key, name.c_str(), verb)) return false;
    if (!verb.Empty()) request.Verbs.Add(static_cast<TText&&>(verb));
  }
  return true;
}

TText WithoutAmpersands(const TText& text) {
  TText plain;
  for (size_t i = 0; i < text.Size(); ++i)
    if (text[i] != L'&') plain.Append(text[i]);
  return plain;
}

// Menu texts carry their access-key "&"; the names asked for may or may not.
bool IsWanted(const TText& name, const TList<TText>& verbs) {
  for (size_t i = 0; i < verbs.Size(); ++i)
    if (lite::SameText(name, verbs[i])) return true;
  const TText plain = WithoutAmpersands(name);
  for (size_t i = 0; i < verbs.Size(); ++i)
    if (lite::SameText(plain, WithoutAmpersands(verbs[i]))) return true;
  return false;
}

template <typename T>
struct TReleased {
  T* Object = nullptr;
  ~TReleased() {
    if (Object) Object->Release();
  }
};

// Invokes the first verb of PATH's context menu that is wanted; false when
// the file is missing or offers none of them.
bool InvokeFirstWantedVerb(const TText& path, const TList<TText>& verbs) {
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr))) return false;
  bool invoked = false;
  TReleased<IShellFolder> folder;
  TReleased<IContextMenu> menu;
  PCUITEMID_CHILD child = nullptr;
  if (SUCCEEDED(SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&folder.Object), &child)) &&
      SUCCEEDED(folder.Object->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr,
                                             reinterpret_cast<void**>(&menu.Object)))) {
    HMENU popup = CreatePopupMenu();
    if (popup && SUCCEEDED(menu.Object->QueryContextMenu(popup, 0, kFirstCommand, kLastCommand, CMF_NORMAL))) {
      const int count = GetMenuItemCount(popup);
      for (int i = 0; i < count && !invoked; ++i) {
        wchar_t text[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STRING | MIIM_ID | MIIM_FTYPE | MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = ARRAYSIZE(text) - 1;
        if (!GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info) || (info.fType & MFT_SEPARATOR) ||
            info.hSubMenu || info.wID < kFirstCommand || info.wID > kLastCommand)
          continue;
        if (!IsWanted(TText(text), verbs)) continue;
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof(invoke);
        invoke.fMask = CMIC_MASK_FLAG_NO_UI;
        invoke.lpVerb = MAKEINTRESOURCEA(info.wID - kFirstCommand);
        invoke.nShow = SW_SHOWNORMAL;
        menu.Object->InvokeCommand(&invoke);
        invoked = true;
      }
    }
    if (popup) DestroyMenu(popup);
  }
  CoTaskMemFree(item);
  return invoked;
}

// The class key of PATH's file type: the user's registration first, then
// the machine's, as the merged classes root reads them.
HKEY OpenFileClass(const TText& path) {
  const wchar_t* extension = nullptr;
  for (const wchar_t* at = path.c_str(); *at; ++at) {
    if (*at == L'.') extension = at;
    if (*at == L'\\') extension = nullptr;
  }
  if (!extension) return nullptr;
  constexpr const wchar_t* kClasses = L"Software\\Classes\\";
  const HKEY hives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY hive : hives) {
    TText extensionKey(kClasses);
    extensionKey.Append(extension);
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, extensionKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    TText progId;
    const bool named = ReadText(key, nullptr, progId) && !progId.Empty();
    RegCloseKey(key);
    if (!named) continue;
    for (HKEY classHive : hives) {
      TText classKey(kClasses);
      classKey.Append(progId);
      HKEY found = nullptr;
      if (RegOpenKeyExW(classHive, classKey.c_str(), 0, KEY_READ, &found) == ERROR_SUCCESS) return found;
    }
  }
  return nullptr;
}

// The verbs a file type registers as "shell\<verb>" with their menu texts.
// The shell's menu lists them too; where it does not (an older shell, or
// one that shows only its own entries) they are invoked through their key.
bool InvokeFirstWantedClassVerb(const TText& path, const TList<TText>& verbs) {
  HKEY fileClass = OpenFileClass(path);
  if (!fileClass) return false;
  bool invoked = false;
  HKEY shell = nullptr;
  if (RegOpenKeyExW(fileClass, L"shell", 0, KEY_READ, &shell) == ERROR_SUCCESS) {
    wchar_t name[256];
    for (DWORD i = 0; !invoked; ++i) {
      DWORD length = ARRAYSIZE(name);
      if (RegEnumKeyExW(shell, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY verb = nullptr;
      TText text;
      if (RegOpenKeyExW(shell, name, 0, KEY_READ, &verb) == ERROR_SUCCESS) {
        if (!ReadText(verb, nullptr, text) || text.Empty()) text = TText(name);
        RegCloseKey(verb);
      }
      if (!IsWanted(text, verbs)) continue;
      SHELLEXECUTEINFOW execute{};
      execute.cbSize = sizeof(execute);
      execute.fMask = SEE_MASK_CLASSKEY | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
      execute.hkeyClass = fileClass;
      execute.lpVerb = name;
      execute.lpFile = path.c_str();
      execute.nShow = SW_SHOWNORMAL;
      ShellExecuteExW(&execute);
      invoked = true;
    }
    RegCloseKey(shell);
  }
  RegCloseKey(fileClass);
  return invoked;
}

// The shell's own menu first: pin verbs come from its menu handlers.
bool InvokeFirstWanted(const TText& path, const TList<TText>& verbs) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (path.Empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return InvokeFirstWantedVerb(path, verbs) || InvokeFirstWantedClassVerb(path, verbs);
}

void CarryOutRequest() {
  const TText keyName = RequestKeyName();
  if (keyName.Empty()) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  TRequest request;
  const bool readable = ReadRequest(key, request);
  RegCloseKey(key);
  if (readable && request.Verbs.Size()) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!InvokeFirstWanted(request.Target, request.Verbs)) InvokeFirstWanted(request.Auxiliary, request.Verbs);
    if (SUCCEEDED(com)) CoUninitialize();
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, keyName.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, keyName.c_str());
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// The shell initialises every applet it loads; the work is done then, and
// the answer 0 keeps the applet out of the Control Panel's list.
extern "C" LONG APIENTRY CPlApplet(HWND, UINT message, LPARAM, LPARAM) {
  if (message == CPL_INIT) CarryOutRequest();
  return 0;
}
