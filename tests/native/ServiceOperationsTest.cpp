/*
 * Runs the service operations against a service manager kept in memory and checks the calls they
 * make, the services they leave and the undo records they write. The fixtures bind the fake
 * manager in place of the real one and let the waiting loops poll without pausing. Operations get
 * their input as lists of text items, so many tests are tables of items and expected results. One
 * test carries the recorded requests on into a real undo log and replays them against the same
 * fake.
 */
#include "native/ServiceOperations.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "foundation/Errors.h"
#include "native/NativeArguments.h"
#include "native/NativeFixture.h"
#include "native/NativeTestSupport.h"
#include "native/Replay.h"
#include "native/UndoLog.h"

namespace {

// A service manager that keeps its services in memory and records each call.
class TFakeServiceManager : public IServiceManager {
public:
  // One service as the fake knows it: how it was created, the state it is in or heading for, and
  // the optional settings by their level.
  struct TService {
    TServiceCreate Created;
    DWORD State = SERVICE_STOPPED;
    // States QueryState reports before it settles on State.
    std::deque<DWORD> Pending;
    std::map<DWORD, TServiceConfig2> Config;
  };
  std::map<std::wstring, TService> Services;
  std::vector<std::wstring> Calls;
  // A value other than zero makes each creation fail with it, even for a name that exists already.
  DWORD CreateError = 0;
  // A service that never leaves its pending state.
  bool StuckPending = false;

  // The call is noted before the error is decided, so failed attempts show in the list too. The
  // same holds for the other recorded calls.
  DWORD Create(const TServiceCreate& s) override {
    Calls.push_back(L"create " + s.Name);
    if (CreateError) return CreateError;
    if (Services.count(s.Name)) return ERROR_SERVICE_EXISTS;
    Services[s.Name].Created = s;
    return 0;
  }
  DWORD Start(const std::wstring& name, const std::wstring& argument) override {
    Calls.push_back(L"start " + name + L" " + argument);
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (s->State == SERVICE_RUNNING) return ERROR_SERVICE_ALREADY_RUNNING;
    s->State = SERVICE_RUNNING;
    // The final state is set at once, but queries report the pending states first: after a start
    // the first two polls see it pending and the third sees it running.
    s->Pending = {SERVICE_START_PENDING, SERVICE_START_PENDING};
    return 0;
  }
  DWORD Stop(const std::wstring& name) override {
    Calls.push_back(L"stop " + name);
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (s->State == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    s->State = SERVICE_STOPPED;
    // One poll sees the stop pending, the next sees the service stopped.
    s->Pending = {SERVICE_STOP_PENDING};
    return 0;
  }
  DWORD QueryState(const std::wstring& name, DWORD& state) override {
    ++Queries;
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    // The front entry is reported without being taken off, so the queue does not drain and the
    // caller has to give up by itself. Without entries the settled state is reported even so.
    if (StuckPending && !s->Pending.empty()) return state = s->Pending.front(), 0;
    if (!s->Pending.empty()) {
      state = s->Pending.front();
      s->Pending.pop_front();
      return 0;
    }
    state = s->State;
    return 0;
  }
  DWORD SetStartType(const std::wstring& name, DWORD startType) override {
    Calls.push_back(L"starttype " + name + L" " + std::to_wstring(startType));
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    s->Created.StartType = startType;
    return 0;
  }
  DWORD Delete(const std::wstring& name) override {
    Calls.push_back(L"delete " + name);
    // erase returns how many entries went, so a missing name gives the error. The state is not
    // checked: a running service would be deleted as well, which is why tests look at the order of
    // the calls.
    return Services.erase(name) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
  }
  DWORD QueryConfig2(const std::wstring& name, TServiceConfig2& config) override {
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    // The level is input and output: it picks the setting, and is saved first because the next
    // assignment overwrites the whole structure. A level that was not set before reads as a
    // default structure, not as an error.
    DWORD level = config.Level;
    auto found = s->Config.find(level);
    config = found != s->Config.end() ? found->second : TServiceConfig2();
    config.Level = level;
    return 0;
  }
  DWORD ChangeConfig2(const std::wstring& name, const TServiceConfig2& config) override {
    Calls.push_back(L"config " + name + L" " + std::to_wstring(config.Level));
    TService* s = Find(name);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Replaces the whole structure for that level; fields are not merged with the earlier ones.
    s->Config[config.Level] = config;
    return 0;
  }
  int Queries = 0;

private:
  // The pointer leads into the map and is valid until that service is erased.
  TService* Find(const std::wstring& name) {
    auto found = Services.find(name);
    return found == Services.end() ? nullptr : &found->second;
  }
};
using TServiceBinding = TSeamScope<BindServiceManager>;

class NativeServices : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    // Polls without sleeping: the limit is counted in polls, never in time.
    ServiceWaitLimits() = {0, 3};
  }
  // Puts the service straight into the map, so the set-up leaves no entry in the call list.
  void AddService(const std::wstring& name, DWORD state) { manager_.Services[name].State = state; }

