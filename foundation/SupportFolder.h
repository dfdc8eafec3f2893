#pragma once
// The run's private support folder under the temporary folder, and the
// removal of those that runs which were killed left behind.
#include <string>

// Marks a support folder as a run's own: it holds our signature and the
// owner's process id, and the owner keeps it open, unshared for writing and
// deletion, for its whole life. A marker nobody holds open has lost its owner.
inline constexpr const wchar_t* kSupportFolderOwnerMarker = L"vek.owner";

// Makes TempDir + "vek" + n for the first n whose folder could be created
// (creation is the test, so two runs never share one) and marks it as this
// process's. Returns it with a trailing "\"; raises when no folder can be made.
std::wstring CreateSupportFolder(const std::wstring& tempDir);

// Removes the support folders "vek<n>" of earlier runs that ended without
// their clean-up (killed, crashed): only those that hold our owner marker
// and whose owner no longer holds it. Never a live run's folder, never a
// folder without the marker, never through a link. Failures are ignored.
void RemoveAbandonedSupportFolders(const std::wstring& tempDir);

// Empties the support folder three times over (a file still closing may
// linger once) and removes it, never following links out of it. Owner
// markers this process holds inside it are released first.
void RemoveSupportFolder(const std::wstring& folder);
