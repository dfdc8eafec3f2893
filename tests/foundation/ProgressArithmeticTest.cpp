/*
 * Pins down the integer arithmetic behind progress displays with tables of inputs and results: a
 * percentage from 64-bit positions, ranges shrunk to fit 32-bit controls, and a percentage read
 * from text. The edge rows sit where a plain 64-bit calculation would overflow.
 */
#include <gtest/gtest.h>

#include "foundation/ProgressArithmetic.h"

namespace {

TEST(ProgressArithmetic, PercentCountsFromTheMinimumAndStaysWithin0To100) {
  struct Case {
    const char* name;
    // The order is progress, maximum, minimum, as in the call; the minimum comes last.
    int64_t progress, maximum, minimum;
    std::optional<int64_t> percent;
  } cases[] = {
      {"half of a plain range", 5, 10, 0, 50},
      {"a percentage range", 5, 100, 0, 5},
      {"the distance from the minimum counts", 150, 300, 100, 25},
      {"a percentage range with a minimum", 75, 100, 50, 50},
      {"past the maximum", 12, 10, 0, 100},
      {"below the minimum", 3, 20, 10, 0},
      {"negative positions", -5, 0, -10, 50},
      {"an empty range gives nothing", 7, 7, 7, std::nullopt},
      {"the whole 64-bit range without overflow", INT64_MAX / 2, INT64_MAX, 0, 49},
      {"huge positions near the top", INT64_MAX - 1, INT64_MAX, INT64_MIN, 99},
      {"a third rounds down", 1, 3, 0, 33},
      {"two thirds round down", 2, 3, 0, 66},
      {"the largest distance whose hundredfold fits 64 bits", -9038904596117680292, INT64_MAX, INT64_MIN, 0},
      {"the smallest distance whose hundredfold does not", -9038904596117680291, INT64_MAX, INT64_MIN, 1},
      {"a third of the whole 64-bit range", -3074457345618258603, INT64_MAX, INT64_MIN, 33},
      {"two thirds of the whole 64-bit range", 3074457345618258602, INT64_MAX, INT64_MIN, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Distances are taken from the minimum: 150 in 100 to 300 is 50 of 200, so 25. The full range
    // is 2^64 - 1 wide and needs unsigned arithmetic. There a distance of 184467440737095516 times
    // 100 still fits and gives 0; one more no longer fits and must give 1.
    EXPECT_EQ(ProgressPercent(c.progress, c.maximum, c.minimum), c.percent);
  }
}

TEST(ProgressArithmetic, LargeRangesAreScaledForThe32BitControls) {
  constexpr int64_t k2to31 = int64_t{1} << 31;
  struct Case {
    const char* name;
    TProgressRange in, out;
  } cases[] = {
      {"a small range stays", {5, 100, 0}, {5, 100, 0}},
      {"just below 2^31 stays", {1, k2to31 - 1, 0}, {1, k2to31 - 1, 0}},
      {"three times 2^31 is divided once", {k2to31, 3 * k2to31, 1024}, {k2to31 / 1024, 3 * (int64_t{1} << 21), 1}},
      {"2^41 is divided twice", {int64_t{1} << 40, int64_t{1} << 41, 0}, {int64_t{1} << 20, int64_t{1} << 21, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Progress, maximum and minimum are divided by 1024 together until the maximum is below 2^31.
    // 2^41 becomes exactly 2^31 after one round, which is still too large, so a second round makes
    // it 2^21.
    TProgressRange r = ScaleProgressRange(c.in);
    EXPECT_EQ(r.Progress, c.out.Progress);
    EXPECT_EQ(r.Maximum, c.out.Maximum);
    EXPECT_EQ(r.Minimum, c.out.Minimum);
    EXPECT_LT(r.Maximum, k2to31);
  }
}

TEST(ProgressArithmetic, PercentForABar) {
  struct Case {
    const char* text;
    int percent;
  } cases[] = {{"42", 42}, {"150", 100}, {"-3", 0}, {"", 100}, {"half", 100}, {"7x", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string t = c.text;
    // Numbers are clamped to 0 to 100. Text that is not a number from end to end, such as "7x" or
    // nothing, gives a full bar.
    EXPECT_EQ(PercentForBar(std::wstring(t.begin(), t.end())), c.percent);
  }
}

} // namespace
