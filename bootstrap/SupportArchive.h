#pragma once
// The support archive (the setup's ".res") extracted at start-up.
#include <string>

// Extracts the support archive into the folder; false on failure. The work
// runs on a worker while the calling GUI thread pumps, so the start-up windows
// keep answering; a silent run just waits. Raises what the worker raised.
bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir);
