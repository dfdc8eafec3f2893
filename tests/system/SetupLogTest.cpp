#include "system/SetupLog.h"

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

std::wstring TempFile(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
}

} // namespace

// One test: the first-write flag lives for the whole process.
TEST(SetupLog, FirstWriteEmptiesLaterWritesAppendAnywhere) {
  std::wstring first = TempFile(L"veklog-a"), second = TempFile(L"veklog-b");
  { std::ofstream(first.c_str(), std::ios::binary) << "old content"; }
  { std::ofstream(second.c_str(), std::ios::binary) << "keep"; }

  SetLogPath(L"");
  AppendInstallLogLine(L"nothing is logged without a path");

  SetLogPath(first);
  AppendInstallLogLine(L"abc");
  EXPECT_EQ(ReadBytes(first), std::string("a\0b\0c\0\r\0\n\0", 10));
  AppendInstallLogLine(L"  <X>");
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
