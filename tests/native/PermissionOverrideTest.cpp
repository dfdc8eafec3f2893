/*
 * Checks that the permission override takes over a locked key or file just for the time of a write
 * and then gives the old owner and DACL back. The key tests change real security on a throw-away
 * key and compare its SDDL text before and after. The file tests bind a fake ISecurityApi that
 * records the requested writes without making them, so the expected lists describe calls and their
 * order. The last fixture adds hard links, where one security descriptor is shared by several
 * names.
 */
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
#include "system/SecureFolders.h"
#include "fakes/FolderSecurityFakes.h"

namespace {

// The parts that are read, compared and written back together. A recorded write with exactly this
// value is the restore; taking over writes owner and DACL one at a time.
constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Returns the key's owner and DACL as text. A failed step gives a marker in angle brackets
// instead, so a failed comparison shows which step went wrong.
std::wstring KeySddl(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return L"<unopened>";
  DWORD size = 0;
  // The call without a buffer fails on purpose and only fills in the size needed.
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
  // The conversion allocates the text with LocalAlloc, so it is copied first and then freed here.
  LocalFree(text);
  return sddl;
}

// Sets owner and DACL in one call, for which the key must be opened with both WRITE_OWNER and
// WRITE_DAC. If the open fails, the set is skipped and key stays null; the descriptor is freed
// either way.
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

// Gives the SID of the process user in the S-1-... form, or an empty text on failure. A caller
// must check for empty before searching with it, since the search would then match the wrong
// thing.
std::wstring UserSidText() {
  std::vector<BYTE> sid = ProcessUserSid();
  wchar_t* text = nullptr;
  if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Starts each test with a key whose DACL is protected from inheritance and has two entries, so a
// change made by the override and not taken back shows up in the text.
class PermissionOverride : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against a key that was not locked.
    ASSERT_TRUE(SetKeySddl(key_.Path(), kLocked));
    // Read back rather than taken from kLocked, because the system may write the same descriptor
    // in a slightly different form.
    before_ = KeySddl(key_.Path());
  }
  // Administrators own it; everyone may only read it.
  const std::wstring kLocked = L"O:BAD:P(A;;KR;;;WD)(A;;KA;;;BA)";
  TTestKey key_;
  std::wstring before_;
};

// The value must arrive and the security must be the same afterwards, whether the override was
// used or not. The setting is read in any case.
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
  // An entry in SDDL ends with two empty object fields and the SID, so this finds one for the user
  // whatever its flags and rights are.
  EXPECT_NE(std::wstring::npos, during.find(L";;;" + user + L")")) << Narrow(during);
  // Called explicitly, ahead of the destructor, so that the restored state can be compared while
  // the test is still running.
  EXPECT_TRUE(override.Restore());
  EXPECT_EQ(before_, KeySddl(key_.Path()));
}

// A file system whose security reads are denied; every write is recorded.
class TDeniedSecurity : public ISecurityApi {
public:
  // Fails without filling the output pointers, so the code under test has no old state it could
  // write back.
  DWORD GetNamedSecurity(const std::wstring&, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PACL*,
                         PSECURITY_DESCRIPTOR*) override {
    return ERROR_ACCESS_DENIED;
  }
  // Reports success though nothing changes, so an override believes it took the file over and
  // carries on to its next step.
  DWORD SetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE, SECURITY_INFORMATION info, PSID, PACL) override {
    writes.emplace_back(name, info);
    return ERROR_SUCCESS;
  }
  BOOL LookupName(const wchar_t* s, const wchar_t* a, PSID sid, DWORD* n, wchar_t* d, DWORD* dn,
                  SID_NAME_USE* u) override {
    // Only the reading of security is denied; account names and SIDs are still looked up by the
    // system.
    return RealSecurityApi().LookupName(s, a, sid, n, d, dn, u);
  }
  BOOL LookupSid(const wchar_t* s, PSID sid, wchar_t* n, DWORD* nn, wchar_t* d, DWORD* dn, SID_NAME_USE* u) override {
    return RealSecurityApi().LookupSid(s, sid, n, nn, d, dn, u);
  }
  std::vector<std::pair<std::wstring, SECURITY_INFORMATION>> writes;
};

