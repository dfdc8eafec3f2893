/*
 * Declares the string hash table in layers: a base that owns buckets, items and growth, a middle
 * class that picks the hash and comparison for the case rule, and a concrete class with
 * string-keyed access, copying and streaming. Enumerators are friends of the base and register
 * themselves there, which blocks changes to the table for as long as they live. The exceptions the
 * table throws are declared here too.
 */
#pragma once
// Chained string hash table whose bucket and chain order is part of the
// engine's observable behaviour (variable order in comma texts and logs),
// so it is hand-written rather than std::unordered_map.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class EArgumentOutOfRangeException : public std::runtime_error {
public:
  EArgumentOutOfRangeException() : std::runtime_error("Argument out of range") {}
};
class ENotSupportedException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// A stream that does not hold the records the table writes.
class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using THashFunction = uint32_t (*)(const std::wstring&);
using TKeyEquals = bool (*)(const std::wstring&, const std::wstring&);

uint32_t HashCaseSensitive(const std::wstring& key);
uint32_t HashCaseInsensitive(const std::wstring& key);
bool CompareKeysExact(const std::wstring& a, const std::wstring& b);
bool CompareKeysIgnoreCase(const std::wstring& a, const std::wstring& b);

// Declared ahead because the table names it as a friend.
class THashEnumerator;

class TCustomHashTable {
public:
  // Hash keeps the full value, not the bucket number, so growing can redistribute items without
  // hashing their keys again.
  struct TItem {
    TItem* Next;
    uint32_t Hash;
    std::wstring Key;
    std::wstring Value;
  };
  enum TNotifyAction { naAdded = 0, naRemoved = 1, naValueChanging = 2, naValueChanged = 3 };

  // Throws EArgumentOutOfRangeException for a load factor below 0.1 or above 7.0. A capacity of 0
  // is allowed and puts off the bucket array until the first add.
  TCustomHashTable(uint32_t capacity, double loadFactor);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  virtual const char* ClassName() const { return "TCustomHashTable"; }
  void Assign(const TCustomHashTable* source);
  virtual void AssignTo(TCustomHashTable* dest) const;
  virtual void Clear();

  // Raw look-up: the stored value, or nullptr.
  const std::wstring* FindValue(const std::wstring& key, uint32_t hash) const;
  // HASH must come from the same function for every call on a table; with another value the key is
  // looked for in the wrong place.
  void Remove(const std::wstring& key, uint32_t hash);
  void AddOrSetValue(const std::wstring& key, std::wstring_view value, uint32_t hash);

  int64_t Count() const { return count_; }
  uint32_t BucketCount() const { return bucketCount_; }
  uint32_t GrowThreshold() const { return growThreshold_; }
  double LoadFactor() const { return loadFactor_; }
  bool Enumerating() const { return enumerators_ > 0; }

protected:
  // Returning CURRENT unchanged keeps the table at its size, and the chains grow longer instead.
  virtual uint32_t GrowSize(uint32_t current) const;
  // Called during changes to the table; for naRemoved the item is deleted right after the call, so
  // its pointer must not be kept.
  virtual void Notify(TItem* item, TNotifyAction action);
  void CheckNotEnumerating() const;
  TItem* FindItem(const std::wstring& key, uint32_t hash) const;

  TKeyEquals KeyEquals = CompareKeysExact;

private:
  friend class THashEnumerator;
  void Grow();
  void AllocateBuckets(uint32_t count);

  int64_t count_ = 0;
  // The bucket count that Clear goes back to.
  uint32_t initialCapacity_;
  // Counts live enumerators: freeing one of two must not re-allow changes.
  int enumerators_ = 0;
  double loadFactor_;
  // The item count at which the next add grows the table first: at 24, the 25th add does.
  uint32_t growThreshold_ = 0;
  TItem** buckets_ = nullptr;
  uint32_t bucketCount_ = 0;
};

class THashEnumerator {
public:
  explicit THashEnumerator(TCustomHashTable* table);
  virtual ~THashEnumerator();
  THashEnumerator(const THashEnumerator&) = delete;
  THashEnumerator& operator=(const THashEnumerator&) = delete;
  bool MoveNext();

protected:
  // Null before the first MoveNext and again after the last item.
  TCustomHashTable::TItem* Current = nullptr;
  TCustomHashTable* Table;
  // The bucket to search once the current chain ends, so it is already one past the bucket of
  // Current.
  uint32_t NextBucket = 0;
};

class TCustomStringHashTable : public TCustomHashTable {
public:
  TCustomStringHashTable(bool caseSensitive, uint32_t capacity, double loadFactor);
  const char* ClassName() const override { return "TCustomStringHashTable"; }
  // Replacing this while the table holds items would leave them filed under hashes that look-ups
  // no longer compute.
  THashFunction Hash;
  bool CaseSensitive() const { return caseSensitive_; }

private:
  bool caseSensitive_;
};

class TStringHashTable : public TCustomStringHashTable {
public:
  struct TPair {
    std::wstring Key;
    std::wstring Value;
  };
  class TPairEnumerator : public THashEnumerator {
  public:
    using THashEnumerator::THashEnumerator;
    // Copies key and value out; both are empty when there is no current item.
    void GetCurrentPair(TPair& pair) const;
  };

  TStringHashTable(bool caseSensitive, uint32_t capacity, double loadFactor);
  const char* ClassName() const override { return "TStringHashTable"; }

  void AddOrSetValue(const std::wstring& key, std::wstring_view value);
  bool TryGetValue(const std::wstring& key, std::wstring& value) const;
  bool ContainsKey(const std::wstring& key) const;
  void Remove(const std::wstring& key);
  // Allocated with new: the caller deletes it, and the table refuses changes until then.
  TPairEnumerator* GetPairEnumerator();

  void AssignTo(TCustomHashTable* dest) const override;
  // A stream is a byte string: SaveToStream appends the records to it,
  // LoadFromStream reads them from the first byte to the last.
  void SaveToStream(std::string& stream);
  // Throws EStreamError for a damaged stream and then leaves the table unchanged.
  void LoadFromStream(std::string_view stream);
  void SaveToFile(const std::wstring& fileName);
  void LoadFromFile(const std::wstring& fileName);
};
