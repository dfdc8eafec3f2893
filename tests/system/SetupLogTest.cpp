/*
 * Checks the install log by reading its files back byte for byte. The log path and the first-write
 * state belong to the current run, so the fixture opens a fresh run for its test, and the nested
 * runs in the second test start with no path and an unused first write. Lines are expected as
 * UTF-16 with CR LF, the first one emptying the file and later ones going to its end.
 */
#include "system/SetupLog.h"

#include "fakes/FreshRun.h"
#include "system/SystemRun.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadBytes(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The process id keeps test processes that run at the same time out of each other's files.
std::wstring TempFile(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
}

using TFreshSystemRun = TFreshRun<TSystemRun, BindSystemRun>;

class SetupLogTest : public ::testing::Test {
protected:
  TFreshSystemRun run;
};

} // namespace

TEST_F(SetupLogTest, FirstWriteEmptiesLaterWritesAppendAnywhere) {
  std::wstring first = TempFile(L"veklog-a"), second = TempFile(L"veklog-b");
  { std::ofstream(first.c_str(), std::ios::binary) << "old content"; }
  { std::ofstream(second.c_str(), std::ios::binary) << "keep"; }

  AppendInstallLogLine(L"nothing is logged without a path");

  SetLogPath(first);
  AppendInstallLogLine(L"abc");
  // The length is given because the text holds zero bytes: three letters, CR and LF at two bytes
  // each make 10.
  EXPECT_EQ(ReadBytes(first), std::string("a\0b\0c\0\r\0\n\0", 10));
  AppendInstallLogLine(L"  <X>");
  // Five characters with CR and LF are seven units, so 14 bytes join the first 10.
  EXPECT_EQ(ReadBytes(first).size(), 10u + 14u);

  // Redirected logging appends without emptying the new file.
  SetLogPath(second);
  AppendInstallLogLine(L"d");
  EXPECT_EQ(ReadBytes(second), std::string("keepd\0\r\0\n\0", 10));
  EXPECT_FALSE(TakeLogFirstWrite());

  // A missing folder loses the line silently.
  SetLogPath(TempFile(L"no-such-folder\\") + L"x.log");
  EXPECT_NO_THROW(AppendInstallLogLine(L"lost"));
  SetLogPath(L"");
  DeleteFileW(first.c_str());
  DeleteFileW(second.c_str());
}

// A new run starts its log afresh, and a header block that wrote first keeps
// the engine from emptying the file after it.
TEST_F(SetupLogTest, ANewRunStartsTheLogAfresh) {
  std::wstring path = TempFile(L"veklog-reset");
  SetLogPath(path);
  AppendInstallLogLine(L"a");
  AppendInstallLogLine(L"b");
  {
    TFreshSystemRun second;
    EXPECT_EQ(GetLogPath(), L"");
    AppendInstallLogLine(L"nothing is logged without a path");
    SetLogPath(path);
    AppendInstallLogLine(L"c");
    EXPECT_EQ(ReadBytes(path), std::string("c\0\r\0\n\0", 6));
  }
  {
    TFreshSystemRun third;
    SetLogPath(path);
    // Taking the first write uses it up, so the line below lands after the six bytes already there
    // and the file ends at 12.
    EXPECT_TRUE(TakeLogFirstWrite());
    AppendInstallLogLine(L"d");
    EXPECT_EQ(ReadBytes(path), std::string("c\0\r\0\n\0d\0\r\0\n\0", 12));
  }
  DeleteFileW(path.c_str());
}
