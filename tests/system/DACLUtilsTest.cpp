/*
 * Checks how the security objects read an owner and DACL, gather changes and write them back with
 * Apply. The tests on DACLUtilsFake bind a fake security API that answers reads from SDDL or raw
 * ACL bytes and keeps a copy of each successful write, so they compare exact ACE lists without
 * touching real objects. A change shows first in NewDacl and PendingInfo and reaches the recorded
 * writes only through Apply. The plain tests cover text helpers and account look-ups against
 * Windows itself. The registry fixture repeats granting, owner change and reset on real scratch
 * keys and reads the result back.
 */
#include "system/DACLUtils.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <map>

#include "fakes/PlatformFakes.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"

namespace {

// Gives an empty vector when the text is no SID. The bytes are copied out at the SID's own length,
// so the result does not depend on the converted memory staying alive.
std::vector<BYTE> SidFromText(const std::wstring& text) {
  TLocalMemory<> sid;
  if (!ConvertStringSidToSidW(text.c_str(), sid.Out())) return {};
  const BYTE* p = static_cast<const BYTE*>(sid.Get());
  return std::vector<BYTE>(p, p + GetLengthSid(sid.Get()));
}

// One ACE as read back with GetAce.
struct TAce {
  BYTE Type;
  BYTE Flags;
  DWORD Mask;
  std::wstring Sid;
  // Compares all four fields, so an EXPECT_EQ on two vectors of ACEs checks their order as well as
  // their content.
  bool operator==(const TAce&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison shows readable ACEs.
std::ostream& operator<<(std::ostream& out, const TAce& a) {
  char text[160];
  snprintf(text, sizeof(text), "{type %u flags %u mask 0x%lX %ls}", a.Type, a.Flags, static_cast<unsigned long>(a.Mask),
           a.Sid.c_str());
  return out << text;
}

// A NULL DACL and an empty one both give an empty list here, though they mean opposite things to
// Windows. Tests that care about the difference check the pointer too.
std::vector<TAce> AcesOf(PACL acl) {
  std::vector<TAce> aces;
  if (!acl) return aces;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    EXPECT_TRUE(GetAce(acl, i, &raw));
    // The SID is stored in place, starting at SidStart, so the address of that field is the SID
    // pointer.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw); // allowed and denied share the layout
    aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidToStringText(&ace->SidStart)});
  }
  return aces;
}

// Windows writes inherited ACEs after the explicit ones whatever order
// they were given in.
std::vector<TAce> ExplicitAces(PACL acl) {
  // Erasing keeps the remaining ACEs in their order, so front and back of the result can be
  // checked.
  std::vector<TAce> aces = AcesOf(acl);
  std::erase_if(aces, [](const TAce& a) { return a.Flags & INHERITED_ACE; });
  return aces;
}

constexpr BYTE kAllow = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE kDeny = ACCESS_DENIED_ACE_TYPE;
constexpr const wchar_t* kAlice = L"S-1-5-21-1-2-3-1001";
constexpr const wchar_t* kBob = L"S-1-5-21-1-2-3-1002";
constexpr const wchar_t* kContosoAdmin = L"S-1-5-21-7-8-9-500";
constexpr const wchar_t* kUnmapped = L"S-1-5-21-4-5-6-4242";

// Answers named-security reads from SDDL texts and records every write;
// knows a few made-up accounts and passes other look-ups to Windows.
class TFakeSecurityApi : public ISecurityApi {
public:
  // One recorded write. The owner and the DACL are held as copies, so they can be checked after
  // the object that wrote them has changed or gone.
  struct TWrite {
    std::wstring Name;
    SE_OBJECT_TYPE Type;
    SECURITY_INFORMATION Info;
    std::wstring Owner;
    bool NullDacl;
    std::vector<BYTE> Dacl;
    // Empty for a NULL DACL as well as for an empty one; NullDacl tells the two apart.
    std::vector<TAce> Aces() const { return NullDacl ? std::vector<TAce>{} : AcesOf(PACL(Dacl.data())); }
  };
  // The default object belongs to bob and has three allow ACEs: Everyone with 0x1200A9, then alice
  // and Administrators with 0x1F01FF each. Alice stands in the middle, so a test can see her ACE
  // move to the end.
  std::wstring sddl = std::wstring(L"O:") + kBob + L"D:(A;;0x1200A9;;;WD)(A;;0x1F01FF;;;" + kAlice + L")(A;;0x1F01FF;;;BA)";
  // Wine's SDDL reader knows neither NULL DACLs nor object ACEs: such
  // descriptors are put together from these instead.
  bool nullDacl = false;
  // When not empty, these bytes replace the DACL from the SDDL text; nullDacl goes before both.
  std::vector<BYTE> daclBytes;
  // A value other than 0 is returned in place of doing the work. A refused read is still listed in
  // reads, while a refused write leaves no entry in writes.
  DWORD readError = 0;
  DWORD writeError = 0;
  std::vector<std::pair<std::wstring, SE_OBJECT_TYPE>> reads;
  std::vector<TWrite> writes;
  std::vector<std::wstring> lookedUpOn; // system of each name look-up
  // "SYSTEM\account" -> SID text
  std::map<std::wstring, std::wstring> accounts{
      {L"\\alice", kAlice}, {L"\\bob", kBob}, {L"CONTOSO\\admin", kContosoAdmin}};

