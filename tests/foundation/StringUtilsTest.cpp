#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(StringUtils, SameTextFoldsCaseOnly) {
  struct Case {
    const char* name;
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {"equal", L"PROGRESS", L"PROGRESS", true},
      {"ASCII case", L"Progress", L"pROGRESS", true},
      {"ASCII letters differ", L"PROGRESS", L"PROGRESX", false},
      {"same length, other name", L"TITLE", L"LOGGE", false},
      {"lengths differ", L"ABC", L"ABCD", false},
      {"letters beyond ASCII fold", L"\u00E9t\u00E9", L"\u00C9T\u00C9", true},
      {"beyond ASCII after an ASCII case difference", L"a\u00E9", L"A\u00C9", true},
      {"an ASCII difference before a folding letter", L"a\u00E9", L"b\u00C9", false},
      {"beyond ASCII, different letters", L"\u00E9", L"\u00E8", false},
      {"empty", L"", L"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    EXPECT_EQ(SameText(c.b, c.a), c.same);
  }
}

} // namespace
