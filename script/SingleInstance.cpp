/*
 * Detects another live run of the same setup revision through a named mutex and a marker file,
 * both named after the revision code. Acquiring keeps the mutex handle and the marker path in the
 * bound run's hold; releasing deletes the file and resets the hold. Another run counts only when
 * both signs are present.
 */
#include "script/SingleInstance.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "script/SetupScript.h"

namespace {

constexpr const wchar_t* kMutexPrefix = L"Local\\Kestrune.SingleInstance.";

bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::wstring SingleInstanceMarkerPath() {
  return JoinSafeFileName(RunContext().TempDir, SetupScript().RevisionCode, L".vek");
}

bool AcquireSingleInstance() {
  std::wstring marker = SingleInstanceMarkerPath();
  std::wstring mutexName = kMutexPrefix + UpperCase(SetupScript().RevisionCode);
  // A mutex name may hold a backslash only after its namespace, so the search starts behind
  // "Local\": revision "a\b" ends up as "A_B".
  std::replace(mutexName.begin() + static_cast<std::ptrdiff_t>(wcslen(L"Local\\")), mutexName.end(), L'\\', L'_');
  TUniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  // GetLastError must be read before another API call can change it; for an existing name
  // CreateMutexW still returns a valid handle.
  bool ownerAlive = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
  if (FileExists(marker) && ownerAlive) return true;
  // No marker, or one left behind by a run that ended without its clean-up.
  TSingleInstanceHold& hold = SingleInstanceHold();
  hold.Mutex = std::move(mutex);
  hold.Marker = marker;
  TUniqueHandle file(CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    std::string owner = std::to_string(GetCurrentProcessId());
    DWORD written = 0;
    WriteFile(file.Get(), owner.data(), static_cast<DWORD>(owner.size()), &written, nullptr);
  }
  return false;
}

void ReleaseSingleInstance() {
  TSingleInstanceHold& hold = SingleInstanceHold();
  if (!hold.Marker.empty()) DeleteFileW(hold.Marker.c_str());
  hold = TSingleInstanceHold();
}
