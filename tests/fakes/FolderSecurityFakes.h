#pragma once
// Folder security as Windows keeps it, where Wine keeps none: owners come
// from a table (what an elevated engine makes is Administrators'), folders are
// made for real, and every create and security write is recorded with its
// descriptor.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "system/SecureFolders.h"

inline constexpr const wchar_t* kAdministratorsSidText = L"S-1-5-32-544";
// A standard user of the machine other than the one running the tests.
inline constexpr const wchar_t* kOtherUserSidText = L"S-1-5-21-1004336348-1177238915-682003330-1001";

class TRecordingFolderSecurity : public IFolderSecurityApi {
public:
  // "create <path> <sddl>", "write <path> <sddl>", in order.
  std::vector<std::wstring> Calls;
  // Owners by full path (any case); anything else is DefaultOwner's.
  std::map<std::wstring, std::wstring> Owners;
  std::wstring DefaultOwner = kAdministratorsSidText;
  // The owner a created folder gets (an elevated token names Administrators).
  std::wstring CreatedOwner = kAdministratorsSidText;
  DWORD CreateError = 0;
  DWORD WriteError = 0;
  bool IsElevated = true;

  void SetOwner(const std::wstring& path, const std::wstring& sid) { Owners[Key(path)] = sid; }

  DWORD CreateFolder(const std::wstring& path, const std::wstring& sddl) override {
    Calls.push_back(L"create " + path + L" " + sddl);
    if (CreateError) return CreateError;
    if (!CreateDirectoryW(path.c_str(), nullptr)) return GetLastError();
    Owners[Key(path)] = CreatedOwner;
    return 0;
  }
  DWORD ReadOwner(const std::wstring& path, std::wstring& ownerSid) override {
    auto found = Owners.find(Key(path));
    ownerSid = found == Owners.end() ? DefaultOwner : found->second;
    return 0;
  }
  DWORD WriteSecurity(const std::wstring& path, const std::wstring& sddl) override {
    Calls.push_back(L"write " + path + L" " + sddl);
    return WriteError;
  }
  bool Elevated() override { return IsElevated; }

private:
  static std::wstring Key(const std::wstring& path) { return UpperCase(StripTrailingBackslash(path)); }
};
