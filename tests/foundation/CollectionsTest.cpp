/*
 * Checks the string hash function and the hash table built on it, from bucket growth to the saved
 * byte form. The tests talk to the table through its public calls alone; bucket count and
 * threshold are read back to see when it grows. Content is compared through Keys, which walks a
 * pair enumerator, so the expected key lists also fix the walking order. An enumerator locks the
 * table against changes for as long as it exists, and several tests depend on it being freed in
 * time.
 */
#include "foundation/Collections.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Collects the keys in walking order. The enumerator is held by a unique_ptr because the table
// refuses changes until it is deleted; a leaked one would make later calls on the same table
// throw.
std::vector<std::wstring> Keys(TStringHashTable& t) {
  std::vector<std::wstring> keys;
  std::unique_ptr<TStringHashTable::TPairEnumerator> e(t.GetPairEnumerator());
  TStringHashTable::TPair pair;
  while (e->MoveNext()) {
    e->GetCurrentPair(pair);
    keys.push_back(pair.Key);
  }
  return keys;
}

TEST(HashFunction, ElfHashOverCodeUnits) {
  EXPECT_EQ(HashCaseSensitive(L""), 0u);
  EXPECT_EQ(HashCaseSensitive(L"A"), 0x41u);
  // Each further unit shifts the hash by four bits before it is added: 0x41 becomes 0x410, plus
  // 0x42 gives 0x452.
  EXPECT_EQ(HashCaseSensitive(L"AB"), (0x41u << 4) + 0x42u);
  // Long keys fold the high nibble back in and keep it clear.
  std::wstring longKey(40, L'z');
  EXPECT_EQ(HashCaseSensitive(longKey) & 0xF0000000u, 0u);
  EXPECT_EQ(HashCaseInsensitive(L"Name"), HashCaseSensitive(L"name"));
}

TEST(StringHashTable, EmptyTableHasNoBucketsAndFindsNothing) {
  TStringHashTable t(false, 0, 2.0);
  EXPECT_EQ(t.BucketCount(), 0u);
  // Starts with a text so that the check below proves a miss clears the output instead of leaving
  // it as it was.
  std::wstring v = L"stale";
  EXPECT_FALSE(t.TryGetValue(L"x", v));
  EXPECT_EQ(v, L"");
  EXPECT_FALSE(t.ContainsKey(L"x"));
  t.Remove(L"x");
  t.AddOrSetValue(L"x", L"1");
  // The first insert makes the buckets: 32 of them, and 32 x 2.0 gives the threshold of 64.
  EXPECT_EQ(t.BucketCount(), 32u);
  EXPECT_EQ(t.GrowThreshold(), 64u);
}

TEST(StringHashTable, LoadFactorBounds) {
  // Both ends of the range, 0.1 and 7.0, are allowed; the refused factors lie 0.01 outside them.
  struct Case { double factor; bool ok; } cases[] = {{0.1, true}, {7.0, true}, {0.09, false}, {7.01, false}};
  for (auto c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(TStringHashTable(false, 0, c.factor)) << c.factor;
    } else {
      try {
        TStringHashTable t(false, 0, c.factor);
        ADD_FAILURE() << c.factor;
      } catch (const EArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Argument out of range");
      }
    }
  }
}

TEST(StringHashTable, GrowsBeforeInsertAndBeforeReplace) {
  TStringHashTable t(true, 0, 2.0);
  // The 64 inserts see counts 0 to 63, all below the threshold of 64, so the table still has its
  // first 32 buckets afterwards.
  for (int i = 0; i < 64; ++i) t.AddOrSetValue(L"k" + std::to_wstring(i), L"v");
  EXPECT_EQ(t.BucketCount(), 32u);
  // Replacing a value at Count == threshold grows as well.
  t.AddOrSetValue(L"k0", L"again");
  EXPECT_EQ(t.BucketCount(), 64u);
  EXPECT_EQ(t.Count(), 64);
  TStringHashTable u(true, 0, 2.0);
  // The 65th insert finds Count at 64 and doubles the buckets first: 64 buckets x 2.0 makes the
  // new threshold 128.
  for (int i = 0; i < 65; ++i) u.AddOrSetValue(L"k" + std::to_wstring(i), L"v");
  EXPECT_EQ(u.BucketCount(), 64u);
  EXPECT_EQ(u.GrowThreshold(), 128u);
  // Growing moves entries to other chains, so each key is looked up again to show that none was
  // lost on the way.
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(u.ContainsKey(L"k" + std::to_wstring(i)));
}

TEST(StringHashTable, ThresholdRoundsHalvesToEven) {
  // 5 buckets x 0.5 = 2.5 -> 2; 7 x 0.5 = 3.5 -> 4.
  EXPECT_EQ(TStringHashTable(false, 5, 0.5).GrowThreshold(), 2u);
  // Both cases are needed: rounding halves up would give 3 for 2.5 but pass here, while cutting
  // off the fraction would pass above but give 3 here.
  EXPECT_EQ(TStringHashTable(false, 7, 0.5).GrowThreshold(), 4u);
}

