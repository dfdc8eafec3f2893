#pragma once
// The start-up's steps for the script data and the language file, bound to
// the reader, the script model and the message table.
#include <cstdint>
#include <string>

// Finds the script data appended to the executable; false when there is none.
bool LocateScriptData(const std::wstring& exePath, uint64_t& offset, uint64_t& length);
class TFileRangeView;
// Reads the script data into the script model and closes DATA once its bytes
// are converted, writing them to COPYTARGET meanwhile; raises on a failed
// copy, then on bad data.
void ReadScriptData(TFileRangeView& data, const std::wstring& copyTarget);
// Adds the script's own parameter store to the list the parameter fetch searches.
void AddScriptParameterStore();
// Frees the per-line lists, the store list and the plug-in command list.
void FreeScriptLists();
// A compiler variable's value ("" when absent); the name may carry its "#" marks.
std::wstring CompilerVariableText(const std::wstring& name);
// Loads the language file carried after the archive library's image, by way
// of a copy in FOLDER (the run's own support folder).
void LoadLibraryLanguageFile(const std::wstring& libraryPath, const std::wstring& folder);
