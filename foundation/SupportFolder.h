#pragma once
// The run's private support folder under the temporary folder.
#include <string>

// Makes TempDir + "vek" + n for the first n whose folder could be created
// (creation is the test, so two runs never share one). Returns it with a
// trailing "\"; raises when no folder can be made.
std::wstring CreateSupportFolder(const std::wstring& tempDir);

// Empties the support folder three times over (a file still closing may
// linger once) and removes it, never following links out of it.
void RemoveSupportFolder(const std::wstring& folder);
