#pragma once
// Edits the engine makes to the setup's package file before it runs: the
// queued properties, a new instance's identity, the platform and word count
// of its summary information, the 64-bit flag of its components and the
// translated shortcut and file-type texts. Each edit opens the package
// directly, changes it in place and commits. No edit raises: a package that
// cannot be opened or changed is left as it was.
#include <string>
#include <vector>

// Summary-information property ids.
inline constexpr unsigned kSummaryTemplate = 7;
inline constexpr unsigned kSummaryRevisionNumber = 9;
inline constexpr unsigned kSummaryPageCount = 14;
inline constexpr unsigned kSummaryWordCount = 15;

// Component attribute bits: the system's 64-bit flag, and the engine's own
// marker for a component that stays 32-bit in a 64-bit package.
inline constexpr int kComponent64Bit = 0x100;
inline constexpr int kComponentKeep32Bit = 0x200;

// Writes the property queue (and a new instance's product and revision
// codes) into the package; replaces the component ids once per process for
// a new instance. An apostrophe in a value becomes "$QUOTE$". Queued names
// listed in SECRETS are added to MsiHiddenProperties, so the installer's log
// never shows their values.
void ApplyQueuedMsiProperties(const std::wstring& packagePath, const std::vector<std::wstring>& secrets = {});
// Every ComponentId gets a new GUID.
void ReplaceComponentIds(const std::wstring& packagePath);
// Platform of the package for the bitness mode ("Win32", "x64", "ia64"),
// and the components' 64-bit flag when the platform changed.
void SetPackagePlatform(const std::wstring& packagePath, const std::wstring& bitnessMode);
void SetPackagePlatform(const std::wstring& packagePath, const std::wstring& bitnessMode, bool arm64Host);
void SetPackageWordCount(const std::wstring& packagePath);

// Triples: directory id, name, description.
void UpdateMsiShortcutNames(const std::wstring& packagePath, const std::vector<std::wstring>& triples);
// Triples: ProgId, new ProgId, description.
void UpdateMsiProgIds(const std::wstring& packagePath, const std::vector<std::wstring>& triples);

// The installed product's package code equals PACKAGECODE (ignoring case).
bool InstalledPackageCodeMatches(const std::wstring& productCode, const std::wstring& packageCode);
// The Windows Installer's install state of the product (5: installed).
int MsiProductState(const std::wstring& productCode);

// Property INDEX of the package's summary information as text or integer
// (tests and the run's log).
std::wstring ReadSummaryText(const std::wstring& packagePath, unsigned index);
int ReadSummaryInteger(const std::wstring& packagePath, unsigned index);
// Field 1 of every row of QUERY, which takes no parameters (tests).
std::vector<std::wstring> ReadPackageColumn(const std::wstring& packagePath, const std::wstring& query);
