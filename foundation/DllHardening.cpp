#include "foundation/DllHardening.h"

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "foundation/Handles.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "foundation/VersionSource.h"

// None of these is a known DLL on every Windows the engine runs on, and each
// is loaded by name, later, by Windows itself or by a system DLL: loaded once
// from the System folder first, the later loads find that copy.
const wchar_t* const kPreloadedSystemDlls[13] = {
    L"uxtheme.dll",   // visual styles: the common controls load it for the first themed window
    L"userenv.dll",   // profile folders: shell32's folder queries load it
    L"setupapi.dll",  // device and class installers: shell32 loads it (known from Windows 7 on only)
    L"apphelp.dll",   // compatibility shims: loaded by the shell and at process start
    L"propsys.dll",   // property system: shell items and the file dialogs load it
    L"dwmapi.dll",    // desktop composition: the window looks and uxtheme load it
    L"cryptbase.dll", // base crypto: advapi32 loads it for random numbers and the data protection
    L"oleacc.dll",    // accessibility: the common controls load it
    L"version.dll",   // version resources: shell32 and the version queries load it
    L"profapi.dll",   // profile API: userenv and the known-folder queries load it
    L"comres.dll",    // COM+ resources: ole32 loads it on older Windows
    L"clbcatq.dll",   // COM+ catalog: CoCreateInstance loads it (known from Windows 7 on only)
    L"ntmarta.dll",   // access-control provider: the named-security calls load it
};

namespace {

constexpr DWORD kSearchSystem32 = 0x00000800;      // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSafeSearchPermanent = 0x00008001; // BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | _PERMANENT
constexpr UINT kNoErrorBoxes = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT;
constexpr const wchar_t* kRuntimeErrorPrefix = L"Runtime error in install: ";

// Vista's SetDefaultDllDirectories (from an update) is not trusted.
bool IsVista() {
  TOsVersionRecord v;
  return ReadOsVersion(v) && v.Major == 6 && v.Minor == 0;
}

// Writing one log line takes milliseconds; removing a support folder with a
// copied installer package can take a few seconds on a slow disk.
constexpr DWORD kLogHookTimeoutMs = 3000;
constexpr DWORD kCleanupHookTimeoutMs = 30000;

// Process-wide, not the run's: the unhandled-exception filter and the
// terminate handler are called with no context to find a run from.
std::mutex hooksLock;
TCrashGuardHooks crashHooks;
LONG crashEntered = 0;

DWORD WINAPI RunHookThread(void* parameter) {
  try {
    (*static_cast<std::function<void()>*>(parameter))();
  } catch (...) {
  }
  return 0;
}

void RunHookBounded(std::function<void()> hook, bool present, DWORD timeoutMs) {
  if (!present) return;
  // Left to a hung hook thread when the wait times out; the process ends anyway.
  auto* owned = new std::function<void()>(std::move(hook));
  TUniqueHandle thread(CreateThread(nullptr, 0, RunHookThread, owned, 0, nullptr));
  if (!thread) {
    delete owned;
    return;
  }
  if (WaitForSingleObject(thread.Get(), timeoutMs) == WAIT_OBJECT_0) delete owned;
}

[[noreturn]] void EndWithRuntimeError(const std::wstring& line) {
  // A second fault while logging or cleaning ends the process at once.
  if (InterlockedExchange(&crashEntered, 1) != 0) TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  TCrashGuardHooks hooks;
  if (hooksLock.try_lock()) {
    hooks = crashHooks;
    hooksLock.unlock();
  }
  RunHookBounded([&] { hooks.Log(line); }, static_cast<bool>(hooks.Log), kLogHookTimeoutMs);
  RunHookBounded([&] { hooks.Cleanup(); }, static_cast<bool>(hooks.Cleanup), kCleanupHookTimeoutMs);
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  ExitProcess(kCrashExitCode);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  EndWithRuntimeError(CrashLogLine(record ? record->ExceptionCode : 0, record ? record->ExceptionAddress : nullptr));
}

// Exception texts are UTF-8 in this engine; a library's text that is not
// is taken to be in the ANSI code page, as Windows' own messages are.
std::wstring ExceptionText(const char* what) {
  std::wstring text;
  if (!what || TryUtf8ToWide(what, text)) return text;
  return CodePageToWide(CP_ACP, what);
}

[[noreturn]] void TerminateHandler() {
  std::wstring what = L"unhandled exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what += L": " + ExceptionText(e.what());
    } catch (...) {
    }
  }
  EndWithRuntimeError(kRuntimeErrorPrefix + what);
}

void InstallGuard() {
  SetUnhandledExceptionFilter(CrashFilter);
  std::set_terminate(TerminateHandler);
}

} // namespace

TDllSearchApi RealDllSearchApi() {
  TDllSearchApi api;
  if (auto fn = KernelProc<BOOL(WINAPI*)(DWORD)>("SetDefaultDllDirectories"))
    api.SetDefaultDllDirectories = [fn](DWORD flags) { return fn(flags) != FALSE; };
  if (auto fn = KernelProc<BOOL(WINAPI*)(LPCWSTR)>("SetDllDirectoryW"))
    api.SetDllDirectoryW = [fn](const wchar_t* folder) { return fn(folder) != FALSE; };
  if (auto fn = KernelProc<BOOL(WINAPI*)(DWORD)>("SetSearchPathMode"))
    api.SetSearchPathMode = [fn](DWORD flags) { return fn(flags) != FALSE; };
  api.LoadSystemDll = [](const std::wstring& path) {
    // Some of these DLLs change the FPU control word when they load.
    std::fenv_t fpu;
    std::fegetenv(&fpu);
    UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    // Stays loaded, so later loads by name find it; its own imports come from
    // its folder, not from the setup's.
    LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(oldMode);
    std::fesetenv(&fpu);
  };
  return api;
}

void HardenDllSearchWith(const TDllSearchApi& api, const std::wstring& systemFolder) {
  bool limited = false;
  if (!IsVista() && api.SetDefaultDllDirectories) limited = api.SetDefaultDllDirectories(kSearchSystem32);
  if (!limited) {
    if (api.SetDllDirectoryW) api.SetDllDirectoryW(L"");
    if (!systemFolder.empty() && api.LoadSystemDll)
      for (const wchar_t* name : kPreloadedSystemDlls) api.LoadSystemDll(systemFolder + name);
  }
  if (api.SetSearchPathMode) api.SetSearchPathMode(kSafeSearchPermanent);
}

void HardenDllSearch() { HardenDllSearchWith(RealDllSearchApi(), SystemFolderPath()); }

void ApplyProcessErrorSettings() {
  _set_error_mode(_OUT_TO_STDERR);
  InstallGuard();
  SetErrorMode(kNoErrorBoxes);
}

void InitializeProcessSafety() {
  HardenDllSearch();
  ApplyProcessErrorSettings();
}

void InstallCrashGuard(TCrashGuardHooks hooks) {
  {
    std::lock_guard<std::mutex> hold(hooksLock);
    crashHooks = std::move(hooks);
  }
  InstallGuard();
}

std::wstring CrashLogLine(DWORD exceptionCode, const void* address) {
  wchar_t text[96];
  swprintf(text, 96, L"exception %08lX at address %p", static_cast<unsigned long>(exceptionCode), address);
  return kRuntimeErrorPrefix + std::wstring(text);
}
