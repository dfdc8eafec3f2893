/*
 * Creates and deletes disk shares through netapi32.dll, whose functions are fetched by name at the
 * moment of each call. CreateShare first turns the default SDDL text into a security descriptor,
 * then passes it with the names to the implementation NetShares() gives. Both free functions hand
 * back a Win32 status, so a failed SDDL conversion and a failed share call reach the caller in the
 * same form.
 */
#include "system/NetShares.h"

#include <lm.h>
#include <sddl.h>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "foundation/SystemLibrary.h"

namespace {

constexpr const wchar_t* kNetApi = L"netapi32.dll";

template <typename Fn>
Fn NetShareProc(const char* name) {
  return RequiredSystemProc<Fn>(kNetApi, name);
}

class TRealNetShares : public INetShares {
public:
  DWORD Add(const std::wstring& computer, const std::wstring& name, const std::wstring& path,
            const std::wstring& remark, PSECURITY_DESCRIPTOR security) override {
    // Zero-filled, so the fields not set below (permissions, password, current uses) go in as 0 or
    // null.
    SHARE_INFO_502 info{};
    info.shi502_netname = const_cast<LPWSTR>(name.c_str());
    info.shi502_type = STYPE_DISKTREE;
    info.shi502_remark = const_cast<LPWSTR>(remark.c_str());
    // All bits set means no limit on simultaneous connections.
    info.shi502_max_uses = static_cast<DWORD>(-1);
    info.shi502_path = const_cast<LPWSTR>(path.c_str());
    info.shi502_security_descriptor = security;
    // An empty computer name becomes null, which means the local machine. The level 502 must match
    // the SHARE_INFO_502 record.
    return NetShareProc<decltype(&NetShareAdd)>("NetShareAdd")(computer.empty() ? nullptr : const_cast<LPWSTR>(computer.c_str()), 502,
                                                                reinterpret_cast<LPBYTE>(&info), nullptr);
  }
  DWORD Delete(const std::wstring& computer, const std::wstring& name) override {
    return NetShareProc<decltype(&NetShareDel)>("NetShareDel")(computer.empty() ? nullptr : const_cast<LPWSTR>(computer.c_str()),
                                                                const_cast<LPWSTR>(name.c_str()), 0);
  }
};

TRealNetShares realNetShares;

} // namespace

INetShares& RealNetShares() { return realNetShares; }

DWORD CreateShare(const std::wstring& computer, const std::wstring& name, const std::wstring& path,
                  const std::wstring& remark) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDefaultShareSecurity, SDDL_REVISION_1, &security,
                                                            nullptr))
    return GetLastError();
  // The conversion allocated the descriptor on the local heap; the owner has to outlive the Add
  // call, which reads it.
  TLocalMemory<void> owner(security);
  return NetShares().Add(computer, name, path, remark, security);
}

DWORD DeleteShare(const std::wstring& computer, const std::wstring& name) { return NetShares().Delete(computer, name); }
