// Item texts of the archive commands and the progress texts of the archive workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/FreshRun.h"
#include "foundation/EngineMessages.h"
#include "foundation/FoundationRun.h"
#include "system/ArchiveWorkers.h"

namespace {

using TItems = std::vector<std::wstring>;

// A bar ends an item even when nothing stands before it, so "a||b" holds an empty item in the
// middle. Blanks, tabs and line breaks also separate, but a run of them makes no empty items: "a |
// b" gives two items, not four.
TEST(ArchiveItemText, SplitAndJoin) {
  struct Case {
    const char* name;
    const wchar_t* text;
    TItems items;
  } cases[] = {
      {"bar and blank both separate", L"a b|c", {L"a", L"b", L"c"}},
      {"quotes group a blank", L"\"a b\"|c", {L"a b", L"c"}},
      {"a doubled quote inside quotes", L"\"say \"\"hi\"\"\"|x", {L"say \"hi\"", L"x"}},
      {"tabs and line breaks separate", L"a\tb\r\nc", {L"a", L"b", L"c"}},
      {"blanks around bars are no items", L"a | b", {L"a", L"b"}},
      {"empty text", L"", {}},
      {"paths with backslashes", L"C:\\x\\*.txt|\"C:\\Program Files\\y\"",
       {L"C:\\x\\*.txt", L"C:\\Program Files\\y"}},
      {"an empty item between bars", L"a||b", {L"a", L"", L"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitItemText(c.text), c.items);
  }

  struct JoinCase {
    const char* name;
    TItems items;
    const wchar_t* text;
  } joins[] = {
      {"a name with a blank is quoted", {L"my file.txt", L"b.txt"}, L"\"my file.txt\"|b.txt"},
      {"quotes doubled", {L"a\"b"}, L"\"a\"\"b\""},
      {"a bar inside a name", {L"a|b"}, L"\"a|b\""},
      {"plain names", {L"a", L"dir\\b"}, L"a|dir\\b"},
  };
  for (const auto& c : joins) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JoinItemText(c.items), c.text);
    // Splitting the joined text must give back the same items. That is why a name holding a blank,
    // a bar or a quote gets quoted: a|b left bare would come back as two items.
    EXPECT_EQ(SplitItemText(c.text), c.items);
  }
}

// The expected figures follow 1 + completed * 100 / total, capped at 100: 100 of 200 gives 51, and
// 200 of 200 would give 101 without the cap. A total of 0 reads as 1% here, whereas
// ArchiveProgressPercent answers 100 for it.
TEST(ArchiveProgress, TextsAndPercentages) {
  // A fresh run: the built-in texts.
  TFreshRun<TFoundationRun, BindFoundationRun> run;
  struct Case {
    const char* name;
    const wchar_t* path;
    uint64_t completed, total;
    bool withName;
    const wchar_t* text;
  } cases[] = {
      {"the file name without its folder", L"dir\\sub\\a.txt", 0, 200, true, L"a.txt, 1% complete"},
      {"half", L"a.txt", 100, 200, true, L"a.txt, 51% complete"},
      {"done never passes 100", L"a.txt", 200, 200, true, L"a.txt, 100% complete"},
      {"unknown total", L"a.txt", 5, 0, true, L"a.txt, 1% complete"},
      {"a deletion shows the percentage alone", L"a.txt", 50, 100, false, L"51% complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArchiveProgressText(c.path, c.completed, c.total, c.withName), c.text);
  }
}

} // namespace
