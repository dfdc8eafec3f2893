/*
 * Tests how a loaded script's texts are looked up and changed on the way to a command: a line's
 * key leads to its parameters in a flat store, #NAME# marks are replaced from name and value
 * pairs, and translation lists replace parameter texts. Fast paths are held to plain ones:
 * KeyPositions to IndexOf, SameTextView to SameText. Tests that fill the shared SetupScript()
 * model use a fixture that clears it before and after; the others work on local lists.
 */
#include <gtest/gtest.h>

#include "foundation/Collections.h"
#include "foundation/VariableManager.h"
#include "script/SetupScript.h"

namespace {

// A store is one flat list: a line's key, then its parameters, then the next line's key.
std::shared_ptr<TParameterStore> Store(std::initializer_list<std::wstring> items) {
  return std::make_shared<TParameterStore>(items);
}

// Each test starts from an empty script model and leaves none behind.
class ScriptModel : public ::testing::Test {
protected:
  void SetUp() override { SetupScript().Clear(); }
  void TearDown() override {
    SetupScript().Clear();
    // Deleted here rather than in the test that sets it, so that it goes even when that test stops
    // early.
    DeleteVariable(L"NATIVE_ENGINE");
  }
};

TEST(HashedStringList, FindsFirstEntryIgnoringCaseAfterEveryEdit) {
  THashedStringList list{L"Alpha", L"beta", L"ALPHA", L"\u00e4rger"};
  EXPECT_EQ(list.IndexOf(L"alpha"), 0);
  EXPECT_EQ(list.IndexOf(L"BETA"), 1);
  EXPECT_EQ(list.IndexOf(L"\u00c4RGER"), 3);
  EXPECT_EQ(list.IndexOf(L"gamma"), -1);
  EXPECT_EQ(list.IndexOfFrom(L"alpha", 1), 2);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(L"alpha"), 1);
  list.Insert(0, L"Beta");
  EXPECT_EQ(list.IndexOf(L"beta"), 0);
  list.Set(0, L"x");
  EXPECT_EQ(list.IndexOf(L"beta"), 1);
  list.Add(L"BETA");
  EXPECT_EQ(list.IndexOf(L"beta"), 1);
  // Reading outside the list gives an empty text, while deleting outside it throws.
  EXPECT_EQ(list.At(99), L"");
  EXPECT_EQ(list.At(-1), L"");
  EXPECT_THROW(list.Delete(99), EArgumentOutOfRangeException);
}

