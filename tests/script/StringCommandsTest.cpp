/*
 * Runs one-line and few-line scripts through the interpreter and compares the variable each
 * command writes. Most tests are tables of cases, fed to RunCases or to a loop of their own, and
 * they read the variables after the script has ended. Expected values include the edge cases
 * scripts can rely on, such as an empty result for bad input while the run still exits normally.
 * The clipboard tests swap in a fake through the seam, except the last, which uses the system
 * clipboard.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "ScriptFixture.h"
#include "foundation/Seam.h"
#include "script/Clipboard.h"

namespace {

// A distinct text for a missing variable keeps "never written" apart from "written as empty",
// which many cases here expect.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// Script lines that set up the case, the line under test, and what one
// variable must hold afterwards.
struct TCommandCase {
  // The lines run as one script, so the earlier ones can prepare variables for the last.
  std::vector<std::wstring> lines;
  std::wstring variable;
  std::wstring expected;
};

// The joined script lines label a failure, since the cases have no names. A script that does not
// exit normally ends the whole table, because its variable would mean nothing; a wrong value only
// fails its own case.
void RunCases(const std::vector<TCommandCase>& cases) {
  for (const auto& c : cases) {
    std::wstring shown;
    for (const auto& line : c.lines) shown += line + L"  ";
    ASSERT_EQ(RunTestScript(c.lines), kExitNormal) << shown;
    EXPECT_EQ(Var(c.variable), c.expected) << shown;
  }
}

const std::wstring kTwoLines = L"one\r\ntwo";

} // namespace

// Arguments are expanded before they are measured: x$T$y with T = abc is xabcy, length 5.
// Positions count from 1, and 0 stands for both "not found" and an empty search text. The result
// name may be written with or without the $ signs.
TEST(StringCommands, LengthAndPosition) {
  RunCases({
      {{L"Get String Length||N"}, L"N", L"0"},
      {{L"Set Variable|T|abc", L"Get String Length|x$T$y|$N$"}, L"N", L"5"},
      // Code units, not characters: one emoji is a surrogate pair.
      {{L"Get String Length|a\U0001F600|N"}, L"N", L"3"},
      {{L"Get String Position|P|b|abcb|FALSE"}, L"P", L"2"},
      {{L"Get String Position|P|B|abcb|FALSE"}, L"P", L"0"},
      {{L"Get String Position|P|B|abcb|TRUE"}, L"P", L"2"},
      {{L"Get String Position|$P$|\u00C9|caf\u00E9|TRUE"}, L"P", L"4"},
      {{L"Get String Position|P|x|abcb|FALSE"}, L"P", L"0"},
      {{L"Get String Position|P||abcb|FALSE"}, L"P", L"0"},
  });
}

// Without anchors a match anywhere in the text is enough, as "[0-9]" in "x1y" shows. The arguments
// end at "|", so the broken pattern is "(unclosed" and its text is "x(x".
TEST(StringCommands, MatchRegularExpression) {
  RunCases({
      {{L"Match Regular Expression|M|^\\d+\\.\\d+$|10.25"}, L"M", L"TRUE"},
      {{L"Match Regular Expression|M|b+|aaa"}, L"M", L"FALSE"},
      {{L"Set Variable|V|x1y", L"Match Regular Expression|$M$|[0-9]|$V$"}, L"M", L"TRUE"},
      // One character beyond the BMP is one "." in the pattern.
      {{L"Match Regular Expression|M|^a.b$|a\U0001F600b"}, L"M", L"TRUE"},
      {{L"Match Regular Expression|M|^caf.$|caf\u00E9"}, L"M", L"TRUE"},
      // A broken pattern is no match, not a failed run.
      {{L"Match Regular Expression|M|(unclosed|x(x"}, L"M", L"FALSE"},
      {{L"Match Regular Expression|M|a{2,1}|aa"}, L"M", L"FALSE"},
      // A lone surrogate in the text still lets the rest match.
      {{std::wstring(L"Match Regular Expression|M|ok|") + wchar_t(0xD800) + L"ok"}, L"M", L"TRUE"},
  });
}

// Nested or repeated quantifiers can split a run of a's in a huge number of ways, and a
// backtracking search tries them all before it gives up. The trailing b, or a class that never
// occurs in the text, makes sure that no attempt succeeds early.
TEST(StringCommands, RunawayRegexEndsAsNoMatch) {
  std::wstring text(4000, L'a');
  text += L'b';
  RunCases({{{L"Match Regular Expression|M|^(a+)+$|" + text}, L"M", L"FALSE"},
            {{L"Match Regular Expression|M|(a+)+[!#]|" + text}, L"M", L"FALSE"},
            {{L"Match Regular Expression|M|a*a*a*[!#]|" + text}, L"M", L"FALSE"}});
  // Each start stays under the per-start limit, but there are many starts.
  RunCases({{{L"Match Regular Expression|M|a*a*[!#]|" + std::wstring(100000, L'a')}, L"M", L"FALSE"}});
}

// The answer depends on the pattern and the text alone, never on how long
// the search took on the clock. Each start position here costs a few steps
// and one possessive step scans the rest of the text: most of the work
// budget, a fraction of a second. Meanwhile the thread is held still for
// longer than any deadline a loaded machine could run into.
TEST(StringCommands, SearchAnswerDoesNotDependOnTheClock) {
  // From each a, the possessive a*+ takes every a up to the c and gives none back, so that start
  // fails after one scan. Only the final b matches, with zero a's before it. TRUE therefore needs
  // all starts to be tried, and a search cut short would answer FALSE.
  std::wstring text(40000, L'a');
  text += L"cb";
  HANDLE self = nullptr;
  // GetCurrentThread returns a pudo handle that means whichever thread uses it. The holder needs a
  // real handle, or it would suspend itself.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  constexpr DWORD kIntoTheSearchMs = 50, kHeldStillMs = 3500;
  std::thread holder([self] {
    // The short wait lets the search get under way before its thread is stopped. The holder also
    // resumes the thread, since a suspended thread cannot do that for itself.
    Sleep(kIntoTheSearchMs);
    SuspendThread(self);
    Sleep(kHeldStillMs);
    ResumeThread(self);
  });
  RunCases({{{L"Match Regular Expression|M|a*+b|" + text}, L"M", L"TRUE"}});
  // The holder uses the handle until it has resumed this thread, so the handle is closed only
  // after the join.
  holder.join();
  CloseHandle(self);
}

// Each line of the last argument is one value, numbered from 0. A line break at the end adds no
// further value, so {2} stays as text when only two lines are given; an empty argument likewise
// leaves {0} alone.
TEST(StringCommands, FormatString) {
  RunCases({
      {{L"Set Variable|A|a\r\nb", L"Format String|F|{1}-{0}-{1}|$A$"}, L"F", L"b-a-b"},
      {{L"Set Variable|A|a\r\nb\r\n", L"Format String|F|{0}{1}{2}|$A$"}, L"F", L"ab{2}"},
      {{L"Format String|$F$|no placeholders|x"}, L"F", L"no placeholders"},
      {{L"Format String|F|{0}|"}, L"F", L"{0}"},
      // Arguments are inserted in turn, so a later one fills a placeholder an earlier one brought.
      {{L"Set Variable|A|<{1}>\r\nz", L"Format String|F|{0}|$A$"}, L"F", L"<z>"},
  });
}

TEST(StringCommands, FormatStringThatWouldExplodeGivesEmpty) {
  // Every argument brings ten placeholders of the next: 10^11 characters if unbounded.
  std::wstring args;
  // Value i is ten copies of {i+1}. As values are inserted in turn, {0} becomes ten {1}, those
  // become a hundred {2}, and so on, growing tenfold at each step.
  for (int i = 0; i < 12; ++i) {
    std::wstring next = L"{" + std::to_wstring(i + 1) + L"}";
    for (int k = 0; k < 10; ++k) args += next;
    args += L"\r\n";
  }
  // F starts as "old", so the empty result shows that the command wrote it. B shows that giving up
  // on the text does not end the script.
  EXPECT_EQ(RunTestScript({L"Set Variable|A|" + args, L"Set Variable|F|old", L"Format String|F|{0}|$A$",
                           L"Set Variable|B|reached"}),
            kExitNormal);
  EXPECT_EQ(Var(L"F"), L"");
  EXPECT_EQ(Var(L"B"), L"reached");
}

// The second line checks the shape inside the script: braces, upper-case hex digits and groups of
// 8, 4, 4, 4 and 12.
TEST(StringCommands, GenerateGuid) {
  RunCases({{{L"Generate GUID|G", L"Match Regular Expression|M|^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$|$G$"},
             L"M",
             L"TRUE"}});
  RunTestScript({L"Generate GUID|$G1$", L"Generate GUID|G2"});
  EXPECT_NE(Var(L"G1"), Var(L"G2"));
}

// The mapping is one character to one: the sharp s stays as it is in upper case and is not widened
// to SS. An empty flag means lower case.
TEST(StringCommands, ConvertCase) {
  RunCases({
      {{L"Set Variable|V|Stra\u00DFe \u00C9t\u00E9", L"Convert Case|V|TRUE"}, L"V", L"STRA\u00DFE \u00C9T\u00C9"},
      {{L"Set Variable|V|MiXeD \u00C9", L"Convert Case|V|FALSE"}, L"V", L"mixed \u00E9"},
      {{L"Set Variable|V|MiXeD", L"Convert Case|V|"}, L"V", L"mixed"},
  });
}

// The steps of a script run are spelled out here because the override has to be in the run's
// context before the interpreter is prepared. Without the override V would end as "keep".
TEST(StringCommands, ConvertCaseRespectsCommandLineOverride) {
  TTestRun run;
  LoadTestScript({L"Convert Case|V|FALSE"});
  SetVariable(L"V", L"KEEP", L"Test");
  RunContext().SilentOverrides = {L"V", L"KEEP"};
  TInterpreter& state = Interpreter();
  PrepareInterpreter(state);
  RunMainLoop(state);
  EXPECT_EQ(Var(L"V"), L"KEEP");
}

// The last two flags are "ignore case" and "replace all". An empty search text changes nothing,
// and a variable that did not exist is defined as empty.
TEST(StringCommands, ReplaceString) {
  // V holds a real CR LF. A search for $NEWLINE$ and one for a variable holding CR LF must both
  // find it.
  const std::wstring setTwoLines = L"Set Variable|V|" + kTwoLines;
  RunCases({
      {{L"Set Variable|V|a-b-a", L"Replace String|V|a|x|FALSE|FALSE"}, L"V", L"x-b-a"},
      {{L"Set Variable|V|a-b-a", L"Replace String|$V$|a|x|FALSE|TRUE"}, L"V", L"x-b-x"},
      {{L"Set Variable|V|A-b-a", L"Replace String|V|a|x|FALSE|TRUE"}, L"V", L"A-b-x"},
      {{L"Set Variable|V|A-b-a", L"Replace String|V|a|x|TRUE|TRUE"}, L"V", L"x-b-x"},
      {{L"Set Variable|V|abc", L"Replace String|V||x|FALSE|TRUE"}, L"V", L"abc"},
      // Replacement text is not searched again.
      {{L"Set Variable|V|aa", L"Replace String|V|a|aa|FALSE|TRUE"}, L"V", L"aaaa"},
      {{setTwoLines, L"Replace String|V|$NEWLINE$| |FALSE|TRUE"}, L"V", L"one two"},
      {{setTwoLines, L"Set Variable|NL|\r\n", L"Replace String|V|$NL$|+|FALSE|TRUE"}, L"V", L"one+two"},
      // Untouched line breaks stay encoded in the result.
      {{setTwoLines, L"Replace String|V|one|1|FALSE|FALSE"}, L"V", L"1$NEWLINE$two"},
      {{L"Replace String|NEW|a|b|FALSE|TRUE"}, L"NEW", L""},
  });
}

// Modes 0 and 1 split at the first and the last separator. If it is absent, the whole source goes
// to the first result in mode 0 and to the second in mode 1. Modes 2 and 3 read the separator as a
// count from the left or the right: 2 on "a.b.c" gives "a." and "b.c", or "a.b" and ".c". An
// unknown mode or a count that is no number empties both results.
TEST(StringCommands, ParseString) {
  struct Case {
    std::wstring source, separator, mode, trim, ignoreCase, first, second;
  } cases[] = {
      {L"a.b.c", L".", L"0", L"FALSE", L"FALSE", L"a", L"b.c"},
      {L"a.b.c", L".", L"1", L"FALSE", L"FALSE", L"a.b", L"c"},
      {L"a.b.c", L"2", L"2", L"FALSE", L"FALSE", L"a.", L"b.c"},
      {L"a.b.c", L"2", L"3", L"FALSE", L"FALSE", L"a.b", L".c"},
      {L"a.b.c", L"5", L"3", L"FALSE", L"FALSE", L"", L""},
      {L"a.b.c", L"0", L"2", L"FALSE", L"FALSE", L"", L"a.b.c"},
      {L"a.b.c", L"9", L"2", L"FALSE", L"FALSE", L"a.b.c", L""},
      {L"a.b.c", L"9", L"3", L"FALSE", L"FALSE", L"", L"a.b.c"},
      {L"a.b.c", L"x", L"2", L"FALSE", L"FALSE", L"", L""},
      {L"a.b.c", L"99999999999", L"3", L"FALSE", L"FALSE", L"", L""},
      {L"a.b.c", L"-", L"0", L"FALSE", L"FALSE", L"a.b.c", L""},
      {L"a.b.c", L"-", L"1", L"FALSE", L"FALSE", L"", L"a.b.c"},
      {L"a::b::c", L"::", L"0", L"FALSE", L"FALSE", L"a", L"b::c"},
      {L"a::b::c", L"::", L"1", L"FALSE", L"FALSE", L"a::b", L"c"},
      {L"KeyXvalue", L"x", L"0", L"FALSE", L"FALSE", L"KeyXvalue", L""},
      {L"KeyXvalue", L"x", L"0", L"FALSE", L"TRUE", L"Key", L"value"},
      {L" a , b ", L",", L"0", L"TRUE", L"FALSE", L"a", L"b"},
      {L" a , b ", L",", L"0", L"FALSE", L"FALSE", L" a ", L" b "},
      {L"a.b.c", L".", L"7", L"FALSE", L"FALSE", L"", L""},
      {L"a.b.c", L".", L"", L"FALSE", L"FALSE", L"", L""},
      // Source and separator are path-expanded: "\\" collapses to "\".
      {L"C:\\\\dir\\\\file", L"\\", L"1", L"FALSE", L"FALSE", L"C:\\dir", L"file"},
  };
  for (const auto& c : cases) {
    // The first result name is written plain and the second between $ signs, so both spellings are
    // covered in each case.
    RunTestScript({L"Parse String|" + c.source + L"|" + c.separator + L"|ONE|$TWO$|" + c.mode + L"|" + c.trim + L"|" +
                   c.ignoreCase});
    EXPECT_EQ(Var(L"ONE"), c.first) << c.source << L" " << c.separator << L" mode " << c.mode;
    EXPECT_EQ(Var(L"TWO"), c.second) << c.source << L" " << c.separator << L" mode " << c.mode;
  }
  // An empty name writes nothing; a missing one is defined.
  RunTestScript({L"Set Variable|SRC|x.y", L"Parse String|$SRC$|.||TWO|0|FALSE|FALSE"});
  EXPECT_EQ(Var(L"TWO"), L"y");
}

// Whole numbers are signed 64-bit and wrap on overflow, and division drops the fraction: -7 / 2 is
// -3. A decimal point in an operand switches to decimal arithmetic, so 7.0 / 2 is 3.5. Shift
// counts are taken modulo 64, so 1 shifted left by 65 is 2, and a right shift fills with zeros, so
// -1 by 60 is 15. Bad operands, unknown codes and division by zero give an empty result.
TEST(StringCommands, Mathematics) {
  struct Case {
    std::wstring a, b, code, expected;
  } cases[] = {
      {L"7", L"2", L"0", L"9"},
      {L"7", L"2", L"1", L"5"},
      {L"7", L"-2", L"2", L"-14"},
      {L"7", L"2", L"3", L"3"},
      {L"-7", L"2", L"3", L"-3"},
      {L"7.0", L"2", L"3", L"3.5"},
      {L"0.1", L"0.2", L"0", L"0.3"},
      {L"1.5", L"1e20", L"2", L"1.5E20"},
      {L"1.0", L"100000", L"3", L"1E-5"},
      {L"1.0", L"3", L"3", L"0.333333333333333"},
      {L"5", L"0", L"3", L""},
      {L"5.0", L"0", L"3", L""},
      {L"1.5", L"x", L"0", L""},
      {L"-7", L"2", L"4", L"-1"},
      {L"7", L"-2", L"4", L"1"},
      {L"5", L"0", L"4", L""},
      {L"12", L"10", L"5", L"8"},
      {L"12", L"10", L"6", L"14"},
      {L"12", L"10", L"7", L"6"},
      {L"1", L"65", L"8", L"2"},
      {L"1", L"63", L"8", L"-9223372036854775808"},
      {L"-1", L"60", L"9", L"15"},
      {L"0", L"", L"10", L"-1"},
      {L"$FF", L"", L"10", L"-256"},
      {L"Abc", L"", L"11", L"65"},
      {L"", L"", L"11", L""},
      {L"66", L"", L"12", L"B"},
      {L"70000", L"", L"12", L""},
      {L"9223372036854775807", L"1", L"0", L"-9223372036854775808"},
      {L"-9223372036854775808", L"-1", L"3", L"-9223372036854775808"},
      {L"-9223372036854775808", L"-1", L"4", L"0"},
      {L"4000000000", L"4000000000", L"2", std::to_wstring(static_cast<int64_t>(4000000000ULL * 4000000000ULL))},
      {L"9223372036854775808", L"1", L"0", L""},
      {L"0x10", L"1", L"0", L"17"},
      {L"x", L"1", L"0", L""},
      {L"1", L"x", L"0", L""},
      {L"1", L"2", L"16", L""},
      {L"1", L"2", L"-1", L""},
      {L"1", L"2", L"abc", L""},
      {L"1", L"2", L"99999999999999999999", L""},
  };
  for (const auto& c : cases) {
    // R starts as "old", so an empty R shows that the failed calculation cleared it. Such a
    // failure must not change the exit code.
    ASSERT_EQ(RunTestScript({L"Set Variable|R|old", L"Mathematics|" + c.a + L"|" + c.b + L"|" + c.code + L"|$R$"}),
              kExitNormal);
    EXPECT_EQ(Var(L"R"), c.expected) << c.a << L" " << c.code << L" " << c.b;
  }
  // An empty result name is accepted here, and the line before it has already created NEWVAR as 3
  // * 4 = 12.
  RunTestScript({L"Set Variable|X|3", L"Mathematics|$X$|4|2|NEWVAR", L"Mathematics|1|2|0|"});
  EXPECT_EQ(Var(L"NEWVAR"), L"12");
  // An unknown code still defines its result variable, as empty rather than leaving it missing.
  RunTestScript({L"Mathematics|1|2|99|MISSING"});
  EXPECT_EQ(Var(L"MISSING"), L"");
}

TEST(StringCommands, GeneratorWrapsIn32Bits) {
  // state 12345, multiplier 1103515245, increment 12345: the product exceeds 32 bits.
  const int32_t seed = 12345;
  const uint32_t multiplier = 1103515245u, increment = 12345u;
  int32_t state = seed;
  std::vector<std::wstring> expected;
  for (int i = 0; i < 3; ++i) {
    // The product is formed unsigned, where wrapping is defined, and only then read as signed. The
    // first step gives 3554416254, which is -740551042 as a signed value: the result is -42 and
    // the next state -16842. The remainder keeps the sign, so results can be negative.
    int32_t r = static_cast<int32_t>(multiplier * static_cast<uint32_t>(state) + increment);
    state = r % 32767;
    expected.push_back(std::to_wstring(r % 1000));
  }
  // Code 14 sets the seed and returns it, code 13 sets multiplier and increment and returns their
  // sum, and code 15 draws a number below the given limit in size. The three draws must follow
  // each other in one script, as each starts from the state the last one left. A limit of 0 gives
  // an empty result.
  RunTestScript({L"Mathematics|12345||14|SEED", L"Mathematics|1103515245|12345|13|SUM", L"Mathematics|1000||15|R1",
                 L"Mathematics|1000||15|R2", L"Mathematics|1000||15|R3", L"Mathematics|0||15|R4"});
  EXPECT_EQ(Var(L"SEED"), L"12345");
  EXPECT_EQ(Var(L"SUM"), L"1103527590");
  EXPECT_EQ(Var(L"R1"), expected[0]);
  EXPECT_EQ(Var(L"R2"), expected[1]);
  EXPECT_EQ(Var(L"R3"), expected[2]);
  EXPECT_EQ(Var(L"R4"), L"");
  // A seed beyond 32 bits keeps its low half, shown signed.
  RunTestScript({L"Mathematics|$FFFFFFFF||14|SEED"});
  EXPECT_EQ(Var(L"SEED"), L"-1");
}

// The result variable is optional for codes 13 and 14 (the script check lets
// it be empty): the generator is set all the same.
TEST(StringCommands, GeneratorIsSetWithoutAResult) {
  const uint32_t multiplier = 1103515245u, increment = 12345u;
  const int32_t seed = 777;
  // The value is -490. A skipped seed line would leave state 5 and give 274, and a skipped
  // multiplier line would give 3 * 777 + 1 = 2332, so 332; each omission shows.
  const std::wstring expected =
      std::to_wstring(static_cast<int32_t>(multiplier * static_cast<uint32_t>(seed) + increment) % 1000);
  struct Case {
    const char* name;
    std::wstring seedResult, setResult;
  } cases[] = {
      {"both with results", L"S", L"M"},
      {"seed without a result", L"", L"M"},
      {"multiplier without a result", L"S", L""},
      {"neither with a result", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another generator first, so a skipped line shows.
    ASSERT_EQ(RunTestScript({L"Mathematics|5||14|OLD", L"Mathematics|3|1|13|OLD",
                             L"Mathematics|777||14|" + c.seedResult,
                             L"Mathematics|1103515245|12345|13|" + c.setResult, L"Mathematics|1000||15|R"}),
              kExitNormal);
    EXPECT_EQ(expected, Var(L"R"));
  }
}

namespace {

// An in-memory clipboard whose reads and writes can be made to fail. Text holds the last accepted
// write, while Writes keeps the refused ones too, so a test can see what was attempted and in
// which order.
class TFakeClipboard : public IClipboard {
public:
  std::wstring Text;
  bool Readable = true;
  int RefuseWrites = 0; // how many writes fail before one succeeds
  std::vector<std::wstring> Writes;
  bool ReadText(std::wstring& text) override {
    // A failed read leaves the caller's text untouched, so an empty result in the script has to
    // come from the command itself.
    if (!Readable) return false;
    text = Text;
    return true;
  }
  bool WriteText(const std::wstring& text) override {
    Writes.push_back(text);
    if (RefuseWrites > 0) {
      --RefuseWrites;
      return false;
    }
    Text = text;
    return true;
  }
};

using TClipboardBinding = TSeamScope<BindClipboard>;

} // namespace

TEST(StringCommands, ClipboardThroughTheSeam) {
  TFakeClipboard fake;
  // The fake is declared before the binding, so the binding ends first and the seam never points
  // at a destroyed object.
  TClipboardBinding bind(&fake);
  RunTestScript({L"Set Variable|V|hello", L"Set Clipboard|$V$ world", L"Get Clipboard|$C$"});
  EXPECT_EQ(Var(L"C"), L"hello world");

  // C holds "old" before the failed read, which shows that the command empties the variable
  // instead of keeping a stale value.
  fake.Readable = false;
  RunTestScript({L"Set Variable|C|old", L"Get Clipboard|C"});
  EXPECT_EQ(Var(L"C"), L"");

  // A refused text leaves an empty clipboard, and the script goes on.
  fake.Readable = true;
  // Only the write of "secret" is refused; the command then writes an empty text, which succeeds.
  // The earlier "hello world" is therefore gone from the fake as well.
  fake.RefuseWrites = 1;
  fake.Writes.clear();
  EXPECT_EQ(RunTestScript({L"Set Clipboard|secret", L"Set Variable|B|reached"}), kExitNormal);
  EXPECT_EQ(fake.Writes, (std::vector<std::wstring>{L"secret", L""}));
  EXPECT_EQ(fake.Text, L"");
  EXPECT_EQ(Var(L"B"), L"reached");

  // Now the clearing write is refused too, and even that does not stop the script.
  fake.RefuseWrites = 2;
  EXPECT_EQ(RunTestScript({L"Set Clipboard|x", L"Set Variable|B|reached"}), kExitNormal);
  EXPECT_EQ(Var(L"B"), L"reached");
}

// The text has a line break, an accented letter and a surrogate pair, so a conversion through a
// narrow code page would show. This replaces whatever the system clipboard held.
TEST(StringCommands, SystemClipboardRoundTrip) {
  const std::wstring text = L"line one\r\nline \u00E9 \U0001F600";
  ASSERT_TRUE(Clipboard().WriteText(text));
  std::wstring back;
  ASSERT_TRUE(Clipboard().ReadText(back));
  EXPECT_EQ(back, text);
  // An empty text must be stored as text: the read has to succeed and overwrite the earlier
  // content of back, not report that nothing is there.
  ASSERT_TRUE(Clipboard().WriteText(L""));
  ASSERT_TRUE(Clipboard().ReadText(back));
  EXPECT_EQ(back, L"");
}
