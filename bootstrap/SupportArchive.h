#pragma once
// The support archive (the setup's ".res") extracted at start-up.
#include <string>

// Extracts the support archive into the folder; false on failure.
bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir);