// If the old security cannot be read, it cannot be restored either, so the override stays inactive
// by default. Only TRUE in the second variable lets it go ahead, and then the file keeps what the
// override gave it.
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
    // Removes the setting of the case before, as the nullptr case depends on the variable not
    // being there.
    DeleteVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS");
    if (c.nonRestorable) SetVariable(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", c.nonRestorable, L"test");
    TDeniedSecurity security;
    // Bound after security is created and so released before it is destroyed; the seam is not left
    // pointing at a dead object.
    TSeamScope<BindSecurityApi> bind(&security);
    {
      // The inner block ends the override before the checks, so the list also holds anything
      // written by its destructor.
      TFilePermissionOverride override(file, false);
      EXPECT_EQ(c.overridden, override.Active());
    }
    // Active and inactive are both tested by effect: an inactive override must not have written at
    // all.
    EXPECT_EQ(c.overridden, !security.writes.empty());
    // Nothing was read, so nothing is written back as if it were the old state.
    for (const auto& [name, info] : security.writes) EXPECT_NE(kOwnerAndDacl, info);
  }
}

// Reads as the system does; records the writes without making them.
class TRecordingSecurity : public TDeniedSecurity {
public:
  // Only the read is replaced; the recording write comes from the base class. The files keep their
  // real security, and the list shows what would have been set.
  DWORD GetNamedSecurity(const std::wstring& name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                         PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) override {
    return RealSecurityApi().GetNamedSecurity(name, type, info, owner, dacl, descriptor);
  }
};

// The owner is taken first, since an owner may change the DACL even if no entry allows it; the
// DACL follows. After the replacement both are written back in one call, now onto the new copy
// under the same name.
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
    // The case before left the new contents in the target, so the old file is put back to give
    // this case something to replace.
    tree.Write(L"app\\lib.dll", "old");
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", c.setting, L"test");
    TRecordingSecurity security;
    TSeamScope<BindSecurityApi> bind(&security);
    EXPECT_TRUE(RunOperation(kOpInstallFiles, {L"1", tree.Path(L"app"), L"FALSE", L"FALSE", L"FALSE", L"FALSE",
                                               L"FALSE", L"FALSE", L"FALSE", L"FALSE"}));
    EXPECT_EQ("new", tree.Read(L"app\\lib.dll"));
    std::vector<SECURITY_INFORMATION> writes;
    for (const auto& [name, info] : security.writes) {
      // Each write must name the target itself, so none may go to a temporary name or to the
      // source.
      EXPECT_EQ(tree.Path(L"app\\lib.dll"), name);
      writes.push_back(info);
    }
    EXPECT_EQ(c.writes, writes);
  }
}

} // namespace

namespace {

// Returns 0 when the count cannot be read. No case expects that value, as an existing file has at
// least one name.
DWORD LinkCount(const std::wstring& path) {
  DWORD links = 0;
  return FileSystem().LinkCount(path, links) ? links : 0;
}

// Install Files of data\lib.dll into app\, with the security writes recorded.
class InstalledFileSecurity : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    tree_.Write(L"data\\lib.dll", "new");
    NativeEngine().DataFolder = tree_.Path(L"data\\");
    NativeEngine().FileGroupOf = [](const std::wstring&) {
      return std::vector<std::pair<std::wstring, std::wstring>>{{L"lib.dll", L""}};
    };
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"test");
    SetVariable(L"NATIVE_OVERRIDE_PERMISSIONS", L"TRUE", L"test");
  }
  bool Install() {
    return RunOperation(kOpInstallFiles, {L"1", tree_.Path(L"app"), L"FALSE", L"FALSE", L"FALSE", L"FALSE", L"FALSE",
                                          L"FALSE", L"FALSE", L"FALSE"});
  }
  // The data folder as one this run made for itself with a DACL only
  // administrators may write (an all-users engine cache).
  void SecureDataFolder() { ASSERT_EQ(TFolderTrust::kSecured, SecureMachineFolder(tree_.Path(L"data")).Trust); }
  std::wstring Target() const { return tree_.Path(L"app\\lib.dll"); }
  // The writes as "<what> <name>", the name relative to the tree, a
  // temporary name beside the target as "<temporary>".
  std::vector<std::wstring> Writes() const {
    // Turns the recorded calls into short texts, so that a failed comparison can be read directly.
    // For example, an owner write on the target becomes "owner app\lib.dll".
    std::vector<std::wstring> writes;
    for (const auto& [name, info] : security_.writes) {
      // The flags are compared as a whole, not bit by bit: owner and DACL together must show as a
      // restore and not as an owner write.
      std::wstring what = info == OWNER_SECURITY_INFORMATION                                          ? L"owner"
                          : info == DACL_SECURITY_INFORMATION                                         ? L"dacl"
                          : info == kOwnerAndDacl                                                     ? L"restore"
                          : info == (DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION) ? L"inherit"
                                                                                                      : L"other";
      // The exact match comes first because the target's name also starts with itself. A longer
      // name with that start is the temporary copy beside it. Anything else is shown below the
      // root, so a write to the source would appear as data\lib.dll and fail the comparison.
      std::wstring shown = name == Target() ? L"app\\lib.dll"
                           : name.rfind(Target(), 0) == 0 ? L"<temporary>"
                                                          : name.substr(tree_.Root().size());
      writes.push_back(what + L" " + shown);
    }
    return writes;
  }

  TTempTree tree_;
  // Each fake is declared ahead of the scope that binds it. Members are destroyed in reverse
  // order, so the seam is released while the fake still exists.
  TRecordingSecurity security_;
  TSeamScope<BindSecurityApi> bindSecurity_{&security_};
  TRecordingFolderSecurity folders_;
  TSeamScope<BindFolderSecurityApi> bindFolders_{&folders_};
};

