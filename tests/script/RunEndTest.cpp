// The ends of a run that skip the rest of it: they raise TRunEnd for the
// entry point to return, and never end the process under the caller.
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/TestProcess.h"
#include "foundation/RunContext.h"
#include "system/SetupLog.h"

namespace {

// A drive letter no test prefix maps: the setup media that went away.
constexpr const wchar_t* kVanishedMedia = L"R:\\setup\\";

std::vector<std::wstring> LogLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::wstring text;
  wchar_t buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got / sizeof(wchar_t));
  CloseHandle(file);
  for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::vector<std::wstring> Tail(const std::vector<std::wstring>& lines, size_t count) {
  return std::vector<std::wstring>(lines.end() - std::min(count, lines.size()), lines.end());
}

// A support folder with a file in it and a log, both in a scratch folder.
class RunEndTest : public ::testing::Test {
protected:
  void SetUp() override { log_ = scratch_ / L"setup.log"; }
  void TearDown() override { SetLogPath(L""); }
  // In the run that runs the script.
  void MakeSupportFolder() {
    RunContext().SupportDir = supportDir_;
    ASSERT_TRUE(CreateDirectoryW(supportDir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteTextFile(supportDir_ + L"setup.msi", "package"));
  }
  bool SupportFolderLeft() const { return GetFileAttributesW(supportDir_.c_str()) != INVALID_FILE_ATTRIBUTES; }

  TScratchFolder scratch_;
  std::wstring supportDir_ = scratch_ / L"vek1\\", log_;
};

TEST_F(RunEndTest, AFailedCheckEndsTheRunWith314AndTakesTheSupportFolderAlong) {
  TTestRun run;
  LoadTestScript({L"Set Variable|A|1", L"If|A|0|1"});
  MakeSupportFolder();
  SetLogPath(log_);
  int code = -1;
  try {
    RunSetupScript(L"", false);
    ADD_FAILURE() << "the failed check did not end the run";
  } catch (const TRunEnd& end) {
    code = end.ExitCode;
  }
  EXPECT_EQ(code, kExitScriptCheckFailed);
  EXPECT_FALSE(SupportFolderLeft());
  // No line after the check's own: the end writes nothing more.
  EXPECT_EQ(Tail(LogLines(log_), 1), std::vector<std::wstring>{L"    <CompileScript>"});
}

TEST_F(RunEndTest, VanishedMediaEndsTheRunWithItsExitCodeAfterItsCleanUp) {
  struct Case {
    const char* name;
    const wchar_t* lastLine;
    int code;
  } cases[] = {{"end of the script", L"Set Variable|B|1", 0},
               {"Terminate with Exit Code", L"Terminate with Exit Code|7", 7},
               {"Terminate Install", L"Terminate Install", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteTextFile(log_, ""));
    TTestRun run;
    // The run takes its log from LOGGED.
    LoadTestScript({L"Set Variable|LOGGED|" + log_, std::wstring(L"Set Variable|EXEDIR|") + kVanishedMedia,
                    c.lastLine});
    MakeSupportFolder();
    int code = -1;
    try {
      TInterpreter& state = Interpreter();
      PrepareInterpreter(state);
      RunMainLoop(state);
      ADD_FAILURE() << "the run went on after its media vanished";
    } catch (const TRunEnd& end) {
      code = end.ExitCode;
    }
    ASSERT_TRUE(IsSourceMediaRemoved()) << "the test needs a drive letter the prefix does not map";
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(SupportFolderLeft());
    EXPECT_EQ(Tail(LogLines(log_), 8),
              (std::vector<std::wstring>{L"  </RunScript>", L"  <Free>", L"  </Free>", L"  <CachedSupportDir>",
                                         L"  </CachedSupportDir>", L"  <RemovableMediaPrematureEject>",
                                         L"  </RemovableMediaPrematureEject>", L"</Kestrune>"}));
  }
}

} // namespace