  // The owner and DACL pointers handed back point into the descriptor, as with
  // GetNamedSecurityInfo, so they are good only until the caller frees it with LocalFree.
  DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                         PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
    reads.emplace_back(name, type);
    // Both parts are expected in one read, whatever the test changes later.
    EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), info);
    if (readError) return readError;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (nullDacl || !daclBytes.empty()) {
      sd = BuildDescriptor();
    } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorOwner(sd, owner, &defaulted);
    GetSecurityDescriptorDacl(sd, &present, dacl, &defaulted);
    // The DACL pointer means nothing when no DACL is present, so it is set to null and such a
    // descriptor reads like one with a NULL DACL.
    if (!present) *dacl = nullptr;
    *descriptor = sd;
    return ERROR_SUCCESS;
  }
  DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                         PACL dacl) override {
    if (writeError) return writeError;
    TWrite w{name, type, info, SidToStringText(owner), dacl == nullptr, {}};
    // AclSize covers the whole ACL including its ACEs, so this many bytes make a full copy that
    // AcesOf can walk later.
    if (dacl) w.Dacl.assign(reinterpret_cast<BYTE*>(dacl), reinterpret_cast<BYTE*>(dacl) + dacl->AclSize);
    writes.push_back(std::move(w));
    return ERROR_SUCCESS;
  }
  // Self-relative, in LocalAlloc memory like the real answer; owner bob.
  PSECURITY_DESCRIPTOR BuildDescriptor() {
    SECURITY_DESCRIPTOR absolute;
    std::vector<BYTE> owner = SidFromText(kBob);
    EXPECT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorOwner(&absolute, owner.data(), FALSE));
    // The present flag is TRUE even with a null pointer: that pair is what makes a NULL DACL, as
    // opposed to having none.
    EXPECT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullDacl ? nullptr : PACL(daclBytes.data()), FALSE));
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it is made for the size it stores.
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    PSECURITY_DESCRIPTOR relative = LocalAlloc(LPTR, size);
    EXPECT_TRUE(MakeSelfRelativeSD(&absolute, relative, &size));
    return relative;
  }
  // Follows the two-call habit of LookupAccountName: buffers too small give the needed sizes and
  // ERROR_INSUFFICIENT_BUFFER, a second call gets the data. Both calls are noted in lookedUpOn, so
  // one resolved name can leave two entries.
  BOOL LookupName(const wchar_t* system, const wchar_t* account, PSID sid, DWORD* sidSize, wchar_t* domain,
                  DWORD* domainSize, SID_NAME_USE* use) override {
    std::wstring sys = system ? system : L"";
    lookedUpOn.push_back(sys);
    // A null system counts as empty text, so a local alice is looked up as "\alice" and admin on
    // CONTOSO as "CONTOSO\admin".
    auto it = accounts.find(sys + L"\\" + account);
    // Names not in the map get the real answer, which is how the tests get a genuine
    // ERROR_NONE_MAPPED.
    if (it == accounts.end()) return RealSecurityApi().LookupName(system, account, sid, sidSize, domain, domainSize, use);
    std::vector<BYTE> bytes = SidFromText(it->second);
    // The domain size counts the closing zero: CONTOSO needs 8 characters. Either buffer being
    // short fails the call, and both sizes are reported together.
    if (*sidSize < bytes.size() || *domainSize < sys.size() + 1) {
      *sidSize = DWORD(bytes.size());
      *domainSize = DWORD(sys.size() + 1);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(sid, bytes.data(), bytes.size());
    wcscpy(domain, sys.c_str());
    *use = SidTypeUser;
    return TRUE;
  }
  // The reverse look-up goes by SID alone; the system matters only when the SID is passed on to
  // Windows.
  BOOL LookupSid(const wchar_t* system, PSID sid, wchar_t* name, DWORD* nameSize, wchar_t* domain,
                 DWORD* domainSize, SID_NAME_USE* use) override {
    std::wstring text = SidToStringText(sid);
    for (const auto& [key, value] : accounts) {
      if (value != text) continue;
      // The key is split at its first backslash: "CONTOSO\admin" gives account admin and domain
      // CONTOSO, "\bob" gives bob and an empty domain.
      std::wstring account = key.substr(key.find(L'\\') + 1), dom = key.substr(0, key.find(L'\\'));
      if (*nameSize < account.size() + 1 || *domainSize < dom.size() + 1) {
        *nameSize = DWORD(account.size() + 1);
        *domainSize = DWORD(dom.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      wcscpy(name, account.c_str());
      wcscpy(domain, dom.c_str());
      *use = SidTypeUser;
      return TRUE;
    }
    return RealSecurityApi().LookupSid(system, sid, name, nameSize, domain, domainSize, use);
  }
};
using TSecurityApiBinding = TSeamScope<BindSecurityApi>;

class DACLUtilsFake : public ::testing::Test {
protected:
  TFakeSecurityApi api;
  // Members are destroyed in reverse order, so the binding must stay below the fake: it ends while
  // the fake is still there.
  TSecurityApiBinding binding{&api};
  const std::wstring bobSid = kBob;
};

using TFactory = std::function<std::unique_ptr<TSecurityObject>(const std::wstring&)>;
template <typename T>
TFactory Make() {
  // The new object is returned as a pointer to the base class, so one table can run the same
  // checks over different classes.
  return [](const std::wstring& name) { return std::make_unique<T>(name); };
}

// Creation alone must do exactly one read, with the name unchanged and the type of the class. The
// owner becomes entry 0, the three ACEs are available and nothing is pending.
TEST_F(DACLUtilsFake, EachClassReadsItsObjectTypeOnCreation) {
  struct Case {
    TFactory make;
    SE_OBJECT_TYPE type;
  } cases[] = {
      {Make<TFileSecurityObject>(), SE_FILE_OBJECT},
      {Make<TDirecotrySecurityObject>(), SE_FILE_OBJECT},
      {Make<TRegistrySecurityObject>(), SE_REGISTRY_KEY},
      {Make<TRegistryWow64Key64SecurityObject>(), kSeRegistryWow64Key64},
      {Make<TShareSecurityObject>(), SE_LMSHARE},
      {Make<TServiceSecurityObject>(), SE_SERVICE},
      {Make<TPrinterSecurityObject>(), SE_PRINTER},
      {[](const std::wstring& n) { return std::make_unique<TSecurityObject>(n, SE_KERNEL_OBJECT); }, SE_KERNEL_OBJECT},
  };
  for (const Case& c : cases) {
    // The fake is shared by all rows, so the list is emptied to count only the read of this
    // object.
    api.reads.clear();
    auto object = c.make(L"obj");
    ASSERT_EQ(1u, api.reads.size());
    EXPECT_EQ(L"obj", api.reads[0].first);
    EXPECT_EQ(c.type, api.reads[0].second);
    EXPECT_EQ(c.type, object->ObjectType());
    EXPECT_EQ(1u, object->EntryCount());
    EXPECT_EQ(bobSid, SidToStringText(object->Entries()[0].Sid));
    EXPECT_EQ(3u, AcesOf(object->Dacl()).size());
    EXPECT_EQ(0u, object->PendingInfo());
  }
}

TEST_F(DACLUtilsFake, UnreadableObjectRaisesItsCode) {
  api.readError = ERROR_FILE_NOT_FOUND;
  try {
    TFileSecurityObject object(L"C:\\missing");
    FAIL() << "creation must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), e.ErrorCode);
    // ERROR_FILE_NOT_FOUND is 2, and the message has to show that number as well as carry it in
    // ErrorCode.
    EXPECT_NE(std::wstring::npos, e.Message().find(L"Code: 2."));
  }
}

// The four columns are read, write, execute and full control. Denying can need another mask than
// allowing: for files, write is allowed as GENERIC_WRITE but denied as 0x116, the data, append and
// attribute bits alone. Denying GENERIC_WRITE would also take away SYNCHRONIZE and READ_CONTROL,
// which reading needs.
TEST_F(DACLUtilsFake, RightsMasksPerClass) {
  struct Case {
    TFactory make;
    DWORD allow[4];
    DWORD deny[4];
  } cases[] = {
      {Make<TFileSecurityObject>(),
       {0x80000000, 0x40000000, 0x20000000, 0x10000000},
       {0x80000000, 0x116, 0x20000000, 0x10000000}},
      {Make<TDirecotrySecurityObject>(),
       {0x80000000, 0x40000000, 0x20000000, 0x10000000},
       {0x80000000, 0x116, 0x20000000, 0x10000000}},
      {Make<TRegistrySecurityObject>(), {0x20019, 0x30006, 0x20019, 0xF003F}, {0x20019, 0xD0006, 0, 0xF003F}},
      {Make<TRegistryWow64Key64SecurityObject>(),
       {0x20019, 0x30006, 0x20019, 0xF003F},
       {0x20019, 0xD0006, 0, 0xF003F}},
      {Make<TShareSecurityObject>(),
       {0x1200A9, 0x1301BF, 0x1200A9, 0x1F01FF},
       {0x1200A9, 0x1301BF, 0x1200A9, 0x1F01FF}},
      {Make<TServiceSecurityObject>(),
       {0x80000000, 0x40000000, 0x20000000, 0xF01FF},
       {0x80000000, 0x2, 0x170, 0xF01FF}},
      {Make<TPrinterSecurityObject>(), {0x20008, 0x20008, 0x20008, 0xF000C}, {0x20008, 0x20008, 0x20008, 0xF000C}},
  };
  for (const Case& c : cases) {
    auto object = c.make(L"obj");
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(c.allow[r], object->RightsMask(r, false)) << object->ObjectType() << " right " << r;
      EXPECT_EQ(c.deny[r], object->RightsMask(r, true)) << object->ObjectType() << " right " << r;
    }
    // Indexes on either side of 0 to 3 give an empty mask instead of reading past a table.
    EXPECT_EQ(0u, object->RightsMask(4, false));
    EXPECT_EQ(0u, object->RightsMask(-1, true));
  }
}

// Alice's full-access ACE in the middle is dropped and her read ACE added at the end, so the count
// stays at 3. The generic bit is stored as given, not mapped to file rights.
TEST_F(DACLUtilsFake, GrantReplacesTheAccountsAceAndGoesLast) {
  TFileSecurityObject object(L"C:\\f.txt");
  object.SetAccountRightsNoInherit(L"", L"alice", {srRead}, {});
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION), object.PendingInfo());
  std::vector<TAce> expected{{kAllow, 0, 0x1200A9, L"S-1-1-0"},
                             {kAllow, 0, 0x1F01FF, L"S-1-5-32-544"},
                             {kAllow, 0, GENERIC_READ, kAlice}};
  EXPECT_EQ(expected, AcesOf(object.NewDacl()));
  // The read DACL itself is untouched until Apply.
  EXPECT_EQ(3u, AcesOf(object.Dacl()).size());
  object.Apply();
  ASSERT_EQ(1u, api.writes.size());
  EXPECT_EQ(L"C:\\f.txt", api.writes[0].Name);
  EXPECT_EQ(SE_FILE_OBJECT, api.writes[0].Type);
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION), api.writes[0].Info);
  EXPECT_EQ(expected, api.writes[0].Aces());
  // A successful Apply clears the pending state, so the next one has nothing to write.
  EXPECT_EQ(0u, object.PendingInfo());
}

