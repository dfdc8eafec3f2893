/*
 * Writes a parameter file with one secret record to a temporary file and reads it back, once with
 * the secret's name and once without.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "script/ParFile.h"

namespace {

TEST(ParFile, AccountPasswordsAreKeptProtected) {
  const std::vector<std::wstring> records = {L"P5_1", L"service", L"P5_7", L"s3cret pa$$", L"A5", L"TRUE"};
  // Records alternate between name and value, so naming P5_7 protects the value after it, at index
  // 3; P5_1 and its value stay readable.
  const std::vector<std::wstring> secrets = {L"P5_7"};
  std::string text = ParFileText(records, secrets);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password is not stored in clear";
  EXPECT_NE(text.find("P5_1\r\nservice\r\nP5_7\r\n"), std::string::npos);

  wchar_t name[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(GetTempFolder().c_str(), L"vpf", 0, name), 0u);
  DWORD error = 0;
  ASSERT_TRUE(ReplaceFileContents(name, text, error));
  EXPECT_EQ(ReadParFile(name, secrets), records) << "loading gives the password back";
  std::vector<std::wstring> unprotected = ReadParFile(name, {});
  EXPECT_NE(unprotected[3], records[3]) << "without the record's name the value stays protected";
  DeleteFileW(name);
}

} // namespace
