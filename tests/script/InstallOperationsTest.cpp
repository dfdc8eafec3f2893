/*
 * Checks what the install commands record or queue instead of carrying out. In package mode a line
 * adds names and values to OpRecords; with NATIVE_ENGINE and DELAYUNTIL_APPLYCHANGES set to TRUE
 * it puts an item into the native engine's queue. RecordLine runs the line and copies the records
 * while the run is still going. The caller must create a TTestRun first and keep it alive, because
 * the exit code, the queue and the shortcut lists are read after RecordLine has returned.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "foundation/OperationRecordQueue.h"
#include "native/NativeWorker.h"
#include "native/Spooler.h"
#include "script/InstallOperationRecords.h"

namespace {

// Runs one line with header "HID" in the caller's fresh run and returns the
// .par lines it recorded (taken before the next line: the end of the run
// empties them).
std::vector<std::wstring> RecordLine(const std::wstring& line, const std::vector<std::wstring>& variables = {}) {
  // The second line is an unknown command that does nothing. It is there so that the callback is
  // called once more after the line under test, while the records still exist.
  LoadTestScriptWithBars({line, L"No Such Command"});
  TSetupScript& script = SetupScript();
  // One header for each of the two lines. The records of the first are named after it: AHID for
  // the switch and PHID_1, PHID_2 and so on for the values.
  script.CommandHeaders = THashedStringList{L"HID", L"0"};
  // The list alternates names and values; the + 1 in the condition keeps a name without a value
  // from being read past the end.
  for (size_t i = 0; i + 1 < variables.size(); i += 2) SetVariable(variables[i], variables[i + 1], L"Test");
  TInterpreter& state = Interpreter();
  std::vector<std::wstring> recorded;
  state.LineCallback = [&recorded](int line) {
    if (line == 2) recorded = OpRecords();
    return true;
  };
  PrepareInterpreter(state);
  RunMainLoop(state);
  // The callback refers to the local list, so it must be gone before this function returns.
  state.LineCallback = nullptr;
  return recorded;
}

// A registry line records only values that contain a variable, yet each keeps the number of its
// position: with $D$ in second place, PHID_2 stands alone. The INI, file type and service rows
// record plain values as well. The service description comes last, as PHID_9, although it precedes
// the group in the line.
TEST(InstallOperations, PackageModeRecordsTheOperationsValues) {
  struct Case {
    const char* name;
    std::wstring line;
    std::vector<std::wstring> records;
  } cases[] = {
      {"folder", L"Create Folder|$D$\\\\sub", {L"AHID", L"TRUE", L"PHID_1", L"C:\\x\\sub"}},
      {"registry: only values with a variable, numbering kept",
       L"Write Registry|1|1|Key|$D$|plain|TRUE|FALSE",
       {L"AHID", L"TRUE", L"PHID_2", L"C:\\x"}},
      {"registry: key with a variable alone records only the first",
       L"Write Registry|1|1|$D$|name|data|TRUE|FALSE",
       {L"AHID", L"TRUE", L"PHID_1", L"C:\\x"}},
      {"INI: four values in order",
       L"Edit INI File|$D$|a.ini|0|Sec|Key|Val",
       {L"AHID", L"TRUE", L"PHID_1", L"C:\\x", L"PHID_2", L"Sec", L"PHID_3", L"Key", L"PHID_4", L"Val"}},
      {"file type: values before the bars",
       L"Create File Type|Prog^TRUE|$D$\\\\a.exe|Desc^x|ico|0|.a|",
       {L"AHID", L"TRUE", L"PHID_1", L"Prog", L"PHID_2", L"C:\\x\\a.exe", L"PHID_3", L"Desc", L"PHID_4", L"ico",
        L"PHID_5", L"0"}},
      {"ODBC data source: the switch alone", L"Create ODBC DSN|dsn|drv", {L"AHID", L"TRUE"}},
      {"service: tilde in the dependencies becomes $NULL$",
       L"Install Service||C:\\svc||Svc|Disp|Desc|||Grp|a~b|||acct|pw|args",
       {L"AHID", L"TRUE", L"PHID_1", L"C:\\svc", L"PHID_2", L"Svc", L"PHID_3", L"Disp", L"PHID_4", L"Grp",
        L"PHID_5", L"a$NULL$b", L"PHID_6", L"acct", L"PHID_7", L"pw", L"PHID_8", L"args", L"PHID_9", L"Desc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each row, declared before RecordLine so that it still exists when the exit
    // code is read.
    TTestRun fresh;
    EXPECT_EQ(RecordLine(c.line, {L"D", L"C:\\x"}), c.records);
    EXPECT_EQ(RunContext().ExitCode.load(), kExitNormal);
  }
}

// The shortcut's name and description go to a list of their own, the other values to the records,
// and both lists number from PHID_1. The name is stored as short form, bar, long form, and the
// leading blanks survive only in the long one.
TEST(InstallOperations, ShortcutNamesAndPinListsInPackageMode) {
  TTestRun run;
  auto records = RecordLine(
      L"Create Shortcut|C:\\app.exe^TRUE|  Long Shortcut Name|C:\\menu|Desc|-a|C:\\w^TRUE||0^My.App|0^X7");
  EXPECT_EQ(InstallOperationRecords().ShortcutNames,
            (std::vector<std::wstring>{L"PHID_1", L"Long~1|  Long Shortcut Name", L"Desc"}));
  EXPECT_EQ(records, (std::vector<std::wstring>{L"AHID", L"TRUE", L"PHID_1", L"C:\\menu", L"PHID_2", L"C:\\app.exe",
                                                L"PHID_3", L"-a", L"PHID_4", L"C:\\w"}));
  // The pin lists identify the shortcut by its full path, leading blanks included. A new pin adds
  // the part behind the caret of the last argument, X7, and the target.
  std::wstring link = L"C:\\menu\\  Long Shortcut Name.lnk";
  EXPECT_EQ(PinLists().PreventPinning, std::vector<std::wstring>{link});
  EXPECT_EQ(PinLists().RunAsAdmin, std::vector<std::wstring>{link});
  EXPECT_EQ(PinLists().NewPins, std::vector<std::wstring>{link + L"|X7|C:\\app.exe"});
}

// A delayed command may only queue: the folder must not exist afterwards, and the queue must hold
// this one item.
TEST(InstallOperations, NativeModeQueuesWhenDelayed) {
  TTestRun run;
  RecordLine(L"Create Folder|C:\\never-made", {L"NATIVE_ENGINE", L"TRUE", L"DELAYUNTIL_APPLYCHANGES", L"TRUE"});
  EXPECT_EQ(RunContext().ExitCode.load(), kExitNormal);
  EXPECT_EQ(GetFileAttributesW(L"C:\\never-made"), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(NativeEngine().Queue.size(), 1u);
  EXPECT_EQ(NativeEngine().Queue[0].Command, L"Create Folder");
}

// Variables are expanded before queueing, so $N$ arrives as Svc, and [S] in the data source's
// attributes as db1, while [~] stays as written. The failure program and its arguments become one
// item, with the program in quotes; a lone [~] is neither quoted nor joined with -r.
TEST(InstallOperations, NativeLinesQueueTheirPreparedItems) {
  struct Case {
    const char* name;
    std::wstring line;
    std::vector<std::wstring> variables;
    std::vector<std::wstring> items;
  } cases[] = {
      {"install: header, names and texts first, then the line's parameters",
       L"Install Service||C:\\svc||$N$|Disp|Desc|0|FALSE|Grp|Tcpip[~]+G|1|2|acct|pw|args",
       {L"N", L"Svc"},
       {L"HID", L"Svc", L"Disp", L"Desc", L"Grp", L"Tcpip[~]+G", L"C:\\svc", L"0", L"FALSE", L"1", L"2", L"acct", L"pw",
        L"args"}},
      {"control", L"Control Service|Svc|go|2|20|TRUE", {}, {L"Svc", L"go", L"2", L"TRUE", L"20"}},
      {"configure", L"Configure Service|Svc||||0|1|0|x", {}, {L"Svc", L"0", L"1", L"0", L"x"}},
      {"failure: the program quoted before its arguments",
       L"Configure Service Failure|Svc||||86400|a,Restart the service,0|||Bye|C:\\p.exe|-r", {},
       {L"Svc", L"Bye", L"\"C:\\p.exe\" -r", L"86400", L"a,Restart the service,0"}},
      {"failure: [~] stays alone", L"Configure Service Failure|Svc|||||||||[~]|-r", {},
       {L"Svc", L"", L"[~]", L"", L""}},
      {"data source: the attributes' brackets expanded", L"Create ODBC DSN|dsn|drv|TRUE|Server=[S]", {L"S", L"db1"},
       {L"dsn", L"drv", L"TRUE", L"Server=db1"}},
      {"driver: the header first", L"Install ODBC Driver|Vek Driver|||C:\\odbc||A=1", {},
       {L"HID", L"Vek Driver", L"C:\\odbc", L"A=1"}},
      {"assembly: the header first", L"Install Assembly||TRUE|C:\\asm", {}, {L"HID", L"C:\\asm", L"TRUE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's own variables follow as further pairs, so each row must list an even number of
    // texts.
    std::vector<std::wstring> variables{L"NATIVE_ENGINE", L"TRUE", L"DELAYUNTIL_APPLYCHANGES", L"TRUE"};
    variables.insert(variables.end(), c.variables.begin(), c.variables.end());
    TTestRun fresh;
    RecordLine(c.line, variables);
    EXPECT_EQ(RunContext().ExitCode.load(), kExitNormal);
    ASSERT_EQ(NativeEngine().Queue.size(), 1u);
    // Decoding the comma text gives back items that contain commas whole, such as "a,Restart the
    // service,0".
    EXPECT_EQ(CommaTextToList(NativeEngine().Queue[0].Arguments), c.items);
  }
}

} // namespace
