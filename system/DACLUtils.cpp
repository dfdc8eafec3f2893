/*
 * Holds the owner and DACL of a named object in memory, from the read in the constructor to the
 * write in Apply. Each edit records in pendingInfo_ which part it changed, and Apply writes just
 * those parts. SetAccountAccess never edits a list in place: it builds a whole new one from the
 * current one, so that successive edits add up. The derived classes differ mainly in RightsMask,
 * which turns an abstract right into the access bits of their kind of object. Named-security and
 * account look-up calls go through SecurityApi, and their failures mostly surface as EOSError.
 */
#include "system/DACLUtils.h"

#include <aclapi.h>
#include <sddl.h>
#include <winspool.h>

#include <array>

#include "foundation/StringUtils.h"

namespace {

constexpr const wchar_t* kSystemErrorText = L"System Error.  Code: ";
constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// Room per added ACE beyond the SID: header, mask and slack.
constexpr DWORD kAceOverhead = 20;
// Rights masks tables are indexed by TSecurityRight.
using TMaskRow = std::array<DWORD, 4>;

// The code is part of the text even when Windows has no message for it; code 5 gives "System
// Error.  Code: 5." and, on a second line, the system's message.
std::wstring OSErrorText(DWORD code) {
  std::wstring text = kSystemErrorText + std::to_wstring(code) + L".";
  std::wstring system = SystemErrorMessage(code);
  if (!system.empty()) text += L"\r\n" + system;
  return text;
}

// Must directly follow the failing call, since another API call in between may overwrite the
// thread's last error.
[[noreturn]] void RaiseLastOSError() {
  DWORD code = GetLastError();
  // A failing call that left no code still must not read as success.
  RaiseOSError(code ? code : ERROR_GEN_FAILURE);
}

// The range check keeps RIGHT inside the four-element row. A right of 4, for example, gives 0,
// which SetAccountRights takes as nothing to add.
DWORD MaskOf(const TMaskRow& allow, const TMaskRow& deny, int right, bool isDeny) {
  if (right < srRead || right > srFullControl) return 0;
  return (isDeny ? deny : allow)[right];
}

// The pointer borrows from SYSTEM, so that string must outlive the call it is passed to.
const wchar_t* SystemOrNull(const std::wstring& system) { return system.empty() ? nullptr : system.c_str(); }

// The trustee SID inside an ACE, or null for types that carry none or a
// malformed ACE.
PSID SidOfAce(const ACE_HEADER* ace) {
  // Distance from the start of the ACE to its SID, which depends on the layout that the ACE type
  // implies.
  DWORD offset = 0;
  switch (ace->AceType) {
  case ACCESS_ALLOWED_ACE_TYPE:
  case ACCESS_DENIED_ACE_TYPE:
  case SYSTEM_AUDIT_ACE_TYPE:
  case SYSTEM_ALARM_ACE_TYPE:
  case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
  case ACCESS_DENIED_CALLBACK_ACE_TYPE:
  case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
  case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
  case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
    // These types share one layout, with the SID directly after the 4-byte header and the 4-byte
    // mask, at offset 8. The callback types put their extra data behind the SID.
    offset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
    break;
  case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
  case ACCESS_DENIED_OBJECT_ACE_TYPE:
  case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
  case SYSTEM_ALARM_OBJECT_ACE_TYPE:
  case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
  case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
  case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
  case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE: {
    // Header, mask, flags, then the GUIDs that the flags say are present.
    auto* object = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace);
    offset = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType);
    // An absent GUID takes no room, so the SID starts at offset 12 with no GUID, 28 with one and
    // 44 with both.
    if (object->Flags & ACE_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
    if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) offset += sizeof(GUID);
    break;
  }
  default:
    return nullptr;
  }
  constexpr DWORD kSmallestSid = 8;
  // The fixed 8 bytes of a SID must lie within the ACE before IsValidSid reads them. The
  // sub-authority count found there then gives the full length, which has to fit as well.
  if (ace->AceSize < offset + kSmallestSid) return nullptr;
  PSID sid = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(ace) + offset);
  if (!IsValidSid(sid) || offset + GetLengthSid(sid) > ace->AceSize) return nullptr;
  return sid;
}

