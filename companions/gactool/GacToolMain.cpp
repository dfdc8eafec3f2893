// gactool2.exe / gactool4.exe: the entry of the assembly-cache tool. The
// edition's run time is compiled in (GACTOOL_RUNTIME); its .config names
// the same run time for the .NET loader.
#include <windows.h>

#include "companions/gactool/GacTool.h"

namespace {

// The engine writes the tool into a temp folder: nothing may be loaded from
// there, so the search path is cut down to the system folder first.
void HardenLibrarySearch() {
  SetDllDirectoryW(L"");
  using TSetDefault = BOOL(WINAPI*)(DWORD);
  auto setDefault = reinterpret_cast<TSetDefault>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

class TStandardError : public gactool::IToolOutput {
public:
  void ErrorLine(const wchar_t* text) override {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(error, &mode)) {
      WriteConsoleW(error, text, static_cast<DWORD>(lstrlenW(text)), &written, nullptr);
      WriteConsoleW(error, L"\r\n", 2, &written, nullptr);
      return;
    }
    // Redirected: UTF-8 text.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return;
    char* line = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes + 1));
    if (!line) return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, line, bytes, nullptr, nullptr);
    line[bytes - 1] = '\n';
    WriteFile(error, line, static_cast<DWORD>(bytes), &written, nullptr);
    HeapFree(GetProcessHeap(), 0, line);
  }
};

// The command line after the program's name (quoted or not).
const wchar_t* Arguments() {
  const wchar_t* at = GetCommandLineW();
  if (*at == L'"') {
    ++at;
    while (*at && *at != L'"') ++at;
    if (*at) ++at;
  } else {
    while (*at && *at != L' ' && *at != L'\t') ++at;
  }
  return at;
}

} // namespace

int wmain() {
  HardenLibrarySearch();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  gactool::TFrameworkBinder binder;
  TStandardError output;
  return gactool::Run(Arguments(), GACTOOL_RUNTIME, binder, output);
}