TEST_F(DACLUtilsFake, DenyFirstAllowLastWithInheritanceFlags) {
  // Alice holds both an allow and a deny ACE; both go.
  api.sddl = std::wstring(L"O:BAD:(D;;0x2;;;") + kAlice + L")(A;;0x1200A9;;;WD)(A;;0x1F01FF;;;" + kAlice + L")";
  TDirecotrySecurityObject object(L"C:\\dir");
  // The first two flags give the container and object inherit bits, the last two the inherit-only
  // and no-propagate bits. The rights of one list are joined in a single ACE: read and execute
  // make 0xA0000000.
  object.SetAccountRights(L"", L"alice", {srRead, srExecute}, {srWrite}, true, true, false, false);
  BYTE inherit = CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE;
  std::vector<TAce> expected{{kDeny, inherit, 0x116, kAlice},
                             {kAllow, 0, 0x1200A9, L"S-1-1-0"},
                             {kAllow, inherit, GENERIC_READ | GENERIC_EXECUTE, kAlice}};
  EXPECT_EQ(expected, AcesOf(object.NewDacl()));

  // Each option maps to its own ACE flag; a second call builds on the first.
  object.SetAccountRights(L"", L"bob", {srFullControl}, {}, false, false, true, true);
  auto aces = AcesOf(object.NewDacl());
  // The three ACEs from the first call and the new one for bob; building on the DACL as first read
  // would have lost alice's changes.
  ASSERT_EQ(4u, aces.size());
  EXPECT_EQ((TAce{kAllow, INHERIT_ONLY_ACE | NO_PROPAGATE_INHERIT_ACE, GENERIC_ALL, kBob}), aces.back());
  EXPECT_EQ(3u, object.EntryCount()); // owner, alice, bob
}

