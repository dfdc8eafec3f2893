/*
 * Checks how a seam swaps the object behind an interface. Binding installs a replacement and
 * returns the previous one, null brings back the real object, and a scope does both, binding on
 * entry and rebinding what it found on exit. A tiny interface returning a number shows which
 * object is bound, 0 being the real one; the last test repeats the check on the bitness seam.
 */
#include "foundation/Seam.h"

#include <gtest/gtest.h>

#include "fakes/PlatformFakes.h"
#include "foundation/Bitness.h"

namespace {

class IAnswer {
public:
  virtual ~IAnswer() = default;
  virtual int Value() = 0;
};

class TFixedAnswer final : public IAnswer {
public:
  explicit TFixedAnswer(int value) : value_(value) {}
  int Value() override { return value_; }

private:
  int value_;
};

TFixedAnswer realAnswer{0};
TSeam<IAnswer> answerSeam{realAnswer};
IAnswer* BindAnswer(IAnswer* replacement) { return answerSeam.Bind(replacement); }
int Answer() { return answerSeam.Get().Value(); }

class SeamTest : public ::testing::Test {
protected:
  // The tests share one seam and bind locals of their own bodies, so a binding left behind would
  // dangle in the next test.
  void TearDown() override { BindAnswer(nullptr); }
};

} // namespace

TEST_F(SeamTest, BindReturnsThePreviousReplacementAndNullForTheReal) {
  TFixedAnswer one{1}, two{2};
  EXPECT_EQ(BindAnswer(&one), nullptr);
  EXPECT_EQ(Answer(), 1);
  EXPECT_EQ(BindAnswer(&two), &one);
  EXPECT_EQ(Answer(), 2);
  EXPECT_EQ(BindAnswer(nullptr), &two);
  EXPECT_EQ(Answer(), 0);
  EXPECT_EQ(&answerSeam.Real(), &realAnswer);
}

TEST_F(SeamTest, BindingTheRealOneExplicitlyCountsAsNoReplacement) {
  BindAnswer(&realAnswer);
  // Null although the call above passed a pointer: the real object is not reported as a
  // replacement.
  EXPECT_EQ(BindAnswer(nullptr), nullptr);
}

TEST_F(SeamTest, NestedScopesRestoreWhatWasBoundBeforeEach) {
  TFixedAnswer outside{7}, outer{1}, inner{2};
  BindAnswer(&outside);
  {
    TSeamScope<BindAnswer> bindOuter(&outer);
    EXPECT_EQ(Answer(), 1);
    {
      TSeamScope<BindAnswer> bindInner(&inner);
      EXPECT_EQ(Answer(), 2);
    }
    EXPECT_EQ(Answer(), 1);
  }
  // A scope opened over a test's own binding hands that binding back, not the real one.
  EXPECT_EQ(Answer(), 7);
}

TEST(SeamBinding, ProductionSeamReturnsToTheRealImplementation) {
  IBitness* before = &Bitness();
  TFakeBitness fake;
  fake.wow64 = true;
  {
    TBitnessBinding bind(&fake);
    EXPECT_EQ(&Bitness(), &fake);
    EXPECT_TRUE(Bitness().IsWow64Process());
  }
  EXPECT_EQ(&Bitness(), before);
  // The x64 test build never runs under WOW64: the real answer is back.
  EXPECT_FALSE(Bitness().IsWow64Process());
}
