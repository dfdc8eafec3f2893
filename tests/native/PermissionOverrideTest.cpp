#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/Seam.h"
#include "native/NativeArguments.h"
#include "native/NativeFixture.h"
#include "native/NativeTestSupport.h"
#include "system/DACLUtils.h"
#include "system/FilePermissionOverride.h"
#include "system/RegistryPermissions.h"

namespace {

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::wstring KeySddl(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return L"<unopened>";
  DWORD size = 0;
  RegGetKeySecurity(key, kOwnerAndDacl, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  LSTATUS status = RegGetKeySecurity(key, kOwnerAndDacl, descriptor.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<unread>";
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, kOwnerAndDacl, &text,
                                                            nullptr))
    return L"<unconverted>";
  std::wstring sddl = text;
  LocalFree(text);
  return sddl;
}

bool SetKeySddl(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  HKEY key = nullptr;
  bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC | WRITE_OWNER, &key) == ERROR_SUCCESS &&
            RegSetKeySecurity(key, kOwnerAndDacl, descriptor) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  LocalFree(descriptor);
  return ok;
}

std::wstring UserSidText() {
  std::vector<BYTE> sid = ProcessUserSid();
  wchar_t* text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

class PermissionOverride : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    ASSERT_TRUE(SetKeySddl(key_.Path(), kLocked));
    before_ = KeySddl(key_.Path());
  }
  // Administrators own it; everyone may only read it.
  const std::wstring kLocked = L"O:BAD:P(A;;KR;;;WD)(A;;KA;;;BA)";
  TTestKey key_;
  std::wstring before_;
};

TEST_F(PermissionOverride, AKeyGetsItsOwnerAndListBackAfterTheWrite) {
  struct Case {
    const char* name;
    const wchar_t* setting;
  } cases[] = {{"override on", L"TRUE"}, {"override on, any case", L"true"}, {"override off", L"FALSE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", c.setting, L"test");
    EXPECT_TRUE(RunOperation(kOpWriteRegistry, {L"FALSE", L"1|", key_.Path(), L"Value", L"data", L"STRING"}));
    DWORD code = 0;
    std::wstring data;
    EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, key_.Path(), L"Value", code, data));
    EXPECT_EQ(L"data", data);
    EXPECT_EQ(before_, KeySddl(key_.Path()));
  }
}

TEST_F(PermissionOverride, TheTokensUserHoldsFullControlMeanwhile) {
  SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"TRUE", L"test");
  // Never the account the environment names.
  SetEnvironmentVariableW(L"USERNAME", L"SomebodyElse");
  TRegistryKeyOverride override(HKEY_CURRENT_USER, key_.Path(), 0);
  ASSERT_TRUE(override.Active());
  std::wstring during = KeySddl(key_.Path());
  std::wstring user = UserSidText();
  ASSERT_FALSE(user.empty());
  EXPECT_NE(std::wstring::npos, during.find(L";;;" + user + L")")) << Narrow(during);
  EXPECT_TRUE(override.Restore());
  EXPECT_EQ(before_, KeySddl(key_.Path()));
}

// A file system whose security reads are denied; every write is recorded.
class TDeniedSecurity : public ISecurityApi {
public:
  DWORD GetNamedSecurity(const std::wstring&, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PACL*,
                         PSECURITY_DESCRIPTOR*) override {
    return ERROR_ACCESS_DENIED;
  }
  DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE, SECURITY_INFORMATION info, PSID, PACL) override {
    writes.emplace_back(name, info);
    return ERROR_SUCCESS;
  }
  BOOL LookupName(const wchar_t* s, const wchar_t* a, PSID sid, DWORD* n, wchar_t* d, DWORD* dn,
                  SID_NAME_USE* u) override {
    return RealSecurityApi().LookupName(s, a, sid, n, d, dn, u);
  }
  BOOL LookupSid(const wchar_t* s, PSID sid, wchar_t* n, DWORD* nn, wchar_t* d, DWORD* dn, SID_NAME_USE* u) override {
    return RealSecurityApi().LookupSid(s, sid, n, nn, d, dn, u);
  }
  std::vector<std::pair<std::wstring, SECURITY_INFORMATION>> writes;
};

TEST_F(PermissionOverride, AFileWhoseSecurityCannotBeReadIsLeftAloneUnlessTheScriptSaysSo) {
  struct Case {
    const char* name;
    const wchar_t* nonRestorable; // nullptr: not set
    bool overridden;
  } cases[] = {
      {"not set", nullptr, false},
      {"the default FALSE", L"FALSE", false},
      {"TRUE", L"TRUE", true},
  };
  std::wstring file = Path(L"guarded.txt");
  PutFile(file, "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"TRUE", L"test");
    DeleteVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS");
    if (c.nonRestorable) SetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", c.nonRestorable, L"test");
    TDeniedSecurity security;
    TSeamScope<BindSecurityApi> bind(&security);
    {
      TFilePermissionOverride override(file, false);
      EXPECT_EQ(c.overridden, override.Active());
    }
    EXPECT_EQ(c.overridden, !security.writes.empty());
    // Nothing was read, so nothing is written back as if it were the old state.
    for (const auto& [name, info] : security.writes) EXPECT_NE(kOwnerAndDacl, info);
  }
}

// Reads as the system does; records the writes without making them.
class TRecordingSecurity : public TDeniedSecurity {
public:
  DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                         PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
    return RealSecurityApi().GetNamedSecurity(name, type, info, owner, dacl, descriptor);
  }
};

TEST_F(PermissionOverride, AReplacedFileGetsTheOldOwnerAndListOntoTheNewCopy) {
  struct Case {
    const char* name;
    const wchar_t* setting;
    std::vector<SECURITY_INFORMATION> writes;
  } cases[] = {
      {"override on: taken over, then written back", L"TRUE",
       {OWNER_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION, kOwnerAndDacl}},
      {"override off: untouched", L"FALSE", {}},
  };
  TTempTree tree;
  tree.Write(L"data\\lib.dll", "new");
  NativeEngine().DataFolder = tree.Path(L"data\\");
  NativeEngine().FileGroupOf = [](const std::wstring&) {
    return std::vector<std::pair<std::wstring, std::wstring>>{{L"lib.dll", L""}};
  };
  SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write(L"app\\lib.dll", "old");
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", c.setting, L"test");
    TRecordingSecurity security;
    TSeamScope<BindSecurityApi> bind(&security);
    EXPECT_TRUE(RunOperation(kOpInstallFiles, {L"1", tree.Path(L"app"), L"FALSE", L"FALSE", L"FALSE", L"FALSE",
                                               L"FALSE", L"FALSE", L"FALSE", L"FALSE"}));
    EXPECT_EQ("new", tree.Read(L"app\\lib.dll"));
    std::vector<SECURITY_INFORMATION> writes;
    for (const auto& [name, info] : security.writes) {
      EXPECT_EQ(tree.Path(L"app\\lib.dll"), name);
      writes.push_back(info);
    }
    EXPECT_EQ(c.writes, writes);
  }
}

} // namespace