// Forwards to the Windows calls. The group and SACL arguments are null, so those two parts are
// neither read nor written through this interface.
class TRealSecurityApi final : public ISecurityApi {
public:
  DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                         PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
    return GetNamedSecurityInfoW(name.c_str(), type, info, owner, nullptr, dacl, nullptr, descriptor);
  }
  DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                         PACL dacl) override {
    std::wstring writable = name; // the API takes a non-const name
    return SetNamedSecurityInfoW(writable.data(), type, info, owner, nullptr, dacl, nullptr);
  }
  BOOL LookupName(const wchar_t* system, const wchar_t* account, PSID sid, DWORD* sidSize, wchar_t* domain,
                  DWORD* domainSize, SID_NAME_USE* use) override {
    return LookupAccountNameW(system, account, sid, sidSize, domain, domainSize, use);
  }
  BOOL LookupSid(const wchar_t* system, PSID sid, wchar_t* name, DWORD* nameSize, wchar_t* domain,
                 DWORD* domainSize, SID_NAME_USE* use) override {
    return LookupAccountSidW(system, sid, name, nameSize, domain, domainSize, use);
  }
};

TRealSecurityApi realSecurityApi;

std::wstring WellKnownAccountName(WELL_KNOWN_SID_TYPE type) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  std::vector<BYTE> sid(size);
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) RaiseLastOSError();
  // For a SID without an account name this answers its text form, such as S-1-1-0 for WinWorldSid.
  return TSecurityObject::AccountNameOfSid(L"", sid.data());
}

// Cuts spaces and all control characters, tabs and line ends included, from both ends. In a text
// of nothing but blanks first runs up to last, and the result is empty.
std::wstring TrimBlanks(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && text[first] <= L' ') ++first;
  while (last > first && text[last - 1] <= L' ') --last;
  return text.substr(first, last - first);
}

} // namespace

EOSError::EOSError(DWORD code) : EEngineError(OSErrorText(code)), ErrorCode(code) {}

void RaiseOSError(DWORD code) { throw EOSError(code); }

ISecurityApi& RealSecurityApi() { return realSecurityApi; }

// --- TSecurityObject ---

TSecurityObject::TSecurityObject(const std::wstring& name, SE_OBJECT_TYPE objectType)
    : objectType_(objectType), objectName_(name) {
  constexpr size_t kInitialEntries = 3;
  entries_.reserve(kInitialEntries);
  // Entry 0, the owner, has to exist before Read, which assigns to it.
  entries_.emplace_back();
  Read();
}

TSecurityObject::~TSecurityObject() = default;

// Replaces the whole state with what the system holds and drops pending changes. The results go to
// locals first, so a failed read raises before a member is touched.
void TSecurityObject::Read() {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  TLocalMemory<> fresh;
  DWORD result = SecurityApi().GetNamedSecurity(objectName_, objectType_, kOwnerAndDacl, &owner, &dacl, fresh.Out());
  if (result != ERROR_SUCCESS) RaiseOSError(result);
  newDacl_.reset();
  daclChanged_ = false;
  pendingInfo_ = 0;
  entries_[0] = TSecInfo();
  entries_[0].Sid = owner;
  dacl_ = dacl;
  // The owner SID and dacl_ point into this block, so it has to be kept for as long as they are
  // used.
  descriptor_ = std::move(fresh);
}

// With this base version SetAccountRights and GrantFullControl change nothing, as they skip zero
// masks; a derived class has to supply the real ones.
DWORD TSecurityObject::RightsMask(int, bool) const { return 0; }

// The name is looked up on the first call and then kept in the owner entry. It comes without its
// domain.
std::wstring TSecurityObject::GetOwnerName() {
  TSecInfo& owner = entries_[0];
  if (owner.AccountName.empty()) owner.AccountName = AccountNameOfSid(owner.System, owner.Sid);
  return owner.AccountName;
}

void TSecurityObject::SetOwnerName(const std::wstring& name) {
  TSecInfo& owner = entries_[0];
  if (name == owner.AccountName) return;
  std::wstring account, domain;
  SplitDomainAccount(name, account, domain);
  // No account would look up the computer's own SID as the new owner.
  if (account.empty()) return;
  // Looked up first: a failed look-up leaves the owner entry as it was.
  std::vector<BYTE> sid = SidOfAccountName(domain, account);
  owner.System = domain;
  owner.AccountName = account;
  owner.SidBuffer = std::move(sid);
  owner.Sid = owner.SidBuffer.data();
  owner.LookedUp = true;
  pendingInfo_ |= OWNER_SECURITY_INFORMATION;
}

