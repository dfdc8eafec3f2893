/*
 * Runs a script command in a plug-in DLL and returns the variables it answers with as text.
 * CallPlugin tries the wide export and falls back to the ANSI one only when the wide one does not
 * exist; each is called twice, first for the length, then with a buffer. During both calls the
 * plug-in may call back, which reports progress and asks whether to go on. The cancel question
 * reaches those callbacks through one shared variable, so calls must not overlap.
 */
#include "system/PluginCall.h"

#include <algorithm>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"

namespace {

constexpr const char* kWideExport = "RunTimeExecuteW";
constexpr const char* kAnsiExport = "RunTimeExecute";
constexpr int64_t kPluginProgressMin = 1;
constexpr int64_t kPluginProgressMax = 100;
// The wide result buffer holds five bytes per character the plug-in announced
// (room for a plug-in that counts in bytes of UTF-8).
constexpr size_t kWideBufferBytesPerChar = 5;

using TWideCallback = int32_t(__stdcall*)(int32_t, const wchar_t*);
using TAnsiCallback = int32_t(__stdcall*)(int32_t, const char*);
using TWideExport = int32_t(__stdcall*)(HWND, const wchar_t*, const wchar_t*, TWideCallback, int32_t*, wchar_t*);
using TAnsiExport = int32_t(__stdcall*)(HWND, const char*, const char*, TAnsiCallback, int32_t*, char*);

// The cancel question of the call in progress (one call at a time).
std::function<bool()> currentCancelled;

// Keeps the DLL loaded for one export's two calls; the result is copied to a string before it is
// unloaded. If loading fails, Module is null and Export finds nothing.
struct TLibrary {
  explicit TLibrary(const std::wstring& path) : Module(LoadLibraryW(path.c_str())) {}
  ~TLibrary() {
    if (Module) FreeLibrary(Module);
  }
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
  HMODULE Module;
};

template <typename Fn>
Fn Export(const TLibrary& library, const char* name) {
  return library.Module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library.Module, name))) : nullptr;
}

// Reports first, then asks: the progress shows even when the answer is to stop. Either the script
// variable or the caller's question is enough to stop.
bool AnswerGoOn(const std::wstring& text, int32_t position) {
  ReportProgress(text, position, kPluginProgressMax, kPluginProgressMin);
  if (TextToBool(GetVariable(L"QUIL_thCancelled"))) return false;
  return !(currentCancelled && currentCancelled());
}

// Sets the cancel question for the length of one CallPlugin and clears it on every way out, so
// nothing the caller's function refers to is used after the call.
struct TCurrentCall {
  explicit TCurrentCall(const std::function<bool()>& cancelled) { currentCancelled = cancelled; }
  ~TCurrentCall() { currentCancelled = nullptr; }
};

} // namespace

int32_t __stdcall PluginProgressCallback(int32_t position, const wchar_t* text) {
  return AnswerGoOn(text ? text : L"", position) ? 1 : 0;
}

int32_t __stdcall PluginProgressCallbackAnsi(int32_t position, const char* text) {
  return AnswerGoOn(CodePageToWide(CP_ACP, text ? text : ""), position) ? 1 : 0;
}

int32_t CallRunTimeExecuteW(const TPluginCall& call, bool& exported, std::wstring& result) {
  TLibrary library(call.DllPath);
  auto execute = Export<TWideExport>(library, kWideExport);
  exported = execute != nullptr;
  if (!execute) return 0;
  int32_t reserved = 0;
  const int32_t length = execute(call.Owner, call.Variables.c_str(), call.Parameter.c_str(), PluginProgressCallback,
                                 &reserved, nullptr);
  if (length < 0) return -1;
  // A length of 10 gives 51 bytes, rounded up to 26 characters plus one spare, 27 in all. A length
  // of 0 still gives 2 characters, so the second call gets a real buffer.
  const size_t bytes = std::max<size_t>(static_cast<size_t>(length) * kWideBufferBytesPerChar + 1, sizeof(wchar_t));
  std::vector<wchar_t> buffer((bytes + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
  execute(call.Owner, call.Variables.c_str(), call.Parameter.c_str(), PluginProgressCallback, &reserved,
          buffer.data());
  buffer.back() = L'\0';
  result = buffer.data();
  // The length comes from the first call; what the second call returns is not looked at.
  return length;
}

int32_t CallRunTimeExecute(const TPluginCall& call, std::wstring& result) {
  TLibrary library(call.DllPath);
  auto execute = Export<TAnsiExport>(library, kAnsiExport);
  if (!execute) return -1;
  // Characters outside the code page arrive replaced, as the system converts them.
  const std::string variables = WideToCodePage(CP_ACP, call.Variables, 0);
  const std::string parameter = WideToCodePage(CP_ACP, call.Parameter, 0);
  int32_t reserved = 0;
  const int32_t length =
      execute(call.Owner, variables.c_str(), parameter.c_str(), PluginProgressCallbackAnsi, &reserved, nullptr);
  if (length < 0) return -1;
  // Two bytes beyond the announced length: one for the plug-in's terminator and one that is set to
  // NUL below.
  std::vector<char> buffer(static_cast<size_t>(length) + 2, '\0');
  execute(call.Owner, variables.c_str(), parameter.c_str(), PluginProgressCallbackAnsi, &reserved, buffer.data());
  buffer.back() = '\0';
  result = CodePageToWide(CP_ACP, buffer.data());
  return length;
}

std::wstring CallPlugin(const TPluginCall& call) {
  TCurrentCall current(call.Cancelled);
  std::wstring result;
  bool wideExported = false;
  // A DLL that cannot be loaded also counts as having no wide export; the ANSI attempt then fails
  // too and the variables come back unchanged.
  const int32_t wide = CallRunTimeExecuteW(call, wideExported, result);
  if (wideExported) {
    // A wide export that answered with nothing has run: running it again
    // through the ANSI export would do its work twice.
    if (wide == 0) return call.Variables;
    return wide < 0 ? std::wstring() : result;
  }
  result.clear();
  if (CallRunTimeExecute(call, result) < 0) return call.Variables;
  return result;
}