TEST_F(DACLUtilsFake, NothingToGrantChangesNothing) {
  TRegistrySecurityObject object(L"MACHINE\\Software\\X");
  object.SetAccountRightsNoInherit(L"", L"alice", {}, {});
  // A key has no execute right to deny: both masks stay 0.
  object.SetAccountRightsNoInherit(L"", L"alice", {}, {srExecute});
  EXPECT_EQ(0u, object.PendingInfo());
  // NewDacl stays null until a change is really made, so a request without any rights does not
  // even copy the list.
  EXPECT_EQ(nullptr, object.NewDacl());
  object.Apply();
  EXPECT_TRUE(api.writes.empty());
  // With another right beside it, execute adds nothing to the deny mask.
  object.SetAccountRightsNoInherit(L"", L"alice", {}, {srRead, srExecute});
  // Only the read mask is left, as the execute part is 0 for keys. The deny ACE stands first
  // because Windows checks ACEs in order and an earlier allow could win.
  EXPECT_EQ((TAce{kDeny, 0, KEY_READ, kAlice}), AcesOf(object.NewDacl()).front());
}

// No account means no change, even with a full mask. The entry count stays at 1, so no entry is
// made for the empty name either.
TEST_F(DACLUtilsFake, EmptyAccountLeavesTheDaclAlone) {
  TFileSecurityObject object(L"C:\\f.txt");
  object.SetAccountAccess(L"", L"", 0, 0, GENERIC_ALL);
  object.GrantFullControl(L"", L"");
  EXPECT_EQ(0u, object.PendingInfo());
  EXPECT_EQ(1u, object.EntryCount());
}

TEST_F(DACLUtilsFake, GrantFullControlInheritsToAll) {
  struct Case {
    TFactory make;
    DWORD mask;
  } cases[] = {{Make<TFileSecurityObject>(), GENERIC_ALL},
               {Make<TRegistrySecurityObject>(), KEY_ALL_ACCESS},
               {Make<TServiceSecurityObject>(), SERVICE_ALL_ACCESS}};
  for (const Case& c : cases) {
    auto object = c.make(L"obj");
    object->GrantFullControl(L"", L"bob");
    // Both inherit bits are set without being asked for, and the mask is the class's own:
    // GENERIC_ALL for files, but the specific full-access constants for keys and services.
    EXPECT_EQ((TAce{kAllow, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, c.mask, kBob}),
              AcesOf(object->NewDacl()).back());
  }
}

