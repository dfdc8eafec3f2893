/*
 * Runs system query commands of the script language through the test interpreter and compares the
 * variables they leave with expected text. WMI, the directory search and the lock-memory exports
 * are replaced by fakes, while disk space and environment variables come from the real process. A
 * binding object puts a fake in place for its scope, so the fake is declared first and outlives
 * the binding. The lock exports share file-level state, which the memory page test sets or clears
 * before each run.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "fakes/WmiFake.h"
#include "WorkerFixture.h"
#include "system/ArchiveLibrary.h"
#include "system/DirectorySearch.h"
#include "system/HardwareId.h"

namespace {

std::wstring Var(const std::wstring& name) { return VariableOrUndefined(name); }

// Answers each search with the same records and keeps the query text, so a test can check both
// what was asked and how the rows were filtered.
class TFakeDirectory : public IDirectorySearch {
public:
  std::vector<TComputerRecord> records;
  std::wstring commandText;
  bool Execute(const std::wstring& text, std::vector<TComputerRecord>& out) override {
    commandText = text;
    out = records;
    return true;
  }
};
using TDirectoryBinding = TSeamScope<BindDirectorySearch>;

// The exports are plain function pointers and cannot carry an object, so their answer and call log
// live at file level.
int32_t lockCode = 0;
std::vector<std::wstring> lockCalls;
int32_t VEKAPI FakeCheck() { return lockCode; }
int32_t VEKAPI FakeAdd() {
  lockCalls.push_back(L"add");
  return 0;
}
int32_t VEKAPI FakeDelete() {
  lockCalls.push_back(L"delete");
  return 0;
}

// Registers the address of its own member, so the table must stay in place until the destructor
// takes the registration back.
struct TFakeLockExports {
  TArchiveExports exports;
  TFakeLockExports() {
    exports.CheckLockMemoryPrivilege = FakeCheck;
    exports.AddLockMemoryPrivilege = FakeAdd;
    exports.DeleteLockMemoryPrivilege = FakeDelete;
    SetArchiveExports(&exports);
  }
  ~TFakeLockExports() { SetArchiveExports(nullptr); }
};

} // namespace

TEST(SystemQueryCommands, CheckComputer) {
  TFakeWmi wmi;
  TWmiBinding bind(&wmi);
  wmi.reachable = true;
  RunLineCases({{"reachable", L"Check Computer|server1|R", L"R", L"TRUE"}});
  wmi.reachable = false;
  // The text after the caret is the time-out. No gate is set here, so FALSE comes from the fake
  // being unreachable, not from waiting.
  RunLineCases({{"not reachable", L"Check Computer|server1^5|R", L"R", L"FALSE"}});
}

TEST(SystemQueryCommands, CheckComputerGivesUpAfterItsTimeOut) {
  TFakeWmi wmi;
  // A manual-reset event that starts unsignalled holds the connection attempt open, which leaves
  // the time-out as the way for the check to end.
  wmi.connectGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TWmiBinding bind(&wmi);
  ASSERT_EQ(RunTestScriptWithBars({L"Check Computer|silent-host^1|R", L"Set Variable|AFTER|yes"}), kExitNormal);
  EXPECT_EQ(Var(L"R"), L"FALSE");
  EXPECT_EQ(Var(L"AFTER"), L"yes");
  // The check that was given up ends by itself once its connection attempt does.
  SetEvent(wmi.connectGate);
  // The abandoned worker may still use the event and the fake, so it has to finish before the
  // handle is closed and the fake goes out of scope.
  EXPECT_TRUE(WaitForAbandonedWorkers()) << "the abandoned check did not end";
  CloseHandle(wmi.connectGate);
}

TEST(SystemQueryCommands, CheckComputerTimeOutMustBeANumber) {
  TFakeWmi wmi;
  TWmiBinding bind(&wmi);
  EXPECT_EQ(RunTestScriptWithBars({L"Check Computer|host^soon|R", L"Set Variable|AFTER|yes"}), kExitRuntimeError);
  // The bad time-out ends the run on its own line, so the following line is not reached.
  EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
}

TEST(SystemQueryCommands, GenerateSystemId) {
  TFakeWmi wmi;
  wmi.classes[L"Win32_Processor"] = {{{L"Name", TVariant::Text(L"cpu")}}};
  wmi.classes[L"Win32_BaseBoard"] = {{{L"Product", TVariant::Text(L"board")}}};
  TWmiBinding bind(&wmi);
  // The first flag adds the base board and the second the processor, joined in that order before
  // hashing: "board" and "cpu" give the hash of "boardcpu". With the four flags FALSE the variable
  // still gets a hash, not empty text.
  RunLineCases({
      {"processor", L"Generate System ID|$ID$|FALSE|TRUE|FALSE|FALSE", L"ID", Md5HexOfAscii("cpu")},
      {"base board and processor", L"Generate System ID|ID|TRUE|TRUE|FALSE|FALSE", L"ID", Md5HexOfAscii("boardcpu")},
      {"nothing", L"Generate System ID|ID|FALSE|FALSE|FALSE|FALSE", L"ID", L"d41d8cd98f00b204e9800998ecf8427e"},
  });
  wmi.failQueries = true;
  ASSERT_EQ(RunTestScript({L"Set Variable|ID|old", L"Generate System ID|ID|TRUE|TRUE|TRUE|TRUE"}), kExitNormal);
  // A failed query is not a script error: the run ends normally, but the old value is replaced by
  // empty text.
  EXPECT_EQ(Var(L"ID"), L"");
}

TEST(SystemQueryCommands, CheckDiskSpace) {
  TScratchFolder dir;
  ASSERT_EQ(RunTestScript({L"Check Disk Space|FREE|" + dir.Path() + L"|FALSE",
                           L"Check Disk Space|$TOTAL$|" + dir.Path() + L"|TRUE"}),
            kExitNormal);
  const std::wstring free = Var(L"FREE"), total = Var(L"TOTAL");
  ASSERT_FALSE(free.empty());
  // The digit check comes first because std::stoull throws on text that does not start with a
  // number.
  ASSERT_EQ(free.find_first_not_of(L"0123456789"), std::wstring::npos) << free;
  ASSERT_EQ(total.find_first_not_of(L"0123456789"), std::wstring::npos) << total;
  EXPECT_LE(std::stoull(free), std::stoull(total));
  // A drive that is not there answers nothing free and nothing in all.
  ASSERT_EQ(RunTestScript({L"Set Variable|FREE|1", L"Set Variable|TOTAL|1",
                           L"Check Disk Space|FREE|Q:\\no\\such\\place\\|FALSE",
                           L"Check Disk Space|TOTAL|Q:\\no\\such\\place\\|TRUE"}),
            kExitNormal);
  // Both variables were preset to 1, so the zeros must have been written by the command. This
  // relies on the machine having no drive Q.
  EXPECT_EQ(Var(L"FREE"), L"0");
  EXPECT_EQ(Var(L"TOTAL"), L"0");
}

TEST(SystemQueryCommands, FindAllComputers) {
  TFakeDirectory directory;
  TDirectoryBinding bind(&directory);
  // The second field is the primary group: 516 is the well-known RID of domain controllers, 515
  // that of domain computers. Skipping controllers therefore drops dc1.
  directory.records = {{L"dc1.corp.example", L"516"}, {L"pc1.corp.example", L"515"}, {L"pc2.corp.example", L"515"}};
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring expected;
    std::wstring query;
  } cases[] = {
      {"controllers skipped", L"Find All Computers|C|FALSE|FALSE||OU=It's,DC=corp|\\\\dc1", L"pc1.corp.example|pc2.corp.example",
       L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://dc1/OU=It''s,DC=corp' WHERE objectClass='computer'"},
      {"controllers kept", L"Find All Computers|$C$|TRUE|FALSE||DC=corp|dc1",
       L"dc1.corp.example|pc1.corp.example|pc2.corp.example",
       L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://dc1/DC=corp' WHERE objectClass='computer'"},
      {"current domain", L"Find All Computers|C|FALSE|TRUE", L"pc1.corp.example|pc2.corp.example",
       L"SELECT DNSHostname,primaryGroupID FROM 'LDAP://DC7/DC=corp,DC=example,DC=com' WHERE objectClass='computer'"},
  };
  // The current-domain case builds its path from these: \\DC7 loses its backslashes, and
  // Corp.Example.COM is lowered and split into DC=corp,DC=example,DC=com.
  SetEnvironmentVariableW(L"LOGONSERVER", L"\\\\DC7");
  SetEnvironmentVariableW(L"USERDNSDOMAIN", L"Corp.Example.COM");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTestScript({c.line}), kExitNormal);
    EXPECT_EQ(Var(L"C"), c.expected);
    EXPECT_EQ(directory.commandText, c.query);
  }
  SetEnvironmentVariableW(L"LOGONSERVER", nullptr);
  SetEnvironmentVariableW(L"USERDNSDOMAIN", nullptr);
}

TEST(SystemQueryCommands, GetEnvironment) {
  SetEnvironmentVariableW(L"VEK_ENV_TEST", L"value 1");
  ASSERT_EQ(RunTestScript({L"Get Environment|VEK_ENV_TEST|A", L"Get Environment|VEK_NO_SUCH_NAME|$B$",
                           L"Get Environment||ALL"}),
            kExitNormal);
  EXPECT_EQ(Var(L"A"), L"value 1");
  // An unset name comes back between percent signs instead of as empty text.
  EXPECT_EQ(Var(L"B"), L"%VEK_NO_SUCH_NAME%");
  const std::wstring all = Var(L"ALL");
  EXPECT_NE(all.find(L"VEK_ENV_TEST=value 1"), std::wstring::npos);
  // An empty name lists the whole environment, with line breaks written as the script's own
  // $NEWLINE$ text.
  EXPECT_NE(all.find(L"$NEWLINE$"), std::wstring::npos);
  SetEnvironmentVariableW(L"VEK_ENV_TEST", nullptr);
}

TEST(SystemQueryCommands, MemoryPages) {
  TFakeLockExports fake;
  // Codes -2 to 3 have their own answers; the neighbours on both sides, -3 and 4, check that
  // values outside that range fall to UNKNOWNERROR.
  struct Case {
    int32_t code;
    const wchar_t* answer;
  } cases[] = {{-2, L"POLICYERROR"}, {-1, L"ERROR"}, {0, L"LARGE"}, {1, L"SMALL"}, {2, L"PENDINGREBOOT_LARGE"},
               {3, L"PENDINGREBOOT_SMALL"}, {4, L"UNKNOWNERROR"}, {-3, L"UNKNOWNERROR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    lockCode = c.code;
    ASSERT_EQ(RunTestScript({L"Get Memory Pages|$P$"}), kExitNormal);
    EXPECT_EQ(Var(L"P"), c.answer);
  }
  // The comparison is exact: upper-case TRUE deletes the privilege, while "true", "True" and even
  // empty text add it. Comparing the whole log also proves that one export was called, once.
  struct SetCase {
    const wchar_t* param;
    const wchar_t* call;
  } setCases[] = {{L"TRUE", L"delete"}, {L"true", L"add"}, {L"True", L"add"}, {L"FALSE", L"add"}, {L"", L"add"}, {L"-1", L"add"}};
  for (const auto& c : setCases) {
    SCOPED_TRACE(c.param);
    lockCalls.clear();
    ASSERT_EQ(RunTestScript({std::wstring(L"Set Memory Pages|") + c.param}), kExitNormal);
    EXPECT_EQ(lockCalls, std::vector<std::wstring>{c.call});
  }
}
