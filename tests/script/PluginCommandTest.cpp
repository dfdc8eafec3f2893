// Script lines carried out by plug-in DLLs, run through the main loop.
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/EngineMessages.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"

#include "ScratchFiles.h"
#include "ScriptFixture.h"

namespace {

// The plug-in DLLs used here are expected beside the test program.
std::wstring TestFolder() { return FolderOf(ThisExePath()); }

// Runs LINES with "Plug" as a plug-in command whose DLLs lie in the support folder.
int RunWithPlugin(const std::vector<std::wstring>& lines) {
  LoadTestScript(lines);
  // The command name has to be known before PrepareInterpreter, or the "Plug" lines would not be
  // taken as plug-in calls. The support folder is likewise set after the run is started over and
  // before the main loop looks for a DLL.
  SetupScript().PluginCommands.Add(L"Plug");
  StartTestRunOver();
  RunContext().SupportDir = TestFolder();
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  return RunContext().ExitCode.load();
}

// Each row runs a small script and checks the exit code and one variable. Where AFTER is the
// variable, it tells whether the run went past the plug-in line: "yes" after a missing or
// tolerated failing DLL, undefined when ABORTONERROR ended the run.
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
  // This looks at the state left by the last row, the cancel, so that row must stay at the end of
  // the table.
  EXPECT_EQ(VariableOrUndefined(L"ABORTEDONERROR"), L"TRUE") << "the cancel was not handled";
}

// Answers the folder picker with the given folders in turn, then cancels;
// keeps the texts of the boxes.
class TSourcePicker : public IUserDialogs {
public:
  std::vector<std::wstring> Answers, Titles, Boxes;
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    Boxes.push_back(text);
    return IDOK;
  }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  // Records the title first and then picks the answer by the number of titles so far: the first
  // call gets Answers[0], and a call beyond the last answer returns false as a cancel would.
  bool BrowseForFolder(const std::wstring& title, const std::wstring&, std::wstring& folder) override {
    Titles.push_back(title);
    if (Titles.size() > Answers.size()) return false;
    folder = Answers[Titles.size() - 1];
    return true;
  }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

// A revision-cache setup whose plug-in line names a media folder that its
// media root lacks (a maintenance run started from the cache): the engine
// looks for the setup's sources before it gives up on the line.
class PluginSources : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = MakeScratchFolder(L"vekplugsrc-");
    for (const wchar_t* folder : {L"empty", L"installed", L"given", L"picked", L"picked\\data", L"wrong"})
      CreateDirectoryW((root_ + folder).c_str(), nullptr);
    // Must come before PlaceSources, which names the marker file after it.
    product_ = NewGuidText();
    for (const wchar_t* folder : {L"installed\\", L"given\\", L"picked\\data\\"}) PlaceSources(folder);
  }
  void TearDown() override { RemoveTreePlain(root_); }

  // The sources in FOLDER: the source file and the media folder with the plug-in.
  void PlaceSources(const std::wstring& folder) {
    // An empty file named after the product code marks a folder as holding the sources; "wrong"
    // and "empty" get none.
    WriteFileBytes(root_ + folder + product_, "");
    CreateDirectoryW((root_ + folder + L"MEDIA1").c_str(), nullptr);
    // The copy gets a new name, plug.dll, so the script line refers to the file in MEDIA1 and not
    // to the original in the support folder.
    CopyFileW((TestFolder() + L"vek_plugin_changing.dll").c_str(), (root_ + folder + L"MEDIA1\\plug.dll").c_str(),
              FALSE);
  }

  // Prepares a run from the revision cache and returns its exit code. Loading comes first, then
  // the changes to the loaded setup, then the fresh start, and last the run context, whose values
  // would otherwise be set before the run is started over.
  int Run(bool silent, bool abortOnError, const std::wstring& sourceFolder) {
    LoadTestScript({L"Set Variable|ALLUSERS|FALSE", L"Set Variable|TITLE|Plug Sources Test",
                    std::wstring(L"Set Variable|ABORTONERROR|") + (abortOnError ? L"TRUE" : L"FALSE"),
                    L"Plug|x|plug.dll", L"Set Variable|AFTER|yes"});
    TSetupScript& script = SetupScript();
    script.PluginCommands.Add(L"Plug");
    script.BuildMode = kBuildModeRevisionCache;
    script.ProductCode = product_;
    script.MediaFolders.Clear();
    // One media folder per script line: "Plug" is the fourth of the five lines, so the fourth
    // entry names MEDIA1.
    for (const wchar_t* media : {L"", L"", L"", L"MEDIA1\\", L""}) script.MediaFolders.Add(media);
    StartTestRunOver();
    RunContext().Silent = silent;
    SetVariable(L"SILENT", silent ? L"TRUE" : L"FALSE", L"Test");
    RunContext().SupportDir = TestFolder();
    RunContext().ExeDir = root_;
    // The run starts with a media root that exists but has no MEDIA1, so plug.dll cannot be found
    // until the sources are.
    RunContext().DataDir = root_ + L"empty\\";
    RunContext().SourceFolderOverride = sourceFolder;
    return RunMainLoopWithLimit();
  }

  std::wstring root_, product_;
  TSourcePicker dialogs_;
  TSeamScope<BindUserDialogs> bind_{&dialogs_};
};