// The look-up has to fail before anything is changed: the entries are still the owner and alice,
// and the grant made earlier can be applied as if the failed call had never happened.
TEST_F(DACLUtilsFake, UnknownAccountRaisesAndLeavesObjectAsItWas) {
  TFileSecurityObject object(L"C:\\f.txt");
  object.SetAccountRightsNoInherit(L"", L"alice", {srRead}, {});
  std::vector<TAce> before = AcesOf(object.NewDacl());
  try {
    object.SetAccountRightsNoInherit(L"", L"no such account 7f3e", {srRead}, {});
    FAIL() << "an unknown account must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_NONE_MAPPED), e.ErrorCode);
  }
  EXPECT_EQ(2u, object.EntryCount());
  EXPECT_EQ(before, AcesOf(object.NewDacl()));
  object.Apply();
  EXPECT_EQ(before, api.writes.at(0).Aces());
}

// A NULL DACL lets everyone in, an empty one lets nobody in. Resetting a printer must therefore
// write a DACL that is there but has no ACEs.
TEST_F(DACLUtilsFake, ResetGivesNullDaclExceptForPrinters) {
  TFileSecurityObject file(L"C:\\f.txt");
  file.ResetDacl();
  file.Apply();
  ASSERT_EQ(1u, api.writes.size());
  EXPECT_TRUE(api.writes[0].NullDacl);
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION), api.writes[0].Info);

  TPrinterSecurityObject printer(L"\\\\server\\printer");
  printer.ResetDacl();
  printer.Apply();
  ASSERT_EQ(2u, api.writes.size());
  EXPECT_FALSE(api.writes[1].NullDacl);
  EXPECT_TRUE(api.writes[1].Aces().empty());
  EXPECT_EQ(SE_PRINTER, api.writes[1].Type);
}

// After a reset the ACEs that were read no longer count: the new list has alice's ACE alone,
// without Everyone or Administrators.
TEST_F(DACLUtilsFake, GrantAfterResetStartsFromNothing) {
  TShareSecurityObject share(L"\\\\server\\share");
  share.ResetDacl();
  share.SetAccountRightsNoInherit(L"", L"alice", {srRead}, {});
  EXPECT_EQ((std::vector<TAce>{{kAllow, 0, 0x1200A9, kAlice}}), AcesOf(share.NewDacl()));
}

TEST_F(DACLUtilsFake, NullDaclReadBuildsANewList) {
  api.nullDacl = true;
  TFileSecurityObject object(L"C:\\f.txt");
  // Everyone had access through the NULL DACL. The first grant makes a real list, and from then on
  // only alice is allowed.
  EXPECT_EQ(nullptr, object.Dacl());
  object.SetAccountRightsNoInherit(L"", L"alice", {srWrite}, {});
  EXPECT_EQ((std::vector<TAce>{{kAllow, 0, GENERIC_WRITE, kAlice}}), AcesOf(object.NewDacl()));
}

TEST_F(DACLUtilsFake, ObjectAcesAreCopiedAndMatchedByTheirTrustee) {
  // Directory-service object ACEs keep their GUIDs; the one for alice goes.
  GUID guid{0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
  std::vector<BYTE> admins = SidFromText(L"S-1-5-32-544"), alice = SidFromText(kAlice),
                    world = SidFromText(L"S-1-1-0");
  api.daclBytes.assign(256, 0);
  PACL built = PACL(api.daclBytes.data());
  // Object ACEs are valid only in an ACL of the directory-service revision, so the buffer is set
  // up with it.
  ASSERT_TRUE(InitializeAcl(built, 256, ACL_REVISION_DS));
  // Put together by hand: Wine lacks AddAccessAllowedObjectAce.
  auto addObjectAce = [&](const std::vector<BYTE>& sid) {
    // With only the first GUID present, the SID begins where the second GUID would be, at offset
    // 28. For Administrators with its 16-byte SID the ACE takes 44 bytes.
    std::vector<BYTE> ace(offsetof(ACCESS_ALLOWED_OBJECT_ACE, InheritedObjectType) + sid.size());
    auto* object = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace.data());
    object->Header = {ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, WORD(ace.size())};
    object->Mask = 0x10;
    object->Flags = ACE_OBJECT_TYPE_PRESENT;
    object->ObjectType = guid;
    memcpy(&object->InheritedObjectType, sid.data(), sid.size());
    // MAXDWORD appends at the end, so the ACEs keep the order of the calls.
    return AddAce(built, ACL_REVISION_DS, MAXDWORD, ace.data(), DWORD(ace.size()));
  };
  ASSERT_TRUE(addObjectAce(admins));
  ASSERT_TRUE(addObjectAce(alice));
  ASSERT_TRUE(AddAccessAllowedAce(built, ACL_REVISION_DS, 0x1, world.data()));
  TSecurityObject object(L"CN=x", SE_DS_OBJECT);
  // The last argument is the allow mask. Alice's object ACE must be recognised by its SID although
  // that lies deeper than in a plain ACE; three ACEs remain because one goes and one comes.
  object.SetAccountAccess(L"", L"alice", 0, 0, 0x20);
  PACL acl = object.NewDacl();
  ASSERT_NE(nullptr, acl);
  ASSERT_EQ(3u, acl->AceCount);
  // The new list still holds an object ACE, so it must keep the revision that permits it.
  EXPECT_EQ(ACL_REVISION_DS, acl->AclRevision);
  void* first = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &first));
  EXPECT_EQ(ACCESS_ALLOWED_OBJECT_ACE_TYPE, static_cast<ACE_HEADER*>(first)->AceType);
  auto* object0 = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(first);
  // The SID is read from the place of the absent second GUID. AcesOf assumes the plain layout,
  // which is why the first ACE is checked by hand and not through its list.
  EXPECT_EQ(L"S-1-5-32-544", SidToStringText(reinterpret_cast<BYTE*>(&object0->InheritedObjectType)));
  auto aces = AcesOf(acl);
  EXPECT_EQ((TAce{kAllow, 0, 1, L"S-1-1-0"}), aces[1]);
  EXPECT_EQ((TAce{kAllow, 0, 0x20, kAlice}), aces[2]);
}

