// The single-instance hold is the run's: two runs in one process see each
// other as two processes would, and a run releases only what it took.
#include "script/SingleInstance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "ScratchFiles.h"
#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"

namespace {

// Both runs name the same marker and mutex.
void UseMarkerIn(const std::wstring& folder) {
  RunContext().TempDir = folder;
  SetupScript().RevisionCode = TestRevisionCode();
}

TEST(SingleInstance, ASecondRunSeesTheFirstAndReleasesOnlyWhatItTook) {
  const std::wstring folder = MakeScratchFolder(L"veksingle-");
  TTestRun first;
  UseMarkerIn(folder);
  ASSERT_FALSE(AcquireSingleInstance()) << "no run held the marker";
  const std::wstring marker = SingleInstanceMarkerPath();
  ASSERT_TRUE(IsExistingFile(marker));
  {
    TTestRun second;
    UseMarkerIn(folder);
    EXPECT_TRUE(AcquireSingleInstance()) << "the first run holds the marker";
    ReleaseSingleInstance();
    EXPECT_TRUE(IsExistingFile(marker)) << "the second run released the first run's marker";
  }
  ReleaseSingleInstance();
  EXPECT_FALSE(IsExistingFile(marker));
  {
    TTestRun third;
    UseMarkerIn(folder);
    EXPECT_FALSE(AcquireSingleInstance()) << "the first run's hold outlived its release";
    ReleaseSingleInstance();
  }
  RemoveTreePlain(folder);
}

} // namespace
