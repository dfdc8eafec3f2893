#pragma once
// The call of a plug-in DLL that carries out a script command the engine
// does not know itself. The DLL exports RunTimeExecuteW (UTF-16) and/or
// RunTimeExecute (system ANSI code page), stdcall, six arguments: owner
// window, all variables as comma text, the line's parameter, a progress
// callback, the address of a value the engine never reads, and a result
// buffer. A first call with no buffer asks for the result's length (-1:
// failure), a second fills the buffer; the result is comma text of the
// variables to set.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

struct TPluginCall {
  HWND Owner = nullptr;
  std::wstring DllPath;
  std::wstring Variables; // comma text
  std::wstring Parameter; // already normalised
  // Asked by the progress callbacks besides QUIL_thCancelled: TRUE stops the plug-in.
  std::function<bool()> Cancelled;
};

// The comma text to import: the plug-in's result; the variables unchanged
// when only an ANSI export could have answered and it failed or is missing,
// or when the wide export answered with nothing; empty when the wide export
// failed (the call returned nothing).
std::wstring CallPlugin(const TPluginCall& call);

// One export's two calls. EXPORTED tells whether the DLL has the export; the
// result is the length the first call gave (-1 for a failure, a raise
// included, or a missing ANSI export).
int32_t CallRunTimeExecuteW(const TPluginCall& call, bool& exported, std::wstring& result);
int32_t CallRunTimeExecute(const TPluginCall& call, std::wstring& result);

// The callbacks the plug-ins get: report the text as progress (position of
// the plug-in, range 1..100) and answer 1 to go on, 0 to stop.
int32_t __stdcall PluginProgressCallback(int32_t position, const wchar_t* text);
int32_t __stdcall PluginProgressCallbackAnsi(int32_t position, const char* text);
