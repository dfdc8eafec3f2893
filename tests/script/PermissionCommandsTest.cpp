/*
 * Runs the script commands for access rights, network shares and Media Center entries, and checks
 * what they leave behind. Registry rights are set on a scratch key and compared as SDDL text read
 * back through the Windows security functions. Shares go to a fake that records the calls, while
 * the Media Center entries are really written below HKEY_LOCAL_MACHINE and deleted again by the
 * same test. Outcomes the script itself can see are read from its variables after the run.
 */
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include "ScriptFixture.h"
#include "fakes/NetShareFakes.h"
#include "fakes/PlatformFakes.h"
#include "system/DACLUtils.h"

namespace {

std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// The key's DACL as SDDL, read back from the registry (key security is real under Wine).
std::wstring KeySddl(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetNamedSecurityInfoW expects the root key by this name, without the HKEY_ prefix; the script
  // lines use HKCU for the same root.
  std::wstring name = L"CURRENT_USER\\" + path;
  if (GetNamedSecurityInfoW(name.c_str(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return L"<unreadable>";
  LPWSTR text = nullptr;
  std::wstring sddl = L"<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  // The descriptor is allocated by GetNamedSecurityInfoW and the text by the conversion; the
  // caller must release both with LocalFree.
  LocalFree(descriptor);
  return sddl;
}

std::wstring ProcessUserSidText() {
  PSID sid = nullptr;
  std::vector<BYTE> buffer;
  if (!GetProcessUserSid(GetCurrentProcess(), sid, buffer)) return L"<none>";
  return SidToStringText(sid);
}

// "Set Access Control" on a registry key: parameters 2-11, then the kind flags (registry only).
std::wstring AccessLine(const std::wstring& key, const std::wstring& grants) {
  return L"Set Access Control|HKCU\\" + key + L"|" + grants + L"|FALSE|FALSE|TRUE|FALSE|FALSE";
}

} // namespace

TEST(PermissionCommands, RegistryKeyRightsBySddlBeforeAndAfter) {
  const std::wstring user = ProcessUserSidText();
  struct Case {
    const char* name;
    // Parameters 2 to 11: Everyone, this user, Authenticated Users, named, account, read, write, grant, reset, full.
    std::wstring grants;
    // Pieces of SDDL that must or must not occur in the DACL after the run. Searching for pieces
    // leaves room for inherited and existing entries, whose number depends on the system.
    std::vector<std::wstring> present, absent;
    bool unchanged;
  } cases[] = {
      {"Everyone reads, inherited", L"TRUE|FALSE|FALSE|FALSE||TRUE|FALSE|TRUE|FALSE|FALSE", {L"(A;OICI;KR;;;WD)"}, {},
       false},
      // USERNAME names someone else; the grant goes to the token's user.
      {"this user, full control", L"FALSE|TRUE|FALSE|FALSE||TRUE|TRUE|TRUE|FALSE|FALSE",
       {L"(A;OICI;KA;;;" + user + L")"}, {L";;;BG)"}, false},
      {"named account writes", L"FALSE|FALSE|FALSE|TRUE|Administrators|FALSE|TRUE|TRUE|FALSE|FALSE",
       {L"(A;OICI;DCLCSDRC;;;BA)"}, {}, false},
      {"Authenticated Users read", L"FALSE|FALSE|TRUE|FALSE||TRUE|FALSE|TRUE|FALSE|FALSE", {L"(A;OICI;KR;;;AU)"}, {},
       false},
      {"grant without accounts changes nothing", L"FALSE|FALSE|FALSE|FALSE||TRUE|TRUE|TRUE|FALSE|FALSE", {}, {}, true},
      // No entries left: a NULL DACL (Wine reads it back as an empty one).
      {"reset", L"TRUE|FALSE|FALSE|FALSE||TRUE|FALSE|FALSE|TRUE|FALSE", {L"D:"}, {L"(A;", L"(D;"}, false},
      {"full control for Everyone", L"FALSE|FALSE|FALSE|FALSE||FALSE|FALSE|FALSE|FALSE|TRUE", {L"(A;OICI;KA;;;WD)"},
       {}, false},
  };
  // With this name in the environment, a grant looked up by USERNAME would show up as an entry for
  // BG, the built-in Guests group, which the "this user" row forbids.
  SetEnvironmentVariableW(L"USERNAME", L"Guest");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchKey key;
    // Taken from a new key in each row, so the "changes nothing" row compares against the rights
    // the key was created with.
    const std::wstring before = KeySddl(key.Path());
    ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|", AccessLine(key.Path(), c.grants)}), kExitNormal);
    const std::wstring after = KeySddl(key.Path());
    EXPECT_EQ(Var(L"LASTERROR"), L"");
    if (c.unchanged) { EXPECT_EQ(after, before); }
    for (const auto& text : c.present) EXPECT_NE(after.find(text), std::wstring::npos) << after;
    for (const auto& text : c.absent) EXPECT_EQ(after.find(text), std::wstring::npos) << after;
  }
  SetEnvironmentVariableW(L"USERNAME", nullptr);
}

// The key below the scratch key is never created, so setting its rights must fail. The failure has
// to show in LASTERROR, which the first line empties, while the line after it still runs and the
// exit code stays normal.
TEST(PermissionCommands, MissingObjectIsReportedAndTheRunGoesOn) {
  TScratchKey key;
  ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|",
                           AccessLine(key.Sub(L"missing"), L"TRUE|FALSE|FALSE|FALSE||TRUE|FALSE|TRUE|FALSE|FALSE"),
                           L"Set Variable|AFTER|ran"}),
            kExitNormal);
  EXPECT_NE(Var(L"LASTERROR"), L"");
  EXPECT_EQ(Var(L"AFTER"), L"ran");
}

