// The Game Explorer helper: written once from the engine's resources, and the
// real helper DLL loaded and called on its own thread. Wine has no Game
// Explorer, so a call that reaches the helper ends in a failure HRESULT.
#include "archive/ModulePath.h"
#include "system/GameExplorer.h"

#include "fakes/FreshRun.h"
#include "system/SystemRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::wstring BuildPath(const std::wstring& relative) {
  std::wstring self = ModuleFilePath(nullptr);
  // The test programs live in <build>\tests.
  std::wstring tests = self.substr(0, self.find_last_of(L'\\'));
  return tests.substr(0, tests.find_last_of(L'\\') + 1) + relative;
}

std::string FileBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GameExplorer : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // One folder per test process: ctest runs the tests of this file side by side.
    folder = std::wstring(temp) + L"vek-gameux-test-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW((folder + L"\\gameux.dll").c_str());
  }
  void TearDown() override {
    DeleteFileW((folder + L"\\gameux.dll").c_str());
    RemoveDirectoryW(folder.c_str());
  }
  TFreshRun<TSystemRun, BindSystemRun> run;
  std::wstring folder;
};

TEST_F(GameExplorer, TheHelperIsWrittenOncePerRunFromTheEnginesResources) {
  HMODULE engine = LoadLibraryExW(BuildPath(L"vekstub.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(engine, nullptr) << "the engine is built before the tests";
  const std::wstring written = folder + L"\\gameux.dll";
  EXPECT_TRUE(ExtractGameUxHelper(folder, engine));
  EXPECT_EQ(GameExplorerState().HelperPath, written);
  const std::string helper = FileBytes(BuildPath(L"gameux\\vekgameux.dll"));
  ASSERT_FALSE(helper.empty());
  EXPECT_EQ(FileBytes(written), helper);

  // A second extraction writes nothing: the first file is the one used.
  std::ofstream(written.c_str(), std::ios::binary) << "marker";
  EXPECT_FALSE(ExtractGameUxHelper(folder + L"\\elsewhere", engine));
  EXPECT_EQ(GameExplorerState().HelperPath, written);
  EXPECT_EQ(FileBytes(written), "marker");
  FreeLibrary(engine);
}

TEST_F(GameExplorer, AMissingResourceFailsButKeepsThePath) {
  // The test program carries no helper.
  EXPECT_FALSE(ExtractGameUxHelper(folder + L"\\", GetModuleHandleW(nullptr)));
  EXPECT_EQ(GameExplorerState().HelperPath, folder + L"\\gameux.dll");
  EXPECT_EQ(GetFileAttributesW(GameExplorerState().HelperPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(GameExplorer, TheHelpersExportsAreCalledOrTheResultSaysUnavailable) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  struct Case {
    const char* Name;
    std::wstring Helper;
    bool Reached;
  } cases[] = {
      // Under its own name: Wine would load its built-in gameux.dll for that one.
      {"our helper", BuildPath(L"gameux\\vekgameux.dll"), true},
      {"a DLL without the exports", std::wstring(system) + L"\\kernel32.dll", false},
      {"no such file", folder + L"\\missing.dll", false},
      {"no helper written", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    GameExplorerState().HelperPath = c.Helper;
    int32_t installed = RunGameExplorerInstall(folder + L"\\no-such-game.dll", folder, kGameScopeAllUsers);
    int32_t removed = RunGameExplorerUninstall(folder + L"\\no-such-game.dll");
    if (c.Reached) {
      // No game definition there to register; what removing one that was never
      // registered answers is the Game Explorer's business.
      EXPECT_LT(installed, 0);
      EXPECT_NE(removed, kGameExplorerUnavailable);
    } else {
      EXPECT_EQ(installed, kGameExplorerUnavailable);
      EXPECT_EQ(removed, kGameExplorerUnavailable);
    }
  }
}

} // namespace