TEST(StringHashTable, CaseInsensitiveKeepsFirstSpelling) {
  TStringHashTable t(false, 0, 2.0);
  t.AddOrSetValue(L"Name", L"1");
  t.AddOrSetValue(L"NAME", L"2");
  EXPECT_EQ(t.Count(), 1);
  // Replacing through another spelling changes the value only; the stored key stays as it was
  // first written.
  EXPECT_EQ(Keys(t), std::vector<std::wstring>{L"Name"});
  std::wstring v;
  EXPECT_TRUE(t.TryGetValue(L"name", v));
  EXPECT_EQ(v, L"2");
  TStringHashTable exact(true, 0, 2.0);
  exact.AddOrSetValue(L"Name", L"1");
  EXPECT_FALSE(exact.ContainsKey(L"NAME"));
}

TEST(StringHashTable, EmptyKeyIsNeverStoredButEmptyValueIs) {
  TStringHashTable t(false, 0, 2.0);
  t.AddOrSetValue(L"", L"x");
  EXPECT_EQ(t.Count(), 0);
  EXPECT_FALSE(t.ContainsKey(L""));
  t.AddOrSetValue(L"e", L"");
  std::wstring v = L"?";
  EXPECT_TRUE(t.TryGetValue(L"e", v));
  EXPECT_EQ(v, L"");
}

TEST(StringHashTable, EnumerationOrderIsChainOrderNewestFirst) {
  TStringHashTable t(true, 0, 2.0);
  // "A" (65) and "a" (97) differ by 32: the same chain of 32 buckets.
  t.AddOrSetValue(L"A", L"1");
  t.AddOrSetValue(L"a", L"2");
  // "B" is 66 and falls in the chain after the one of 65 and 97, so it comes last although it was
  // added last; newest first holds only within a chain.
  t.AddOrSetValue(L"B", L"3");
  EXPECT_EQ(Keys(t), (std::vector<std::wstring>{L"a", L"A", L"B"}));
}

TEST(StringHashTable, ChangesWhileEnumeratingAreRefusedUntilLastEnumeratorIsFreed) {
  TStringHashTable t(false, 0, 2.0);
  t.AddOrSetValue(L"a", L"1");
  // Plain pointers, so that the test decides when each enumerator ends. The lock has to count
  // them: freeing one of two must not open the table.
  auto* first = t.GetPairEnumerator();
  auto* second = t.GetPairEnumerator();
  EXPECT_THROW(t.AddOrSetValue(L"b", L"2"), ENotSupportedException);
  EXPECT_THROW(t.Remove(L"a"), ENotSupportedException);
  EXPECT_THROW(t.Clear(), ENotSupportedException);
  delete first;
  // The second enumerator still walks the table: changes stay refused.
  EXPECT_THROW(t.AddOrSetValue(L"b", L"2"), ENotSupportedException);
  EXPECT_TRUE(second->MoveNext());
  delete second;
  EXPECT_NO_THROW(t.AddOrSetValue(L"b", L"2"));
  EXPECT_EQ(t.Count(), 2);
}

TEST(StringHashTable, AssignReplacesContentAndRejectsNil) {
  TStringHashTable src(false, 0, 2.0), dst(false, 0, 2.0);
  src.AddOrSetValue(L"a", L"1");
  dst.AddOrSetValue(L"z", L"9");
  dst.Assign(&src);
  EXPECT_EQ(Keys(dst), std::vector<std::wstring>{L"a"});
  try {
    dst.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TStringHashTable");
  }
}

TEST(StringHashTable, StreamRoundTripAndDamagedStreams) {
  TStringHashTable t(false, 0, 2.0);
  t.AddOrSetValue(L"name", L"value with \u00e9");
  t.AddOrSetValue(L"empty", L"");
  std::string s;
  t.SaveToStream(s);
  TStringHashTable back(false, 0, 2.0);
  // An entry that the stream lacks, to show that loading replaces the content and does not merge
  // into it.
  back.AddOrSetValue(L"old", L"x");
  back.LoadFromStream(s);
  EXPECT_EQ(Keys(back), Keys(t));
  std::wstring v;
  EXPECT_TRUE(back.TryGetValue(L"NAME", v));
  EXPECT_EQ(v, L"value with \u00e9");

  // The record form: a 32-bit little-endian length in code units, then UTF-16LE.
  TStringHashTable one(false, 0, 2.0);
  one.AddOrSetValue(L"k", L"\u20ac");
  std::string record;
  one.SaveToStream(record);
  // The length 12 is given because the bytes contain NULs, at which a plain literal would end. Key
  // and value are two records of 4 + 2 bytes.
  EXPECT_EQ(record, std::string("\x01\x00\x00\x00k\x00\x01\x00\x00\x00\xac\x20", 12));

  // A stream of no bytes is valid and stands for an empty table, unlike the cut-short ones below.
  back.LoadFromStream(std::string());
  EXPECT_EQ(back.Count(), 0);

  // Negative, oversized and cut-short lengths are refused and keep the table.
  const std::string damaged[] = {
      std::string("\xff\xff\xff\xff", 4),
      std::string("\x00\x00\x00\x40", 4) + "ab",
      std::string("\x02\x00\x00\x00", 4) + std::string("a\0", 2),
      std::string("\x01\x00\x00\x00", 4) + std::string("a\0", 2),
  };
  // In the damaged streams 0x40000000 units would need 0x80000000 bytes, which no longer fits a
  // signed 32-bit count. The third promises two units and holds one; the last has a whole key but
  // no value after it.
  TStringHashTable keep(false, 0, 2.0);
  keep.AddOrSetValue(L"keep", L"1");
  for (const auto& bytes : damaged) {
    EXPECT_THROW(keep.LoadFromStream(bytes), EStreamError);
    EXPECT_TRUE(keep.ContainsKey(L"keep"));
  }
}

} // namespace
