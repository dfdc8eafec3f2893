#pragma once
// Owner and DACL of one named securable object (file, folder, registry key,
// share, service, printer): read on creation, changed in memory, written in
// one Apply. Unlike the rest of the foundation these raise EOSError.
#include <windows.h>
#include <accctrl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/Handles.h"

// An operating-system failure with its Windows error code and text.
class EOSError : public EEngineError {
public:
  explicit EOSError(DWORD code);
  DWORD ErrorCode;
};
[[noreturn]] void RaiseOSError(DWORD code);

// MinGW's headers lack it.
inline constexpr SE_OBJECT_TYPE kSeRegistryWow64Key64 = static_cast<SE_OBJECT_TYPE>(13);

enum TSecurityRight { srRead = 0, srWrite = 1, srExecute = 2, srFullControl = 3 };

// A set of TSecurityRight.
class TSecurityRights {
public:
  TSecurityRights() = default;
  TSecurityRights(std::initializer_list<TSecurityRight> rights) {
    for (TSecurityRight r : rights) Include(r);
  }
  void Include(TSecurityRight r) { bits_ |= 1u << r; }
  bool Has(TSecurityRight r) const { return (bits_ >> r) & 1u; }
  bool Empty() const { return bits_ == 0; }

private:
  unsigned bits_ = 0;
};

// One account the object knows; entry 0 is the owner.
struct TSecInfo {
  PSID Sid = nullptr;   // into SidBuffer when LookedUp, else into the descriptor
  std::wstring System;  // computer or domain used for look-ups
  std::wstring AccountName;
  bool LookedUp = false;
  std::vector<BYTE> SidBuffer;

  TSecInfo() = default;
  TSecInfo(TSecInfo&&) noexcept = default; // a moved vector keeps its buffer, so Sid stays valid
  TSecInfo& operator=(TSecInfo&&) noexcept = default;
  TSecInfo(const TSecInfo&) = delete;
  TSecInfo& operator=(const TSecInfo&) = delete;
};

class TSecurityObject {
public:
  // Reads owner and DACL at once; raises EOSError when they cannot be read.
  TSecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType);
  virtual ~TSecurityObject();
  TSecurityObject(const TSecurityObject&) = delete;
  TSecurityObject& operator=(const TSecurityObject&) = delete;

  SE_OBJECT_TYPE ObjectType() const { return objectType_; }
  const std::wstring& ObjectName() const { return objectName_; }
  // Access mask of an abstract right for this class; 0 for unknown rights.
  virtual DWORD RightsMask(int right, bool deny) const;

  std::wstring GetOwnerName();
  // "DOMAIN\account" or "account".
  void SetOwnerName(const std::wstring& name);

  // Drops the account's existing ACEs and adds a deny ACE (first) and an
  // allow ACE (last) for the non-zero masks.
  void SetAccountAccess(const std::wstring& system, const std::wstring& account, BYTE aceFlags, DWORD denyMask,
                        DWORD allowMask);
  virtual void SetAccountRights(const std::wstring& system, const std::wstring& account, TSecurityRights allow,
                                TSecurityRights deny, bool containerInherit, bool objectInherit, bool inheritOnly,
                                bool noPropagate);
  void SetAccountRightsNoInherit(const std::wstring& system, const std::wstring& account, TSecurityRights allow,
                                 TSecurityRights deny);
  void GrantFullControl(const std::wstring& system, const std::wstring& account);
  // A NULL DACL; for printers an empty one.
  void ResetDacl();
  // The DACL written next takes no ACEs from the parent.
  void ProtectDacl() { pendingInfo_ |= DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION; }
  // Writes what is pending; on failure raises and keeps it pending.
  void Apply();

  // Class functions.
  static std::wstring AccountNameOfSid(const std::wstring& system, PSID sid);
  static std::vector<BYTE> SidOfAccountName(const std::wstring& system, const std::wstring& account);

  // State, for callers that inspect what was read or built.
  const std::vector<TSecInfo>& Entries() const { return entries_; }
  size_t EntryCount() const { return entries_.size(); }
  SECURITY_INFORMATION PendingInfo() const { return pendingInfo_; }
  PACL Dacl() const { return dacl_; }
  PACL NewDacl() const { return reinterpret_cast<PACL>(newDacl_.get()); }
  PSECURITY_DESCRIPTOR Descriptor() const { return descriptor_.Get(); }

