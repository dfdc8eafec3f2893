/*
 * Tables for the pure decisions behind the native operations: whether a source file is newer, what
 * a policy then does with the target, and how INI lists and environment values are edited. No
 * file, INI or environment variable is touched; stamps and texts are built in memory. The first
 * two tables belong together, as the outcome of IsSourceStampNewer is the newer input of
 * DecideOverwrite.
 */
#include <gtest/gtest.h>

#include "native/NativeOperations.h"
#include "native/NativeWorker.h"

namespace {

TFileStamp Versioned(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  TFileStamp stamp;
  stamp.HasVersion = true;
  stamp.Version[0] = a;
  stamp.Version[1] = b;
  stamp.Version[2] = c;
  stamp.Version[3] = d;
  return stamp;
}

// Adds a date to a stamp and keeps the version it may already have, so one case can set the two
// against each other. Month and day are fixed, which leaves the year as the only difference.
// HasDate stays false if the conversion fails, as for years before 1601.
TFileStamp Dated(int year, TFileStamp stamp = {}) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = 3;
  time.wDay = 4;
  stamp.HasDate = SystemTimeToFileTime(&time, &stamp.WriteTime) != 0;
  return stamp;
}

// Two versions are compared without a look at dates. If only the existing file has one, it wins
// even with a date of 2000 against 2030. If only the source has one, dates decide. Equal versions
// or dates are not newer, and a source with a date counts as newer than a target without one.
TEST(OverwriteDecision, VersionsFirstThenDates) {
  struct Case {
    const char* name;
    TFileStamp source, existing;
    bool newer;
  } cases[] = {
      {"higher build", Versioned(1, 2, 3, 5), Versioned(1, 2, 3, 4), true},
      {"equal versions are not newer", Versioned(1, 2, 3, 4), Versioned(1, 2, 3, 4), false},
      {"a higher minor outweighs a lower build", Versioned(1, 3, 0, 0), Versioned(1, 2, 9, 9), true},
      {"lower major", Versioned(1, 9, 9, 9), Versioned(2, 0, 0, 0), false},
      {"only the existing file has a version", Dated(2030), Dated(2000, Versioned(1, 0, 0, 0)), false},
      {"only the source has a version: dates decide", Dated(2030, Versioned(1, 0, 0, 0)), Dated(2000), true},
      {"no versions, later source", Dated(2020), Dated(2010), true},
      {"no versions, earlier source", Dated(2010), Dated(2020), false},
      {"no versions, same date", Dated(2010), Dated(2010), false},
      {"no versions, existing date unreadable", Dated(2010), TFileStamp{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSourceStampNewer(c.source, c.existing), c.newer);
  }
}

// Under kAlways the target is replaced only by a newer source; kOlder is the policy that replaces
// it even when it is equal. kPrompt asks whatever the stamps say, but a silent run has nobody to
// ask and falls back to the newer test.
TEST(OverwriteDecision, PolicyNewerAndSilence) {
  using P = TOverwritePolicy;
  using D = TOverwriteDecision;
  struct Case {
    const char* name;
    P policy;
    bool newer, silent;
    D decision;
  } cases[] = {
      {"never keeps a newer source out", P::kNever, true, false, D::kKeep},
      {"older replaces even an equal file", P::kOlder, false, false, D::kReplace},
      {"always replaces with a newer source", P::kAlways, true, false, D::kReplace},
      {"always keeps an equal or newer target", P::kAlways, false, false, D::kKeep},
      {"prompt asks in a run with windows", P::kPrompt, false, false, D::kAsk},
      {"prompt asks for a newer source too", P::kPrompt, true, false, D::kAsk},
      {"silent prompt replaces an older file", P::kPrompt, true, true, D::kReplace},
      {"silent prompt keeps a newer or equal file", P::kPrompt, false, true, D::kKeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideOverwrite(c.policy, c.newer, c.silent), c.decision);
  }
}

// An item is matched whole and in any case, between commas and without the blanks around it. One
// separator goes with it: a, b, c without b is a, c, and a,b,c becomes a,c. The first match alone
// is removed.
TEST(ItemEdits, IniModeFourTakesOutWholeItems) {
  struct Case {
    const char* name;
    std::wstring old, value;
    bool changed;
    std::wstring result;
  } cases[] = {
      {"middle item", L"a, b, c", L"b", true, L"a, c"},
      {"first item", L"b, c", L"b", true, L"c"},
      {"last item", L"a, b", L"b", true, L"a"},
      {"the only item empties the value", L"b", L"b", true, L""},
      {"any case", L"a, B, c", L"b", true, L"a, c"},
      {"no blanks after commas", L"a,b,c", L"b", true, L"a,c"},
      {"a part of an item is no item", L"abc", L"b", false, L""},
      {"a longer item that starts with it stays", L"bb, b", L"b", true, L"bb"},
      {"an item that ends with it stays", L"ab, c", L"b", false, L""},
      {"only the first of two equal items", L"b, a, b", L"b", true, L"a, b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring result;
    EXPECT_EQ(RemoveIniListItem(c.old, c.value, result), c.changed);
    // Without a match the result is not checked, so callers should look at the return value before
    // using it.
    if (c.changed) { EXPECT_EQ(result, c.result); }
  }
}

// A is the old text and B the new one. The function puts nothing between them, so a separator has
// to be part of the text passed in. An unknown position such as 7 acts like 0.
TEST(ItemEdits, EnvironmentPositions) {
  struct Case {
    const char* name;
    std::wstring position, expected;
  } cases[] = {
      {"0 puts the new text first, no separator", L"0", L"BA"},
      {"1 appends", L"1", L"AB"},
      {"2 replaces", L"2", L"B"},
      {"anything else puts it first", L"7", L"BA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComposeEnvironmentValue(L"A", L"B", c.position), c.expected);
  }
}

// The word may be just a part of the name, as in DbPassword, and case does not matter. The empty
// name stands for a key's default value and is not secret.
TEST(ItemEdits, SecretValueNames) {
  struct Case {
    const char* name;
    std::wstring valueName;
    bool secret;
  } cases[] = {
      {"PASSWORD", L"DbPassword", true}, {"PWD", L"pwd", true}, {"plain", L"Path", false},
      {"empty default", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSecretValueName(c.valueName), c.secret);
  }
}

} // namespace