  TFakeServiceManager manager_;
  // Comes after the manager it points to, so it is destroyed first.
  TServiceBinding binding_{&manager_};
};

// The items in the order the control operation reads them: name, start argument, action, wait flag
// and start type code. The defaults wait for the result and leave the start type alone.
std::vector<std::wstring> ControlItems(const std::wstring& name, const std::wstring& action,
                                       const std::wstring& wait = L"TRUE", const std::wstring& startCode = L"0") {
  return {name, L"arg", action, wait, startCode};
}

// Services come first and groups after them, each name ended by a null character and the list by
// one more. A name with a plus in it counts as a group: its first plus is dropped and one is put
// in front, so "Net+Group+X" becomes "+NetGroup+X". Empty text gives an empty result without null
// characters.
TEST(ServiceDependencies, NamesThenGroupsAsADoubleNulList) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // The expected texts need the s suffix, as a plain literal would be cut at its first null
    // character.
    std::wstring text, expected;
  } cases[] = {
      {"service then group", L"Tcpip[~]+NetBIOSGroup", L"Tcpip\0+NetBIOSGroup\0\0"s},
      {"group listed first still goes last", L"+Grp[~]RpcSs", L"RpcSs\0+Grp\0\0"s},
      {"a group alone keeps its plus", L"+Grp", L"+Grp\0\0"s},
      {"$NULL$ stands for the tilde", L"Tcpip[$NULL$]Dhcp", L"Tcpip\0Dhcp\0\0"s},
      {"only the first plus goes", L"Net+Group+X", L"+NetGroup+X\0\0"s},
      {"nothing", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, BuildServiceDependencies(c.text));
  }
}

// Items are read in threes: a free name, the action and its delay. Four items thus give one action
// and the fourth is left out. A quoted name may contain a comma and is still one item.
TEST(ServiceFailureActions, TriplesWithTheNameInTheMiddle) {
  struct Case {
    const char* name;
    std::wstring text;
    std::vector<TFailureAction> expected;
  } cases[] = {
      {"restart then none", L"a,Restart the service,60000,b,Take no action,0",
       {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}}},
      {"names ignore case", L"x,RUN A PROGRAM,5,x,restart the computer,7",
       {{SC_ACTION_RUN_COMMAND, 5}, {SC_ACTION_REBOOT, 7}}},
      {"an incomplete triple is not read", L"x,Restart the service,1,x", {{SC_ACTION_RESTART, 1}}},
      {"quoted names", L"\"a,b\",\"Run a program\",9", {{SC_ACTION_RUN_COMMAND, 9}}},
      {"nothing", L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, ParseFailureActions(c.text));
  }
}