// Finds or adds the entry of an account and refreshes its SID. The look-up comes first, so an
// unknown account raises before entries_ changes. The search starts at 1 to pass over the owner
// and compares exactly: "Users" and "users" get separate entries. The returned reference holds
// until a later call makes the vector grow.
TSecInfo& TSecurityObject::EntryFor(const std::wstring& system, const std::wstring& account) {
  std::vector<BYTE> sid = SidOfAccountName(system, account);
  TSecInfo* entry = nullptr;
  for (size_t i = 1; i < entries_.size() && !entry; ++i)
    if (entries_[i].System == system && entries_[i].AccountName == account) entry = &entries_[i];
  if (!entry) {
    constexpr size_t kGrowBy = 4;
    // The initial room for 3 entries covers the owner and two accounts; a third account raises it
    // to at least 7. Growing moves the entries, but their SID buffers stay where they are.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + kGrowBy);
    entry = &entries_.emplace_back();
    entry->System = system;
    entry->AccountName = account;
  }
  // The old buffer of a known entry goes away here, so Sid must be set anew, and a PSID taken from
  // this entry earlier is no longer valid.
  entry->SidBuffer = std::move(sid);
  entry->Sid = entry->SidBuffer.data();
  entry->LookedUp = true;
  return *entry;
}

// The flag decides, not whether newDacl_ is null: after ResetDacl a null list is the intended
// base, and falling back to dacl_ would bring the old ACEs back.
PACL TSecurityObject::BaseDacl() const { return daclChanged_ ? NewDacl() : dacl_; }

void TSecurityObject::SetAccountAccess(const std::wstring& system, const std::wstring& account, BYTE aceFlags,
                                       DWORD denyMask, DWORD allowMask) {
  // An empty name looks up the computer's SID: nothing to change for it.
  if (account.empty()) return;
  PSID sid = EntryFor(system, account).Sid;
  DWORD sidLength = GetLengthSid(sid);

  // The new list is the deny ACE, then the other accounts' ACEs in their old order, then the allow
  // ACE. With both masks zero the account's ACEs are just removed.
  PACL base = BaseDacl();
  DWORD size = 0;
  BYTE revision = ACL_REVISION;
  // A null base, whether read that way or left by a reset, contributes nothing, so the result
  // holds only the new ACEs.
  if (base) {
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(base, &info, sizeof(info), AclSizeInformation)) RaiseLastOSError();
    // Still counts the ACEs of this account that are dropped below, so the size is an upper bound.
    size = info.AclBytesInUse;
    // Object ACEs need the directory-service revision: keep what the list has.
    if (base->AclRevision > revision) revision = base->AclRevision;
  }
  // An ACE needs 8 bytes besides its SID, which leaves 12 of the overhead spare. Without a base
  // these also cover the 8-byte ACL header: for one ACE with a 28-byte SID, 48 bytes are reserved
  // and 44 used.
  if (denyMask) size += sidLength + kAceOverhead;
  if (allowMask) size += sidLength + kAceOverhead;
  // Reached with no base and both masks zero: even an empty list needs room for its header.
  if (size < sizeof(ACL)) size = sizeof(ACL);
  // Rounds up to whole DWORDs, 50 to 52 for example, because the buffer is allocated in DWORDs and
  // InitializeAcl wants an aligned size.
  size = (size + sizeof(DWORD) - 1) & ~DWORD(sizeof(DWORD) - 1);

  // Built aside: a failure half-way leaves the list being built as it was.
  auto built = std::make_unique<DWORD[]>(size / sizeof(DWORD));
  PACL acl = reinterpret_cast<PACL>(built.get());
  if (!InitializeAcl(acl, size, revision)) RaiseLastOSError();
  // Windows checks ACEs in list order, so the denial must stand before an allow ACE that could
  // grant the same right first, for instance through a group.
  if (denyMask) {
    BOOL ok = aceFlags ? AddAccessDeniedAceEx(acl, revision, aceFlags, denyMask, sid)
                       : AddAccessDeniedAce(acl, revision, denyMask, sid);
    if (!ok) RaiseLastOSError();
  }
  if (base) {
    for (DWORD i = 0; i < base->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(base, i, &ace)) RaiseLastOSError();
      auto* header = static_cast<ACE_HEADER*>(ace);
      PSID aceSid = SidOfAce(header);
      // Drops every ACE of this account, allowing or denying. One whose SID SidOfAce cannot tell
      // is copied unchanged.
      if (aceSid && EqualSid(aceSid, sid)) continue;
      // MAXDWORD appends at the end, which keeps the existing order.
      if (!AddAce(acl, revision, MAXDWORD, ace, header->AceSize)) RaiseLastOSError();
    }
  }
  if (allowMask) {
    BOOL ok = aceFlags ? AddAccessAllowedAceEx(acl, revision, aceFlags, allowMask, sid)
                       : AddAccessAllowedAce(acl, revision, allowMask, sid);
    if (!ok) RaiseLastOSError();
  }
  // base may be the very list that newDacl_ owns, so it is replaced only after the copying is
  // done.
  newDacl_ = std::move(built);
  daclChanged_ = true;
  pendingInfo_ |= DACL_SECURITY_INFORMATION;
}