// Hard links share one security descriptor, so taking over the target would also change the user's
// other file. The old contents of elsewhere.dll show that the install puts a new file under the
// target's name and does not write into the shared one.
TEST_F(InstalledFileSecurity, AFileWithOtherNamesIsNeverTakenOver) {
  tree_.Write(L"app\\lib.dll", "old");
  // The user's own file elsewhere, linked to the installed one.
  ASSERT_TRUE(CreateHardLinkW(tree_.Path(L"elsewhere.dll").c_str(), Target().c_str(), nullptr));
  // Rules out a link to the source, so the new target is a plain copy.
  SetVariable(L"NATIVE_HARDLINK", L"FALSE", L"test");
  EXPECT_TRUE(Install());
  EXPECT_EQ("new", tree_.Read(L"app\\lib.dll"));
  EXPECT_EQ("old", tree_.Read(L"elsewhere.dll"));
  EXPECT_EQ(std::vector<std::wstring>{}, Writes());
}

// A link needs both the setting and a source folder secured by this run; with either missing the
// file is copied. In the linked case the temporary name first gets inherited permissions, then the
// old target is taken over, and no restore follows.
TEST_F(InstalledFileSecurity, AnInstalledFileIsALinkOnlyToASourceInAFolderWeSecured) {
  struct Case {
    const char* name;
    const wchar_t* hardLink;
    bool secured;
    DWORD links;
    std::vector<std::wstring> writes;
  } cases[] = {
      {"the setup's own folder: copied", L"TRUE", false, 1, {L"owner app\\lib.dll", L"dacl app\\lib.dll",
                                                             L"restore app\\lib.dll"}},
      // The old owner and DACL would land on the source: the link takes its new folder's.
      {"a folder this run secured: linked", L"TRUE", true, 2, {L"inherit <temporary>", L"owner app\\lib.dll",
                                                               L"dacl app\\lib.dll"}},
      {"no links asked for: copied", L"FALSE", true, 1, {L"owner app\\lib.dll", L"dacl app\\lib.dll",
                                                          L"restore app\\lib.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After the linked case the target and the source are one file. This write must therefore put
    // a new file under the name: writing in place would turn the source into "old" too, and the
    // third case would fail.
    tree_.Write(L"app\\lib.dll", "old");
    security_.writes.clear();
    SetVariable(L"NATIVE_HARDLINK", c.hardLink, L"test");
    // Nothing in the loop takes the securing back, so the unsecured case has to stay first in the
    // table.
    if (c.secured) SecureDataFolder();
    EXPECT_TRUE(Install());
    EXPECT_EQ("new", tree_.Read(L"app\\lib.dll"));
    EXPECT_EQ(c.links, LinkCount(Target()));
    // Counted from the source's side as well: 2 on both names goes with one shared file, and 1 on
    // both shows that the copy stands alone.
    EXPECT_EQ(c.links, LinkCount(tree_.Path(L"data\\lib.dll")));
    EXPECT_EQ(c.writes, Writes());
  }
}

} // namespace
