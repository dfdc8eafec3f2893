/*
 * Checks the small functions that read script text: versions, GUIDs, "file*number" references,
 * file names, separators and integers, plus one on/off setting. Larger tests run a table of inputs
 * and print the failing input. Only the Mica test changes state outside itself, a variable that it
 * deletes again.
 */
#include "script/ScriptRoutines.h"

#include <gtest/gtest.h>

#include "foundation/VariableManager.h"
#include "script/SetupScript.h"

TEST(ScriptRoutines, VersionComparison) {
  struct Case { const wchar_t* a; const wchar_t* b; bool newer; } cases[] = {
      {L"1.2.3.4", L"1.2.3.3", true},
      {L"1.2", L"1.2.0.0", false},
      {L"2", L"1.9.9.9", true},
      {L"1.2.3.x", L"1.2.3.0", false},
      {L"1.10", L"1.9", true},
      {L"", L"0.0.0.0", false},
      {L"1.2.3.4.9", L"1.2.3.4", false}, // only four parts count
      // Parts that are not plain numbers count by their leading digits, wherever they stand.
      {L"1.x.3.4", L"1.0", true},
      {L"2.1-beta.3", L"2.1.2", true},
      {L"2.1-beta.3", L"2.1.3", false},
      {L"99999999999999999999999.0", L"4294967296", true},
  };
  for (auto c : cases) EXPECT_EQ(IsVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The first three groups are reversed whole (12345678 gives 87654321), the other two have the
// digits of each pair swapped (2345 gives 3254). The case of the letters is kept.
TEST(ScriptRoutines, PackGuid) {
  EXPECT_EQ(PackGuid(L"{12345678-ABCD-EF01-2345-6789ABCDEF01}"), L"87654321DCBA10FE32547698BADCFE10");
  EXPECT_EQ(PackGuid(L"{12345678-abcd-ef01-2345-6789abcdef01}"), L"87654321dcba10fe32547698badcfe10");
}

TEST(ScriptRoutines, StarReferences) {
  EXPECT_EQ(GetStarRefName(L"C:\\src\\setup.mpr*25", false), L"setup");
  EXPECT_EQ(GetStarRefName(L"C:\\src\\setup.mpr*25", true), L"C:\\src\\setup.mpr");
  EXPECT_EQ(GetStarRefName(L"C:\\src\\setup.mpr", false), L"");
  EXPECT_EQ(GetStarRefNumber(L"C:\\src\\setup.mpr*25"), 25);
  EXPECT_EQ(GetStarRefNumber(L"a*b"), 0);
  EXPECT_EQ(GetStarRefNumber(L"a"), 0);
}

TEST(ScriptRoutines, StarNumbersAreRangeChecked) {
  // 2147483646 is the highest number accepted: the shown line is one more, which must still fit 32
  // bits. Signs, blanks, "$" and a second star give no number.
  struct Case {
    const wchar_t* reference;
    std::optional<int32_t> number;
  } cases[] = {
      {L"main.vsc*0", 0},         {L"0*0", 0},          {L"R*12", 12},
      {L"*2147483646", 2147483646}, {L"*2147483647", {}}, {L"*99999999999", {}},
      {L"x*-1", {}},              {L"x*+1", {}},        {L"x* 1", {}},
      {L"x*", {}},                {L"x", {}},           {L"x*1*2", {}},
      {L"x*$10", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(StarRefNumber(c.reference), c.number);
    // The line a runtime error shows is never negative.
    EXPECT_GE(GetStarRefNumber(c.reference) + 1, 1);
  }
}

TEST(ScriptRoutines, LegalNamesAndSplitting) {
  EXPECT_FALSE(IsLegalFileName(L"C:\\dir\\a|b.txt"));
  EXPECT_TRUE(IsLegalFileName(L"C:\\dir\\ab.txt"));
  EXPECT_FALSE(IsLegalFileName(L"C:\\dir\\a?.txt"));
  std::wstring before, after;
  SplitAtSeparator(L"a=b=c", L"=", before, after);
  EXPECT_EQ(before, L"a");
  EXPECT_EQ(after, L"b=c");
  // The second call reuses both strings, so "after" must be emptied when there is no separator;
  // otherwise "b=c" would stay in it.
  SplitAtSeparator(L"abc", L"=", before, after);
  EXPECT_EQ(before, L"abc");
  EXPECT_EQ(after, L"");
}

TEST(ScriptRoutines, MicaSetting) {
  for (auto v : {L"true", L"Mica", L"AUTO", L"untinted", L"Acrylic"}) {
    Variables().Define(L"MICA", v);
    EXPECT_TRUE(IsMicaRequested()) << v;
  }
  for (auto v : {L"", L"FALSE", L"tabbed"}) {
    Variables().Define(L"MICA", v);
    EXPECT_FALSE(IsMicaRequested()) << v;
  }
  // The variable lives in the bound run, not in this test, so it would otherwise still be set for
  // a later test in the same process.
  DeleteVariable(L"MICA");
}

TEST(ScriptRoutines, StrictIntegers) {
  struct Case { const wchar_t* text; bool ok; int32_t value; } cases[] = {
      {L"42", true, 42}, {L"-7", true, -7}, {L"+3", true, 3}, {L"$FF", true, 255}, {L"0x10", true, 16},
      {L"2147483647", true, 2147483647}, {L"-2147483648", true, INT32_MIN}, {L"2147483648", false, 0},
      {L"", false, 0}, {L"12a", false, 0}, {L"50%", false, 0}, {L"1.5", false, 0},
  };
  for (auto c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    // The value is compared only after a success; what a failed conversion leaves in it is not
    // fixed here.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}
