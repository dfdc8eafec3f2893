#pragma once
// Steps of the start-up whose real work belongs to other parts of the engine.
// Each is one function; a part that lands replaces its function's stand-in in
// StandIns.cpp by the real implementation in its own module.
#include <cstdint>
#include <string>

// Extraction child ("OutOfProcessExtract"): the process exit code.
int RunExtractionChild(const std::wstring& requestFile);

// Finds the script data appended to the executable; false when there is none.
bool LocateScriptData(const std::wstring& exePath, uint64_t& offset, uint64_t& length);
// Reads the script data (a copy at path) into the script model; raises on bad data.
void ReadScriptData(const std::wstring& path);
// Adds the script's own parameter store to the list the parameter fetch searches.
void AddScriptParameterStore();
// Frees the per-line lists, the store list and the plug-in command list.
void FreeScriptLists();
// A compiler variable's value ("" when absent).
std::wstring CompilerVariableText(const std::wstring& name);

// Engine message by its line in a language block, and the wizard caption.
std::wstring EngineMessageText(int line);
std::wstring WizardCaption();
// Loads the language file carried after the archive library's image.
void LoadLibraryLanguageFile(const std::wstring& libraryPath, const std::wstring& tempDir);

// Start-up windows: splash and preparation window (StartupWindows.cpp).
void ShowStartupWindows();
void SetStartupProgress(int position, int maximum);
void StepStartupProgress();
void ReloadStartupLogo(const std::wstring& picturePath);
void CloseStartupWindows();
void* StartupOwnerWindow(); // HWND of the preparation window, or null

// Extracts the support archive into the folder; false on failure.
bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir);

// Registers one dialog per enabled "Display Dialog" line; calls step() after each.
void RegisterScriptDialogs(const std::wstring& supportDir, void (*step)());

// The run wrapper: interprets the script.
void RunScript(const std::wstring& packagePath);
