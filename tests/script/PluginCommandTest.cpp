// Script lines carried out by plug-in DLLs, run through the main loop.
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/TestProcess.h"

#include "ScriptFixture.h"

namespace {

std::wstring TestFolder() { return FolderOf(ThisExePath()); }

// Runs LINES with "Plug" as a plug-in command whose DLLs lie in the support folder.
int RunWithPlugin(const std::vector<std::wstring>& lines) {
  LoadTestScript(lines);
  SetupScript().PluginCommands.Add(L"Plug");
  ResetTestRun();
  RunContext().SupportDir = TestFolder();
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  return RunContext().ExitCode.load();
}

TEST(PluginCommand, VariablesComeBackAndCancelReachesThePlugin) {
  struct Case {
    const char* name;
    std::vector<std::wstring> lines;
    int exitCode;
    std::wstring variable;
    std::wstring expected;
  } cases[] = {
      {"a plug-in changes variables",
       {L"Set Variable|CHANGED|no", L"Plug|x|vek_plugin_changing.dll"}, kExitNormal, L"NEW", L"made here"},
      {"the parameter reaches it", {L"Plug|one two|vek_plugin_both.dll"}, kExitNormal, L"PLUGIN_PARAM", L"one two"},
      {"a missing DLL is skipped", {L"Plug|x|vek_no_such_plugin.dll", L"Set Variable|AFTER|yes"}, kExitNormal,
       L"AFTER", L"yes"},
      {"a failing plug-in without ABORTONERROR goes on",
       {L"Set Variable|ABORTONERROR|FALSE", L"Plug|x|vek_plugin_failing.dll", L"Set Variable|AFTER|yes"},
       kExitNormal, L"AFTER", L"yes"},
      {"a failing plug-in with ABORTONERROR ends the run",
       {L"Set Variable|ABORTONERROR|TRUE", L"Plug|x|vek_plugin_failing.dll", L"Set Variable|AFTER|yes"},
       kExitRuntimeError, L"AFTER", L"<undefined>"},
      {"a cancel reaches the plug-in's progress callback",
       {L"Set Variable|ABORTONERROR|FALSE", L"Set Variable|QUIL_IsCancelled|TRUE",
        L"Plug||vek_plugin_progress.dll"},
       kExitNormal, L"CANCEL_SEEN", L"TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWithPlugin(c.lines), c.exitCode);
    EXPECT_EQ(VariableOrUndefined(c.variable), c.expected);
  }
  EXPECT_EQ(VariableOrUndefined(L"ABORTEDONERROR"), L"TRUE") << "the cancel was not handled";
}

} // namespace
