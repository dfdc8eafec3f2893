#pragma once
// Whether a product is installed by the native engine: its undo logs, found
// through the cache folder it registered under Ident.Cache.
#include <string>

// Key under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE whose default value is a
// product's engine cache folder (root + revision code).
inline constexpr const wchar_t* kIdentCacheKey = L"SOFTWARE\\Torvelin\\Kestrune\\Ident.Cache\\";
// The archive library, part of every complete cached setup.
inline constexpr const wchar_t* kArchiveLibraryName = L"vek.lib";

// Product states as the Windows Installer numbers them.
inline constexpr int kNativeStateInstalled = 5;
inline constexpr int kNativeStateAbsent = 2;

// The four logs lie at the cache folder registered for PRODUCTCODE (the
// current user's when its folder exists, else the machine's) + the code.
bool NativeLogsExistFor(const std::wstring& productCode);
// 5 when NativeLogsExistFor, else 2.
int NativeQueryProductState(const std::wstring& productCode);

// What the run control knows of this setup.
struct TNativeInstallFacts {
  std::wstring ProductCode, RevisionCode;
  // Where this run's undo logs go.
  std::wstring LogBase;
  // The all-users cache rule holds: the machine's registration is asked first.
  bool AllUsers = false;
};
// This revision of the product is installed natively: its logs exist, and
// the registered cache folder (a complete one, with its logs and the archive
// library, or else the other root's) is named after the revision code.
bool HasNativeInstallation(const TNativeInstallFacts& facts);
