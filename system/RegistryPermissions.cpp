#include "system/RegistryPermissions.h"

#include <aclapi.h>

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"

namespace {

constexpr REGSAM kSecurityAccess = READ_CONTROL | WRITE_DAC;

bool OverrideWanted() { return UpperCase(GetVariable(L"NATIVE_OVERRIDE_PERMISSIONS")) == L"TRUE"; }

bool ReadDacl(HKEY key, std::vector<BYTE>& descriptor) {
  DWORD size = 0;
  LSTATUS status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  descriptor.assign(size, 0);
  return RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size) == ERROR_SUCCESS;
}

// The saved DACL with full control for the user added.
bool GrantFullControl(HKEY key, const std::vector<BYTE>& saved, std::vector<BYTE>& user) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL old = nullptr;
  if (!GetSecurityDescriptorDacl(const_cast<BYTE*>(saved.data()), &present, &old, &defaulted)) return false;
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
  std::vector<BYTE> user = ProcessUserSid();
  if (user.empty()) return;
  TUniqueKey key;
  if (RegOpenKeyExW(base, keyPath.c_str(), 0, view | kSecurityAccess, key.Out()) != ERROR_SUCCESS) return;
  if (!ReadDacl(key.Get(), saved_) || !GrantFullControl(key.Get(), saved_, user)) {
    saved_.clear();
    return;
  }
  key_ = std::move(key);
}

bool TRegistryKeyOverride::Restore() {
  if (!key_ || saved_.empty()) return false;
  bool ok = RegSetKeySecurity(key_.Get(), DACL_SECURITY_INFORMATION, saved_.data()) == ERROR_SUCCESS;
  key_.Reset();
  saved_.clear();
  return ok;
}
