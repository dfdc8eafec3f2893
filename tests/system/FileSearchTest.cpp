/*
 * Checks the file listing against a real scratch tree, seen through a file system wrapper that can
 * declare a folder to be a link and keeps the masks it was asked to list. The tests compare whole
 * lists, so the order of the results counts as much as their content. The progress variant is
 * checked for its reports and for stopping early, and the joining of results into one text is
 * checked without any files.
 */
#include "system/FileSearch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FileSystemFakes.h"
#include "foundation/Seam.h"

namespace {

// A scratch tree; every name ending in "\" is a folder, the rest are files.
class FileSearchTree : public ::testing::Test {
protected:
  // CreateDirectoryW makes one level at a time, so in the list a folder must stand before its
  // content.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root = std::wstring(temp) + L"veksearch-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    for (const wchar_t* name : {L"a\\", L"a\\x.txt", L"a\\y.log", L"a\\inner\\", L"a\\inner\\z.txt", L"b.txt",
                                L"c.log", L"junction\\", L"junction\\behind.txt", L"with blank.txt"}) {
      std::wstring path = root + name;
      if (path.back() == L'\\') {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
      } else {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
      }
    }
    // An ordinary folder is declared a link, so no real junction has to be created. The name is
    // given without the closing backslash.
    fs.links.insert(root + L"junction");
  }

  std::vector<std::wstring> Rooted(std::initializer_list<const wchar_t*> names) {
    std::vector<std::wstring> paths;
    for (const wchar_t* n : names) paths.push_back(root + n);
    return paths;
  }

  std::wstring root;
  TSteeredFileSystem fs{FileSystem()};
};

TEST_F(FileSearchTree, ListsContentBeforeItsFolderAndNeverEntersLinks) {
  TSeamScope<BindFileSystem> bind(&fs);
  // The mask selects files only: with folders asked for, a and junction are listed under *.txt and
  // even under *.none. The link is listed as a folder but its content is not.
  struct Case {
    const char* name;
    std::wstring mask;
    bool recurse, folders;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"files of one folder", root + L"*.txt", false, false, Rooted({L"b.txt", L"with blank.txt"})},
      {"folders too, not entered", root + L"*.txt", false, true,
       Rooted({L"a", L"junction", L"b.txt", L"with blank.txt"})},
      {"recursive: content, then the folder, the folder's own files last", root + L"*.txt", true, true,
       Rooted({L"a\\inner\\z.txt", L"a\\inner", L"a\\x.txt", L"a", L"junction", L"b.txt", L"with blank.txt"})},
      {"recursive files only: the junction's content stays out", root + L"*.*", true, false,
       Rooted({L"a\\inner\\z.txt", L"a\\x.txt", L"a\\y.log", L"b.txt", L"c.log", L"with blank.txt"})},
      {"a mask naming no file still lists the folders", root + L"*.none", true, true,
       Rooted({L"a\\inner", L"a", L"junction"})},
      {"a missing folder gives nothing", root + L"missing\\*.*", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindMatchingFiles(c.mask, c.recurse, c.folders), c.expected);
  }
  // The results alone would not show a junction that was read and then discarded, so the masks
  // that were really listed are checked too.
  for (const std::wstring& mask : fs.listed)
    EXPECT_EQ(mask.find(root + L"junction\\"), std::wstring::npos) << "entered the junction: " << mask;
}

TEST_F(FileSearchTree, ProgressNamesEachFileAndAStopEndsTheListing) {
  TSeamScope<BindFileSystem> bind(&fs);
  std::vector<std::wstring> texts;
  int64_t lastMarquee = -1;
  TListingReport record = [&](const std::wstring& text, int64_t position, int64_t maximum, int64_t minimum) {
    // This text marks a report that only moves the progress bar, within 0 to 100. The other
    // reports each name a file.
    if (text == L"$IGNORE$") {
      EXPECT_EQ(maximum, 100);
      EXPECT_EQ(minimum, 0);
      EXPECT_NE(position, lastMarquee) << "the marquee moves on every folder";
      lastMarquee = position;
    } else {
      EXPECT_EQ(position, -1) << "a file report keeps the numbers";
      texts.push_back(text);
    }
    return false;
  };
  // Collected reports and returned list must agree, so each file is reported once and in result
  // order.
  std::vector<std::wstring> all = FindMatchingFilesWithProgress(root + L"*.txt", true, false, record);
  EXPECT_EQ(texts, all);

  int reports = 0;
  // Returning true stops the listing. The counter rises for file reports only: z.txt makes it 1,
  // x.txt makes it 2 and stops, and x.txt is still part of the result.
  TListingReport stopAtSecondFile = [&](const std::wstring& text, int64_t, int64_t, int64_t) {
    return text != L"$IGNORE$" && ++reports == 2;
  };
  EXPECT_EQ(FindMatchingFilesWithProgress(root + L"*.txt", true, false, stopAtSecondFile),
            Rooted({L"a\\inner\\z.txt", L"a\\x.txt"}));
}

TEST(FileSearch, BarDelimitedTextQuotesWhatWouldSplit) {
  // A blank, a bar or a quote in an item puts the whole item in quotes, and a quote inside is
  // doubled, so a"b becomes "a""b".
  struct Case {
    const char* name;
    std::vector<std::wstring> items;
    std::wstring expected;
  } cases[] = {
      {"plain", {L"C:\\a.txt", L"C:\\b"}, L"C:\\a.txt|C:\\b"},
      {"blank", {L"C:\\with blank.txt"}, L"\"C:\\with blank.txt\""},
      {"quote doubled", {L"C:\\a\"b"}, L"\"C:\\a\"\"b\""},
      {"bar", {L"x|y", L"z"}, L"\"x|y\"|z"},
      {"none", {}, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JoinBarDelimited(c.items), c.expected);
  }
}

} // namespace