TEST(ServiceConfigData, EveryLevelSurvivesTheUndoData) {
  TServiceConfig2 failure;
  failure.Level = SERVICE_CONFIG_FAILURE_ACTIONS;
  failure.ResetPeriod = 86400;
  failure.RebootMessage = L"going down, now";
  // Set but empty, which differs from not set at all; the round trip has to keep the two apart.
  failure.Command = L"";
  failure.Actions = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_NONE, 0}};
  TServiceConfig2 privileges;
  privileges.Level = SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO;
  // The null character between the two names has to survive the comma text as well.
  privileges.Privileges = std::wstring(L"SeBackupPrivilege") + L'\0' + L"SeRestorePrivilege";
  TServiceConfig2 sid;
  sid.Level = SERVICE_CONFIG_SERVICE_SID_INFO;
  sid.Number = SERVICE_SID_TYPE_RESTRICTED;
  for (const TServiceConfig2& config : {failure, privileges, sid}) {
    SCOPED_TRACE(config.Level);
    // The data goes through the comma text of the logs.
    std::vector<std::wstring> items = CommaTextToList(ListToCommaText(EncodeServiceConfig2(config)));
    TServiceConfig2 back;
    ASSERT_TRUE(DecodeServiceConfig2(items, back));
    EXPECT_EQ(config, back);
  }
  TServiceConfig2 ignored;
  // An unknown level is reported by the result, so a record with one is not taken for a valid
  // setting.
  EXPECT_FALSE(DecodeServiceConfig2({L"99", L"1"}, ignored));
}

// Action "5" gives 5 % 3 = 2, stop and delete. Starting a running service or stopping a stopped
// one gets an error code from the fake, but the operation takes it as done. Refused texts make no
// call, and the operation still succeeds.
TEST_F(NativeServices, ControlServiceTakesItsActionModuloThree) {
  struct Case {
    const char* name;
    std::wstring action;
    DWORD initial;
    std::vector<std::wstring> calls;
    bool remains;
  } cases[] = {
      {"start", L"0", SERVICE_STOPPED, {L"start Svc arg"}, true},
      {"start a running service: no question", L"0", SERVICE_RUNNING, {L"start Svc arg"}, true},
      {"stop", L"1", SERVICE_RUNNING, {L"stop Svc"}, true},
      {"stop and delete", L"2", SERVICE_RUNNING, {L"stop Svc", L"delete Svc"}, false},
      {"stop and delete a stopped service", L"2", SERVICE_STOPPED, {L"stop Svc", L"delete Svc"}, false},
      {"5 modulo 3: stop and delete", L"5", SERVICE_RUNNING, {L"stop Svc", L"delete Svc"}, false},
      {"4 modulo 3: stop", L"4", SERVICE_RUNNING, {L"stop Svc"}, true},
      {"3 modulo 3: start", L"3", SERVICE_STOPPED, {L"start Svc arg"}, true},
      {"text is refused", L"stop", SERVICE_RUNNING, {}, true},
      {"a sign is refused", L"-1", SERVICE_RUNNING, {}, true},
      {"empty is refused", L"", SERVICE_RUNNING, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.Services.clear();
    manager_.Calls.clear();
    AddService(L"Svc", c.initial);
    EXPECT_TRUE(RunOperation(kOpControlService, ControlItems(L"Svc", c.action)));
    EXPECT_EQ(c.calls, manager_.Calls);
    EXPECT_EQ(c.remains, manager_.Services.count(L"Svc") == 1);
    EXPECT_TRUE(dialogs_.Questions.empty());
  }
  // The log gathers the lines of all cases, so one look after the loop is enough.
  EXPECT_NE(LogText().find(L"Svc: action \"stop\" refused"), std::wstring::npos);
}

// The same endless wait is met with both answers: IGNORE lets the operation succeed, ABORT makes
// it fail.
TEST_F(NativeServices, APendingStartIsGivenUpOnAfterItsLimit) {
  AddService(L"Svc", SERVICE_STOPPED);
  manager_.StuckPending = true;
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"test");
  EXPECT_TRUE(RunOperation(kOpControlService, ControlItems(L"Svc", L"0")));
  // The first poll and one for each of the three allowed pauses.
  EXPECT_EQ(4, manager_.Queries);
  EXPECT_NE(LogText().find(SystemErrorMessage(ERROR_SERVICE_REQUEST_TIMEOUT)), std::wstring::npos);

  // The counter runs on across operations and has to be cleared. The fake now counts the service
  // as running, so the stop goes through and waits on its own pending state.
  manager_.Queries = 0;
  SetVariable(L"NATIVE_ERROR", L"ABORT", L"test");
  EXPECT_FALSE(RunOperation(kOpControlService, ControlItems(L"Svc", L"1")));
  EXPECT_EQ(4, manager_.Queries);
}

