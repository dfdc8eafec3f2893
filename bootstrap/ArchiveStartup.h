#pragma once
// The start-up's use of the archive library: the support archive and the
// language file that the library file carries after its image.
#include <windows.h>

#include <string>

// Writes the bytes that follow the module's image in its file to target;
// false (and nothing written) when there are none or no module.
bool CopyAppendedData(const std::wstring& libraryFile, const std::wstring& target, HMODULE module);
