#include "script/RunControl.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/SupportFolder.h"

namespace {

std::wstring ScratchDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"vekrun-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::wstring Levels(int count) {
  std::wstring path;
  for (int i = 0; i < count; ++i) path += L"\\a";
  return path;
}

} // namespace

TEST(RunControl, ForceDirectoriesLoggedCreatesMissingParentsOnly) {
  const std::wstring dir = ScratchDir();
  HANDLE file = CreateFileW((dir + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  struct Case {
    const char* name;
    std::wstring folder;
    bool ok;
    std::vector<std::wstring> created;
  } cases[] = {
      {"three missing levels", dir + L"\\x\\y\\z\\", true, {dir + L"\\x", dir + L"\\x\\y", dir + L"\\x\\y\\z"}},
      {"one more below them", dir + L"\\x\\y\\z\\w", true, {dir + L"\\x\\y\\z\\w"}},
      {"already there", dir + L"\\x", true, {}},
      {"a file in the way", dir + L"\\file\\sub", false, {}},
      // Deeper than any path Windows takes: it fails instead of recursing 15,000 levels down.
      {"15,000 levels", dir + Levels(15000), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> created;
    EXPECT_EQ(ForceDirectoriesLogged(c.folder, created), c.ok);
    EXPECT_EQ(created, c.created);
  }
  EXPECT_THROW({
    std::vector<std::wstring> created;
    ForceDirectoriesLogged(L"\\\\", created);
  }, EEngineError);
  RemoveSupportFolder(dir + L"\\");
}