void TSecurityObject::SetAccountRights(const std::wstring& system, const std::wstring& account,
                                       TSecurityRights allow, TSecurityRights deny, bool containerInherit,
                                       bool objectInherit, bool inheritOnly, bool noPropagate) {
  // Container and object inheritance together give the same flags that GrantFullControl uses.
  BYTE flags = 0;
  if (containerInherit) flags |= CONTAINER_INHERIT_ACE;
  if (objectInherit) flags |= OBJECT_INHERIT_ACE;
  if (inheritOnly) flags |= INHERIT_ONLY_ACE;
  if (noPropagate) flags |= NO_PROPAGATE_INHERIT_ACE;
  DWORD allowMask = 0, denyMask = 0;
  // Masks of several rights are combined: on a file, allowing srRead and srWrite gives
  // GENERIC_READ | GENERIC_WRITE.
  for (int r = srRead; r <= srFullControl; ++r) {
    if (allow.Has(TSecurityRight(r))) allowMask |= RightsMask(r, false);
    if (deny.Has(TSecurityRight(r))) denyMask |= RightsMask(r, true);
  }
  // Leaves the account's present ACEs alone; SetAccountAccess with two zero masks would remove
  // them.
  if (!allowMask && !denyMask) return;
  SetAccountAccess(system, account, flags, denyMask, allowMask);
}

void TSecurityObject::SetAccountRightsNoInherit(const std::wstring& system, const std::wstring& account,
                                                TSecurityRights allow, TSecurityRights deny) {
  SetAccountRights(system, account, allow, deny, false, false, false, false);
}

// Replaces whatever the account had, deny ACEs included, with one allow ACE that subfolders or
// subkeys and contained objects inherit.
void TSecurityObject::GrantFullControl(const std::wstring& system, const std::wstring& account) {
  DWORD full = RightsMask(srFullControl, false);
  // A zero mask would only strip the account's entries.
  if (full) SetAccountAccess(system, account, SUB_CONTAINERS_AND_OBJECTS_INHERIT, 0, full);
}

void TSecurityObject::ResetDacl() {
  if (objectType_ == SE_PRINTER) {
    // Printers get an empty DACL: a NULL one is not accepted for them.
    auto empty = std::make_unique<DWORD[]>(sizeof(ACL) / sizeof(DWORD));
    if (!InitializeAcl(reinterpret_cast<PACL>(empty.get()), sizeof(ACL), ACL_REVISION)) RaiseLastOSError();
    newDacl_ = std::move(empty);
  } else {
    // No list at all, together with the DACL bit set below, makes Apply write a NULL DACL, which
    // gives everyone full access. An empty list is the opposite and grants nobody anything.
    newDacl_.reset();
  }
  daclChanged_ = true;
  pendingInfo_ |= DACL_SECURITY_INFORMATION;
}

