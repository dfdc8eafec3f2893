/*
 * Borrows ownership of a path, and full control if asked, for the lifetime of an object. The
 * constructor saves the old security and takes over step by step; Restore, called directly or by
 * the destructor, writes it back. The flag active_ links the two: it is set once the owner has
 * changed and cleared by the first Restore or by Discard.
 */
#include "system/FilePermissionOverride.h"

#include <aclapi.h>

#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "system/DACLUtils.h"

namespace {

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

bool OverrideWanted() { return UpperCase(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS")) == L"TRUE"; }
// An object whose security cannot be read has no way back: only taken over when the script says so.
bool NonRestorableAllowed() {
  return UpperCase(GetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS")) == L"TRUE";
}

// A file whose link count cannot be told counts as shared.
bool SoleName(const std::wstring& path) {
  if (IsExistingFolder(path)) return true;
  DWORD links = 0;
  return FileSystem().LinkCount(path, links) && links == 1;
}

} // namespace

TFilePermissionOverride::TFilePermissionOverride(const std::wstring& path, bool ownerOnly) : path_(path) {
  if (!OverrideWanted() || !SoleName(path)) return;
  ISecurityApi& api = SecurityApi();
  DWORD read = api.GetNamedSecurity(path, SE_FILE_OBJECT, kOwnerAndDacl, &owner_, &dacl_, saved_.Out());
  // The pointers are cleared so that Restore finds nothing to write. Only a denied read may go on,
  // and only with the second variable set.
  if (read != ERROR_SUCCESS) {
    owner_ = nullptr;
    dacl_ = nullptr;
    if (read != ERROR_ACCESS_DENIED || !NonRestorableAllowed()) return;
  }
  std::vector<BYTE> user = ProcessUserSid();
  if (user.empty()) return;
  // The owner comes first: an owner may rewrite the DACL even if it grants him nothing, and the
  // grant below relies on that.
  if (api.SetNamedSecurity(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user.data(), nullptr) != ERROR_SUCCESS)
    return;
  // Set before the DACL step, so the old owner goes back even when the grant fails.
  active_ = true;
  if (ownerOnly) return;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = IsExistingFolder(path) ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
  PACL granted = nullptr;
  // The grant is merged into the old entries; after an unreadable DACL the new list holds this
  // grant alone.
  if (SetEntriesInAclW(1, &access, dacl_, &granted) != ERROR_SUCCESS) return;
  TLocalMemory<ACL> grantedOwner(granted);
  api.SetNamedSecurity(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, granted);
}

TFilePermissionOverride::~TFilePermissionOverride() {
  if (active_ && FileSystem().Exists(path_)) Restore();
}

bool TFilePermissionOverride::Restore() {
  if (!active_) return false;
  active_ = false;
  if (!owner_ && !dacl_) return false;
  SECURITY_INFORMATION info = (owner_ ? OWNER_SECURITY_INFORMATION : 0) | (dacl_ ? DACL_SECURITY_INFORMATION : 0);
  return SecurityApi().SetNamedSecurity(path_, SE_FILE_OBJECT, info, owner_, dacl_) == ERROR_SUCCESS;
}