TEST_F(DACLUtilsFake, OwnerChangeLooksUpOnTheNamedSystem) {
  TFileSecurityObject object(L"C:\\f.txt");
  EXPECT_EQ(L"bob", object.GetOwnerName());
  object.SetOwnerName(L"bob"); // the current owner: nothing to do
  EXPECT_EQ(0u, object.PendingInfo());
  api.lookedUpOn.clear();
  // The blanks around the name are trimmed and the part before the backslash becomes the system to
  // ask.
  object.SetOwnerName(L"  CONTOSO\\admin ");
  // Two look-ups fit one call for the sizes and one for the data. The one checked went to CONTOSO,
  // not to the local machine.
  ASSERT_EQ(2u, api.lookedUpOn.size());
  EXPECT_EQ(L"CONTOSO", api.lookedUpOn[0]);
  EXPECT_EQ(L"CONTOSO", object.Entries()[0].System);
  EXPECT_EQ(L"admin", object.GetOwnerName());
  EXPECT_TRUE(object.Entries()[0].LookedUp);
  // Only the owner bit is pending, so Apply leaves the DACL of the object out of the write.
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION), object.PendingInfo());
  object.Apply();
  ASSERT_EQ(1u, api.writes.size());
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION), api.writes[0].Info);
  EXPECT_EQ(kContosoAdmin, api.writes[0].Owner);
}

TEST_F(DACLUtilsFake, FailedOwnerLookupKeepsTheOwner) {
  TFileSecurityObject object(L"C:\\f.txt");
  // The fake does not know this name and passes it to Windows, which cannot resolve it. The old
  // owner must survive in both name and SID.
  EXPECT_THROW(object.SetOwnerName(L"NOWHERE\\nobody 7f3e"), EOSError);
  EXPECT_EQ(L"bob", object.GetOwnerName());
  EXPECT_EQ(bobSid, SidToStringText(object.Entries()[0].Sid));
  EXPECT_EQ(0u, object.PendingInfo());
}

TEST_F(DACLUtilsFake, UnmappedOwnerReadsAsSidText) {
  // "D:" without ACEs is a DACL that exists and is empty. The owner is in neither the fake's
  // accounts nor Windows, so the SID text takes the place of a name.
  api.sddl = std::wstring(L"O:") + kUnmapped + L"D:";
  TFileSecurityObject object(L"C:\\f.txt");
  EXPECT_EQ(kUnmapped, object.GetOwnerName());
  EXPECT_TRUE(AcesOf(object.Dacl()).empty());
  EXPECT_NE(nullptr, object.Dacl()); // an empty DACL is not a NULL one
}

// Pending bits may be cleared only after the write has succeeded. The refused Apply keeps both,
// and repeating it sends owner and DACL together in a single write.
TEST_F(DACLUtilsFake, FailedApplyKeepsChangesPending) {
  TServiceSecurityObject service(L"VekSvc");
  service.SetOwnerName(L"alice");
  service.SetAccountRightsNoInherit(L"", L"bob", {}, {srExecute});
  api.writeError = ERROR_ACCESS_DENIED;
  try {
    service.Apply();
    FAIL() << "a refused write must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), e.ErrorCode);
  }
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            service.PendingInfo());
  api.writeError = 0;
  service.Apply();
  ASSERT_EQ(1u, api.writes.size());
  EXPECT_EQ(static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            api.writes[0].Info);
  EXPECT_EQ(kAlice, api.writes[0].Owner);
  // The service's deny mask for execute is 0x170, not the generic bit used for allowing, and it
  // stands before the ACEs that were read.
  EXPECT_EQ((TAce{kDeny, 0, 0x170, kBob}), api.writes[0].Aces().front());
  service.Apply(); // nothing left pending: no second write
  EXPECT_EQ(1u, api.writes.size());
}

