/*
 * Feeds short scripts, given as lists of bar-separated lines, to RunTestScript and judges the
 * engine by what is left: variables, the exit code and the Flow state of Interpreter(). Many
 * scripts append a letter to a variable at each step, so a skipped, repeated or extra step changes
 * the final text. Runs do not share variables, which is why such accumulators are set empty at the
 * start of a script.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"

namespace {

// Tells an undefined variable from an empty one, so a test can demand that a line never ran.
std::wstring Var(const wchar_t* name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

// Every block a script opened must be gone after its run, whether closed by its end line, left by
// Break or jumped out of. IncludeStack is not looked at here.
void ExpectBalanced() {
  const TInterpreter& state = Interpreter();
  EXPECT_TRUE(state.Flow.LoopStack.empty());
  EXPECT_TRUE(state.Flow.ForEachState.empty());
  EXPECT_EQ(state.Flow.IfDepth, 0);
}

} // namespace

TEST(FlowControl, ConditionOperators) {
  // Operand a reaches the If through a variable, b stands in the line itself. Both sides decide
  // how they are compared: with operator 2, 10 beats 9 as a number, but against 9a it is text,
  // where 1 sorts before 9, so that row is false. In the version rows 1.2 is not above 1.2.0.0.
  struct Case {
    const wchar_t* a;
    const wchar_t* op;
    const wchar_t* b;
    bool holds;
  } cases[] = {
      {L"010", L"0", L"10", true},    // both integers
      {L"0x10", L"0", L"16", false},  // hex is text
      {L"abc", L"0", L"ABC", false},  {L"abc", L"0", L"abc", true},
      {L"abc", L"1", L"b", true},     {L"abc", L"1", L"B", false},
      {L"b", L"2", L"a", true},       {L"B", L"2", L"a", false}, // ordinal code units
      {L"10", L"2", L"9", true},      {L"-5", L"2", L"-6", true}, {L"10", L"2", L"9a", false},
      {L"aBc", L"3", L"b", true},     {L"abc", L"3", L"x", false},
      {L"ABC", L"4", L"abc", true},   {L"ABC", L"4", L"abd", false},
      // The contains operators compare two integers for equality.
      {L"150", L"1", L"5", false},    {L"150", L"3", L"150", true},
      {L"1.2.3.4", L"6", L"1.2.3.3", true}, {L"1.2", L"6", L"1.2.0.0", false}, {L"2.1-beta.3", L"6", L"2.1.2", true},
      // Beyond 64 bits: compared as text.
      {L"99999999999999999999", L"0", L"99999999999999999999", true},
      {L"99999999999999999999", L"2", L"100000000000000000000", true},
      {L"a", L"9", L"a", false}, // unknown operator
  };
  for (const auto& c : cases) {
    for (const wchar_t* negate : {L"FALSE", L"TRUE"}) {
      // Comparing the two bools with != is the negation: a row that holds is expected to fail when
      // negate is TRUE.
      bool expected = c.holds != (std::wstring(negate) == L"TRUE");
      RunTestScript({std::wstring(L"Set Variable|A|") + c.a,
                     std::wstring(L"If|A|") + c.op + L"|" + c.b + L"|" + negate,
                     L"Set Variable|R|TRUE", L"Else", L"Set Variable|R|FALSE", L"End"});
      EXPECT_EQ(Var(L"R"), expected ? L"TRUE" : L"FALSE") << c.a << L" " << c.op << L" " << c.b << L" " << negate;
      ExpectBalanced();
    }
  }
}

// The operator numbered 5 asks whether a variable exists, so the value field stays empty and the
// first field must be a bare name. $A$ is answered with no although A exists, unlike For Each,
// where $I$ serves as the name I.
TEST(FlowControl, DefinedOperatorTakesTheNameLiterally) {
  struct Case {
    const wchar_t* name;
    const wchar_t* negate;
    const wchar_t* result;
  } cases[] = {{L"A", L"FALSE", L"yes"}, {L"$A$", L"FALSE", L"no"}, {L"NOPE", L"FALSE", L"no"},
               {L"NOPE", L"TRUE", L"yes"}, {L"A", L"TRUE", L"no"}};
  for (const auto& c : cases) {
    RunTestScript({L"Set Variable|A|1", std::wstring(L"If|") + c.name + L"|5||" + c.negate, L"Set Variable|R|yes",
                   L"Else", L"Set Variable|R|no", L"End"});
    EXPECT_EQ(Var(L"R"), c.result) << c.name << L" " << c.negate;
  }
}

TEST(FlowControl, ElseIfChains) {
  // Each branch appends its own letter to R, so two branches running would show as two letters:
  // X=1 must give a, not ac.
  const std::vector<std::wstring> chain = {
      L"If|X|0|1", L"Set Variable|R|$R$a",
      L"Else If|X|0|2", L"Set Variable|R|$R$b",
      L"Else If|X|3|1", L"Set Variable|R|$R$c", // also true for X=1: must not run after the taken branch
      L"Else", L"Set Variable|R|$R$d",
      L"End", L"Set Variable|AFTER|yes"};
  // x1 is there to reach the third branch: it equals neither 1 nor 2 but contains 1. 4 fits no
  // condition and falls to Else.
  struct Case {
    const wchar_t* x;
    const wchar_t* r;
  } cases[] = {{L"1", L"a"}, {L"2", L"b"}, {L"x1", L"c"}, {L"4", L"d"}};
  for (const auto& c : cases) {
    std::vector<std::wstring> lines = {std::wstring(L"Set Variable|X|") + c.x, L"Set Variable|R|"};
    lines.insert(lines.end(), chain.begin(), chain.end());
    EXPECT_EQ(RunTestScript(lines), 0);
    EXPECT_EQ(Var(L"R"), c.r) << c.x;
    EXPECT_EQ(Var(L"AFTER"), L"yes");
    ExpectBalanced();
  }
}

// With X=1 the outer If fails while the one inside it would hold. The skip has to count the inner
// If, or its Else would be taken for the outer one and inner-else would run. The outer Else then
// runs, with a working If inside it.
TEST(FlowControl, NestedIfsInSkippedAndTakenBranches) {
  RunTestScript({L"Set Variable|X|1", L"If|X|0|2", L"If|X|0|1", L"Set Variable|R|inner", L"Else",
                 L"Set Variable|R|inner-else", L"End", L"Else", L"If|X|0|1", L"Set Variable|R|else-inner", L"End",
                 L"End", L"If|X|0|1", L"Set Variable|S|after", L"End"});
  EXPECT_EQ(Var(L"R"), L"else-inner");
  EXPECT_EQ(Var(L"S"), L"after");
  ExpectBalanced();
}

// If #End closed the block, the line after it would run and set R to wrong.
TEST(FlowControl, DisabledLinesDoNotCountAsBlockLines) {
  RunTestScript({L"Set Variable|X|1", L"If|X|0|2", L"#End", L"Set Variable|R|wrong", L"End", L"Set Variable|S|ok"});
  EXPECT_EQ(Var(L"R"), L"<undefined>");
  EXPECT_EQ(Var(L"S"), L"ok");
}

TEST(FlowControl, Loops) {
  // TRUE at the end of a While negates its test, so the loop runs until S equals the text. In the
  // row for Continue in a While, T gains a t at S=x, none at S=xx and one at S=xxx, giving tt. In
  // the nested Break row each outer item stops the inner list at 2, giving a1b1.
  struct Case {
    const char* what;
    std::vector<std::wstring> lines;
    const wchar_t* variable;
    const wchar_t* expected;
  } cases[] = {
      {"while counts", {L"While|S|0|xxx|TRUE", L"Set Variable|S|$S$x", L"Wend"}, L"S", L"xxx"},
      {"while false never runs", {L"Set Variable|S|xxx", L"While|S|0|x", L"Set Variable|S|bad", L"Wend"}, L"S", L"xxx"},
      {"repeat until holds", {L"Repeat", L"Set Variable|S|$S$x", L"Until|S|0|xxx"}, L"S", L"xxx"},
      {"repeat runs once", {L"Repeat", L"Set Variable|S|$S$x", L"Until|S|3|x"}, L"S", L"x"},
      {"for each skips empty items", {L"For Each|I|,|,a,,b,", L"Set Variable|S|$S$[$I$]", L"Next"}, L"S", L"[a][b]"},
      {"for each multi-character separator", {L"For Each|I|::|a::b", L"Set Variable|S|$S$[$I$]", L"Next"}, L"S",
       L"[a][b]"},
      {"for each empty separator is one item", {L"For Each|I||a,b", L"Set Variable|S|$S$[$I$]", L"Next"}, L"S",
       L"[a,b]"},
      {"for each empty list", {L"Set Variable|S|none", L"For Each|I|,|", L"Set Variable|S|bad", L"Next"}, L"S",
       L"none"},
      {"for each list from a variable",
       {L"Set Variable|L|x;y", L"For Each|$I$|;|$L$", L"Set Variable|S|$S$$I$", L"Next"}, L"S", L"xy"},
      {"break in while",
       {L"While|S|0|xxxxx|TRUE", L"Set Variable|S|$S$x", L"If|S|0|xx", L"Break", L"End", L"Wend"}, L"S", L"xx"},
      {"break in repeat", {L"Repeat", L"Set Variable|S|$S$x", L"If|S|0|xx", L"Break", L"End", L"Until|S|0|xxxxx"},
       L"S", L"xx"},
      {"break in for each", {L"For Each|I|,|a,b,c", L"If|I|0|b", L"Break", L"End", L"Set Variable|S|$S$$I$", L"Next"},
       L"S", L"a"},
      {"continue in while",
       {L"While|S|0|xxx|TRUE", L"Set Variable|S|$S$x", L"If|S|0|xx", L"Continue", L"End", L"Set Variable|T|$T$t",
        L"Wend"},
       L"T", L"tt"},
      {"continue in repeat",
       {L"Repeat", L"Set Variable|S|$S$x", L"If|S|0|xx", L"Continue", L"End", L"Set Variable|T|$T$t",
        L"Until|S|0|xxx"},
       L"T", L"tt"},
      {"continue in for each",
       {L"For Each|I|,|a,b,c", L"If|I|0|b", L"Continue", L"End", L"Set Variable|T|$T$$I$", L"Next"}, L"T", L"ac"},
      {"repeat inside while",
       {L"While|S|0|xx|TRUE", L"Set Variable|S|$S$x", L"Set Variable|U|", L"Repeat", L"Set Variable|U|$U$u",
        L"Set Variable|T|$T$u", L"Until|U|0|uu", L"Wend"},
       L"T", L"uuuu"},
      {"repeat inside for each",
       {L"For Each|I|,|a,b", L"Set Variable|U|", L"Repeat", L"Set Variable|U|$U$u", L"Set Variable|T|$T$$I$",
        L"Until|U|0|uu", L"Next"},
       L"T", L"aabb"},
      {"while inside if inside for each",
       {L"For Each|I|,|a,b", L"If|I|0|b", L"Set Variable|U|", L"While|U|0|uu|TRUE", L"Set Variable|U|$U$u",
        L"Set Variable|T|$T$$I$", L"Wend", L"End", L"Next"},
       L"T", L"bb"},
      {"break from nested loop leaves the outer one running",
       {L"For Each|I|,|a,b", L"For Each|J|,|1,2,3", L"If|J|0|2", L"Break", L"End", L"Set Variable|T|$T$$I$$J$",
        L"Next", L"Next"},
       L"T", L"a1b1"},
  };
  for (const auto& c : cases) {
    // References to undefined variables stay as written: start the accumulators empty.
    std::vector<std::wstring> lines = {L"Set Variable|S|", L"Set Variable|T|"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(RunTestScript(lines), 0) << c.what;
    EXPECT_EQ(Var(c.variable), c.expected) << c.what;
    EXPECT_EQ(Var(L"I"), L"<undefined>") << c.what << ": the loop variable outlives its loop";
    ExpectBalanced();
  }
}

// Label names match whatever their case: the jump to there finds THERE.
TEST(FlowControl, GoToOutOfBranchesAndLoops) {
  // Out of an If branch: no skip is left pending and the If state starts afresh.
  RunTestScript({L"Set Variable|X|1", L"If|X|0|1", L"GoTo Label|there", L"Set Variable|R|bad", L"End",
                 L"Set Variable|R|bad2", L"Label|THERE", L"If|X|0|2", L"Set Variable|R|bad3", L"End",
                 L"Set Variable|R|ok"});
  EXPECT_EQ(Var(L"R"), L"ok");
  ExpectBalanced();

  // Out of a For Each and back to it: the loop starts over instead of resuming a stale list.
  RunTestScript({L"Set Variable|PASS|", L"Set Variable|OUT|", L"Label|TOP", L"Set Variable|PASS|$PASS$p", L"For Each|I|,|a,b,c", L"Set Variable|OUT|$OUT$$I$",
                 L"If|PASS|0|p", L"GoTo Label|TOP", L"End", L"Next"});
  // First pass: PASS is p, OUT gets a, and the jump goes back to TOP. Second pass: PASS is pp, the
  // If fails and all three items are added, giving aabc. Resuming the old list would give abc.
  EXPECT_EQ(Var(L"OUT"), L"aabc");
  ExpectBalanced();

  // Within a loop the loop goes on.
  RunTestScript({L"Set Variable|OUT|", L"For Each|I|,|a,b", L"GoTo Label|IN", L"Set Variable|OUT|bad", L"Label|IN",
                 L"Set Variable|OUT|$OUT$$I$", L"Next"});
  EXPECT_EQ(Var(L"OUT"), L"ab");
  ExpectBalanced();
}

// The marker [RES*1] puts a line one include level down and names the variable that receives the
// returned text. Return expands $Y$ to 2, stores val2 in RES and passes over the rest of that
// include, so Z is never set. On the top level the same command does not turn the run into an
// error.
TEST(FlowControl, IncludeScriptsReturnValues) {
  EXPECT_EQ(RunTestScript({L"Set Variable|X|1", L"[RES*1]Set Variable|Y|2", L"[RES*1]If|Y|0|2",
                           L"[RES*1]Return from Include Script|val$Y$", L"[RES*1]End", L"[RES*1]Set Variable|Z|bad",
                           L"Set Variable|W|done", L"Return from Include Script|ignored"}),
            0);
  EXPECT_EQ(Var(L"RES"), L"val2");
  EXPECT_EQ(Var(L"Z"), L"<undefined>");
  EXPECT_EQ(Var(L"W"), L"done");
  // The caller's If state comes back: the include's open If does not leak.
  ExpectBalanced();
  EXPECT_TRUE(Interpreter().Flow.IncludeStack.empty());

  // Nested includes: the inner result reaches the outer include.
  RunTestScript({L"[OUTER*1]Set Variable|A|a", L"[IN*2]Return from Include Script|inner",
                 L"[OUTER*1]Return from Include Script|$IN$-outer", L"Set Variable|B|b"});
  EXPECT_EQ(Var(L"OUTER"), L"inner-outer");
  EXPECT_EQ(Var(L"B"), L"b");
}

// The jump lands in level 2 without entering either include in the normal way. Running on through
// level 1 to the top must still work, and B, C and D show that the lines of each level ran.
TEST(FlowControl, GoToAcrossIncludeLevelsDoesNotPopAnEmptyStack) {
  EXPECT_EQ(RunTestScript({L"GoTo Label|INNER", L"[R*1]Set Variable|A|bad", L"[R*2]Label|INNER",
                           L"[R*2]Set Variable|B|b", L"[R*1]Set Variable|C|c", L"Set Variable|D|d"}),
            0);
  EXPECT_EQ(Var(L"B"), L"b");
  EXPECT_EQ(Var(L"C"), L"c");
  EXPECT_EQ(Var(L"D"), L"d");
}

TEST(FlowControl, BrokenStructureIsARuntimeError) {
  // Among the broken scripts are a jump without its label, Break and Wend without a loop, an If
  // left open, and markers whose level is not a number, is the lowest 32-bit integer, or comes
  // without a name and star.
  const std::vector<std::vector<std::wstring>> scripts = {
      {L"GoTo Label|nowhere"},
      {L"Break"},
      {L"Set Variable|X|1", L"If|X|0|2", L"Set Variable|Y|1"},
      {L"Wend"},
      // Damaged include markers: the run ends instead of skipping or misplacing lines.
      {L"Set Variable|X|1", L"[R*x]Set Variable|Y|1", L"Set Variable|Z|1"},
      {L"Set Variable|X|1", L"[R*-2147483648]Return from Include Script|v", L"Set Variable|Z|1"},
      {L"Set Variable|X|1", L"[R*1]Return from Include Script|v", L"[0]Set Variable|Z|1"},
  };
  for (const auto& lines : scripts) EXPECT_EQ(RunTestScript(lines), kExitRuntimeError) << lines[0];
}
