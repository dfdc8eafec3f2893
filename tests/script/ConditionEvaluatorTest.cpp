/*
 * Checks how condition texts are evaluated: single comparisons of quoted operands, chains joined
 * by connectives, and brackets nested up to a bound. The result is itself a text, TRUE, FALSE or
 * ERROR, so malformed input is an ordinary result. IsConditionWellFormed is asked about conditions
 * that still hold variable references and must agree with the evaluator on nested input.
 */
#include "script/ConditionEvaluator.h"

#include <gtest/gtest.h>

TEST(ConditionEvaluator, Comparisons) {
  // Operands compare as numbers only if both are numbers. "10" > "9" is TRUE, but against "9a" the
  // texts are compared, and 1 sorts before 9.
  struct Case { const wchar_t* text; const wchar_t* result; } cases[] = {
      {L"\"1\" = \"1\"", L"TRUE"},
      {L"\"10\" > \"9\"", L"TRUE"},        // numbers
      {L"\"10\" > \"9a\"", L"FALSE"},      // texts
      {L"\"-5\" < \"+3\"", L"TRUE"},
      {L"\"abc\" < \"abd\"", L"TRUE"},
      {L"\"A\" = \"a\"", L"FALSE"},
      {L"\"1\" == \"1\"", L"ERROR"},
      {L"\"1\" <> \"2\"", L"TRUE"},
      {L"\"2\" <= \"2\"", L"TRUE"},
      {L"\"3\" >= \"4\"", L"FALSE"},
      {L"\"+\" = \"+\"", L"TRUE"},         // a lone sign is text
      {L"\"a\"\"b\" = 'a\"b'", L"ERROR"},
      {L"\"a\"\"b\" = \"a\"\"b\"", L"TRUE"},
      {L"\"\" = \"\"", L"TRUE"},
      {L"\"9223372036854775807\" > \"-9223372036854775808\"", L"TRUE"},
      {L"\"9223372036854775808\" > \"1\"", L"ERROR"}, // outside 64 bits
      {L"1 = \"1\"", L"ERROR"},
      {L"\"1\" = \"1", L"ERROR"},
      {L"", L"ERROR"},
  };
  for (auto c : cases) EXPECT_EQ(EvaluateCondition(c.text), c.result) << c.text;
}

TEST(ConditionEvaluator, ConnectivesLeftToRightWithoutPrecedence) {
  struct Case { const wchar_t* text; const wchar_t* result; } cases[] = {
      // (TRUE and FALSE) or TRUE
      {L"\"1\" = \"1\" and \"1\" = \"2\" or \"a\" = \"a\"", L"TRUE"},
      // (TRUE or TRUE) and FALSE: no precedence of "and"
      {L"\"1\" = \"1\" or \"1\" = \"1\" and \"1\" = \"2\"", L"FALSE"},
      {L"(\"1\" = \"1\") and (\"2\" = \"2\")", L"TRUE"},
      {L"\"1\" = \"1\" AND \"2\" = \"2\"", L"ERROR"},
      {L"\"1\" = \"1\" xor \"2\" = \"2\"", L"ERROR"},
      {L"\"1\" = \"1\" and\"2\" = \"2\"", L"TRUE"},
      {L"(\"1\" = \"1\"", L"ERROR"},
      {L"\"1\" = \"1\")", L"ERROR"},
      {L"\"1\" = \"1\" and", L"ERROR"},
  };
  for (auto c : cases) EXPECT_EQ(EvaluateCondition(c.text), c.result) << c.text;
}

TEST(ConditionEvaluator, WellFormedness) {
  // The references need no values here; what counts is the form, and an operand without quotes
  // such as 5 breaks it.
  EXPECT_TRUE(IsConditionWellFormed(L"$NAME$ = \"x\""));
  EXPECT_FALSE(IsConditionWellFormed(L"$NAME$ = 5"));
  EXPECT_TRUE(IsConditionWellFormed(L"$A$ = \"1\" or $B$ <> \"2\""));
}

namespace {
// A depth of 2 gives (("1" = "1")).
std::wstring Nested(int depth, const std::wstring& inner = L"\"1\" = \"1\"") {
  return std::wstring(static_cast<size_t>(depth), L'(') + inner + std::wstring(static_cast<size_t>(depth), L')');
}
} // namespace

TEST(ConditionEvaluator, NestingIsBoundedNotAStackOverflow) {
  struct Case {
    const char* name;
    std::wstring text;
    const wchar_t* result;
  } cases[] = {
      {"at the bound", Nested(kMaxConditionNesting), L"TRUE"},
      {"one beyond", Nested(kMaxConditionNesting + 1), L"ERROR"},
      {"thousands of brackets", Nested(5000), L"ERROR"},
      {"unclosed brackets", std::wstring(100000, L'('), L"ERROR"},
      {"deep on the right of a connective", L"\"1\" = \"1\" and " + Nested(5000), L"ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EvaluateCondition(c.text), c.result);
    // A text is well formed exactly when evaluating it gives no error. Wrapping the result in a
    // wstring compares characters rather than pointers.
    EXPECT_EQ(IsConditionWellFormed(c.text), std::wstring(c.result) != kConditionError);
  }
}
