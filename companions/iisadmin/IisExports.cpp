// The exports of iisadmwrap.dll (and, with IIS_WRAPPER_EX, of
// iisadmwrapex.dll), as the engine calls them: stdcall, UTF-16 texts,
// truth values as bytes, answers in the caller's buffer. Each call opens the
// configuration system's writable administration object for itself.
#include <windows.h>
#include <objbase.h>

#include "companions/iisadmin/IisWrapper.h"

#define WRAPPER_EXPORT extern "C" __declspec(dllexport)

namespace {

using iiswrap::TIisWrapper;
using iiswrap::TText;

// COM and the administration object for the length of one export.
class TSession {
public:
  TSession() {
    // A second call on the same thread returns S_FALSE, which counts as success and also needs its
    // CoUninitialize; a failure such as another apartment mode must not be balanced.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A caller's thread may already be in another apartment: COM is usable all the same.
    uninitialize_ = SUCCEEDED(com);
    // Without the IIS 7 configuration system this fails and manager_ stays null; the wrapper's
    // Section then returns false and the export answers with its failure value.
    if (FAILED(CoCreateInstance(iisconfig::kClsidWritableAdminManager, nullptr, CLSCTX_INPROC_SERVER,
                                iisconfig::kIidWritableAdminManager, reinterpret_cast<void**>(&manager_))))
      manager_ = nullptr;
  }
  // The order matters: the object must be released while COM is still initialised on this thread.
  ~TSession() {
    if (manager_) manager_->Release();
    if (uninitialize_) CoUninitialize();
  }
  // The wrapper works on the session's pointer, so it must be used within the session's life. In
  // the exports the temporary TSession lasts to the end of the full expression, after which the
  // manager is gone but the answer text remains.
  TIisWrapper Wrapper() const { return TIisWrapper(manager_); }

private:
  iisconfig::IAppHostWritableAdminManager* manager_ = nullptr;
  bool uninitialize_ = false;
};

// SIZE counts UTF-16 units with the closing null: a size of 5 turns "Default" into "Defa". A null
// buffer or a size of zero or less is left alone.
void Answer(LPWSTR buffer, int size, const TText& text) {
  if (!buffer || size <= 0) return;
  lstrcpynW(buffer, text.c_str(), size);
}

} // namespace

#ifdef IIS_WRAPPER_EX

// The last argument asks for the native form of the name, section@attribute, instead of a metabase
// property name.
WRAPPER_EXPORT BYTE WINAPI GetIISPropertyExW(int site, LPCWSTR folder, LPCWSTR name, LPWSTR buffer, int size) {
  TText value;
  const bool ok = TSession().Wrapper().GetProperty(site, folder, name, value, true);
  Answer(buffer, size, value);
  return ok;
}

WRAPPER_EXPORT BYTE WINAPI SetIISPropertyExW(int site, LPCWSTR folder, LPCWSTR name, LPCWSTR value) {
  return TSession().Wrapper().SetProperty(site, folder, name, value, true);
}

#else

// There is no result value: a server without sites and a configuration that cannot be opened both
// give an empty text.
WRAPPER_EXPORT void WINAPI GetIISSiteListW(LPWSTR buffer, int size) {
  TText names;
  TSession().Wrapper().SiteList(names);
  Answer(buffer, size, names);
}

WRAPPER_EXPORT BYTE WINAPI GetIISPropertyW(int site, LPCWSTR folder, LPCWSTR name, LPWSTR buffer, int size) {
  TText value;
  const bool ok = TSession().Wrapper().GetProperty(site, folder, name, value, false);
  Answer(buffer, size, value);
  return ok;
}

WRAPPER_EXPORT BYTE WINAPI SetIISPropertyW(int site, LPCWSTR folder, LPCWSTR name, LPCWSTR value) {
  return TSession().Wrapper().SetProperty(site, folder, name, value, false);
}

WRAPPER_EXPORT BYTE WINAPI CreateIISSiteW(LPCWSTR name, LPCWSTR index, LPCWSTR address, LPCWSTR header, LPCWSTR port,
                                          LPCWSTR securePort, int timeout, BYTE keepAlive, BYTE logging, BYTE asp,
                                          BYTE executables, BYTE unlimited, BYTE autoStart, int maximum, int serverSize) {
  // The initialiser goes by position, so its order must follow the fields of TSiteArguments.
  // Doubled negation turns a non-zero byte such as 255 into true.
  const iiswrap::TSiteArguments arguments{name,        index,       address,    header,      port,
                                          securePort,  timeout,     !!keepAlive, !!logging,  !!asp,
                                          !!executables, !!unlimited, !!autoStart, maximum,  serverSize};
  return TSession().Wrapper().CreateSite(arguments);
}

WRAPPER_EXPORT BYTE WINAPI CreateIISSiteFolderW(LPCWSTR name, int site, LPCWSTR path, BYTE source, BYTE read, BYTE write,
                                                BYTE browse, BYTE log, BYTE index, int protection, int execute,
                                                BYTE defaultDoc, LPCWSTR documents, LPCWSTR footer, BYTE anonymous,
                                                BYTE integrated, BYTE basic, LPCWSTR mimeMaps, LPCWSTR pool,
                                                int aspNet) {
  const iiswrap::TFolderArguments arguments{name,       site,      path,        !!source,  !!read,
                                            !!write,    !!browse,  !!log,       !!index,   protection,
                                            execute,    !!defaultDoc, documents, footer,    !!anonymous,
                                            !!integrated, !!basic, mimeMaps,    pool,      aspNet};
  return TSession().Wrapper().CreateFolder(arguments);
}

WRAPPER_EXPORT BYTE WINAPI DeleteIISSiteFolderW(int site, LPCWSTR name) {
  return TSession().Wrapper().DeleteFolder(site, name);
}

WRAPPER_EXPORT void WINAPI GetIISAnonUserW(LPWSTR buffer, int size) {
  TText user;
  TSession().Wrapper().AnonymousUser(user);
  Answer(buffer, size, user);
}

WRAPPER_EXPORT void WINAPI GetIISSiteIndexW(LPCWSTR name, int* index) {
  // 0 stands for both a site that was not found and a failed look-up.
  int found = 0;
  TSession().Wrapper().SiteIndex(name, found);
  if (index) *index = found;
}

WRAPPER_EXPORT BYTE WINAPI DeleteIISSite(int site) { return TSession().Wrapper().DeleteSite(site); }

WRAPPER_EXPORT BYTE WINAPI ControlIISSite(int site, int action) {
  return TSession().Wrapper().ControlSite(site, action);
}

WRAPPER_EXPORT void WINAPI GetIISUniqueAccountID(int* index) {
  // Stays -1 when no number could be found, for example when the configuration cannot be opened.
  int free = -1;
  TSession().Wrapper().FreeSiteIndex(free);
  if (index) *index = free;
}

WRAPPER_EXPORT void WINAPI GetIISSiteState(int site, int* state) {
  int found = -1;
  TSession().Wrapper().SiteState(site, found);
  if (state) *state = found;
}

#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // This library needs no thread notices, so they are turned off once at load.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