// Parameter n stands n places after the key, so 0 gives the key itself. {K2} is at 3 in the first
// store, so n = 2 asks for place 5, past its end. The answer is then empty: the search does not go
// on to the second store, which also holds {K2} and has an entry at that distance.
TEST(ScriptLineParam, FirstStoreHoldingTheKeyAnswers) {
  TParameterStores stores = {Store({L"{K1}", L"a", L"b", L"{K2}", L"c"}), Store({L"{K2}", L"other", L"{K3}", L"z"})};
  struct Case {
    const wchar_t* key;
    int n;
    const wchar_t* expected;
  } cases[] = {
      {L"{K1}", 0, L"{K1}"}, {L"{K1}", 1, L"a"},   {L"{k1}", 2, L"b"},  // keys match in any case
      {L"{K2}", 1, L"c"},                                             // the first store wins
      {L"{K3}", 1, L"z"},    {L"{K9}", 1, L""},                        // in no store
      {L"{K2}", 2, L""},                                              // past the store's end
      {L"{K1}", -1, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptLineParam(stores, c.key, c.n), c.expected) << c.key << " " << c.n;
  EXPECT_EQ(ScriptLineParam({}, L"{K1}", 1), L"");
}

// The run finds every line's parameters in one pass over the store
// (KeyPositions); it must answer what IndexOf answers, key by key.
void ExpectKeyPositionsAsIndexOf(const std::vector<std::wstring>& store, const std::vector<std::wstring>& keys) {
  TParameterStore items;
  for (const auto& item : store) items.Add(item);
  TTextList lines;
  for (const auto& key : keys) lines.Add(key);
  std::vector<int32_t> positions = items.KeyPositions(lines);
  // The loop below indexes positions by line, so a wrong size has to end the helper first.
  ASSERT_EQ(positions.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(positions[i], items.IndexOf(keys[i])) << "line " << i << ": " << keys[i];
}

TEST(ParameterStore, KeyPositionsAnswerAsIndexOf) {
  // IndexOf gives the first match even where that is a parameter. In the row with {C} as a
  // parameter of {A}, the answer for {C} is 1, not 4, where its own line starts. A pass that
  // simply walks keys and store side by side would get this wrong.
  struct Case {
    const char* what;
    std::vector<std::wstring> store;
    std::vector<std::wstring> keys;
  } cases[] = {
      {"keys in line order, lines without parameters", {L"{A}", L"1", L"{C}", L"2", L"3"}, {L"{A}", L"{B}", L"{C}", L"{D}"}},
      {"lines sharing a key", {L"{A}", L"1", L"{B}", L"2"}, {L"{A}", L"{A}", L"{B}", L"{a}", L"{B}"}},
      {"a key met first as a parameter", {L"{A}", L"{C}", L"{B}", L"x", L"{C}", L"y"}, {L"{A}", L"{B}", L"{C}"}},
      {"a parameter equal to the next line's key", {L"{A}", L"{B}", L"{B}", L"z"}, {L"{A}", L"{B}"}},
      {"keys out of line order", {L"{C}", L"3", L"{A}", L"1", L"{B}", L"2"}, {L"{A}", L"{B}", L"{C}"}},
      {"any case, beyond ASCII too", {L"{\u00e4x}", L"1", L"{AB}", L"2"}, {L"{\u00c4X}", L"{ab}", L"{Ab}"}},
      {"empty keys and items", {L"{A}", L"", L"{B}"}, {L"", L"{B}", L"{A}"}},
      {"a store that repeats a key", {L"{A}", L"1", L"{A}", L"2"}, {L"{A}", L"{A}"}},
      {"no store", {}, {L"{A}"}},
      {"no lines", {L"{A}"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectKeyPositionsAsIndexOf(c.store, c.keys);
  }
}

TEST(ParameterStore, KeyPositionsOverLongGapsAndMixedStores) {
  // More lines without parameters between two keys than the pass looks ahead.
  std::vector<std::wstring> store = {L"{FIRST}", L"p"}, keys = {L"{FIRST}"};
  for (int i = 0; i < 200; ++i) keys.push_back(L"{GAP" + std::to_wstring(i) + L"}");
  keys.push_back(L"{LAST}");
  store.insert(store.end(), {L"{LAST}", L"q"});
  ExpectKeyPositionsAsIndexOf(store, keys);

  // Stores built from few texts, so that keys, parameters and cases collide.
  const wchar_t* texts[] = {L"{K1}", L"{k1}", L"{K2}", L"{K3}", L"{K4}", L"x", L"{K5}", L"{k5}", L""};
  // A fixed seed gives the same 200 rounds on each run, so a round number printed by a failure can
  // be run again.
  uint32_t seed = 12345;
  auto pick = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The high bits are used because the low bits of such a generator repeat after a short cycle.
    // The multiplication may wrap, which is defined for unsigned numbers.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::wstring> items, lines;
    // The length is drawn once, before the loop, and may be 0, so empty stores and empty scripts
    // can come up as well.
    for (uint32_t i = 0, n = pick(12); i < n; ++i) items.push_back(texts[pick(std::size(texts))]);
    for (uint32_t i = 0, n = pick(10); i < n; ++i) lines.push_back(texts[pick(std::size(texts))]);
    ExpectKeyPositionsAsIndexOf(items, lines);
  }
}

// Long enough for the pass to split across threads: lines sharing keys in
// every part of the hash range, a parameter equal to a later key, keys beyond
// ASCII, long gaps between lines with parameters.
TEST(ParameterStore, KeyPositionsOfALongScript) {
  constexpr int kLines = 150000;
  std::vector<std::wstring> store, keys;
  for (int line = 0; line < kLines; ++line) {
    // Starting from 1000000000 keeps the number at ten digits, so these keys all have the same
    // length and differ only near their end.
    std::wstring key = L"{00000000-0000-0000-0000-" + std::to_wstring(1000000000 + line) + L"}";
    if (line % 997 == 500) key = L"{00000000-0000-0000-0000-" + std::to_wstring(1000000000 + line - 400) + L"}";
    if (line % 1009 == 3) key[1] = L'\u00e4';
    if (line % 4999 == 7) key = L"{REPEATED-KEY}";
    if (line % 5003 == 11) key = L"{repeated-key}";
    keys.push_back(key);
    if (line % 3 == 1 || (line / 100) % 7 == 3) continue;
    store.push_back(line % 2 ? key : UpperCase(key));
    store.push_back(L"value");
    if (line % 1013 == 0) store.push_back(L"{00000000-0000-0000-0000-" + std::to_wstring(1000000000 + line + 2) + L"}");
  }
  ExpectKeyPositionsAsIndexOf(store, keys);
}

// Texts are compared four units at a time; each row answers as SameText.
TEST(SameTextView, AnswersAsSameText) {
  // The lengths lie around four and eight units, and the differing or non-ASCII unit moves between
  // the first word, the later word and the overlap. A fast path for ASCII must therefore hand over
  // correctly from each place.
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {L"", L"", true},
      {L"abcdefgh", L"ABCDEFGH", true},
      {L"abcdefgh", L"ABCDEFGI", false},
      {L"abcdefghX", L"ABCDEFGHx", true},
      {L"{key-0001}", L"{KEY-0002}", false},
      {L"abc`", L"ABC@", false}, // one case bit apart, neither a letter
      {L"abc{", L"ABC[", false},
      {L"abc~", L"ABC^", false},
      {L"zzzz", L"ZZZZ", true},
      {L"abcd", L"abcde", false},
      {L"ab\u00e4d", L"AB\u00c4D", true},
      {L"ab\u00e4d", L"AC\u00c4D", false},
      {L"abcdefg\u00e4", L"ABCDEFG\u00c4", true},
      {L"abcd\u00e4fgh", L"ABCD\u00c4FGX", false},
      {L"abc", L"ABD", false},
      {L"abcdx", L"ABCDY", false}, // the last word overlaps the one before
      {L"abcdeF", L"ABCDEf", true},
      {L"abcde\u00e4", L"ABCDE\u00c4", true},
      {L"ab\u00e4defg", L"AB\u00c4DEFX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.a << "' '" << c.b << "'");
    EXPECT_EQ(SameTextView(c.a, c.b), c.same);
    // Asked both ways round, since a shortcut that looks at only one of the two texts could make
    // the answer depend on their order.
    EXPECT_EQ(SameTextView(c.b, c.a), c.same);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
  }
}

TEST(CompilerVariables, ExpandRecursivelyAndIgnoreCase) {
  // Names and values alternate. "#LONG#" becomes "#a#-#b#", whose marks are expanded in turn until
  // "x-x" is left. E is known with an empty value, so its mark vanishes, while the unknown C keeps
  // its mark. Blanks count as part of a name, so "# A #" does not mean A.
  THashedStringList vars{L"A", L"#B#", L"B", L"x", L"LONG", L"#a#-#b#", L"E", L""};
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"(#A#)", L"(x)"},       {L"(#a#)", L"(x)"},         {L"#C# stays", L"#C# stays"},
      {L"#LONG#", L"x-x"},      {L"no marks", L"no marks"}, {L"[#E#]", L"[]"},
      {L"# A #", L"# A #"},     {L"#B##B#", L"xx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandCompilerVariables(c.text, vars), c.expected) << c.text;
}

TEST(CompilerVariables, SelfReferenceEnds) {
  // A value that is its own reference leaves the text unchanged: that pass ends it.
  EXPECT_EQ(ExpandCompilerVariables(L"#A#", THashedStringList{L"A", L"#A#"}), L"#A#");
  // The text goes to #B# and from there back to #A#; the call has to return instead of going round
  // for ever.
  EXPECT_EQ(ExpandCompilerVariables(L"#A#", THashedStringList{L"A", L"#B#", L"B", L"#A#"}), L"#A#");
}

TEST(CompilerVariables, GrowingSelfReferenceIsARuntimeError) {
  // Each row must end in an error rather than use up memory, whether the text grows by one
  // character or doubles. The last row has no loop: four times 300000 characters is simply too
  // long.
  struct Case {
    const char* name;
    THashedStringList variables;
  } cases[] = {
      {"one character per pass", {L"A", L"x#A#"}},
      {"a hundred characters per pass", {L"MIN_EXTRACT", std::wstring(100, L'x') + L"#MIN_EXTRACT#"}},
      {"a thousand characters per pass", {L"SINGLEINSTANCE", L"#singleinstance#" + std::wstring(1000, L'y')}},
      {"doubling per pass", {L"A", L"#A##A#y"}},
      {"through a second variable", {L"A", L"#B#z", L"B", L"#A#"}},
      {"a huge value in one pass", {L"A", L"#B##B##B##B#", L"B", std::wstring(300000, L'b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first entry is the variable's name. The error has to quote this reference, so that the
    // script's writer can tell which variable is at fault.
    const std::wstring reference = L"#" + c.variables[0] + L"#";
    try {
      ExpandCompilerVariables(reference, c.variables);
      ADD_FAILURE() << "no error";
    } catch (const EScriptError& e) {
      EXPECT_NE(e.Message().find(reference), std::wstring::npos) << e.what();
    }
  }
  // Long but finite values still expand.
  THashedStringList big{L"A", L"#B##B#", L"B", std::wstring(200000, L'b')};
  // Twice 200000 characters must pass, so a length limit has to let 400000 through and still
  // refuse the 1200000 of the last row above.
  EXPECT_EQ(ExpandCompilerVariables(L"#A#", big).size(), 400000u);
}

TEST_F(ScriptModel, CompilerVariableLookups) {
  // ON is listed twice with opposite values, and the first one counts. For the yes/no form "true"
  // and "-1" are true, while "1" is not, nor is a missing variable.
  SetupScript().CompilerVariables = THashedStringList{L"ON", L"true", L"OFF", L"1", L"NEG", L"-1", L"ON", L"FALSE"};
  EXPECT_EQ(GetCompilerVariable(L"on"), L"true");
  EXPECT_TRUE(GetCompilerVariableBool(L"ON"));
  EXPECT_FALSE(GetCompilerVariableBool(L"OFF"));
  EXPECT_TRUE(GetCompilerVariableBool(L"NEG"));
  EXPECT_FALSE(GetCompilerVariableBool(L"MISSING"));
  EXPECT_EQ(ExpandCompilerVariables(L"#on#"), L"true");
}

TEST(ProtectedValues, LookupAndDescramble) {
  // Names and values alternate here too. "offline" is both a name and the value of web1, and the
  // lookup by name must answer from the first place. The last name has no value after it and gives
  // an empty text, as an unknown name does.
  std::vector<std::wstring> values = {L"offline", L"336F9E2A4C2C70B45C21918D", L"web1", L"offline", L"odd"};
  EXPECT_EQ(ProtectedValueLookup(L"OFFLINE", values), L"336F9E2A4C2C70B45C21918D");
  EXPECT_EQ(ProtectedValueLookup(L"web1", values), L"offline");
  EXPECT_EQ(ProtectedValueLookup(L"odd", values), L"");
  EXPECT_EQ(ProtectedValueLookup(L"none", values), L"");
  // Written by tools/compose.py's scrambler, an independent implementation.
  EXPECT_EQ(DescrambleValue(L"336F9E2A4C2C70B45C21918D"), L"secret");
  EXPECT_EQ(DescrambleValue(L"3391bb3f110a224c65b70fbe"), L"secret");
  EXPECT_EQ(DescrambleValue(L"3356D12058C1CADD9C09B2122"), L"secret"); // a last odd character is dropped
  EXPECT_EQ(DescrambleValue(L""), L"");
  // A character that is no hex digit raises an error instead of giving a wrong text.
  EXPECT_THROW(DescrambleValue(L"3Z36"), EConvertError);
}

TEST_F(ScriptModel, CommandHeaderOfLine) {
  TInternedTextList names{L"Install Files", L"Write Registry", L"Install Files", L"Comment"};
  SetupScript().CommandHeaders = THashedStringList{L"0000001A", L"0", L"0000002B", L"1"};
  EXPECT_EQ(CommandHeaderOfLine(names, 0), L"0000001A");
  EXPECT_EQ(CommandHeaderOfLine(names, 1), L"0000002B");
  EXPECT_THROW(CommandHeaderOfLine(names, 2), EScriptError);
  try {
    CommandHeaderOfLine(names, 3);
  } catch (const EScriptError& e) {
    EXPECT_EQ(e.Message(), kMissingCommandHeaders);
  }
  SetupScript().HeaderCheckSuspended = true;
  EXPECT_EQ(CommandHeaderOfLine(names, 2), L"");
  SetupScript().HeaderCheckSuspended = false;
  // Native mode: only "Install ..." lines need a header.
  SetVariable(L"NATIVE_ENGINE", L"true", L"");
  EXPECT_EQ(CommandHeaderOfLine(names, 1), L"");
  EXPECT_EQ(CommandHeaderOfLine(names, 3), L"");
  EXPECT_THROW(CommandHeaderOfLine(names, 2), EScriptError);
}

TEST_F(ScriptModel, LocalizedParam) {
  auto& s = SetupScript();
  // The three lists run in parallel, and a key is repeated once for each parameter. Parameter n is
  // at the key's first place plus n - 1: for {K1} and 2 that is place 1, "World" and "Welt
  // #PRODUCT#".
  s.TranslationKeys = THashedStringList{L"{K1}", L"{K1}", L"CODEGEAR$V$CODEGEAR"};
  s.TranslationOriginal = THashedStringList{L"Hello", L"World", L"Var"};
  s.TranslationText = THashedStringList{L"Hallo", L"Welt #PRODUCT#", L"Variable"};
  s.CompilerVariables = THashedStringList{L"PRODUCT", L"Demo"};
  struct Case {
    const wchar_t* mode; // nullptr: #LOCMODE# undefined
    const wchar_t* text;
    const wchar_t* key;
    int n;
    const wchar_t* expected;
  } cases[] = {
      {nullptr, L"Hello", L"{k1}", 1, L"Hallo"},             // unchanged text: translated
      {nullptr, L"World", L"{K1}", 2, L"Welt Demo"},         // compiler variables expanded
      {nullptr, L"Hello!", L"{K1}", 1, L"Hello!"},           // changed since: kept
      {L"newonly", L"Hello!", L"{K1}", 1, L"Hello!"},
      {L"", L"Hello!", L"{K1}", 1, L"Hallo"},                // empty mode translates every key
      {L"ALL", L"Hello!", L"{K1}", 1, L"Hallo"},
      {L"VARSONLY", L"Hello", L"{K1}", 1, L"Hello"},         // only localization variables
      {L"VarsOnly", L"Var", L"CODEGEAR$V$CODEGEAR", 1, L"Variable"},
      {nullptr, L"Hello", L"{K2}", 1, L"Hello"},             // unknown key
      {nullptr, L"Var", L"CODEGEAR$V$CODEGEAR", 2, L"Var"},  // past the end of the lists
      {L"", L"Var", L"CODEGEAR$V$CODEGEAR", 5, L"Var"},
      {nullptr, L"x", L"{K1}", 0, L"x"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that a LOCMODE from the row before is gone; a LOCMODE that is
    // missing and one that is empty give different answers.
    THashedStringList vars{L"PRODUCT", L"Demo"};
    if (c.mode) {
      vars.Add(L"LOCMODE");
      vars.Add(c.mode);
    }
    s.CompilerVariables = vars;
    EXPECT_EQ(LocalizedParam(c.text, c.key, c.n), c.expected) << (c.mode ? c.mode : L"-") << " " << c.text;
  }
}

TEST_F(ScriptModel, LocalizedParamSurvivesShortTranslationFiles) {
  auto& s = SetupScript();
  s.TranslationKeys = THashedStringList{L"{A}", L"{B}", L"{C}"};
  s.TranslationOriginal = THashedStringList{L"a"};      // cut short
  s.TranslationText = THashedStringList{L"A!", L"B!"}; // one entry missing
  EXPECT_EQ(LocalizedParam(L"a", L"{A}", 1), L"A!");
  // There is no original text to compare with, so whether "b" is unchanged cannot be told, and it
  // is kept although a translation exists.
  EXPECT_EQ(LocalizedParam(L"b", L"{B}", 1), L"b");
  s.CompilerVariables = THashedStringList{L"LOCMODE", L""};
  // The empty mode translates without comparing, so the missing original no longer matters.
  EXPECT_EQ(LocalizedParam(L"b", L"{B}", 1), L"B!");
  // Here the translation itself is missing, and the script's own text must stay rather than turn
  // empty. The next line asks for place 4, past the end of all three lists.
  EXPECT_EQ(LocalizedParam(L"c", L"{C}", 1), L"c");
  EXPECT_EQ(LocalizedParam(L"c", L"{C}", 3), L"c");
}

TEST(NormalizeCommaText, BlanksNoLongerSplitItems) {
  // An unquoted blank separates items in comma text just as a comma does, so "a b,c" would be read
  // as three items. The quotes keep "a b" together and leave two; an item without a blank stays as
  // it is.
  EXPECT_EQ(NormalizeCommaText(L"a b,c"), L"\"a b\",c");
  EXPECT_EQ(CommaTextToList(NormalizeCommaText(L"a b,c")).size(), 2u);
  EXPECT_EQ(NormalizeCommaText(L"x,y"), L"x,y");
}

} // namespace
