/*
 * Checks the XML text of a software identification tag, then the writing and deleting of its
 * files. The text tests look for whole lines in the generated bytes, while the folder tests run a
 * write and a delete on a scratch path and look at what is left on disk. The sample tag is shared,
 * and a test fills in the folders it needs.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fakes/TestProcess.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Utf8Text.h"
#include "system/SoftwareTags.h"

namespace {

// The ampersands call for XML escaping, and the two-part version leaves the build and review parts
// to be filled with 0.
TSwidTag SampleTag() {
  TSwidTag tag;
  tag.RegId = L"regid.2026-01.com.example";
  tag.Title = L"Tools & More";
  tag.Version = L"5.2";
  tag.Company = L"Smith & Sons";
  return tag;
}

TEST(SoftwareTags, TextOfTheTag) {
  std::string bytes = SwidTagText(SampleTag());
  std::wstring text = Utf8ToWide(bytes);
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  EXPECT_EQ(text.rfind(L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u) << text;
  struct Case {
    const char* name;
    // The line ends on both sides and the indentation belong to the search text, so a hit proves a
    // complete line at the right depth.
    const wchar_t* line;
  } cases[] = {
      {"entitlement off", L"\r\n  <swid:entitlement_required_indicator>false</swid:entitlement_required_indicator>\r\n"},
      {"escaped title", L"\r\n  <swid:product_title>Tools &amp; More</swid:product_title>\r\n"},
      {"version name", L"\r\n    <swid:name>5.2</swid:name>\r\n"},
      {"major", L"\r\n      <swid:major>5</swid:major>\r\n"},
      {"minor", L"\r\n      <swid:minor>2</swid:minor>\r\n"},
      {"missing build part", L"\r\n      <swid:build>0</swid:build>\r\n"},
      {"missing review part", L"\r\n      <swid:review>0</swid:review>\r\n"},
      {"escaped company", L"\r\n    <swid:name>Smith &amp; Sons</swid:name>\r\n"},
      {"registration id", L"\r\n    <swid:tag_creator_regid>regid.2026-01.com.example</swid:tag_creator_regid>\r\n"},
      {"last line", L"\r\n</swid:software_identification_tag>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(text.find(c.line), std::wstring::npos) << text;
  }
  size_t lineFeeds = 0, lineEnds = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    lineFeeds += text[i] == L'\n';
    // Counts the line feeds that follow a carriage return. Equal counts mean there is no bare line
    // feed.
    lineEnds += text[i] == L'\n' && i > 0 && text[i - 1] == L'\r';
  }
  EXPECT_EQ(lineFeeds, lineEnds) << "CR LF line ends";
  EXPECT_EQ(lineEnds, 30u) << "one element a line";
}

struct SoftwareTagFolders : testing::Test {
  std::wstring scratch;
  void SetUp() override {
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(GetTempFolder().c_str(), L"vst", 0, name), 0u);
    // GetTempFileNameW creates a file to reserve the name. It has to go before a folder can take
    // that name.
    DeleteFileW(name);
    scratch = AddTrailingBackslash(name);
  }
  void TearDown() override {
    RemoveTreePlain(scratch);
  }
};

// Deleting must remove the target folder and the registration id folder too, once they are empty.
TEST_F(SoftwareTagFolders, WrittenThenDeletedWithoutLeavingFolders) {
  TSwidTag tag = SampleTag();
  tag.TargetFolder = scratch + L"target\\";
  tag.CommonAppDataFolder = scratch + L"common\\";
  WriteSwidTags(tag);
  std::wstring name = SwidTagFileName(tag);
  EXPECT_TRUE(IsExistingFile(tag.TargetFolder + name));
  EXPECT_TRUE(IsExistingFile(tag.CommonAppDataFolder + tag.RegId + L"\\" + name));
  DeleteSwidTags(tag);
  EXPECT_FALSE(IsExistingFolder(tag.TargetFolder));
  EXPECT_FALSE(IsExistingFolder(tag.CommonAppDataFolder + tag.RegId));
}

// An empty registration id stops the write before the folders are made, not merely before the
// files.
TEST_F(SoftwareTagFolders, WithoutARegistrationIdNothingIsMade) {
  TSwidTag tag = SampleTag();
  tag.RegId.clear();
  tag.TargetFolder = scratch + L"target\\";
  tag.CommonAppDataFolder = scratch + L"common\\";
  WriteSwidTags(tag);
  EXPECT_FALSE(IsExistingFolder(tag.TargetFolder));
  EXPECT_FALSE(IsExistingFolder(tag.CommonAppDataFolder));
}

} // namespace