// The split is at the first backslash, so "A\B\C" gives domain A and account "B\C". Only outer
// blanks go: the one inside "ad min" stays. A leading backslash means an empty domain.
TEST(DACLUtils, SplitDomainAccount) {
  struct Case {
    const wchar_t* text;
    const wchar_t* account;
    const wchar_t* domain;
  } cases[] = {
      {L"admin", L"admin", L""},
      {L"  admin  ", L"admin", L""},
      {L"CONTOSO\\admin", L"admin", L"CONTOSO"},
      {L" CONTOSO\\ad min ", L"ad min", L"CONTOSO"},
      {L"A\\B\\C", L"B\\C", L"A"},
      {L"\\admin", L"admin", L""},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring account, domain;
    SplitDomainAccount(c.text, account, domain);
    EXPECT_EQ(c.account, account) << c.text;
    EXPECT_EQ(c.domain, domain) << c.text;
  }
}

// The security functions want names such as MACHINE in place of HKLM. The root is matched whole
// and without regard to case, with or without a subkey; text with another root, including a name
// already converted, comes back unchanged.
TEST(DACLUtils, RegistryPathToSecurityName) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"HKLM\\Software\\X", L"MACHINE\\Software\\X"},
      {L"hkey_current_user\\Software", L"CURRENT_USER\\Software"},
      {L"HKEY_LOCAL_MACHINE\\Software", L"MACHINE\\Software"},
      {L"HKU\\.DEFAULT", L"USERS\\.DEFAULT"},
      {L"HKEY_USERS\\S-1-5-18", L"USERS\\S-1-5-18"},
      {L"HKCR\\.txt", L"CLASSES_ROOT\\.txt"},
      {L"HKEY_CLASSES_ROOT\\.txt", L"CLASSES_ROOT\\.txt"},
      {L"HKCC\\System", L"CURRENT_CONFIG\\System"},
      {L"HKEY_CURRENT_CONFIG", L"CURRENT_CONFIG"},
      {L"HKCU", L"CURRENT_USER"},
      // Only the root is a hive name.
      {L"HKLM\\Software\\HKCU", L"MACHINE\\Software\\HKCU"},
      {L"Software\\HKCU", L"Software\\HKCU"},
      {L"MACHINE\\Software", L"MACHINE\\Software"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, RegistryPathToSecurityName(c.path)) << c.path;
}

TEST(DACLUtils, WellKnownGroupNamesAreTheSystems) {
  // Compared with the system's own answer: the names follow its language.
  auto nameOf = [](const wchar_t* sidText) {
    // The group is found by its fixed SID, so the test holds on a Windows in any language.
    std::vector<BYTE> sid = SidFromText(sidText);
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    EXPECT_TRUE(LookupAccountSidW(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use));
    return std::wstring(name);
  };
  EXPECT_EQ(nameOf(L"S-1-1-0"), GetEveryoneAccountName());
  EXPECT_EQ(nameOf(L"S-1-5-11"), GetAuthenticatedUsersAccountName());
  EXPECT_FALSE(GetEveryoneAccountName().empty());
}

// A name goes to a SID and back to the same name. A SID without an account gives its text, while a
// name without an account raises, since there is nothing to put in its place. A null SID gives
// empty text.
TEST(DACLUtils, AccountLookupsRoundTrip) {
  std::wstring everyone = GetEveryoneAccountName();
  std::vector<BYTE> sid = TSecurityObject::SidOfAccountName(L"", everyone);
  EXPECT_EQ(L"S-1-1-0", SidToStringText(sid.data()));
  EXPECT_EQ(everyone, TSecurityObject::AccountNameOfSid(L"", sid.data()));
  std::vector<BYTE> unmapped = SidFromText(kUnmapped);
  EXPECT_EQ(kUnmapped, TSecurityObject::AccountNameOfSid(L"", unmapped.data()));
  EXPECT_THROW(TSecurityObject::SidOfAccountName(L"", L"no such account 7f3e"), EOSError);
  EXPECT_EQ(L"", SidToStringText(nullptr));
}

TEST(DACLUtils, ProcessUserSid) {
  PSID sid = nullptr;
  std::vector<BYTE> buffer;
  ASSERT_TRUE(GetProcessUserSid(GetCurrentProcess(), sid, buffer));
  ASSERT_NE(nullptr, sid);
  EXPECT_TRUE(IsValidSid(sid));
  std::vector<BYTE> expected = ProcessUserSid();
  EXPECT_EQ(SidToStringText(expected.data()), SidToStringText(sid));
  // A null process handle must fail and also reset the pointer, so the SID of the earlier success
  // is not mistaken for a result.
  EXPECT_FALSE(GetProcessUserSid(nullptr, sid, buffer));
  EXPECT_EQ(nullptr, sid);
}