TEST_F(PluginSources, LookedForWhereTheSourcesAreBeforeTheLineGivesUp) {
  TRootKeyOverride user(HKEY_CURRENT_USER);
  // The loop below deletes and writes keys under HKEY_CURRENT_USER, so the test stops here if the
  // override is not in place.
  ASSERT_TRUE(user.Ok());
  struct Case {
    const char* name;
    bool registered, silent, abortOnError;
    std::wstring sourceFolder;         // "/p=", relative to the scratch folder
    std::vector<std::wstring> answers; // the picker's, relative to the scratch folder
    int exitCode;
    const wchar_t* changed;            // NEW after the run: the plug-in ran
    size_t questions;
    std::wstring mediaRoot;            // relative to the scratch folder
  } cases[] = {
      {"the installed setup's folder", true, true, true, L"", {}, kExitNormal, L"made here", 0, L"installed\\"},
      {"the command line's source folder before the installed one", true, true, true, L"given", {}, kExitNormal,
       L"made here", 0, L"given\\"},
      {"the folder the user picks, through its data subfolder", false, false, true, L"", {L"wrong", L"picked"},
       kExitNormal, L"made here", 2, L"picked\\data\\"},
      {"a silent run asks nobody and ends", false, true, true, L"", {}, kExitRuntimeError, L"<undefined>", 0,
       L"empty\\"},
      {"a cancelled search ends the run", false, false, true, L"", {}, kExitRuntimeError, L"<undefined>", 1,
       L"empty\\"},
      {"without ABORTONERROR the line is skipped", false, true, false, L"", {}, kExitNormal, L"<undefined>", 0,
       L"empty\\"},
  };
  // The last part equals the TITLE the script sets, and ALLUSERS is FALSE there, which matches the
  // current user's root.
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plug Sources Test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier row registered; otherwise the later rows would find "installed"
    // without asking.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (c.registered) {
      std::wstring command = L"\"" + root_ + L"installed\\setup.exe\" /remove";
      // The size counts bytes and includes the terminating null, as REG_SZ data requires.
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"UninstallString", REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    // Assigning a new picker clears answers, titles and boxes but keeps the object's address, so
    // bind_ still points to it.
    dialogs_ = TSourcePicker();
    for (const auto& answer : c.answers) dialogs_.Answers.push_back(root_ + answer);
    // With the answers "wrong" and "picked", the first has no marker and leads to a second
    // question; "picked" has none either, but its data subfolder does, so the search ends there
    // after 2 questions.
    int code = Run(c.silent, c.abortOnError, c.sourceFolder.empty() ? L"" : root_ + c.sourceFolder);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(VariableOrUndefined(L"NEW"), c.changed);
    EXPECT_EQ(dialogs_.Titles.size(), c.questions);
    for (const auto& title : dialogs_.Titles) EXPECT_EQ(title, EngineMessage(emLocateOriginalSources));
    // A successful search moves the media root to the folder found; a failed one must leave it at
    // "empty".
    EXPECT_EQ(RunContext().DataDir, root_ + c.mediaRoot);
    // Only a run with windows can tell the user why it ended, and the last box must contain the
    // message about the sources.
    if (c.exitCode == kExitRuntimeError && !c.silent) {
      ASSERT_FALSE(dialogs_.Boxes.empty());
      EXPECT_NE(dialogs_.Boxes.back().find(EngineMessage(emOriginalSourcesNotFound)), std::wstring::npos);
    }
    // A normal end covers both the plug-in having run and the line having been skipped; in either
    // case the next line must run.
    if (c.exitCode == kExitNormal) {
      EXPECT_EQ(VariableOrUndefined(L"AFTER"), L"yes");
    }
  }
}

} // namespace
