/*
 * Runs script lines for the component commands and checks what they leave in variables, in the
 * component model and on disk. A row of the tables names its lines, the variable to read
 * afterwards and the text expected there, and RunCases gives every row a run of its own. Lists of
 * the model that no command reads back are compared directly on Components(). The tests of saved
 * selections write real files in a scratch folder with one run and load them in a second one that
 * starts from different values, so a match shows that the file was read.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "script/ComponentModel.h"

namespace {

// An undefined variable gives a marker text, so a row can tell it from one that is defined but
// empty.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// The lines run as one script, in order. The variable is given by its bare name, even where the
// script line spells it $S$.
struct TCommandCase {
  const char* name;
  std::vector<std::wstring> lines;
  std::wstring variable;
  std::wstring expected;
};

// Each case starts from a model that has only the script data's sizes.
void RunCases(const std::vector<TCommandCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestRun fresh;
    // The list is flat and alternates name and size. It is set after the fresh run exists and
    // before the script defines anything, so Sized already has its 1000 when its Define Component
    // line runs.
    Components().SetSizePairs({L"Sized", L"1000", L"Other", L"20"});
    // A failed ASSERT returns from this helper only: the remaining rows are skipped, but the
    // calling test goes on after RunCases.
    ASSERT_EQ(RunTestScript(c.lines), kExitNormal);
    EXPECT_EQ(Var(c.variable), c.expected);
  }
}

} // namespace

TEST(ComponentCommands, StateChoiceVisibilityAndDeletion) {
  // The rows pin two rules that are easy to mix up. Deleting App makes it read FALSE although it
  // was defined TRUE, yet defining it again brings back the state it had, so FALSE survives a
  // second definition with TRUE. The names in the lines change case on purpose, since app and APP
  // must find App.
  RunCases({
      {"defined selected", {L"Define Component|App|TRUE|d", L"Get Component State|App|S"}, L"S", L"TRUE"},
      {"defined with -1", {L"Define Component|App|-1|d", L"Get Component State|app|$S$"}, L"S", L"TRUE"},
      {"defined unselected", {L"Define Component|App|no|d", L"Get Component State|App|S"}, L"S", L"FALSE"},
      {"name expanded",
       {L"Set Variable|N|App", L"Define Component|$N$\\Docs|TRUE|", L"Get Component State|App\\Docs|S"}, L"S",
       L"TRUE"},
      {"state changed", {L"Define Component|App|TRUE|", L"Set Component State|APP|FALSE", L"Get Component State|App|S"},
       L"S", L"FALSE"},
      {"absent component", {L"Set Component State|Nope|TRUE", L"Get Component State|Nope|S"}, L"S", L"FALSE"},
      {"deleted is not selected",
       {L"Define Component|App|TRUE|", L"Delete Component|App", L"Get Component State|App|S"}, L"S", L"FALSE"},
      {"redefined after deletion keeps its state",
       {L"Define Component|App|FALSE|", L"Delete Component|App", L"Define Component|App|TRUE|",
        L"Get Component State|App|S"},
       L"S", L"FALSE"},
      {"empty result variable does nothing", {L"Define Component|App|TRUE|", L"Get Component State|App|"}, L"S",
       L"<undefined>"},
  });
  struct Case {
    const char* name;
    std::vector<std::wstring> lines;
    // Whole lists are compared, with order and spelling. Fixing the choice of A and then of a must
    // leave the single entry A, so the second line may neither add an entry nor replace the first
    // spelling.
    std::vector<std::wstring> fixed, invisible;
  } cases[] = {
      {"choice fixed once", {L"Define Component|A|TRUE|", L"Set Component Choice|A|FALSE", L"Set Component Choice|a|FALSE"},
       {L"A"}, {}},
      {"choice freed", {L"Define Component|A|TRUE|", L"Set Component Choice|A|FALSE", L"Set Component Choice|a|TRUE"},
       {}, {}},
      {"undefined component gets no fixed choice", {L"Set Component Choice|Nope|FALSE"}, {}, {}},
      {"freeing a name not in the list", {L"Define Component|A|TRUE|", L"Set Component Choice|A|TRUE"}, {}, {}},
      {"child of an invisible parent is added too",
       {L"Define Component|A|TRUE|", L"Define Component|A\\B|TRUE|", L"Set Component Visibility|A|FALSE",
        L"Set Component Visibility|A\\B|FALSE"},
       {}, {L"A", L"A\\B"}},
      {"shown again", {L"Define Component|A|TRUE|", L"Set Component Visibility|A|FALSE", L"Set Component Visibility|A|TRUE"},
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestRun fresh;
    ASSERT_EQ(RunTestScript(c.lines), kExitNormal);
    EXPECT_EQ(Components().FixedChoice.Items(), c.fixed);
    EXPECT_EQ(Components().Invisible.Items(), c.invisible);
  }
}

TEST(ComponentCommands, Space) {
  // Without a component name the command totals the selection: Sized is TRUE and Other is FALSE,
  // which gives 1000 and not 1020. A size that is no number, such as 12kB, leaves the old 1000 in
  // place, while -5 is a number and is taken.
  RunCases({
      {"size from the script data", {L"Define Component|Sized|TRUE|", L"Get Component Space|Sized|N"}, L"N", L"1000"},
      {"no size entry", {L"Get Component Space|Nothing|N"}, L"N", L"0"},
      {"required space of the selection",
       {L"Define Component|Sized|TRUE|", L"Define Component|Other|FALSE|", L"Get Component Space||N"}, L"N", L"1000"},
      {"negative size", {L"Define Component|Sized|TRUE|", L"Set Component Space|sized|-5", L"Get Component Space|Sized|N"},
       L"N", L"-5"},
      {"size replaced",
       {L"Define Component|Sized|TRUE|", L"Set Variable|V|4096", L"Set Component Space|SIZED|$V$",
        L"Get Component Space|Sized|N"},
       L"N", L"4096"},
      {"size appended",
       {L"Define Component|New|TRUE|", L"Set Component Space|New|77", L"Get Component Space||N"}, L"N", L"77"},
      {"not a number changes nothing",
       {L"Define Component|Sized|TRUE|", L"Set Component Space|Sized|12kB", L"Get Component Space|Sized|N"}, L"N",
       L"1000"},
      {"undefined component gets no size", {L"Set Component Space|Ghost|5", L"Get Component Space|Ghost|N"}, L"N",
       L"0"},
  });
  // After a maintenance start only what is added to the installed selection counts.
  TTestRun maintenance;
  Components().SetSizePairs({L"Sized", L"1000", L"Other", L"20"});
  // The installed total is taken off the selected sizes, 1000 - 1020 = -20. The result may go
  // below zero and is not cut off there.
  Components().InstalledTotal = 1020;
  ASSERT_EQ(RunTestScript({L"Define Component|Sized|TRUE|", L"Get Component Space||N"}), kExitNormal);
  EXPECT_EQ(Var(L"N"), L"-20");
}

TEST(ComponentCommands, SaveAndLoadFeatureSelections) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test programs that run at the same time out of each other's folder.
  std::wstring dir = std::wstring(temp) + L"vekfeat-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring file = dir + L"sel.dat";
  TTestRun saving;
  // The suffix after KEEP marks the variable as persisted; it is still read back as plain KEEP.
  // The last line saves into a folder that does not exist, which must neither end the run with an
  // error nor create that folder.
  ASSERT_EQ(RunTestScript({L"Set Variable|F|" + file, L"Define Component|A|TRUE|", L"Define Component|B|FALSE|",
                           L"Set Variable|KEEP$QUIL$QUIL$TRUE|saved", L"Save Feature Selections|$F$",
                           L"Save Feature Selections|" + dir + L"missing\\sel.dat"}),
            kExitNormal);
  ASSERT_TRUE(IsExistingFile(file));
  EXPECT_FALSE(IsExistingFolder(dir + L"missing"));

  struct Case {
    const char* name;
    std::wstring path;
    std::wstring a, b, keep;
  } cases[] = {
      {"states and persisted variables come back", file, L"TRUE", L"FALSE", L"saved"},
      {"a missing file changes nothing", dir + L"none.dat", L"FALSE", L"TRUE", L"changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTestRun fresh;
    // A and B start with the reverse of the saved states, and KEEP with another value. TRUE, FALSE
    // and saved can therefore only come from the file, and with the missing file the values set
    // here must remain.
    ASSERT_EQ(RunTestScript({L"Define Component|A|FALSE|", L"Define Component|B|TRUE|",
                             L"Set Variable|KEEP$QUIL$QUIL$TRUE|changed", L"Load Feature Selections|" + c.path,
                             L"Get Component State|A|SA", L"Get Component State|B|SB"}),
              kExitNormal);
    EXPECT_EQ(Var(L"SA"), c.a);
    EXPECT_EQ(Var(L"SB"), c.b);
    EXPECT_EQ(Var(L"KEEP"), c.keep);
  }
  RemoveTreePlain(dir);
}

// A selection saved by another setup brings back its persisted variables,
// which a later save keeps; a name the engine defined before the first line
// is not the file's to set.
TEST(ComponentCommands, LoadedSelectionsBringBackTheFilesPersistedVariables) {
  const std::wstring dir = MakeScratchFolder(L"vekload-");
  const std::wstring saved = dir + L"saved.dat", again = dir + L"again.dat";
  TTestRun saving;
  ASSERT_EQ(RunTestScript({L"Set Variable|PX$QUIL$QUIL$TRUE|plain", L"Set Variable|NATIVE_ENGINE$QUIL$QUIL$TRUE|TRUE",
                           L"Set Variable|TARGETDIR|C:\\Saved\\", L"Save Feature Selections|" + saved}),
            kExitNormal);

  TTestRun loading;
  // The script is only loaded here and runs later, which leaves room to define a variable before
  // its first line. Its second line saves again without marking PX itself, so PX can reach the new
  // file only if loading also restored the persisted mark.
  LoadTestScript({L"Load Feature Selections|" + saved, L"Save Feature Selections|" + again});
  // The saved file holds TRUE for this name. The value set here, before the first line runs, has
  // to win.
  SetVariable(L"NATIVE_ENGINE", L"FALSE", L"Initialization");
  ASSERT_EQ(RunMainLoopWithLimit(), kExitNormal);
  EXPECT_EQ(Var(L"TARGETDIR"), L"C:\\Saved\\");
  EXPECT_EQ(Var(L"PX"), L"plain");
  EXPECT_EQ(Var(L"NATIVE_ENGINE"), L"FALSE");
  const std::string text = ReadFileBytes(again);
  // Name and value each take a line. The leading line break keeps a longer name that merely ends
  // in PX from matching.
  EXPECT_NE(text.find("\r\nPX\r\nplain\r\n"), std::string::npos) << text;
  RemoveTreePlain(dir);
}