// Registry key security is real under Wine too: these run on throw-away keys.
class DACLUtilsRegistry : public ::testing::Test {
protected:
  TScratchKey key;
  // The registry form of a security name begins with CURRENT_USER, not with HKCU.
  std::wstring Name() const { return L"CURRENT_USER\\" + key.Path(); }
  // Reads the security straight through the registry functions, so a mistake in the security
  // classes cannot hide itself in the check. READ_CONTROL is enough for the owner and the DACL.
  std::vector<BYTE> KeyDescriptor() const {
    HKEY raw = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key.Path().c_str(), 0, READ_CONTROL, &raw));
    DWORD size = 0;
    // Called without a buffer to learn the size; the second call must then succeed.
    RegGetKeySecurity(raw, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> sd(size);
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetKeySecurity(raw, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.data(), &size));
    RegCloseKey(raw);
    return sd;
  }
  std::wstring Sddl() const {
    std::vector<BYTE> sd = KeyDescriptor();
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd.data(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring result = text ? text : L"";
    // The conversion allocates the text with LocalAlloc, so it is copied first and then freed
    // here.
    LocalFree(text);
    return result;
  }
};

TEST_F(DACLUtilsRegistry, GrantAndDenyAreWrittenAndReadBack) {
  std::wstring everyone = GetEveryoneAccountName(), authenticated = GetAuthenticatedUsersAccountName();
  {
    // The inner scope ends this object before the key is read again, so the checks below see only
    // what reached the registry.
    TRegistrySecurityObject object(RegistryPathToSecurityName(L"HKCU\\" + key.Path()));
    EXPECT_EQ(Name(), object.ObjectName());
    object.SetAccountRights(L"", everyone, {srRead}, {}, true, true, false, false);
    object.SetAccountRightsNoInherit(L"", authenticated, {}, {srWrite});
    object.Apply();
  }
  TRegistrySecurityObject reread(Name());
  // The key also inherits ACEs from its parent. They are left out, so the deny ACE can be expected
  // first and the allow ACE last.
  auto aces = ExplicitAces(reread.Dacl());
  ASSERT_GE(aces.size(), 2u);
  EXPECT_EQ((TAce{kDeny, 0, 0xD0006, L"S-1-5-11"}), aces.front());
  EXPECT_EQ((TAce{kAllow, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, KEY_READ, L"S-1-1-0"}), aces.back());

  // Granting Everyone again replaces its ACE instead of adding one.
  reread.SetAccountRightsNoInherit(L"", everyone, {srFullControl}, {});
  reread.Apply();
  TRegistrySecurityObject third(Name());
  aces = ExplicitAces(third.Dacl());
  // The first grant carried inherit flags and this one does not; still the account is matched by
  // SID, so one ACE for Everyone remains.
  EXPECT_EQ(1, std::count_if(aces.begin(), aces.end(), [](const TAce& a) { return a.Sid == L"S-1-1-0"; }));
  EXPECT_EQ((TAce{kAllow, 0, KEY_ALL_ACCESS, L"S-1-1-0"}), aces.back());
  // KA is full key access and WD is Everyone in SDDL, with the empty flags field showing that
  // nothing is inherited.
  EXPECT_NE(std::wstring::npos, Sddl().find(L"(A;;KA;;;WD)"));
}

TEST_F(DACLUtilsRegistry, OwnerChangeIsWritten) {
  // Owners an elevated administrator may set: itself and Administrators.
  PSID user = nullptr;
  std::vector<BYTE> buffer;
  ASSERT_TRUE(GetProcessUserSid(GetCurrentProcess(), user, buffer));
  std::vector<BYTE> admins = SidFromText(L"S-1-5-32-544");
  // The key may belong to the user already, so the first round may change nothing. Going to
  // Administrators and back makes sure that real changes are written.
  for (PSID sid : {user, PSID(admins.data()), user}) {
    std::wstring name = TSecurityObject::AccountNameOfSid(L"", sid);
    {
      TRegistrySecurityObject object(Name());
      object.SetOwnerName(name);
      object.Apply();
    }
    TRegistrySecurityObject reread(Name());
    EXPECT_EQ(SidToStringText(sid), SidToStringText(reread.Entries()[0].Sid));
    // The name is checked besides the SID, so both directions of the look-up have to agree.
    EXPECT_EQ(name, reread.GetOwnerName());
  }
}

TEST_F(DACLUtilsRegistry, ResetLeavesANullDacl) {
  {
    TRegistrySecurityObject object(Name());
    object.ResetDacl();
    object.Apply();
  }
  TRegistrySecurityObject reread(Name());
  EXPECT_EQ(nullptr, reread.Dacl());
  // Read from the key itself as well: a DACL present but NULL.
  std::vector<BYTE> sd = KeyDescriptor();
  BOOL present = FALSE, defaulted = FALSE;
  // Starts as a pointer that is not null, so a null afterwards can only have come from the call.
  PACL dacl = reinterpret_cast<PACL>(1);
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  // Present together with a null pointer is a NULL DACL; a descriptor with no DACL would report
  // FALSE here.
  EXPECT_TRUE(present);
  EXPECT_EQ(nullptr, dacl);
}

TEST_F(DACLUtilsRegistry, MissingKeyRaises) {
  try {
    // The parent key exists and only the last part is missing, so the code comes from the real
    // registry read made on creation.
    TRegistrySecurityObject object(Name() + L"\\missing");
    FAIL() << "a missing key must raise";
  } catch (const EOSError& e) {
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), e.ErrorCode);
  }
}

} // namespace

