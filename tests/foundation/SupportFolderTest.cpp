#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/RunContext.h"
#include "foundation/SupportFolder.h"

namespace {

// A folder of its own: never one that an earlier process of the same id left.
std::wstring ScratchDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir;
  // Bounded: without a temporary folder the tests fail on their own.
  for (unsigned n = GetTickCount(), tries = 0; tries < 1000; ++n, ++tries) {
    dir = std::wstring(temp) + L"vektest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n) + L"\\";
    if (CreateDirectoryW(dir.c_str(), nullptr)) break;
  }
  return dir;
}

void Touch(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

TEST(SupportFolder, TakesTheFirstFreeNumber) {
  std::wstring dir = ScratchDir();
  CreateDirectoryW((dir + L"vek1").c_str(), nullptr);
  Touch(dir + L"vek2");
  EXPECT_EQ(CreateSupportFolder(dir), dir + L"vek3\\");
  EXPECT_EQ(CreateSupportFolder(dir), dir + L"vek4\\");
  RemoveSupportFolder(dir);
  EXPECT_FALSE(Exists(dir));
}

TEST(SupportFolder, RemovalClearsReadOnlyFilesAndNestedFolders) {
  std::wstring dir = ScratchDir();
  CreateDirectoryW((dir + L"a").c_str(), nullptr);
  CreateDirectoryW((dir + L"a\\b").c_str(), nullptr);
  Touch(dir + L"a\\b\\f.txt");
  SetFileAttributesW((dir + L"a\\b\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  RemoveSupportFolder(dir);
  EXPECT_FALSE(Exists(dir));
}