// The stuck state would end in a timeout if the operation looked at it, so both the result and the
// zero count show that it does not.
TEST_F(NativeServices, WithoutTheWaitFlagNothingIsPolled) {
  AddService(L"Svc", SERVICE_STOPPED);
  manager_.StuckPending = true;
  EXPECT_TRUE(RunOperation(kOpControlService, ControlItems(L"Svc", L"0", L"FALSE")));
  EXPECT_EQ(0, manager_.Queries);
}

TEST_F(NativeServices, StartTypeCodesChangeOnlyTheStartType) {
  struct Case {
    std::wstring code;
    DWORD startType;
  } cases[] = {{L"10", SERVICE_AUTO_START}, {L"20", SERVICE_DEMAND_START}, {L"30", SERVICE_DISABLED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.code));
    manager_.Services.clear();
    AddService(L"Svc", SERVICE_RUNNING);
    EXPECT_TRUE(RunOperation(kOpControlService, ControlItems(L"Svc", L"1", L"TRUE", c.code)));
    EXPECT_EQ(c.startType, manager_.Services[L"Svc"].Created.StartType);
  }
}

// Adds a program file for the service to run: it lies in the data folder and is reached through
// file group 7, whose target is the app folder in the temporary tree.
class NativeServiceInstall : public NativeServices {
protected:
  void SetUp() override {
    NativeServices::SetUp();
    NativeEngine().DataFolder = tree_.Path(L"data\\");
    tree_.Write(L"data\\bin\\svc.exe", "service program");
    // The file name is read when the group is asked for, not when the function is set, so a test
    // can still change programName_ after the set-up. Other ids give an empty group.
    NativeEngine().FileGroupOf = [this](const std::wstring& id) {
      std::vector<std::pair<std::wstring, std::wstring>> group;
      if (id == L"7") group.emplace_back(L"bin\\" + programName_, L"");
      return group;
    };
  }
  // Fixes the items that do not vary, among them the group id, the names, the dependencies and the
  // password text that a test later looks for in the log.
  std::vector<std::wstring> Items(const std::wstring& shared, const std::wstring& interactive,
                                  const std::wstring& start, const std::wstring& errorControl,
                                  const std::wstring& arguments = L"") {
    return {L"7", L"VekSvc", L"Vek Service", L"", L"", L"Tcpip[~]+Grp", tree_.Path(L"app"), shared,
            interactive, start, errorControl, L"", L"secret", arguments};
  }
  TTempTree tree_;
  std::wstring programName_ = L"svc.exe";
};

