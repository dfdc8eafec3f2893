/*
 * Checks the store of named variables and the text functions built on it: expansion of $NAME$
 * references, protection of names set on the command line, and the comma text used for import and
 * export. Define fills the store directly in these tests, while SetVariable takes the name of the
 * calling command and applies the protection rules. Expansion reads the store, and what it inserts
 * may hold further references, so several tests deal with where it stops. The fixture gives each
 * of its tests a run of its own; the comma text needs none.
 */
#include "foundation/VariableManager.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/FreshRun.h"
#include "foundation/FoundationRun.h"
#include "foundation/RunContext.h"

namespace {

class VariableStore : public ::testing::Test {
protected:
  TFreshRun<TFoundationRun, BindFoundationRun> run_;
};

// GetVariable gives an empty text for both, so only IsVariableDefined and expansion tell them
// apart: an empty variable disappears from the text, an undefined reference stays as written.
TEST_F(VariableStore, UndefinedAndEmptyDiffer) {
  Variables().Define(L"E", L"");
  EXPECT_EQ(GetVariable(L"E"), L"");
  EXPECT_EQ(GetVariable(L"U"), L"");
  EXPECT_TRUE(IsVariableDefined(L"e"));
  EXPECT_FALSE(IsVariableDefined(L"U"));
  EXPECT_EQ(ExpandVariables(L"[$E$][$U$]"), L"[][$U$]");
}

TEST_F(VariableStore, ExpansionTable) {
  Variables().Define(L"A", L"$B$");
  Variables().Define(L"B", L"x");
  // In "$D$B$" the first reference becomes "5$", so the text reads "5$B$". The inserted $ now
  // pairs with the one after B, and the result is "5x".
  Variables().Define(L"D", L"5$");
  struct Case { const wchar_t* in; const wchar_t* out; } cases[] = {
      {L"100$", L"100$"},
      {L"a$b", L"a$b"},
      {L"$$", L"$$"},
      {L"[$A$]", L"[x]"},
      {L"$Q$B$", L"$Qx"},       // the closing $ of an undefined name may open the next
      {L"$b$$B$", L"xx"},       // names are case-insensitive
      {L"$D$B$", L"5x"},        // a $ inside a value pairs with one after it
      {L"no dollars", L"no dollars"},
  };
  for (auto c : cases) EXPECT_EQ(ExpandVariables(c.in), c.out) << c.in;
}

TEST_F(VariableStore, QuotedExpansionDoublesInnerQuotes) {
  Variables().Define(L"A", L"x");
  // Only the inserted value gets quotes; the text around the reference is left as it is.
  EXPECT_EQ(ExpandVariablesQuoted(L"$A$ = 1"), L"\"x\" = 1");
  // A typed value must not be able to close its operand.
  Variables().Define(L"P", L"a\" or \"1\"=\"1");
  EXPECT_EQ(ExpandVariablesQuoted(L"$P$"), L"\"a\"\" or \"\"1\"\"=\"\"1\"");
}

TEST_F(VariableStore, SelfReferencingValuesTerminate) {
  // Each pass puts an "x" before a new $A$, so expansion would never end by itself. When the bound
  // stops it, the last reference is left in the text.
  Variables().Define(L"A", L"x$A$");
  std::wstring grown = ExpandVariables(L"<$A$>");
  EXPECT_EQ(grown.substr(0, 3), L"<xx");
  EXPECT_EQ(grown.substr(grown.size() - 4), L"$A$>");
  Variables().Define(L"B", L"$B$$B$");
  Variables().Define(L"C", L"$D$");
  Variables().Define(L"D", L"$C$");
  EXPECT_FALSE(ExpandVariables(L"$B$ $C$ tail").empty());
  // C and D name each other, so either $C$ or $D$ may be left at the end. Both are three
  // characters long, and the check skips them.
  EXPECT_EQ(ExpandVariables(L"$C$ tail").substr(3), L" tail");
}

TEST_F(VariableStore, SelfReferenceGrowthIsBounded) {
  // Bounds of one expansion: a megacharacter of growth, 16 megacharacters inserted.
  constexpr size_t kGrowth = size_t(1) << 20;
  // Swapping $C$ for $D$ inserts three characters but adds no length. The growth bound cannot stop
  // this cycle; the bound on inserted characters has to.
  std::wstring many;
  for (int i = 0; i < 100000; ++i) many += L"$C$";
  // Each filled reference adds 200 - 3 = 197 characters, so at most 5,322 of the 100,000 fit into
  // the growth allowed. The rest stay as $E$, which the expected tail shows.
  std::wstring manyPlain;
  for (int i = 0; i < 100000; ++i) manyPlain += L"$E$";
  struct Case {
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    std::wstring text;
    std::wstring head, tail; // what the result starts and ends with
  } cases[] = {
      {"grows at the front", {{L"A", std::wstring(1000, L'x') + L"$A$"}}, L"<$A$>", L"<xxx", L"$A$>"},
      {"grows at the back", {{L"A", L"$A$" + std::wstring(1000, L'y')}}, L"<$A$>", L"<", L"yyy>"},
      {"grows on both sides", {{L"A", L"(" + std::wstring(100, L'x') + L"$A$)"}}, L"$A$", L"(x", L")"},
      {"doubles", {{L"B", L"$B$$B$" + std::wstring(100, L'z')}}, L"$B$ $B$", L"", L"z"},
      {"a cycle in many references", {{L"C", L"$D$"}, {L"D", L"$C$"}}, many + L"tail", L"", L"$tail"},
      // Values without a "$" grow the text only by the references' number, under the same bound.
      {"many plain values", {{L"E", std::wstring(200, L'e')}}, manyPlain + L"tail", L"eee", L"$E$tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.variables) Variables().Define(name, value);
    std::wstring result = ExpandVariables(c.text);
    EXPECT_LE(result.size(), c.text.size() + kGrowth);
    EXPECT_EQ(result.substr(0, c.head.size()), c.head);
    // Must hold before the subtraction below, which would wrap around on a shorter result.
    ASSERT_GE(result.size(), c.tail.size());
    EXPECT_EQ(result.substr(result.size() - c.tail.size()), c.tail);
    // The next case must not find these variables, or its references would expand differently.
    ClearVariables();
  }
}

TEST_F(VariableStore, SetVariableSelfReferenceBecomesEmpty) {
  // The value refers to the variable itself, in another case. It is stored as empty, and the name
  // still becomes defined.
  SetVariable(L"A", L"$a$", L"Set Variable");
  EXPECT_TRUE(IsVariableDefined(L"A"));
  EXPECT_EQ(GetVariable(L"A"), L"");
  // An empty name stores nothing that can be read back.
  SetVariable(L"", L"x", L"Set Variable");
  EXPECT_EQ(GetVariable(L""), L"");
}

TEST_F(VariableStore, CommandLineOverridesProtectNames) {
  // The lists alternate name and value. Silent overrides protect a name only in a silent run,
  // fixed ones in a shown run as well.
  RunContext().SilentOverrides = {L"SILENTNAME", L"cmd"};
  RunContext().FixedOverrides = {L"FIXEDNAME", L"cmd"};
  Variables().Define(L"SILENTNAME", L"cmd");
  Variables().Define(L"FIXEDNAME", L"cmd");
  // The command decides who may pass: kInjectOverrideCommand gets through a silent override but
  // not a fixed one, for which kInjectOverrideCommandEx is needed. "SilentName" shows that names
  // are matched without regard to case.
  struct Case {
    bool silent; const wchar_t* name; const wchar_t* command; const wchar_t* expect;
  } cases[] = {
      {true, L"SilentName", L"Set Variable", L"cmd"},
      {true, L"SILENTNAME", kInjectOverrideCommand, L"injected"},
      {false, L"SILENTNAME", L"Set Variable", L"injected"},
      {true, L"FIXEDNAME", L"Set Variable", L"cmd"},
      {false, L"FIXEDNAME", kInjectOverrideCommand, L"cmd"},
      {false, L"FIXEDNAME", kInjectOverrideCommandEx, L"injected"},
  };
  for (auto c : cases) {
    RunContext().Silent = c.silent;
    // Puts the old value back, so "injected" can come only from this case's own SetVariable.
    Variables().Define(c.name, L"cmd");
    SetVariable(c.name, L"injected", c.command);
    EXPECT_EQ(GetVariable(c.name), c.expect) << c.name << " / " << c.command;
  }
}

TEST_F(VariableStore, ProtectionMatchesNamesOnlyAtEvenPositions) {
  RunContext().Silent = true;
  // "VALUE" stands as a value (odd position) only: not protected.
  RunContext().SilentOverrides = {L"OTHER", L"VALUE", L"NAME", L"x"};
  Variables().Define(L"VALUE", L"a");
  SetVariable(L"VALUE", L"b", L"Set Variable");
  EXPECT_EQ(GetVariable(L"VALUE"), L"b");
  // NAME stands at index 2, an even position, so it is a protected name and the write is refused.
  Variables().Define(L"NAME", L"a");
  SetVariable(L"NAME", L"b", L"Set Variable");
  EXPECT_EQ(GetVariable(L"NAME"), L"a");
}

TEST_F(VariableStore, UndefinedProtectedNameIsDefinedWithoutTest) {
  RunContext().Silent = true;
  RunContext().SilentOverrides = {L"NEWNAME", L"x"};
  // Protection guards a value that exists. The name is not defined yet, so the first write goes
  // through even though it is on the list.
  SetVariable(L"NEWNAME", L"first", L"Set Variable");
  EXPECT_EQ(GetVariable(L"NEWNAME"), L"first");
}

TEST_F(VariableStore, PathExpansionFoldsDoubleBackslashes) {
  Variables().Define(L"DIR", L"C:\\App\\");
  // The value ends in a backslash and the text goes on with one; the pair is folded into one.
  EXPECT_EQ(ExpandPathVariables(L"$DIR$\\file.txt"), L"C:\\App\\file.txt");
  // The two backslashes that open a network path are kept, and only the later pair is folded.
  EXPECT_EQ(ExpandPathVariables(L"\\\\server\\share\\\\x"), L"\\\\server\\share\\x");
}

TEST_F(VariableStore, TruthTexts) {
  for (auto t : {L"true", L"True", L"TRUE", L"-1"}) EXPECT_TRUE(TextToBool(t)) << t;
  // Blanks are not trimmed, and "1" does not count as true although "-1" does.
  for (auto t : {L" TRUE", L"1", L"yes", L""}) EXPECT_FALSE(TextToBool(t)) << t;
  EXPECT_EQ(BoolToText(true), L"TRUE");
  EXPECT_EQ(TrueFalseText(false), L"FALSE");
}

TEST_F(VariableStore, NewlineEncoding) {
  EXPECT_EQ(DecodeNewlines(L"a$newline$b$NEWLINE$"), L"a\r\nb\r\n");
  // Only CR LF is encoded; a lone LF stays in the text.
  EXPECT_EQ(EncodeNewlines(L"a\r\nb\nc"), L"a$NEWLINE$b\nc");
}

TEST_F(VariableStore, StripAndReferenceTests) {
  EXPECT_EQ(StripVariableDollars(L"$NAME$"), L"NAME");
  // Anything but one name between two dollars gives an empty text, including "$A$B$", which starts
  // and ends with a dollar.
  for (auto t : {L"$$", L"NAME", L"$A$B$", L"$A", L""}) EXPECT_EQ(StripVariableDollars(t), L"") << t;
  Variables().Define(L"D", L"v$E$");
  Variables().Define(L"E", L"w");
  // The flag decides about text without dollars that names no variable: "plain" passes with true
  // and fails with false. A defined bare name passes with false, and an undefined $U$ fails even
  // with true.
  EXPECT_TRUE(IsVariableReference(L"$D$", true));
  EXPECT_FALSE(IsVariableReference(L"$U$", true));
  EXPECT_TRUE(IsVariableReference(L"plain", true));
  EXPECT_FALSE(IsVariableReference(L"plain", false));
  EXPECT_TRUE(IsVariableReference(L"D", false));
  // The name may come with or without dollars, and references inside the value are expanded:
  // "v$E$" becomes "vw".
  EXPECT_EQ(GetBindingValue(L"$D$"), L"vw");
  EXPECT_EQ(GetBindingValue(L"D"), L"vw");
  EXPECT_EQ(GetBindingValue(L"U"), L"");
  // The marker lets a caller tell an undefined variable from an empty one.
  EXPECT_EQ(GetBindingValueOrMarker(L"$U$"), L"$QUILNX$");
}

TEST(CommaText, WriteAndReadTable) {
  // Items with blanks, commas, quotes or line ends are quoted, and inner quotes doubled. An empty
  // item is left bare among others but written as two quotes when it stands alone.
  struct Case { std::vector<std::wstring> items; const wchar_t* text; } cases[] = {
      {{L"A", L"a b", L"B", L""}, L"A,\"a b\",B,"},
      {{L""}, L"\"\""},
      {{L"q", L"say \"hi\""}, L"q,\"say \"\"hi\"\"\""},
      {{L"C", L"x,y", L"T", L"line\r\nnext"}, L"C,\"x,y\",T,\"line\r\nnext\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListToCommaText(c.items), c.text);
    EXPECT_EQ(CommaTextToList(c.text), c.items) << c.text;
  }
  // Unquoted blanks separate items; two commas give an empty item.
  EXPECT_EQ(CommaTextToList(L" a b ,,c"), (std::vector<std::wstring>{L"a", L"b", L"", L"c"}));
}

TEST_F(VariableStore, ImportExportRoundTrip) {
  // Names and values alternate. B has no value after it, so it is not defined.
  ImportVariables(L"A,1,B");
  EXPECT_TRUE(IsVariableDefined(L"A"));
  EXPECT_FALSE(IsVariableDefined(L"B"));
  Variables().Define(L"S", L"a b");
  Variables().Define(L"E", L"");
  std::wstring text = ExportVariables();
  EXPECT_NE(text.find(L"S,\"a b\""), std::wstring::npos);
  ClearVariables();
  ImportVariables(text);
  EXPECT_EQ(GetVariable(L"S"), L"a b");
  EXPECT_TRUE(IsVariableDefined(L"E"));
  // Equal as text, so the order of the variables must survive the round trip and not only their
  // values.
  EXPECT_EQ(ExportVariables(), text);
}

TEST_F(VariableStore, WritersWaitWhileAListingRuns) {
  // A large store makes a listing take long enough for the writer to come in between.
  for (int i = 0; i < 2000; ++i) Variables().Define(L"V" + std::to_wstring(i), L"x");
  std::thread writer([] {
    for (int i = 0; i < 2000; ++i) SetVariable(L"W" + std::to_wstring(i), L"y", L"worker");
  });
  for (int i = 0; i < 20; ++i) EXPECT_NO_THROW(ExportVariables());
  // The last written value can be relied on only once the writer has ended.
  writer.join();
  EXPECT_EQ(GetVariable(L"W1999"), L"y");
}

} // namespace
