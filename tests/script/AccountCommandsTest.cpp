/*
 * Runs the script commands that create, delete and list accounts and groups against a fake
 * accounts API. A test fills a TFakeNetAccounts, binds it for the enclosing scope, passes script
 * lines to RunTestScript, and then compares the calls the fake recorded and the script variables
 * left behind with the expected values. The fake has to be filled before the run and has to
 * outlive its binding, which is why it is declared first. The table-driven tests make a new fake
 * for each case, so recorded calls do not carry over.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/AccountFakes.h"

namespace {

// The marker text keeps a variable that was never set apart from one that is set but empty, which
// several cases expect.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// A system whose built-in groups carry German names.
void GermanGroups(TFakeNetAccounts& fake) {
  // The key is the SID, which is the same in each language; the value holds the account name first
  // and its domain second.
  fake.namesBySid[L"S-1-5-32-544"] = {L"Administratoren", L"VORDEFINIERT"};
  fake.namesBySid[L"S-1-5-32-545"] = {L"Benutzer", L"VORDEFINIERT"};
  fake.namesBySid[L"S-1-5-32-555"] = {L"Remotedesktopbenutzer", L"VORDEFINIERT"};
}

} // namespace

TEST(AccountCommands, CreateUserJoinsGroupsOnlyOfAnAccountItCreated) {
  struct Case {
    const char* name;
    DWORD userAddStatus;
    // The expected joins, in the order of the group list; empty where adding the user did not
    // succeed.
    std::vector<std::wstring> memberships;
    bool lastError;
  } cases[] = {
      {"created", NERR_Success,
       {L"LocalGroupAddMemberSid|host|Benutzer|S-1-5-21-1-2-3-1001",
        L"LocalGroupAddMemberSid|host|Remotedesktopbenutzer|S-1-5-21-1-2-3-1001",
        L"LocalGroupAddMemberSid|host|Backup Crew|S-1-5-21-1-2-3-1001"},
       false},
      {"already exists", NERR_UserExists, {}, true},
      {"refused", ERROR_ACCESS_DENIED, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeNetAccounts fake;
    GermanGroups(fake);
    // The joins are made by SID, so the new account's name has to resolve to one. It is keyed by
    // the expanded name svc7.
    fake.sidsByName[L"svc7"] = L"S-1-5-21-1-2-3-1001";
    fake.userAddStatus = c.userAddStatus;
    TNetAccountsBinding bind(&fake);
    // With N set to 7, svc$N$ becomes svc7. The second group is quoted as a whole and has a comma
    // inside: one join is expected for it, under the local name of Remote Desktop Users, and none
    // for "extra". Backup Crew has no entry among the built-in names and is passed on as written.
    ASSERT_EQ(RunTestScript({L"Set Variable|N|7", L"Set Variable|LASTERROR|",
                             L"Create User|svc$N$|Service $N$|runs it|pw|TRUE|TRUE|FALSE|host|"
                             L"Users,\"Remote Desktop Users,extra\",\"Backup Crew\""}),
              kExitNormal);
    // The fake records the attempt even when it answers with an error, so one entry is expected in
    // the failing cases too.
    ASSERT_EQ(fake.usersAdded.size(), 1u);
    const TNewUser& u = fake.usersAdded[0];
    EXPECT_EQ(u.Name, L"svc7");
    EXPECT_EQ(u.FullName, L"Service 7");
    EXPECT_EQ(u.Comment, L"runs it");
    EXPECT_EQ(u.Password, L"pw");
    // The two TRUE fields add the two password flags, and the FALSE after them leaves
    // UF_ACCOUNTDISABLE out. UF_SCRIPT is there either way.
    EXPECT_EQ(u.Flags, static_cast<DWORD>(UF_SCRIPT | UF_PASSWD_CANT_CHANGE | UF_DONT_EXPIRE_PASSWD));
    // The call list also holds the UserAdd entry, so only the joins are picked out by their
    // prefix.
    std::vector<std::wstring> memberships;
    for (const auto& call : fake.calls)
      if (call.rfind(L"LocalGroupAddMemberSid", 0) == 0) memberships.push_back(call);
    EXPECT_EQ(memberships, c.memberships);
    EXPECT_EQ(Var(L"LASTERROR").empty(), !c.lastError) << Var(L"LASTERROR");
    // An error text has to name the expanded account, not the svc$N$ of the script line.
    EXPECT_EQ(Var(L"LASTERROR").find(L"svc7") != std::wstring::npos, c.lastError);
  }
}

TEST(AccountCommands, DisabledAccountFlag) {
  TFakeNetAccounts fake;
  TNetAccountsBinding bind(&fake);
  ASSERT_EQ(RunTestScript({L"Create User|u|||pw|FALSE|FALSE|TRUE||"}), kExitNormal);
  ASSERT_EQ(fake.usersAdded.size(), 1u);
  EXPECT_EQ(fake.usersAdded[0].Flags, static_cast<DWORD>(UF_SCRIPT | UF_ACCOUNTDISABLE));
  // Comparing the whole list also proves that an empty group field leads to no join.
  EXPECT_EQ(fake.calls, std::vector<std::wstring>{L"UserAdd||u"});
}

TEST(AccountCommands, GroupAndMembershipCalls) {
  struct Case {
    std::wstring line;
    // The one call expected, with its fields joined by bars. The membership commands put two
    // backslashes before the computer name: host becomes \\host, \\host stays as it is, and an
    // empty name stays empty. Creating or deleting a group passes the name on unchanged. The last
    // field of a membership line picks the global call when it is TRUE or -1.
    std::wstring call;
  } cases[] = {
      {L"Create Group|Crew $N$|the crew|host", L"LocalGroupAdd|host|Crew 7|the crew"},
      {L"Delete Group|Crew $N$|host", L"LocalGroupDel|host|Crew 7"},
      {L"Delete User|u$N$|", L"UserDel||u7"},
      // Built-in groups named in English reach their local name.
      {L"Add to Group|DOM\\u$N$|administrators|host|FALSE", L"LocalGroupAddMember|\\\\host|Administratoren|DOM\\u7"},
      {L"Add to Group|u|Crew|\\\\host|FALSE", L"LocalGroupAddMember|\\\\host|Crew|u"},
      {L"Add to Group|u|Crew||FALSE", L"LocalGroupAddMember||Crew|u"},
      {L"Add to Group|u|Domain Crew|dc|TRUE", L"GlobalGroupAddUser|\\\\dc|Domain Crew|u"},
      {L"Remove From Group|u|Users|host|FALSE", L"LocalGroupDelMember|\\\\host|Benutzer|u"},
      {L"Remove From Group|u|Domain Crew|dc|-1", L"GlobalGroupDelUser|\\\\dc|Domain Crew|u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TFakeNetAccounts fake;
    GermanGroups(fake);
    TNetAccountsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Set Variable|N|7", L"Set Variable|LASTERROR|", c.line}), kExitNormal);
    EXPECT_EQ(fake.calls, std::vector<std::wstring>{c.call});
    EXPECT_EQ(Var(L"LASTERROR"), L"");
  }
}

TEST(AccountCommands, FailuresReachLastError) {
  TFakeNetAccounts fake;
  fake.status = ERROR_ACCESS_DENIED;
  TNetAccountsBinding bind(&fake);
  ASSERT_EQ(RunTestScript({L"Set Variable|LASTERROR|", L"Add to Group|u|Crew||FALSE", L"Set Variable|AFTER|ran"}),
            kExitNormal);
  EXPECT_NE(Var(L"LASTERROR").find(L"Cannot add u to Crew"), std::wstring::npos) << Var(L"LASTERROR");
  // The line after the failed command still ran, so the failure is reported without ending the
  // script.
  EXPECT_EQ(Var(L"AFTER"), L"ran");
}

TEST(AccountCommands, ConvertSid) {
  struct Case {
    const char* name;
    std::wstring value, direction, expected;
  } cases[] = {
      {"name to SID", L"svc", L"TRUE", L"S-1-5-21-1-2-3-1001"},
      {"unknown name", L"nobody", L"TRUE", L""},
      {"SID to domain and name", L"S-1-5-21-1-2-3-1001", L"FALSE", L"HOST\\svc"},
      {"SID without domain", L"S-1-1-0", L"FALSE", L"Everyone"},
      {"SID that does not resolve", L"S-1-5-21-9-9-9-9", L"FALSE", L""},
      {"no SID at all", L"garbage", L"FALSE", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeNetAccounts fake;
    fake.sidsByName[L"svc"] = L"S-1-5-21-1-2-3-1001";
    fake.namesBySid[L"S-1-5-21-1-2-3-1001"] = {L"svc", L"HOST"};
    // With an empty domain the result is the bare name, with no backslash before it.
    fake.namesBySid[L"S-1-1-0"] = {L"Everyone", L""};
    TNetAccountsBinding bind(&fake);
    // V is both input and output, so a failed lookup has to empty it and not leave the old value
    // standing.
    ASSERT_EQ(RunTestScript({L"Set Variable|V|" + c.value, L"Convert SID|$V$|" + c.direction + L"|"}), kExitNormal);
    EXPECT_EQ(Var(L"V"), c.expected);
  }
}

TEST(AccountCommands, FindAllGroups) {
  struct Case {
    const char* name;
    std::wstring flags;
    DWORD localStatus, globalStatus;
    // Items are joined by bars. One with a space or a quote in it is quoted and its inner quotes
    // are doubled, so say "hi" becomes "say ""hi""".
    std::wstring expected;
  } cases[] = {
      {"local, quoted where needed", L"TRUE|FALSE", 0, 0, L"Crew|\"Remote Desktop Users\"|\"say \"\"hi\"\"\""},
      {"both", L"TRUE|TRUE", 0, 0, L"Crew|\"Remote Desktop Users\"|\"say \"\"hi\"\"\"|Domain"},
      {"neither: empty list", L"FALSE|FALSE", 0, 0, L""},
      {"unreachable", L"TRUE|TRUE", ERROR_BAD_NETPATH, 0, L""},
      {"global pass fails after the local one", L"TRUE|TRUE", 0, ERROR_ACCESS_DENIED,
       L"Crew|\"Remote Desktop Users\"|\"say \"\"hi\"\"\""},
      {"global only fails", L"FALSE|TRUE", 0, ERROR_ACCESS_DENIED, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeNetAccounts fake;
    fake.localGroups = {L"Crew", L"Remote Desktop Users", L"say \"hi\""};
    fake.globalGroups = {L"Domain"};
    fake.enumLocalStatus = c.localStatus;
    fake.enumGlobalStatus = c.globalStatus;
    TNetAccountsBinding bind(&fake);
    // G starts as "old", so an empty result shows that the command wrote the variable. When the
    // local pass fails, the global group is not listed either, while a failed global pass keeps
    // the local names.
    ASSERT_EQ(RunTestScript({L"Set Variable|G|old", L"Find All Groups|$G$|" + c.flags + L"|host"}), kExitNormal);
    EXPECT_EQ(Var(L"G"), c.expected);
  }
}

TEST(AccountCommands, FindAllUsersFilters) {
  const uint64_t now = 1700000000;
  struct Case {
    const char* name;
    std::wstring flags, computer;
    std::wstring expected;
  } cases[] = {
      {"no filter", L"FALSE|FALSE", L"", L"anna|bert|carl|dora|\"e m\""},
      {"lock filter drops locked and expired", L"FALSE|TRUE", L"", L"anna|carl|\"e m\""},
      {"profile filter drops disabled and profile-less", L"TRUE|FALSE", L"", L"anna|bert"},
      {"both", L"TRUE|TRUE", L"", L"anna"},
      {"remote profiles through the administrative share", L"TRUE|FALSE", L"far", L"dora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeNetAccounts fake;
    fake.now = now;
    fake.users = {
        {L"anna", 0, TIMEQ_FOREVER},
        {L"bert", UF_LOCKOUT, TIMEQ_FOREVER},
        // Expires one second from now (UTC): not expired yet.
        {L"carl", 0, static_cast<DWORD>(now + 1)},
        {L"dora", 0, static_cast<DWORD>(now)},
        {L"e m", UF_ACCOUNTDISABLE, TIMEQ_FOREVER},
    };
    // The last part of each SID comes from the first letter, 1097 for anna up to 1101 for "e m",
    // so the five stay distinct.
    for (const wchar_t* user : {L"anna", L"bert", L"carl", L"dora", L"e m"})
      fake.sidsByName[user] = std::wstring(L"S-1-5-21-1-2-3-") + std::to_wstring(1000 + user[0]);
    for (const auto& [user, sid] : fake.sidsByName) fake.profiles[sid] = L"C:\\Users\\" + user;
    // Carl has a profile path but no folder, and dora's folder exists only on the other computer.
    // There C:\Users\dora is looked up as \\far\C$\Users\dora.
    fake.existingFolders = {L"C:\\Users\\anna", L"C:\\Users\\bert", L"C:\\Users\\e m", L"\\\\far\\C$\\Users\\dora"};
    TNetAccountsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({L"Find All Users|U|" + c.flags + L"|" + c.computer}), kExitNormal);
    EXPECT_EQ(Var(L"U"), c.expected);
  }
}

TEST(AccountCommands, FindAllUsersTakesLocalhostAsThisComputer) {
  for (const wchar_t* computer : {L"LOCALHOST", L"\\\\localhost", L""}) {
    SCOPED_TRACE(computer);
    TFakeNetAccounts fake;
    TNetAccountsBinding bind(&fake);
    ASSERT_EQ(RunTestScript({std::wstring(L"Find All Users|U|FALSE|FALSE|") + computer}), kExitNormal);
    // The three spellings have to reach the API as an empty computer name.
    EXPECT_EQ(fake.calls, std::vector<std::wstring>{L"EnumUsers|"});
  }
}