TEST_F(NativeServiceInstall, CreatesTheServiceAfterItsProgramWithItsRecordFirst) {
  struct Case {
    const char* name;
    std::wstring shared, interactive, start, errorControl, arguments;
    DWORD type, startType, errorType;
    // What follows the program path in the command line: the closing quote and, after a space, the
    // arguments, as in "...\svc.exe" -x. The quote has to close before them or they would become
    // part of the path.
    std::wstring binarySuffix;
  } cases[] = {
      {"own process, on demand, normal", L"0", L"FALSE", L"1", L"1", L"", SERVICE_WIN32_OWN_PROCESS,
       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"\""},
      {"shared and interactive, automatic, ignore", L"1", L"TRUE", L"0", L"0", L"-x",
       SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
       L"\" -x"},
      {"other codes: disabled, severe", L"0", L"FALSE", L"9", L"7", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED,
       SERVICE_ERROR_SEVERE, L"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.Services.clear();
    undo_.Calls.clear();
    EXPECT_TRUE(RunOperation(kOpInstallService, Items(c.shared, c.interactive, c.start, c.errorControl, c.arguments)));
    ASSERT_EQ(1u, manager_.Services.count(L"VekSvc"));
    const TServiceCreate& created = manager_.Services[L"VekSvc"].Created;
    EXPECT_EQ(L"\"" + tree_.Path(L"app\\svc.exe") + c.binarySuffix, created.BinaryPath);
    EXPECT_EQ(c.type, created.Type);
    EXPECT_EQ(c.startType, created.StartType);
    EXPECT_EQ(c.errorType, created.ErrorControl);
    // The length counts the null characters: 5 + 1 for Tcpip, 4 + 1 for the group and 1 to end the
    // list make 12.
    EXPECT_EQ(std::wstring(L"Tcpip\0+Grp\0\0", 12), created.Dependencies);
    ASSERT_FALSE(undo_.Calls.empty());
    // The service's record is the last one, after those of the file copy. An undo runs backwards,
    // so it deletes the service before it removes the program.
    EXPECT_EQ(L"Record:Create Service:VekSvc", undo_.Calls.back());
  }
  EXPECT_EQ(std::wstring::npos, LogText().find(L"secret"));
}

// IGNORE does not help here: without its program the service would be of no use, so the operation
// fails before it calls the manager or records a creation.
TEST_F(NativeServiceInstall, AFailedCopyFailsTheOperationAndCreatesNothing) {
  programName_ = L"missing.exe";
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"test");
  EXPECT_FALSE(RunOperation(kOpInstallService, Items(L"0", L"FALSE", L"1", L"1")));
  EXPECT_TRUE(manager_.Calls.empty());
  for (const std::wstring& call : undo_.Calls) EXPECT_EQ(std::wstring::npos, call.find(L"Create Service"));
}

// The record is written before the creation is tried and has to be taken back when that fails.
// Kept, it would make a later undo delete a VekSvc that this operation did not create.
TEST_F(NativeServiceInstall, AnIgnoredCreateFailureDropsItsRecord) {
  manager_.CreateError = ERROR_ACCESS_DENIED;
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"test");
  EXPECT_TRUE(RunOperation(kOpInstallService, Items(L"0", L"FALSE", L"1", L"1")));
  ASSERT_GE(undo_.Calls.size(), 2u);
  EXPECT_EQ(L"Record:Create Service:VekSvc", undo_.Calls[undo_.Calls.size() - 2]);
  EXPECT_EQ(L"Drop", undo_.Calls.back());
}

// Replays the configure records the operations made, as a rollback would.
TEST_F(NativeServices, ConfigureRecordsTheOldConfigurationAndRollbackPutsItBack) {
  AddService(L"Svc", SERVICE_RUNNING);
  TServiceConfig2 before;
  before.Level = SERVICE_CONFIG_FAILURE_ACTIONS;
  before.ResetPeriod = 10;
  before.RebootMessage = L"old message";
  before.Command = L"";
  before.Actions = {{SC_ACTION_REBOOT, 5}};
  manager_.Services[L"Svc"].Config[SERVICE_CONFIG_FAILURE_ACTIONS] = before;
  TServiceConfig2 delayed;
  delayed.Level = SERVICE_CONFIG_DELAYED_AUTO_START_INFO;
  manager_.Services[L"Svc"].Config[SERVICE_CONFIG_DELAYED_AUTO_START_INFO] = delayed;

  // The two texts show the difference between empty and absent: "[~]" sets an empty reboot
  // message, while an empty item leaves the command unset.
  EXPECT_TRUE(RunOperation(kOpConfigureServiceFailure,
                           {L"Svc", L"[~]", L"", L"86400", L"a,Restart the service,60000,b,Take no action,0"}));
  EXPECT_TRUE(RunOperation(kOpConfigureService, {L"Svc", L"0", L"1", L"", L""}));
  const TServiceConfig2& changed = manager_.Services[L"Svc"].Config[SERVICE_CONFIG_FAILURE_ACTIONS];
  EXPECT_EQ(86400u, changed.ResetPeriod);
  EXPECT_EQ(std::optional<std::wstring>(L""), changed.RebootMessage);
  EXPECT_EQ(std::nullopt, changed.Command);
  EXPECT_EQ((std::vector<TFailureAction>{{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}}), changed.Actions);
  EXPECT_EQ(1u, manager_.Services[L"Svc"].Config[SERVICE_CONFIG_DELAYED_AUTO_START_INFO].Number);

  TTempTree tree;
  TNativeUndoLog log;
  log.SetDefaultBaseProvider([&] { return tree.Path(L"cache\\{P}"); });
  // The fixture has collected the requests of both operations; just the ones that restore a
  // configuration are passed on to the real log.
  for (const TUndoRecord& request : undo_.Requests)
    if (std::holds_alternative<undo::TRestoreServiceConfig>(request)) log.Record(request);
  TQuietReplayHost host;
  // The replay reaches the same fake through the binding, so its effect can be read from the
  // service directly.
  EXPECT_EQ(1, ReplayNativeLogs(host, TReplayMode::Rollback, L"{P}", log).Code);
  EXPECT_EQ(before, manager_.Services[L"Svc"].Config[SERVICE_CONFIG_FAILURE_ACTIONS]);
  EXPECT_EQ(0u, manager_.Services[L"Svc"].Config[SERVICE_CONFIG_DELAYED_AUTO_START_INFO].Number);
}