void TSecurityObject::Apply() {
  if (!pendingInfo_) return;
  // The owner SID is passed each time, but it is written only if pendingInfo_ has the owner bit.
  DWORD result = SecurityApi().SetNamedSecurity(objectName_, objectType_, pendingInfo_, entries_[0].Sid, NewDacl());
  if (result != ERROR_SUCCESS) RaiseOSError(result);
  // The built list stays, so later edits go on from it; dacl_ still shows what was read.
  pendingInfo_ = 0;
}

std::wstring TSecurityObject::AccountNameOfSid(const std::wstring& system, PSID sid) {
  if (!sid || !IsValidSid(sid)) return L"";
  ISecurityApi& api = SecurityApi();
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // Asks for the buffer sizes and is expected to fail with ERROR_INSUFFICIENT_BUFFER. Another
  // outcome, such as a SID of a deleted account, gives the SID's text instead of an error.
  if (api.LookupSid(SystemOrNull(system), sid, nullptr, &nameSize, nullptr, &domainSize, &use) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return SidToStringText(sid);
  std::vector<wchar_t> name(nameSize + 1), domain(domainSize + 1);
  nameSize = DWORD(name.size());
  domainSize = DWORD(domain.size());
  if (!api.LookupSid(SystemOrNull(system), sid, name.data(), &nameSize, domain.data(), &domainSize, &use))
    RaiseLastOSError();
  // The domain had to be fetched along with the name but is left out of the result.
  return std::wstring(name.data());
}

// Works in two calls, the first for the sizes and the second for the data. Unlike AccountNameOfSid
// it has no substitute to offer, so an unknown account raises.
std::vector<BYTE> TSecurityObject::SidOfAccountName(const std::wstring& system, const std::wstring& account) {
  ISecurityApi& api = SecurityApi();
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  if (api.LookupName(SystemOrNull(system), account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use))
    RaiseOSError(ERROR_NONE_MAPPED); // sizes of nothing: no SID to give
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || sidSize == 0) RaiseLastOSError();
  std::vector<BYTE> sid(sidSize);
  std::vector<wchar_t> domain(domainSize + 1);
  domainSize = DWORD(domain.size());
  if (!api.LookupName(SystemOrNull(system), account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                      &use))
    RaiseLastOSError();
  if (!IsValidSid(sid.data())) RaiseOSError(ERROR_INVALID_SID);
  // Cuts the buffer to the SID's real length, in case the size reported was larger.
  sid.resize(GetLengthSid(sid.data()));
  return sid;
}

// --- rights masks ---

DWORD TFileSecurityObject::RightsMask(int right, bool deny) const {
  // Generic rights; a denied write covers data, appending, EAs and attributes
  // only, so the object stays readable and deletable.
  static constexpr TMaskRow allow{GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, GENERIC_ALL};
  // GENERIC_WRITE on a file also stands for READ_CONTROL and SYNCHRONIZE, which reading needs too;
  // hence the single rights in the write column.
  static constexpr TMaskRow denied{GENERIC_READ,
                                   FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES,
                                   GENERIC_EXECUTE, GENERIC_ALL};
  return MaskOf(allow, denied, right, deny);
}

DWORD TRegistrySecurityObject::RightsMask(int right, bool deny) const {
  // Keys have no execute right to deny.
  static constexpr TMaskRow allow{KEY_READ, KEY_WRITE | DELETE, KEY_READ, KEY_ALL_ACCESS};
  // KEY_WRITE is not used for denying because it shares READ_CONTROL with KEY_READ. The 0 means
  // that denying srExecute alone makes SetAccountRights return without a change.
  static constexpr TMaskRow denied{KEY_READ, KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER, 0,
                                   KEY_ALL_ACCESS};
  return MaskOf(allow, denied, right, deny);
}

DWORD TShareSecurityObject::RightsMask(int right, bool deny) const {
  static constexpr DWORD kShareRead = 0x1200A9, kShareChange = 0x1301BF, kShareFull = 0x1F01FF;
  // Allowing and denying use the same row. The change mask contains all bits of the read mask, so
  // denying srWrite on a share denies reading as well.
  static constexpr TMaskRow masks{kShareRead, kShareChange, kShareRead, kShareFull};
  return MaskOf(masks, masks, right, deny);
}

