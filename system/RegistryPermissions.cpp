#include "system/RegistryPermissions.h"

#include <aclapi.h>

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"

namespace {

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr REGSAM kSecurityAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER;

bool OverrideWanted() { return UpperCase(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS")) == L"TRUE"; }
// An object whose security cannot be read has no way back: only taken over when the script says so.
bool NonRestorableAllowed() {
  return UpperCase(GetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS")) == L"TRUE";
}

LSTATUS ReadSecurity(HKEY key, SECURITY_INFORMATION info, std::vector<BYTE>& descriptor) {
  DWORD size = 0;
  LSTATUS status = RegGetKeySecurity(key, info, nullptr, &size);
  if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) return status == ERROR_SUCCESS ? ERROR_GEN_FAILURE : status;
  descriptor.assign(size, 0);
  return RegGetKeySecurity(key, info, descriptor.data(), &size);
}

// The key's owner and DACL as they are, before anything changes. A key whose
// list denies reading is read through the backup right when it is held.
LSTATUS ReadOwnerAndDacl(HKEY base, const std::wstring& keyPath, REGSAM view, std::vector<BYTE>& descriptor) {
  TUniqueKey key;
  LSTATUS status = RegOpenKeyExW(base, keyPath.c_str(), 0, view | READ_CONTROL, key.Out());
  if (status == ERROR_ACCESS_DENIED)
    status = RegOpenKeyExW(base, keyPath.c_str(), REG_OPTION_BACKUP_RESTORE, view | READ_CONTROL, key.Out());
  if (status != ERROR_SUCCESS) return status;
  return ReadSecurity(key.Get(), kOwnerAndDacl, descriptor);
}

bool TakeOwnership(HKEY base, const std::wstring& keyPath, REGSAM view, std::vector<BYTE>& user) {
  TUniqueKey key;
  if (RegOpenKeyExW(base, keyPath.c_str(), 0, view | WRITE_OWNER, key.Out()) != ERROR_SUCCESS) return false;
  SECURITY_DESCRIPTOR descriptor;
  return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorOwner(&descriptor, user.data(), FALSE) &&
         RegSetKeySecurity(key.Get(), OWNER_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

// DESCRIPTOR's DACL with full control for the user added, written to the key.
bool GrantFullControl(HKEY key, const std::vector<BYTE>& current, std::vector<BYTE>& user) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL old = nullptr;
  if (!GetSecurityDescriptorDacl(const_cast<BYTE*>(current.data()), &present, &old, &defaulted)) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = KEY_ALL_ACCESS;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
  PACL granted = nullptr;
  if (SetEntriesInAclW(1, &access, present ? old : nullptr, &granted) != ERROR_SUCCESS) return false;
  TLocalMemory<ACL> owned(granted);
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, granted, FALSE))
    return false;
  return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

} // namespace

TRegistryKeyOverride::TRegistryKeyOverride(HKEY base, const std::wstring& keyPath, REGSAM view) {
  if (!OverrideWanted()) return;
  // The grantee is the account the engine runs as, never a name from the environment.
  std::vector<BYTE> user = ProcessUserSid();
  if (user.empty()) return;
  LSTATUS read = ReadOwnerAndDacl(base, keyPath, view, saved_);
  if (read != ERROR_SUCCESS) {
    saved_.clear();
    if (read != ERROR_ACCESS_DENIED || !NonRestorableAllowed()) return;
  }
  TUniqueKey key;
  LSTATUS status = RegOpenKeyExW(base, keyPath.c_str(), 0, view | kSecurityAccess, key.Out());
  if (status == ERROR_ACCESS_DENIED && TakeOwnership(base, keyPath, view, user)) {
    ownerTaken_ = true;
    status = RegOpenKeyExW(base, keyPath.c_str(), 0, view | kSecurityAccess, key.Out());
  }
  std::vector<BYTE> current = saved_;
  if (status == ERROR_SUCCESS && current.empty()) ReadSecurity(key.Get(), DACL_SECURITY_INFORMATION, current);
  if (status != ERROR_SUCCESS || current.empty() || !GrantFullControl(key.Get(), current, user)) {
    // Nothing was granted; an owner already taken still goes back.
    if (status == ERROR_SUCCESS && ownerTaken_ && !saved_.empty())
      RegSetKeySecurity(key.Get(), OWNER_SECURITY_INFORMATION, saved_.data());
    saved_.clear();
    return;
  }
  key_ = std::move(key);
}

bool TRegistryKeyOverride::Restore() {
  if (!key_) return false;
  // The owner is written back only when it was taken: setting even the same
  // foreign owner asks for a privilege the engine may not hold.
  SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION | (ownerTaken_ ? OWNER_SECURITY_INFORMATION : 0);
  bool ok = !saved_.empty() && RegSetKeySecurity(key_.Get(), info, saved_.data()) == ERROR_SUCCESS;
  key_.Reset();
  saved_.clear();
  return ok;
}