// The setting item picks the level, the other items the data. For the failure flag 5 is stored as
// 1, for the shutdown time the number comes from the second item, 180000, and the privilege text
// turns "[~]" into a null character, 7 characters in total.
TEST_F(NativeServices, ConfigureSettingsMapToTheirLevels) {
  struct Case {
    std::wstring setting, value, second, text;
    DWORD level;
    DWORD number;
    std::wstring privileges;
  } cases[] = {
      {L"0", L"1", L"", L"", SERVICE_CONFIG_DELAYED_AUTO_START_INFO, 1, L""},
      {L"1", L"5", L"", L"", SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, 1, L""},
      {L"2", L"2", L"", L"", SERVICE_CONFIG_SERVICE_SID_INFO, SERVICE_SID_TYPE_RESTRICTED, L""},
      {L"2", L"1", L"", L"", SERVICE_CONFIG_SERVICE_SID_INFO, SERVICE_SID_TYPE_UNRESTRICTED, L""},
      {L"3", L"", L"", L"SeA[~]SeB", SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, 0, std::wstring(L"SeA\0SeB", 7)},
      {L"4", L"1", L"180000", L"", SERVICE_CONFIG_PRESHUTDOWN_INFO, 180000, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.setting + L"/" + c.value));
    manager_.Services.clear();
    AddService(L"Svc", SERVICE_STOPPED);
    EXPECT_TRUE(RunOperation(kOpConfigureService, {L"Svc", c.setting, c.value, c.second, c.text}));
    // Has to come before the lookup below, since operator[] would add a missing level and hide
    // that nothing was set.
    ASSERT_EQ(1u, manager_.Services[L"Svc"].Config.count(c.level));
    const TServiceConfig2& set = manager_.Services[L"Svc"].Config[c.level];
    EXPECT_EQ(c.number, set.Number);
    EXPECT_EQ(c.privileges, set.Privileges);
  }
}

TEST_F(NativeServices, ReplayStopsARunningServiceBeforeItDeletesIt) {
  AddService(L"Svc", SERVICE_RUNNING);
  // The result is an error code, so 0 means success. The calls are compared before the second
  // attempt, which may add entries of its own.
  EXPECT_EQ(0u, StopAndDeleteService(L"Svc", [](DWORD) { return true; }));
  EXPECT_EQ((std::vector<std::wstring>{L"stop Svc", L"delete Svc"}), manager_.Calls);
  // Gone already: nothing to do, no failure.
  EXPECT_EQ(0u, StopAndDeleteService(L"Svc", [](DWORD) { return true; }));
}

} // namespace
