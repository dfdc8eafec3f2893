/*
 * Drives whole scripts through the interpreter and checks the exit code, the variables and the
 * side effects. Many scripts end with a line that sets B to "reached", so an undefined B shows
 * that the run stopped earlier. Most tests use RunTestScript; those that need a callback,
 * overrides or plug-in commands load the script first, change the shared state and then start the
 * run. That state outlives a test, so callbacks and plug-in names are taken back at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptFixture.h"
#include "dialogs/DialogHost.h"
#include "foundation/EngineMessages.h"
#include "foundation/OperationRecordQueue.h"
#include "script/CommandRegistry.h"

namespace {

// Returns a marker for a variable that was never set, so a line that did not run differs from one
// that set empty text.
std::wstring Var(const wchar_t* name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

} // namespace

TEST(Dispatcher, EveryCommandNameIsKnown) {
  const auto& names = KnownCommandNames();
  for (const wchar_t* name : {L"Web Media Block", L"Display Dialog", L"Hide Dialog", L"Apply Patch", L"Reboot and Login",
                              L"Copy/Move Local Files", L"Run .NET Installer Class", L"Read Registry", L"Check Registry"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Names match exactly.
  EXPECT_EQ(FindCommand(L"set variable"), nullptr);
}

// Whatever is still missing when this runs: fewer names each time a family lands.
TEST(Dispatcher, CommandsNotInThisBuildEndTheRunAsAnError) {
  // The loop covers only commands missing from the build and is empty once all are available. A
  // missing command must end the run, not be passed over like an unknown name.
  for (const auto& name : KnownCommandNames()) {
    if (IsCommandAvailable(name)) continue;
    EXPECT_EQ(RunTestScript({L"Set Variable|A|1", name + L"|x|y", L"Set Variable|B|reached"}), kExitRuntimeError)
        << name;
    EXPECT_EQ(Var(L"B"), L"<undefined>") << name << L" was skipped as if done";
  }
  EXPECT_NE(std::string(ECommandNotAvailable(L"No Such Command").what()).find("\"No Such Command\" is not available"),
            std::string::npos);
}

TEST(Dispatcher, CommentIgnoreAndUnknownNamesDoNothing) {
  // The leading # disables its line; otherwise the run would end there with code 5 and B would
  // stay undefined.
  EXPECT_EQ(RunTestScript({L"Comment|x", L"Ignore", L"Frobnicate|a", L"Label|L", L"#Terminate with Exit Code|5",
                           L"Set Variable|B|reached"}),
            0);
  EXPECT_EQ(Var(L"B"), L"reached");
}

// The value may come from a variable, so $C$ gives 3010. Text that is not a number, and empty
// text, give 0, but the run still ends at that line.
TEST(Interpreter, ExitCodes) {
  struct Case {
    const wchar_t* value;
    int code;
  } cases[] = {{L"3010", 3010}, {L"$C$", 3010}, {L"x", 0}, {L"", 0}, {L"-1", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunTestScript({L"Set Variable|C|3010", std::wstring(L"Terminate with Exit Code|") + c.value,
                             L"Set Variable|B|reached"}),
              c.code)
        << c.value;
    EXPECT_EQ(Var(L"B"), L"<undefined>");
  }
  // The first ending wins: the line with code 4 is not reached.
  EXPECT_EQ(RunTestScript({L"Terminate Install", L"Terminate with Exit Code|4"}), 0);
}

TEST(Interpreter, LineCallbackEndsTheRun) {
  LoadTestScript({L"Set Variable|A|1", L"Set Variable|B|2", L"Set Variable|C|3"});
  // This test starts the run by hand, so it clears the variables and sets SILENT itself.
  ClearVariables();
  SetVariable(L"SILENT", L"TRUE", L"Test");
  std::vector<int> seen;
  TInterpreter& state = Interpreter();
  state.LineCallback = [&](int line) {
    seen.push_back(line);
    return line < 2;
  };
  PrepareInterpreter(state);
  RunMainLoop(state);
  // The callback refers to a local list and must not outlive this test.
  state.LineCallback = nullptr;
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(Var(L"A"), L"1");
  EXPECT_EQ(Var(L"B"), L"<undefined>");
}

// Covers parent folders, a path relative to another drive and a reserved device name inside a
// folder. Each must end the run as an error before the next line.
TEST(Interpreter, NamesFromTheScriptMustStayInTheirFolder) {
  struct Case {
    const char* name;
    std::wstring line;
    std::wstring media;
  } cases[] = {
      {"plug-in library named \"..\"", L"My Plugin|arg|..", L""},
      {"plug-in library above the media folder", L"My Plugin|arg|..\\..\\evil.dll", L"OFFLINE\\"},
      {"plug-in library on another drive", L"My Plugin|arg|C:evil.dll", L"OFFLINE\\"},
      {"language that climbs out", L"Set Variable|LANGUAGE|..\\..\\x", L""},
      {"language that names a device", L"Set Variable|LANGUAGE|x\\COM1", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadTestScript({c.line, L"Set Variable|B|reached"});
    SetupScript().PluginCommands = {L"My Plugin"};
    TInternedTextList& media = SetupScript().MediaFolders;
    // One media entry for each of the two script lines, the first being the one under test.
    media.Clear();
    media.Add(c.media);
    media.Add(L"");
    EXPECT_EQ(RunLoadedTestScript(), kExitRuntimeError);
    EXPECT_EQ(Var(L"B"), L"<undefined>");
  }
  // The script object is shared, so a later test would otherwise still know this plug-in command.
  SetupScript().PluginCommands.Clear();
}

// The suffix $QUIL$QUIL$TRUE marks a variable as persisted and is not part of its name. Only
// capital TRUE counts: LOWER gets its value but is not in the list. Setting ABORT also sets
// QUIL_IsCancelled, and $REF$ as a target means the variable REF.
TEST(Variables, SetVariableSideEffects) {
  RunTestScript({L"Set Variable|KEPT$QUIL$QUIL$TRUE|a", L"Set Variable|LOWER$QUIL$QUIL$true|b",
                 L"Set Variable|QK_VERSION|35.00", L"Set Variable|qk_version|1", L"Set Variable|ABORT|TRUE",
                 L"Set Variable|SEEN|$ABORT$", L"Set Variable|$REF$|x$KEPT$"});
  const auto& persisted = Interpreter().PersistedNames;
  EXPECT_EQ(persisted, (std::vector<std::wstring>{L"KEPT"}));
  EXPECT_EQ(Var(L"LOWER"), L"b");
  EXPECT_EQ(Var(L"QK_VERSION"), L"<undefined>"); // read-only: not even defined by the attempt
  EXPECT_EQ(Var(L"QUIL_IsCancelled"), L"TRUE");
  EXPECT_EQ(Var(L"SEEN"), L"TRUE");
  EXPECT_EQ(Var(L"REF"), L"xa");

  struct Case {
    const wchar_t* value;
    int seconds;
  } timeouts[] = {{L"25", 25}, {L"abc", 10}, {L"", 10}};
  // A timeout that is not a number, or is empty, falls back to 10 seconds.
  for (const auto& c : timeouts) {
    RunTestScript({std::wstring(L"Set Variable|QUIL_TIMEOUT|") + c.value});
    EXPECT_EQ(WebMediaTimeoutSeconds(), c.seconds) << c.value;
  }
}

// FIXED resists both Set Variable and the loop variable of For Each. The loop still runs once for
// a and once for b, so SEEN collects cmd twice instead of "ab".
TEST(Variables, ProtectedOverridesWin) {
  TTestRun run;
  LoadTestScript({L"Set Variable|SEEN|", L"Set Variable|FX|NONE", L"Set Variable|FIXED|script", L"For Each|FIXED|,|a,b",
                  L"Set Variable|SEEN|$SEEN$$FIXED$", L"Next"});
  RunContext().SilentOverrides = {L"FX", L"FADE"};
  RunContext().FixedOverrides = {L"FIXED", L"cmd"};
  // The override commands are given as the source of these writes, so they take effect although
  // both names are already listed as protected.
  SetVariable(L"FX", L"FADE", kInjectOverrideCommand);
  SetVariable(L"FIXED", L"cmd", kInjectOverrideCommandEx);
  PrepareInterpreter(Interpreter());
  RunMainLoop(Interpreter());
  EXPECT_EQ(Var(L"FX"), L"FADE");
  EXPECT_EQ(Var(L"SEEN"), L"cmdcmd");
}

TEST(Variables, LocalizationVariableAndEvaluateExpression) {
  // The number in the R3 line has twenty digits and does not fit into 64 bits. It must give ERROR
  // rather than a wrong answer, as must the expression without a right operand, and neither ends
  // the run.
  RunTestScript({L"Set Variable|P|pw", L"Localization Variable|$LOC$|x$P$",
                 L"Evaluate Expression|$P$ = \"pw\" and \"1\" < \"2\"|R1",
                 // A typed value cannot close its operand and rewrite the expression.
                 L"Set Variable|TYPED|x\" or \"1\" = \"1", L"Evaluate Expression|$TYPED$ = \"secret\"|$R2$",
                 L"Evaluate Expression|\"99999999999999999999\" > \"1\"|R3",
                 L"Evaluate Expression|\"a\" = |R4"});
  EXPECT_EQ(Var(L"LOC"), L"xpw");
  EXPECT_EQ(Var(L"R1"), L"TRUE");
  EXPECT_EQ(Var(L"R2"), L"FALSE");
  EXPECT_EQ(Var(L"R3"), L"ERROR");
  EXPECT_EQ(Var(L"R4"), L"ERROR");
}

TEST(Interpreter, ProgressThatIsNotANumberDoesNotEndTheRun) {
  TTestRun run;
  // A non-null handle makes it look as if a dialog were shown, without creating a window.
  DialogHost().ShownWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
  int code = RunTestScript({L"Set Variable|PROGRESS|50%", L"Set Variable|PROGRESS|", L"Set Variable|B|reached"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Var(L"B"), L"reached");
}

TEST(OperationRecords, LinesAreEncoded) {
  // Both queues are shared between tests, so they are emptied first.
  OpRecords().clear();
  ClearQueuedMsiProperties();
  AddParLine(L"A0000001A");
  // CR and LF together become one marker, so the record stays a single line.
  AddParLine(L"two\r\nlines");
  // Goes to the property queue and not to the records, even though its name equals a recorded
  // line.
  SetMsiProperty(L"A0000001A", L"FALSE");
  EXPECT_EQ(OpRecords(), (std::vector<std::wstring>{L"A0000001A", L"two$NEWLINE$lines"}));
  ASSERT_EQ(QueuedMsiProperties().size(), 1u);
  EXPECT_EQ(QueuedMsiProperties()[0].second, L"FALSE");
}

TEST(Interpreter, DateFollowsTheScriptsPictureAtTheNextLine) {
  auto today = [] {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[16];
    // Builds ten characters, which fit into the 16 with the terminating null.
    swprintf(text, 16, L"%04u.%02u.%02u", now.wYear, now.wMonth, now.wDay);
    return std::wstring(text);
  };
  // The run may pass midnight: the date is that of its start or of its end.
  const std::wstring before = today();
  // The slashes in the picture stand for DATESEPARATOR, here a dot, which is why today() formats
  // with dots. The picture must already hold on the line right after it is set.
  RunTestScript({L"Set Variable|DATESEPARATOR|.", L"Set Variable|DATEFORMAT|yyyy/mm/dd", L"Set Variable|D|$DATE$",
                 L"Set Variable|TIMEFORMAT|hh", L"Set Variable|T|$TIME$"});
  const std::wstring after = today();
  EXPECT_TRUE(Var(L"D") == before || Var(L"D") == after) << "between " << before << " and " << after;
  EXPECT_EQ(Var(L"T").size(), 2u);
}

// Each run starts with an empty steering cache: a second run whose TITLE equals
// the first run's still sets the caption, and QUIL_TIMEOUT does not outlive its run.
TEST(Interpreter, SecondRunSteersAfresh) {
  // The caption follows TITLE before the next line runs.
  RunTestScript({L"Set Variable|TITLE|Same", L"Set Variable|QUIL_TIMEOUT|25"});
  EXPECT_EQ(MessageContext().CaptionTitle, L"Same");
  // Shows that 25 was in force, so the default after the second run is a reset and not a setting
  // that never worked.
  EXPECT_EQ(WebMediaTimeoutSeconds(), 25);
  // The same run again: only the caption it showed is forgotten.
  MessageContext() = TMessageContext();
  // TITLE equals the first run's value, so a cache kept from that run would see no change and
  // leave the cleared caption empty. The extra line is needed because the caption is updated only
  // before a next line.
  RunTestScript({L"Set Variable|TITLE|Same", L"Set Variable|NEXT|"});
  EXPECT_EQ(MessageContext().CaptionTitle, L"Same");
  EXPECT_EQ(WebMediaTimeoutSeconds(), kDefaultWebTimeoutSeconds);
}
