/*
 * Checks how AcquireNativeSources finds the folder with a setup's original files, which it
 * recognises by a file named after the product code. The fixture builds a scratch tree, binds a
 * folder picker with prepared answers and puts the run context into a known state. Each table row
 * then sets the data folder, the silent flag and the MAINTENANCE variable before the call. The
 * result is read from the return value, the number of picker questions, LASTERROR and the data
 * folder in both the engine state and the run context.
 */
#include <gtest/gtest.h>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "foundation/EngineMessages.h"
#include "foundation/Seam.h"
#include "foundation/UserDialogs.h"
#include "native/NativeWorker.h"
#include "script/NativeEngine.h"

namespace {

// Answers the folder picker with the given folders in turn, then cancels.
class TPickerDialogs : public IUserDialogs {
public:
  std::vector<std::wstring> Answers;
  std::vector<std::wstring> Titles;
  int ShowMessageBox(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDCANCEL; }
  bool TaskDialog(HWND, const TTaskDialogLayout&, TTaskDialogAnswer&) override { return false; }
  bool PromptForText(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  // The title is recorded before the answer is chosen, so a cancelled question counts too. With
  // one answer, the first call returns it and the second returns false.
  bool BrowseForFolder(const std::wstring& title, const std::wstring&, std::wstring& folder) override {
    Titles.push_back(title);
    if (Titles.size() > Answers.size()) return false;
    folder = Answers[Titles.size() - 1];
    return true;
  }
  bool BrowseForFile(HWND, const TFileDialogOptions&, std::wstring&) override { return false; }
};

class NativeSources : public ::testing::Test {
protected:
  // The script is loaded first because the lines after it change the loaded setup and the run
  // context. "missing" is deliberately not among the folders created, so a search that begins
  // there finds no marker.
  void SetUp() override {
    root_ = MakeScratchFolder(L"veksources-");
    LoadTestScript({L"Comment|x"});
    // The product code names the registered cache folder the search reads.
    SetupScript().ProductCode = NewGuidText();
    SetupScript().BuildMode = 0;
    RunContext().DataDir = root_ + L"missing\\";
    RunContext().Silent = false;
    for (const wchar_t* folder : {L"picked", L"picked\\data", L"wrong", L"here"})
      CreateDirectoryW((root_ + folder).c_str(), nullptr);
  }
  void TearDown() override { RemoveTreePlain(root_); }
  // Creates an empty file named after the product code; the folder must already exist, since
  // CreateFileW does not create it.
  void Marker(const std::wstring& folder) {
    HANDLE file = CreateFileW((root_ + folder + L"\\" + SetupScript().ProductCode).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
  }
  TTestRun run_;
  std::wstring root_;
  TPickerDialogs dialogs_;
  // Declared after dialogs_, so it binds a finished object and lets go of it before that object is
  // destroyed.
  TSeamScope<BindUserDialogs> bind_{&dialogs_};
};

TEST_F(NativeSources, FoundWhereTheyAreOrAskedForInAMaintenanceRun) {
  struct Case {
    const char* name;
    bool maintenance, silent, markerInDataFolder;
    std::vector<std::wstring> answers;
    bool found;
    size_t questions;
    std::wstring dataFolder; // relative to the scratch root; empty: unchanged
  } cases[] = {
      {"the marker is there", true, false, true, {}, true, 0, L"here\\"},
      {"a first install goes on without asking", false, false, false, {}, true, 0, L""},
      {"a silent maintenance run fails without a window", true, true, false, {}, false, 0, L""},
      {"the marker in the picked folder's data subfolder", true, false, false, {L"picked"}, true, 1, L"picked\\data\\"},
      {"asked again after a wrong folder, then cancelled", true, false, false, {L"wrong"}, false, 2, L""},
  };
  Marker(L"picked\\data");
  Marker(L"here");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one engine state, so a data folder found by an earlier row has to be wiped
    // first.
    NativeEngine() = TNativeEngineState();
    RunContext().DataDir = c.markerInDataFolder ? root_ + L"here\\" : root_ + L"missing\\";
    RunContext().Silent = c.silent;
    SetVariable(L"MAINTENANCE", c.maintenance ? L"TRUE" : L"FALSE", L"Test");
    SetVariable(L"LASTERROR", L"", L"Test");
    dialogs_.Titles.clear();
    dialogs_.Answers.clear();
    for (const auto& answer : c.answers) dialogs_.Answers.push_back(root_ + answer);
    // In the "wrong" row the one prepared answer has no marker, so a second question follows; the
    // answers are used up by then, the picker cancels and the search fails after 2 questions.
    EXPECT_EQ(c.found, AcquireNativeSources());
    EXPECT_EQ(c.questions, dialogs_.Titles.size());
    if (!dialogs_.Titles.empty()) {
      EXPECT_EQ(EngineMessage(emLocateOriginalSources), dialogs_.Titles[0]);
    }
    EXPECT_EQ(c.found ? L"" : EngineMessage(emOriginalSourcesNotFound), GetVariable(L"LASTERROR"));
    if (!c.dataFolder.empty()) {
      EXPECT_EQ(root_ + c.dataFolder, NativeEngine().DataFolder);
      EXPECT_EQ(root_ + c.dataFolder, RunContext().DataDir);
    }
  }
}

} // namespace
