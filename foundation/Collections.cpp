/*
 * Implements a chained hash table from wide-string keys to wide-string values, with case-sensitive
 * or case-insensitive matching and a binary form for streams and files. The string-keyed calls
 * compute the hash and hand it to the base table, which picks a bucket by hash modulo bucket count
 * and puts new items at the head of the chain. Live enumerators are counted on the table, and
 * adding, replacing, removing, clearing or loading throws while that count is above zero. Loading
 * parses the whole stream before the table is touched, then adds the records through the ordinary
 * path.
 */
#include "foundation/Collections.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <share.h>
#include <cstdio>
#include <vector>

#include "foundation/Handles.h"

namespace {

constexpr double kMinLoadFactor = 0.1;
constexpr double kMaxLoadFactor = 7.0;
// Used when a table without buckets first needs room, because doubling 0 would stay 0.
constexpr uint32_t kFirstBucketCount = 32;
constexpr const char* kModifyWhileIterating = "Can not modify a collection while iterating";

// Round to nearest, halves to even (the default floating-point rounding mode).
uint32_t RoundThreshold(uint32_t buckets, double loadFactor) {
  // 32 buckets at a load factor of 0.75 give 24; 5 buckets at 0.5 give 2.5, which rounds to 2.
  return static_cast<uint32_t>(std::nearbyint(static_cast<double>(buckets) * loadFactor));
}

std::string CannotAssign(const char* from, const char* to) {
  return std::string("Cannot assign a ") + from + " to a " + to;
}

// CompareStringW returns 0 when it fails, which is not CSTR_EQUAL, so a failed comparison counts
// as different keys.
bool CompareKeys(const std::wstring& a, const std::wstring& b, DWORD flags) {
  // The invariant locale keeps key matching independent of the user's locale.
  return CompareStringW(LOCALE_INVARIANT, flags, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The length counts UTF-16 units, not bytes, and goes out low byte first: "ab" becomes 02 00 00 00
// 61 00 62 00.
void WriteRecordString(std::string& s, const std::wstring& text) {
  int32_t length = static_cast<int32_t>(text.size());
  unsigned char len[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                          static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  s.append(reinterpret_cast<const char*>(len), 4);
  for (wchar_t c : text) {
    s.push_back(static_cast<char>(c & 0xFF));
    s.push_back(static_cast<char>(c >> 8));
  }
}

// Reads one length-prefixed UTF-16LE string at POSITION and moves past it; a
// damaged length (negative, or more than the stream still holds) is refused
// before anything is allocated.
std::wstring ReadRecordString(std::string_view s, size_t& position) {
  // POSITION must not lie past the end, since this unsigned subtraction would wrap.
  const size_t remaining = s.size() - position;
  if (remaining < 4) throw EStreamError("Stream read error");
  const auto* len = reinterpret_cast<const unsigned char*>(s.data() + position);
  int32_t length = static_cast<int32_t>(static_cast<uint32_t>(len[0]) | static_cast<uint32_t>(len[1]) << 8 |
                                        static_cast<uint32_t>(len[2]) << 16 | static_cast<uint32_t>(len[3]) << 24);
  // Doubling in 64 bits keeps a huge length from wrapping past the check. A length of 3 needs 6
  // bytes after the prefix.
  if (length < 0 || static_cast<uint64_t>(length) * 2 > remaining - 4) throw EStreamError("Stream read error");
  const auto* bytes = len + 4;
  std::wstring text(static_cast<size_t>(length), L'\0');
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // Moved only after the whole string is read, so a refused record leaves POSITION unchanged.
  position += 4 + static_cast<size_t>(length) * 2;
  return text;
}

} // namespace

namespace {

// Folds the top four bits into bits 4 to 7 and clears them, so the result stays below 0x10000000
// and the next shift loses no bits. For "ab" the steps give 0x61, then 0x610 + 0x62 = 0x672.
// Changing this changes the buckets and with them the enumeration order.
uint32_t ElfStep(uint32_t h, wchar_t c) {
  h = (h << 4) + static_cast<uint16_t>(c);
  uint32_t g = h & 0xF0000000u;
  if (g != 0) {
    h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

} // namespace

uint32_t HashCaseSensitive(const std::wstring& key) {
  uint32_t h = 0;
  for (wchar_t c : key) h = ElfStep(h, c);
  return h;
}

namespace {

// Printable ASCII compares and folds the same in every locale; the system
// calls (slow, under Wine very slow) are left for the rest.
bool IsPrintableAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

} // namespace

uint32_t HashCaseInsensitive(const std::wstring& key) {
  // Printable ASCII is lowered on the way, without a copy of the key (every
  // variable access hashes its name).
  uint32_t h = 0;
  for (wchar_t c : key) {
    if (c < 0x20 || c > 0x7E) {
      // The hash built so far is dropped: the whole key is lowered by Windows and hashed again
      // from its first character.
      std::wstring lower = key;
      CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
      return HashCaseSensitive(lower);
    }
    h = ElfStep(h, LowerAscii(c));
  }
  return h;
}

bool CompareKeysExact(const std::wstring& a, const std::wstring& b) {
  if (IsPrintableAscii(a) && IsPrintableAscii(b)) return a == b;
  return CompareKeys(a, b, 0);
}
bool CompareKeysIgnoreCase(const std::wstring& a, const std::wstring& b) {
  // Most look-ups spell a name as it was defined.
  if (a == b) return true;
  if (IsPrintableAscii(a) && IsPrintableAscii(b)) {
    // Lowering ASCII maps one character to one character, so keys of different lengths cannot
    // match here.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
  }
  return CompareKeys(a, b, NORM_IGNORECASE);
}

// ---------------------------------------------------------------------------

TCustomHashTable::TCustomHashTable(uint32_t capacity, double loadFactor)
    : initialCapacity_(capacity), loadFactor_(loadFactor) {
  if (loadFactor < kMinLoadFactor || loadFactor > kMaxLoadFactor) throw EArgumentOutOfRangeException();
  AllocateBuckets(capacity);
}

TCustomHashTable::~TCustomHashTable() {
  // Clear would throw with an enumerator still counted, and would allocate fresh buckets for a
  // nonzero initial capacity. Overrides of Clear and Notify in derived classes are no longer
  // reached from here.
  enumerators_ = 0;
  initialCapacity_ = 0;
  Clear();
}

// Does not free the old array; the caller does that first. A count of 0 gives no array and a
// threshold of 0, so the first add calls Grow before it takes a modulo.
void TCustomHashTable::AllocateBuckets(uint32_t count) {
  bucketCount_ = count;
  growThreshold_ = RoundThreshold(count, loadFactor_);
  buckets_ = count ? new TItem*[count]() : nullptr;
}

void TCustomHashTable::CheckNotEnumerating() const {
  if (enumerators_ > 0) throw ENotSupportedException(kModifyWhileIterating);
}

uint32_t TCustomHashTable::GrowSize(uint32_t current) const {
  return current == 0 ? kFirstBucketCount : current * 2;
}

void TCustomHashTable::Notify(TItem*, TNotifyAction) {}

// Relinks the existing items instead of copying them, so pointers to stored values survive.
// Pushing each item at the head reverses the order of items that stay together. Hashes 1 and 33
// share bucket 1 of 32, but part into buckets 1 and 33 of 64.
void TCustomHashTable::Grow() {
  uint32_t newCount = GrowSize(bucketCount_);
  if (newCount == bucketCount_) return;
  TItem** newBuckets = new TItem*[newCount]();
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    TItem* item = buckets_[i];
    while (item) {
      // Saved first, because relinking overwrites Next.
      TItem* next = item->Next;
      TItem*& head = newBuckets[item->Hash % newCount];
      item->Next = head;
      head = item;
      item = next;
    }
  }
  delete[] buckets_;
  buckets_ = newBuckets;
  bucketCount_ = newCount;
  growThreshold_ = RoundThreshold(newCount, loadFactor_);
}

TCustomHashTable::TItem* TCustomHashTable::FindItem(const std::wstring& key, uint32_t hash) const {
  if (bucketCount_ == 0) return nullptr;
  // Comparing the stored hashes first spares most text comparisons; it also means that two keys
  // can match only if the hash function gives them the same value.
  for (TItem* item = buckets_[hash % bucketCount_]; item; item = item->Next)
    if (item->Hash == hash && KeyEquals(item->Key, key)) return item;
  return nullptr;
}

// The pointer refers to the string inside the item, so it is valid until that item is removed or
// the table is cleared; a later replacement shows through it.
const std::wstring* TCustomHashTable::FindValue(const std::wstring& key, uint32_t hash) const {
  TItem* item = FindItem(key, hash);
  return item ? &item->Value : nullptr;
}

void TCustomHashTable::AddOrSetValue(const std::wstring& key, std::wstring_view value, uint32_t hash) {
  CheckNotEnumerating();
  // Growth comes before the search, so a mere replacement can grow too.
  if (static_cast<uint64_t>(count_) >= growThreshold_) Grow();
  if (TItem* item = FindItem(key, hash)) {
    // The first call still sees the old value in the item, the second sees the new one.
    Notify(item, naValueChanging);
    item->Value.assign(value);
    Notify(item, naValueChanged);
    return;
  }
  // The newest item goes to the front of its chain, so it is enumerated before older items of the
  // same bucket.
  TItem*& head = buckets_[hash % bucketCount_];
  head = new TItem{head, hash, key, std::wstring(value)};
  ++count_;
  Notify(head, naAdded);
}

void TCustomHashTable::Remove(const std::wstring& key, uint32_t hash) {
  CheckNotEnumerating();
  if (bucketCount_ == 0) return;
  // LINK points at the pointer that leads to the item, so the head of a chain and a later item are
  // unlinked the same way.
  for (TItem** link = &buckets_[hash % bucketCount_]; *link; link = &(*link)->Next) {
    TItem* item = *link;
    if (item->Hash == hash && KeyEquals(item->Key, key)) {
      *link = item->Next;
      --count_;
      // The item is already unlinked and uncounted here, but still readable until the delete
      // below.
      Notify(item, naRemoved);
      delete item;
      return;
    }
  }
}

void TCustomHashTable::Clear() {
  CheckNotEnumerating();
  // Stops as soon as the count reaches 0, without visiting the remaining empty buckets.
  for (uint32_t i = 0; i < bucketCount_ && count_ > 0; ++i) {
    while (TItem* item = buckets_[i]) {
      buckets_[i] = item->Next;
      --count_;
      Notify(item, naRemoved);
      delete item;
    }
  }
  delete[] buckets_;
  buckets_ = nullptr;
  count_ = 0;
  // The table returns to its initial capacity, not to the size it had grown to.
  AllocateBuckets(initialCapacity_);
}

// The source does the copying through its virtual AssignTo, so its class decides which
// destinations it accepts; the base version refuses them all.
void TCustomHashTable::Assign(const TCustomHashTable* source) {
  if (!source) throw EConvertError(CannotAssign("nil", ClassName()));
  source->AssignTo(this);
}

void TCustomHashTable::AssignTo(TCustomHashTable* dest) const {
  throw EConvertError(CannotAssign(ClassName(), dest ? dest->ClassName() : "nil"));
}

// ---------------------------------------------------------------------------

THashEnumerator::THashEnumerator(TCustomHashTable* table) : Table(table) { ++Table->enumerators_; }

// Touches the table, so the table must outlive its enumerators.
THashEnumerator::~THashEnumerator() { --Table->enumerators_; }

// Finishes the current chain, then looks for the next bucket that is not empty. After the end,
// further calls keep returning false.
bool THashEnumerator::MoveNext() {
  if (Current) Current = Current->Next;
  while (!Current && NextBucket < Table->bucketCount_) Current = Table->buckets_[NextBucket++];
  return Current != nullptr;
}

void TStringHashTable::TPairEnumerator::GetCurrentPair(TPair& pair) const {
  pair.Key = Current ? Current->Key : std::wstring();
  pair.Value = Current ? Current->Value : std::wstring();
}

// ---------------------------------------------------------------------------

TCustomStringHashTable::TCustomStringHashTable(bool caseSensitive, uint32_t capacity, double loadFactor)
    : TCustomHashTable(capacity, loadFactor), caseSensitive_(caseSensitive) {
  // Hash and comparison must be chosen as a pair: keys that compare equal but hash differently
  // would not be found.
  Hash = caseSensitive ? HashCaseSensitive : HashCaseInsensitive;
  KeyEquals = caseSensitive ? CompareKeysExact : CompareKeysIgnoreCase;
}

TStringHashTable::TStringHashTable(bool caseSensitive, uint32_t capacity, double loadFactor)
    : TCustomStringHashTable(caseSensitive, capacity, loadFactor) {}

void TStringHashTable::AddOrSetValue(const std::wstring& key, std::wstring_view value) {
  // Empty keys are silently ignored, also when they come from a stream.
  if (key.empty()) return;
  TCustomHashTable::AddOrSetValue(key, value, Hash(key));
}

bool TStringHashTable::TryGetValue(const std::wstring& key, std::wstring& value) const {
  // A miss leaves VALUE empty, not at its former content.
  value.clear();
  if (key.empty()) return false;
  const std::wstring* found = FindValue(key, Hash(key));
  if (!found) return false;
  value = *found;
  return true;
}

bool TStringHashTable::ContainsKey(const std::wstring& key) const {
  return !key.empty() && FindValue(key, Hash(key)) != nullptr;
}

void TStringHashTable::Remove(const std::wstring& key) { TCustomHashTable::Remove(key, Hash(key)); }

TStringHashTable::TPairEnumerator* TStringHashTable::GetPairEnumerator() { return new TPairEnumerator(this); }

void TStringHashTable::AssignTo(TCustomHashTable* dest) const {
  auto* target = dynamic_cast<TStringHashTable*>(dest);
  if (!target) {
    TCustomHashTable::AssignTo(dest);
    return;
  }
  // Without this, clearing the target would empty the source as well.
  if (target == this) return;
  target->Clear();
  TPairEnumerator e(const_cast<TStringHashTable*>(this));
  TPair pair;
  while (e.MoveNext()) {
    e.GetCurrentPair(pair);
    // The target applies its own case rule, so "Name" and "NAME" from a case-sensitive source
    // become one entry in a case-insensitive target, holding the value enumerated last.
    target->AddOrSetValue(pair.Key, pair.Value);
  }
}

void TStringHashTable::SaveToStream(std::string& stream) {
  TPairEnumerator e(this);
  TPair pair;
  while (e.MoveNext()) {
    e.GetCurrentPair(pair);
    WriteRecordString(stream, pair.Key);
    WriteRecordString(stream, pair.Value);
  }
}

void TStringHashTable::LoadFromStream(std::string_view stream) {
  CheckNotEnumerating();
  // Read everything first: a damaged stream leaves the table as it was.
  std::vector<std::pair<std::wstring, std::wstring>> records;
  size_t position = 0;
  while (position < stream.size()) {
    std::wstring key = ReadRecordString(stream, position);
    std::wstring value = ReadRecordString(stream, position);
    records.emplace_back(std::move(key), std::move(value));
  }
  // An empty stream gets here with no records and so empties the table. Among duplicate keys the
  // last record wins.
  Clear();
  for (auto& [key, value] : records) AddOrSetValue(key, value);
}

void TStringHashTable::SaveToFile(const std::wstring& fileName) {
  TUniqueHandle file(CreateFileW(fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw EStreamError("Cannot create file");
  std::string bytes;
  SaveToStream(bytes);
  DWORD written = 0;
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    throw EStreamError("Stream write error");
}

void TStringHashTable::LoadFromFile(const std::wstring& fileName) {
  // Writers are kept out while the file is read.
  FILE* f = _wfsopen(fileName.c_str(), L"rb", _SH_DENYWR);
  if (!f) throw EStreamError("Cannot open file");
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  // fread returns 0 both at the end and on an error, so the error flag must be read before the
  // file is closed.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) throw EStreamError("Stream read error");
  LoadFromStream(bytes);
}
