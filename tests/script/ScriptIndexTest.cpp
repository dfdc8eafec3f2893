/*
 * Checks the table that maps label names to script lines: a name is found in any case, the first
 * line added for it wins, and a name that was not added gives -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/ScriptIndex.h"

namespace {

TEST(LabelTable, FindsTheFirstLineOfANameInAnyCase) {
  TLabelTable labels;
  labels.Add(L"Start", 3);
  labels.Add(L"\u00DCber", 5); // a capital beyond ASCII, folded by the system
  labels.Add(L"START", 9);     // the same name again: the first line stays
  labels.Add(L"", 11);
  labels.AddCopy(std::wstring(L"Copied"), 12);
  struct Case {
    const wchar_t* name;
    int line;
  } cases[] = {
      {L"Start", 3}, {L"start", 3}, {L"sTaRt", 3}, {L"\u00FCBER", 5}, {L"\u00DCber", 5},
      {L"", 11},     {L"copied", 12}, {L"Star", -1}, {L"Started", -1}, {L"Uber", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name \"" << std::wstring(c.name) << "\"");
    EXPECT_EQ(labels.Find(c.name), c.line);
  }
  // A table that never had a name added must answer too, with -1.
  EXPECT_EQ(TLabelTable().Find(L"Start"), -1);
}

TEST(LabelTable, KeepsEveryNameWhileItGrows) {
  constexpr int kNames = 5000;
  std::vector<std::wstring> names;
  for (int i = 0; i < kNames; ++i) names.push_back(L"Name" + std::to_wstring(i));
  TLabelTable labels;
  for (int i = 0; i < kNames; ++i) labels.Add(names[static_cast<size_t>(i)], i);
  // The lookup is in capitals while the names went in as "Name0", "Name1", so growth must keep
  // both the case folding and the line.
  for (int i = 0; i < kNames; ++i) ASSERT_EQ(labels.Find(L"NAME" + std::to_wstring(i)), i) << i;
  EXPECT_EQ(labels.Find(L"Name" + std::to_wstring(kNames)), -1);
}

} // namespace