TEST(PermissionCommands, SharesGetReadForEveryoneAndFullControlForAdministrators) {
  TTestRun run;
  TFakeNetShares fake;
  TNetSharesBinding bind(&fake);
  // A fixture line cannot hold the "|" of "name|computer": it is put into the store afterwards.
  LoadTestScript({L"Set Variable|D|C:\\data", L"Create Share|$D$|Data $D$|the data", L"Delete Share|Data{BAR}host"});
  auto store = std::make_shared<TParameterStore>();
  // The items are taken by value because each is edited before it goes into the new store.
  // "Data{BAR}host" has its five characters "{BAR}" replaced by one, giving "Data|host".
  for (std::wstring item : SetupScript().ParameterStores[0]->Items()) {
    if (size_t at = item.find(L"{BAR}"); at != std::wstring::npos) item.replace(at, 5, L"|");
    store->Add(item);
  }
  // The store has to be swapped before PrepareInterpreter and the main loop, so that the run works
  // on the edited parameters.
  SetupScript().ParameterStores = {store};
  PrepareInterpreter(Interpreter());
  RunMainLoop(Interpreter());
  ASSERT_EQ(RunContext().ExitCode.load(), kExitNormal);
  ASSERT_EQ(fake.added.size(), 1u);
  EXPECT_EQ(fake.added[0].path, L"C:\\data");
  EXPECT_EQ(fake.added[0].computer, L"");
  EXPECT_EQ(fake.added[0].name, L"Data C:\\data");
  EXPECT_EQ(fake.added[0].remark, L"the data");
  // Everyone (WD) gets 0x1200a9, the mask for reading and executing files, and the Administrators
  // group (BA) gets full access (FA).
  EXPECT_EQ(fake.added[0].sddl, L"D:(A;;0x1200a9;;;WD)(A;;FA;;;BA)");
  // The fake records the computer first, so "Data|host" from the script appears here as
  // "host|Data".
  EXPECT_EQ(fake.deleted, std::vector<std::wstring>{L"host|Data"});
}

TEST(PermissionCommands, MediaCenterEntriesWrittenAndRemoved) {
  // Machine-wide keys: an id of this test process's own.
  const std::wstring id = NewGuidText();
  const std::wstring apps =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Applications\\" + id;
  const std::wstring entry =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Extensibility\\Categories\\Start Menu\\" + id;
  auto text = [](const std::wstring& key, const wchar_t* value) {
    wchar_t data[512] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
      return std::wstring(L"<none>");
    return std::wstring(data);
  };
  ASSERT_EQ(RunTestScript({L"Create Media Center|C:\\app\\run.exe||http://x/i.png|" + id + L"|My App"}), kExitNormal);
  EXPECT_EQ(text(apps, L"Title"), L"My App");
  EXPECT_EQ(text(entry, L"AppId"), id);
  EXPECT_EQ(text(entry, L"Run"), L"C:\\app\\run.exe");
  EXPECT_EQ(text(entry, L"Context"), L"<none>") << "an empty context is not written";
  EXPECT_EQ(text(entry, L"ImageUrl"), L"http://x/i.png");
  DWORD stamp = 0, size = sizeof(stamp);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), L"TimeStamp", RRF_RT_REG_DWORD, nullptr, &stamp, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(stamp, 141509460u);

  // The second line names an id this test never created; deleting it must not turn the run into a
  // failure.
  ASSERT_EQ(RunTestScript({L"Delete Media Center|" + id, L"Delete Media Center|{00000000-0000-0000-0000-000000000000}"}),
            kExitNormal);
  HKEY probe = nullptr;
  // The key is expected to be gone, so a successful run opens no handle that would need closing.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_READ, &probe), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, apps.c_str(), 0, KEY_READ, &probe), ERROR_SUCCESS);
}