private:
  void Read();
  // The list new ACEs are built on: the one being built once the DACL was
  // changed (none after a reset), else the one read.
  PACL BaseDacl() const;
  TSecInfo& EntryFor(const std::wstring& system, const std::wstring& account);

  SE_OBJECT_TYPE objectType_;
  std::wstring objectName_;
  std::vector<TSecInfo> entries_;
  SECURITY_INFORMATION pendingInfo_ = 0;
  PACL dacl_ = nullptr;
  std::unique_ptr<DWORD[]> newDacl_; // DWORDs: an ACL must be DWORD-aligned
  bool daclChanged_ = false;
  TLocalMemory<> descriptor_;
};

class TSuccessorSecurityObject : public TSecurityObject {
public:
  DWORD RightsMask(int right, bool deny) const override = 0;

protected:
  TSuccessorSecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType) : TSecurityObject(name, objectType) {}
};

class TFileSecurityObject : public TSuccessorSecurityObject {
public:
  explicit TFileSecurityObject(const std::wstring& name) : TSuccessorSecurityObject(name, SE_FILE_OBJECT) {}
  DWORD RightsMask(int right, bool deny) const override;

protected:
  TFileSecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType)
      : TSuccessorSecurityObject(name, objectType) {}
};

class TDirecotrySecurityObject : public TFileSecurityObject {
public:
  explicit TDirecotrySecurityObject(const std::wstring& name) : TFileSecurityObject(name, SE_FILE_OBJECT) {}

protected:
  TDirecotrySecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType) : TFileSecurityObject(name, objectType) {}
};

// Named as RegistryPathToSecurityName gives, e.g. MACHINE\Software\X.
class TRegistrySecurityObject : public TDirecotrySecurityObject {
public:
  explicit TRegistrySecurityObject(const std::wstring& name) : TDirecotrySecurityObject(name, SE_REGISTRY_KEY) {}
  DWORD RightsMask(int right, bool deny) const override;

protected:
  TRegistrySecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType)
      : TDirecotrySecurityObject(name, objectType) {}
};

class TRegistryWow64Key64SecurityObject : public TRegistrySecurityObject {
public:
  explicit TRegistryWow64Key64SecurityObject(const std::wstring& name)
      : TRegistrySecurityObject(name, kSeRegistryWow64Key64) {}
};

class TShareSecurityObject : public TDirecotrySecurityObject {
public:
  explicit TShareSecurityObject(const std::wstring& name) : TDirecotrySecurityObject(name, SE_LMSHARE) {}
  DWORD RightsMask(int right, bool deny) const override;
};

class TServiceSecurityObject : public TFileSecurityObject {
public:
  explicit TServiceSecurityObject(const std::wstring& name) : TFileSecurityObject(name, SE_SERVICE) {}
  DWORD RightsMask(int right, bool deny) const override;
};

class TPrinterSecurityObject : public TFileSecurityObject {
public:
  explicit TPrinterSecurityObject(const std::wstring& name) : TFileSecurityObject(name, SE_PRINTER) {}
  DWORD RightsMask(int right, bool deny) const override;
};

// Local names of S-1-1-0 and S-1-5-11, in the system's language.
std::wstring GetEveryoneAccountName();
std::wstring GetAuthenticatedUsersAccountName();
// The user SID of a process's token; sid points into buffer. False when the
// token cannot be opened or read.
bool GetProcessUserSid(HANDLE process, PSID& sid, std::vector<BYTE>& buffer);
// "S-1-..." or empty.
std::wstring SidToStringText(PSID sid);
void SplitDomainAccount(const std::wstring& text, std::wstring& account, std::wstring& domain);
// HKLM\Software\X -> MACHINE\Software\X.
std::wstring RegistryPathToSecurityName(const std::wstring& path);

// Seam over the named-security and account look-up calls: Wine keeps no file
// security and answers share and printer reads for any name, so tests drive
// these objects through a fake.
class ISecurityApi {
public:
  virtual ~ISecurityApi() = default;
  // As GetNamedSecurityInfoW; the descriptor is freed with LocalFree.
  virtual DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                 PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) = 0;
  // As SetNamedSecurityInfoW without group and SACL.
  virtual DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                                 PSID owner, PACL dacl) = 0;
  // As LookupAccountNameW / LookupAccountSidW (null system: this computer).
  virtual BOOL LookupName(const wchar_t* system, const wchar_t* account, PSID sid, DWORD* sidSize, wchar_t* domain,
                          DWORD* domainSize, SID_NAME_USE* use) = 0;
  virtual BOOL LookupSid(const wchar_t* system, PSID sid, wchar_t* name, DWORD* nameSize, wchar_t* domain,
                         DWORD* domainSize, SID_NAME_USE* use) = 0;
};
ISecurityApi& SecurityApi();
ISecurityApi& RealSecurityApi();
// Binds a replacement (null: the real calls); returns the previous
// replacement or null.
ISecurityApi* BindSecurityApi(ISecurityApi* replacement);
