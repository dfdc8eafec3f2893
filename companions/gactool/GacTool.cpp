/*
 * Uninstalls one assembly from the global assembly cache and turns the outcome into an exit code.
 * Run parses the command line first, so a malformed one is refused before a cache is opened; it
 * then gets the cache from the binder, calls UninstallAssembly and maps the result and
 * disposition. Failures leave through Fail, which pairs one output line with the code.
 * TFrameworkBinder finds the real cache in three steps: the registry's folder, the run time's
 * fusion.dll in it, and that library's exported function.
 */
#include "companions/gactool/GacTool.h"

#include "companions/LiteText.h"

namespace gactool {
namespace {

using lite::TText;

constexpr const wchar_t* kFrameworkKey = L"SOFTWARE\\Microsoft\\.NETFramework";
constexpr const wchar_t* kUsageText = L"Usage: gactool /u AssemblyName,Version=Version";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

const wchar_t* SkipBlanks(const wchar_t* at) {
  while (*at && IsBlank(*at)) ++at;
  return at;
}

// The display name after "/u" (or "-u"), without surrounding blanks and
// quotes; false when the command line asks for anything else.
bool ParseUninstall(const wchar_t* arguments, TText& name) {
  const wchar_t* at = SkipBlanks(arguments ? arguments : L"");
  // The tests stop at the first mismatch, so a short argument such as "/" is not read past its
  // NUL. The blank after the letter is required: "/uninstall" is refused.
  if ((at[0] != L'/' && at[0] != L'-') || (at[1] != L'u' && at[1] != L'U') || !IsBlank(at[2])) return false;
  at = SkipBlanks(at + 3);
  size_t length = lite::Length(at);
  while (length && IsBlank(at[length - 1])) --length;
  // Quotes go only as a pair; the length test keeps a lone quote from counting as both ends.
  // Blanks inside the quotes stay.
  if (length >= 2 && at[0] == L'"' && at[length - 1] == L'"') {
    ++at;
    length -= 2;
  }
  name = TText(at, length);
  return !name.Empty();
}

TText HexCode(HRESULT code) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  TText text(L"0x");
  // Eight digits, highest first, leading zeros kept: "file not found" as an HRESULT gives
  // 0x80070002.
  for (int shift = 28; shift >= 0; shift -= 4) text.Append(kDigits[(static_cast<DWORD>(code) >> shift) & 0xF]);
  return text;
}

// Gives the system's message followed by the code in brackets, or the bracketed code alone when
// the system has no text for it.
TText SystemText(HRESULT code) {
  TText text;
  wchar_t* message = nullptr;
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr) &&
      message) {
    text.Append(message);
    LocalFree(message);
    // System messages usually end in a full stop and a line break, which would split the single
    // output line before the code.
    while (!text.Empty() && (text[text.Size() - 1] == L'\n' || text[text.Size() - 1] == L'\r' ||
                             text[text.Size() - 1] == L' ' || text[text.Size() - 1] == L'.'))
      text.Resize(text.Size() - 1);
  }
  if (!text.Empty()) text.Append(L" ");
  text.Append(L"(").Append(HexCode(code)).Append(L")");
  return text;
}

int Fail(IToolOutput& output, int code, const TText& line) {
  output.ErrorLine(line.c_str());
  return code;
}

} // namespace

int Run(const wchar_t* arguments, const wchar_t* runtime, IFusionBinder& binder, IToolOutput& output) {
  TText name;
  if (!ParseUninstall(arguments, name)) return Fail(output, kUsage, kUsageText);
  IAssemblyCache* cache = nullptr;
  HRESULT failure = S_OK;
  if (!binder.OpenCache(runtime, &cache, &failure) || !cache) {
    TText line(L"The .NET run time ");
    line.Append(runtime).Append(L" is not installed");
    // A binder may fail without giving a reason; the line then ends after "is not installed".
    if (FAILED(failure)) line.Append(L": ").Append(SystemText(failure));
    return Fail(output, kNoRuntime, line);
  }
  ULONG disposition = 0;
  const HRESULT result = cache->UninstallAssembly(0, name.c_str(), nullptr, &disposition);
  cache->Release();
  // The disposition is read only after a success code, and success alone does not mean the
  // assembly was removed.
  if (FAILED(result)) {
    // A name that matches no assembly comes back as "file not found".
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      return Fail(output, kNotInCache, TText(L"No assembly in the cache matches ").Append(name));
    return Fail(output, kFailed, TText(L"Removing ").Append(name).Append(L" failed: ").Append(SystemText(result)));
  }
  switch (disposition) {
  case IASSEMBLYCACHE_UNINSTALL_DISPOSITION_ALREADY_UNINSTALLED:
  case IASSEMBLYCACHE_UNINSTALL_DISPOSITION_REFERENCE_NOT_FOUND:
    return Fail(output, kNotInCache, TText(L"No assembly in the cache matches ").Append(name));
  case IASSEMBLYCACHE_UNINSTALL_DISPOSITION_STILL_IN_USE:
    return Fail(output, kStillNeeded, TText(name).Append(L" is in use and stays in the cache"));
  case IASSEMBLYCACHE_UNINSTALL_DISPOSITION_HAS_INSTALL_REFERENCES:
    return Fail(output, kStillNeeded, TText(name).Append(L" is still referenced by another installer"));
  default:
    // Removed now, or at the next start when it was in use.
    return kRemoved;
  }
}

bool TFrameworkBinder::OpenCache(const wchar_t* runtime, IAssemblyCache** cache, HRESULT* failure) {
  *cache = nullptr;
  *failure = S_OK;
  wchar_t root[MAX_PATH] = {};
  // One character is held back, so root stays terminated even when the registry value was stored
  // without its NUL.
  DWORD bytes = sizeof(root) - sizeof(wchar_t);
  DWORD type = 0;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFrameworkKey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, L"InstallRoot", nullptr, &type, reinterpret_cast<BYTE*>(root), &bytes);
    RegCloseKey(key);
  }
  // A value of the wrong type or an empty one leaves status at success, so "file not found" is
  // reported in its place. Past this check root is not empty, which the look at the last character
  // below relies on.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !root[0]) {
    *failure = HRESULT_FROM_WIN32(status == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : status);
    return false;
  }
  TText library(root);
  // InstallRoot may come with or without its closing backslash; both forms lead to the same path.
  if (library[library.Size() - 1] != L'\\') library.Append(L'\\');
  library.Append(runtime).Append(L"\\fusion.dll");
  // The full path, with the library's own folder searched for what it needs.
  HMODULE fusion = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!fusion) {
    *failure = HRESULT_FROM_WIN32(GetLastError());
    return false;
  }
  using TCreate = HRESULT(WINAPI*)(IAssemblyCache**, DWORD);
  auto create = reinterpret_cast<TCreate>(reinterpret_cast<void*>(GetProcAddress(fusion, "CreateAssemblyCache")));
  if (!create) {
    *failure = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return false;
  }
  // The library stays loaded for the process: the cache object lives in it.
  *failure = create(cache, 0);
  // Both are required, since the caller uses the cache pointer straight after a true result.
  return SUCCEEDED(*failure) && *cache;
}

} // namespace gactool