DWORD TServiceSecurityObject::RightsMask(int right, bool deny) const {
  static constexpr TMaskRow allow{GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE, SERVICE_ALL_ACCESS};
  // Denied execution is spelled out because GENERIC_EXECUTE also covers READ_CONTROL, which
  // querying the service's security needs.
  static constexpr TMaskRow denied{GENERIC_READ, SERVICE_CHANGE_CONFIG,
                                   SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                       SERVICE_USER_DEFINED_CONTROL,
                                   SERVICE_ALL_ACCESS};
  return MaskOf(allow, denied, right, deny);
}

DWORD TPrinterSecurityObject::RightsMask(int right, bool deny) const {
  // Read, write and execute are one and the same mask here, so denying one of them denies all
  // three.
  static constexpr TMaskRow masks{PRINTER_EXECUTE, PRINTER_EXECUTE, PRINTER_EXECUTE,
                                  STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE};
  return MaskOf(masks, masks, right, deny);
}

// --- unit functions ---

std::wstring GetEveryoneAccountName() { return WellKnownAccountName(WinWorldSid); }

std::wstring GetAuthenticatedUsersAccountName() { return WellKnownAccountName(WinAuthenticatedUserSid); }

// On failure SID is null and BUFFER empty, since both are filled only once the token data has been
// read in full.
bool GetProcessUserSid(HANDLE process, PSID& sid, std::vector<BYTE>& buffer) {
  sid = nullptr;
  buffer.clear();
  TUniqueHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.Out())) return false;
  DWORD needed = 0;
  // The call without a buffer has to fail and report the size needed; another outcome leaves
  // nothing to read.
  if (GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return false;
  std::vector<BYTE> data(needed);
  if (!GetTokenInformation(token.Get(), TokenUser, data.data(), needed, &needed)) return false;
  buffer = std::move(data);
  // Points into BUFFER, so the caller must neither resize nor drop the buffer while using the SID.
  sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return true;
}

std::wstring SidToStringText(PSID sid) {
  if (!sid || !IsValidSid(sid)) return L"";
  TLocalMemory<wchar_t> text;
  if (!ConvertSidToStringSidW(sid, text.Out())) return L"";
  return text.Get();
}

// Splits at the first backslash after trimming: " DOM\bob " gives DOM and bob, plain "bob" an
// empty domain, and "DOM\" an empty account, which SetOwnerName ignores.
void SplitDomainAccount(const std::wstring& text, std::wstring& account, std::wstring& domain) {
  account = TrimBlanks(text);
  domain.clear();
  size_t separator = account.find(L'\\');
  if (separator == std::wstring::npos) return;
  // Taken before the next line overwrites account, which still holds the whole text here.
  domain = account.substr(0, separator);
  account = account.substr(separator + 1);
}

std::wstring RegistryPathToSecurityName(const std::wstring& path) {
  static constexpr std::array<std::pair<const wchar_t*, const wchar_t*>, 10> kRoots{{
      {L"HKEY_CURRENT_USER", L"CURRENT_USER"},
      {L"HKEY_LOCAL_MACHINE", L"MACHINE"},
      {L"HKEY_USERS", L"USERS"},
      {L"HKEY_CLASSES_ROOT", L"CLASSES_ROOT"},
      {L"HKEY_CURRENT_CONFIG", L"CURRENT_CONFIG"},
      {L"HKCU", L"CURRENT_USER"},
      {L"HKLM", L"MACHINE"},
      {L"HKU", L"USERS"},
      {L"HKCR", L"CLASSES_ROOT"},
      {L"HKCC", L"CURRENT_CONFIG"},
  }};
  // Only the root names a hive: a subkey that happens to be called "HKCU"
  // must not be renamed, or the rights would land on another key.
  size_t separator = path.find(L'\\');
  // Without a backslash this is the whole path, so a bare "HKLM" becomes "MACHINE".
  std::wstring root = path.substr(0, separator);
  for (const auto& [name, securityName] : kRoots)
    if (SameText(root, name))
      return separator == std::wstring::npos ? std::wstring(securityName)
                                             : securityName + path.substr(separator);
  // A root that is not in the table comes back unchanged, so a name already in the MACHINE\...
  // form passes through.
  return path;
}
