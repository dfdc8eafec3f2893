#include "script/SetupScript.h"

#include "foundation/StringUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/Collections.h"
#include "foundation/ParallelTasks.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"

namespace {

const std::wstring kEmptyText;

// Line keys and texts are mostly ASCII; only other text goes to the system.
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Each pair of hexadecimal digits becomes one character; a last odd one is dropped.
std::wstring HexPairsToText(const std::wstring& text, bool lowDigitFirst) {
  std::wstring out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int first = HexDigit(text[i]);
    int second = HexDigit(text[i + 1]);
    if (first < 0 || second < 0) throw EConvertError("Protected value is not in hexadecimal form");
    out.push_back(static_cast<wchar_t>(lowDigitFirst ? second * 16 + first : first * 16 + second));
  }
  return out;
}

// A megacharacter is far beyond any real value: only a value that holds its
// own reference grows this far.
constexpr size_t kMaxCompilerExpansionLength = size_t(1) << 20;
// Characters scanned over all passes (each pass reads the text once per
// variable): bounds the time a self-referring value can take to a fraction of a second.
constexpr uint64_t kMaxCompilerExpansionWork = uint64_t(1) << 24;

[[noreturn]] void ExpansionWithoutEnd(const std::wstring& text) {
  throw EScriptError(L"The compiler variables in \"" + text + L"\" expand without end");
}

// Case-insensitive replace of every occurrence. FALSE, with TEXT left as it
// was, when the result would be longer than MAXLENGTH.
bool ReplaceAllIgnoreCase(std::wstring& text, const std::wstring& upperPattern, const std::wstring& value,
                          size_t maxLength = SIZE_MAX) {
  if (upperPattern.empty() || text.size() < upperPattern.size()) return true;
  std::wstring upper = UpperCase(text);
  size_t pos = upper.find(upperPattern);
  if (pos == std::wstring::npos) return true;
  std::wstring out;
  size_t last = 0;
  while (pos != std::wstring::npos) {
    out.append(text, last, pos - last);
    if (out.size() + value.size() > maxLength) return false;
    out.append(value);
    last = pos + upperPattern.size();
    pos = upper.find(upperPattern, last);
  }
  if (out.size() + (text.size() - last) > maxLength) return false;
  out.append(text, last, std::wstring::npos);
  text.swap(out);
  return true;
}

} // namespace

namespace {

// Mixing of the hashes below: four UTF-16 code units a step, so a 38-character
// key costs ten multiplications.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr unsigned kHashShift = 29;
constexpr size_t kUnitsPerWord = sizeof(uint64_t) / sizeof(wchar_t);

uint64_t MixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * kHashMultiplier;
  return hash ^ (hash >> kHashShift);
}

uint64_t HashUnits(const wchar_t* text, size_t length) {
  uint64_t hash = length * kHashMultiplier;
  size_t i = 0;
  for (; i + kUnitsPerWord <= length; i += kUnitsPerWord) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    hash = MixWord(hash, word);
  }
  for (; i < length; ++i) hash = MixWord(hash, static_cast<uint16_t>(text[i]));
  return hash;
}

// Lanes of four code units in a word: any at 0x80 or above, the lower-case ASCII letters.
constexpr uint64_t kNonAsciiBits = 0xFF80FF80FF80FF80ull;
constexpr uint64_t kLaneBit7 = 0x0080008000800080ull;
constexpr uint64_t kFromLowerA = 0x001F001F001F001Full; // lane + this reaches bit 7 from 'a' on
constexpr uint64_t kFromBrace = 0x0005000500050005ull;  // ... and from '{' on
constexpr unsigned kCaseBitShift = 2;                     // bit 7 down to the case bit 0x20

// Four ASCII code units upper-cased at once.
uint64_t UpperAsciiWord(uint64_t word) {
  uint64_t lower = (word + kFromLowerA) & ~(word + kFromBrace) & kLaneBit7;
  return word - (lower >> kCaseBitShift);
}

} // namespace

// The hash of UpperCase(TEXT): texts that SameText finds equal hash alike.
// ASCII is folded in place four units at a time; other text is folded by the
// system first.
uint64_t HashIgnoreCase(std::wstring_view text) {
  const wchar_t* units = text.data();
  const size_t length = text.size();
  uint64_t hash = length * kHashMultiplier;
  size_t i = 0;
  for (; i + kUnitsPerWord <= length; i += kUnitsPerWord) {
    uint64_t word;
    std::memcpy(&word, units + i, sizeof word);
    if (word & kNonAsciiBits) break;
    hash = MixWord(hash, UpperAsciiWord(word));
  }
  for (; i < length; ++i) {
    wchar_t c = units[i];
    if (c >= 0x80) {
      std::wstring upper = UpperCase(std::wstring(text));
      return HashUnits(upper.data(), upper.size());
    }
    hash = MixWord(hash, static_cast<uint16_t>(UpperAscii(c)));
  }
  return hash;
}

namespace {

// SameTextView from unit I on, one unit at a time.
bool SameTextFrom(std::wstring_view a, std::wstring_view b, size_t i) {
  for (; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x == y) continue;
    // Case mapping is per character: two ASCII characters that differ after folding decide it.
    if (x < 0x80 && y < 0x80) {
      if (UpperAscii(x) != UpperAscii(y)) return false;
      continue;
    }
    return SameText(std::wstring(a), std::wstring(b));
  }
  return true;
}

// Four units a step while both sides are ASCII: texts that share a long
// prefix (keys) are told apart without a pass per character. Small enough
// to inline into the long passes over keys.
inline bool SameTextWords(std::wstring_view a, std::wstring_view b) {
  const size_t length = a.size();
  if (length != b.size()) return false;
  if (length < kUnitsPerWord) return SameTextFrom(a, b, 0);
  for (size_t i = 0;; i += kUnitsPerWord) {
    // The last word may overlap the one before: units seen twice agree already.
    const size_t at = std::min(i, length - kUnitsPerWord);
    uint64_t x, y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    if (x != y) {
      if ((x | y) & kNonAsciiBits) return SameTextFrom(a, b, at);
      if (UpperAsciiWord(x) != UpperAsciiWord(y)) return false;
    }
    if (at == length - kUnitsPerWord) return true;
  }
}

} // namespace

bool SameTextView(std::wstring_view a, std::wstring_view b) { return SameTextWords(a, b); }

// ---- THashedStringList ----------------------------------------------------

THashedStringList::THashedStringList(std::initializer_list<std::wstring> items) {
  for (const auto& item : items) Add(item);
}

const std::wstring& THashedStringList::At(int index) const {
  if (index < 0 || index >= Count()) return kEmptyText;
  return items_[static_cast<size_t>(index)];
}

void THashedStringList::Add(const std::wstring& item) {
  items_.push_back(item);
  IndexItem(Count() - 1);
}

void THashedStringList::Add(std::wstring&& item) {
  items_.push_back(std::move(item));
  IndexItem(Count() - 1);
}

void THashedStringList::IndexItem(int index) {
  if ((used_ + 1) * 2 > slots_.size()) GrowIndex();
  const std::wstring& item = items_[static_cast<size_t>(index)];
  uint64_t hash = HashIgnoreCase(item);
  size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.Index < 0) {
      slot = {hash, index};
      ++used_;
      return;
    }
    // An earlier equal item keeps answering.
    if (slot.Hash == hash && SameText(items_[static_cast<size_t>(slot.Index)], item)) return;
  }
}

void THashedStringList::GrowIndex() {
  constexpr size_t kMinimumSlots = 16;
  std::vector<TSlot> old;
  old.swap(slots_);
  slots_.assign(std::max(kMinimumSlots, old.size() * 2), TSlot{0, -1});
  size_t mask = slots_.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Index < 0) continue;
    size_t i = static_cast<size_t>(slot.Hash) & mask;
    while (slots_[i].Index >= 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void THashedStringList::Insert(int index, const std::wstring& item) {
  if (index < 0 || index > Count()) throw EArgumentOutOfRangeException();
  items_.insert(items_.begin() + index, item);
  Rebuild();
}

void THashedStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  items_.erase(items_.begin() + index);
  Rebuild();
}

void THashedStringList::Set(int index, const std::wstring& item) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  items_[static_cast<size_t>(index)] = item;
  Rebuild();
}

void THashedStringList::Clear() {
  items_.clear();
  slots_.clear();
  used_ = 0;
}

void THashedStringList::Assign(const std::vector<std::wstring>& items) {
  items_ = items;
  Rebuild();
}

int THashedStringList::IndexOf(const std::wstring& text) const {
  if (slots_.empty()) return -1;
  uint64_t hash = HashIgnoreCase(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.Index < 0) return -1;
    if (slot.Hash == hash && SameText(items_[static_cast<size_t>(slot.Index)], text)) return slot.Index;
  }
}

int THashedStringList::IndexOfFrom(const std::wstring& text, int start) const {
  int first = IndexOf(text);
  if (first < 0 || first >= start) return first;
  for (int i = std::max(start, 0); i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], text)) return i;
  return -1;
}

void THashedStringList::Rebuild() {
  slots_.clear();
  used_ = 0;
  for (int i = 0; i < Count(); ++i) IndexItem(i);
}

// ---- TInternedTextList ----------------------------------------------------

namespace {

uint32_t HashExact(std::wstring_view text) {
  uint64_t hash = HashUnits(text.data(), text.size());
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

constexpr size_t kMinimumSlots = 16;

} // namespace

const std::wstring& TInternedTextList::At(int index) const {
  if (index < 0 || index >= Count()) return kEmptyText;
  return distinct_[ids_[static_cast<size_t>(index)]];
}

std::vector<std::wstring> TInternedTextList::Items() const {
  std::vector<std::wstring> items;
  items.reserve(ids_.size());
  for (uint32_t id : ids_) items.push_back(distinct_[id]);
  return items;
}

void TInternedTextList::Add(std::wstring_view item) { ids_.push_back(Intern(item)); }

uint32_t TInternedTextList::Intern(std::wstring_view item) {
  // Neighbouring lines mostly repeat a text: the last one answers without hashing.
  if (!ids_.empty() && distinct_[ids_.back()] == item) return ids_.back();
  if ((distinct_.size() + 1) * 2 > slots_.size()) {
    slots_.assign(std::max(kMinimumSlots, slots_.size() * 2), 0);
    size_t mask = slots_.size() - 1;
    for (uint32_t id = 0; id < distinct_.size(); ++id) {
      size_t i = HashExact(distinct_[id]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = id + 1;
    }
  }
  size_t mask = slots_.size() - 1;
  for (size_t i = HashExact(item) & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot == 0) {
      distinct_.emplace_back(item);
      slots_[i] = static_cast<uint32_t>(distinct_.size());
      return slots_[i] - 1;
    }
    if (distinct_[slot - 1] == item) return slot - 1;
  }
}

void TInternedTextList::Clear() {
  std::vector<uint32_t>().swap(ids_);
  std::vector<std::wstring>().swap(distinct_);
  std::vector<uint32_t>().swap(slots_);
}

// ---- TTextList ------------------------------------------------------------

namespace {

// Blocks grow from small (most lists of a small script are short) to a size
// whose last, partly used block wastes little of a large script.
constexpr uint32_t kFirstBlockChars = 256;
constexpr uint32_t kLargestBlockChars = 1u << 20;

} // namespace

TTextList::TTextList(const TTextList& other) : shared_(other.shared_) {
  spans_.reserve(other.spans_.size());
  for (int i = 0; i < other.Count(); ++i) Add(other[i]);
}

TTextList& TTextList::operator=(const TTextList& other) {
  if (this != &other) {
    TTextList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::wstring_view TTextList::OwnView(TSpan span) const {
  uint32_t begin = span.Begin & ~kOwnText;
  // No item spans two blocks: the block holding its first character holds it all.
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), begin,
                                [](uint32_t position, const TBlock& block) { return position < block.Base; });
  const TBlock& block = *(after - 1);
  return {block.Text.get() + (begin - block.Base), span.Length};
}

std::wstring_view TTextList::At(int index) const {
  if (index < 0 || index >= Count()) return {};
  return (*this)[index];
}

std::vector<std::wstring> TTextList::Items() const {
  std::vector<std::wstring> items;
  items.reserve(spans_.size());
  ForEach([&](int, std::wstring_view item) { items.emplace_back(item); });
  return items;
}

void TTextList::ShareText(std::shared_ptr<const TScriptText> text) {
  if (!spans_.empty() || text->size() > kOwnText) throw EScriptError(L"The script is too large.");
  shared_ = std::move(text);
}

void TTextList::Add(std::wstring_view item) {
  if (item.size() > kOwnText - 1) throw EScriptError(L"The script is too large.");
  uint32_t length = static_cast<uint32_t>(item.size());
  if (length == 0) {
    spans_.push_back({0, 0});
    return;
  }
  if (shared_ && item.data() >= shared_->data() && item.data() + length <= shared_->data() + shared_->size()) {
    spans_.push_back({static_cast<uint32_t>(item.data() - shared_->data()), length});
    return;
  }
  uint32_t end = blocks_.empty() ? 0 : blocks_.back().Base + used_;
  if (length > kOwnText - 1 - end) throw EScriptError(L"The script is too large.");
  if (blocks_.empty() || blocks_.back().Capacity - used_ < length) {
    // The last block ends where its text ends, so positions stay contiguous.
    uint32_t capacity = blocks_.empty() ? kFirstBlockChars : std::min(kLargestBlockChars, blocks_.back().Capacity * 2);
    capacity = std::max(capacity, length);
    blocks_.push_back({std::make_unique_for_overwrite<wchar_t[]>(capacity), end, capacity});
    used_ = 0;
  }
  std::copy(item.begin(), item.end(), blocks_.back().Text.get() + used_);
  spans_.push_back({end | kOwnText, length});
  used_ += length;
}

void TTextList::Clear() {
  shared_.reset();
  std::vector<TBlock>().swap(blocks_);
  used_ = 0;
  std::vector<TSpan>().swap(spans_);
}

// ---- TParameterStore ------------------------------------------------------

namespace {

uint32_t FoldHash(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 32)); }

uint32_t StoreHash(std::wstring_view text) { return FoldHash(HashIgnoreCase(text)); }

} // namespace

void TParameterStore::IndexItems() const {
  for (; indexed_ < texts_.Count(); ++indexed_) {
    // At most three quarters full: short probe runs at eight bytes a slot.
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      std::vector<TSlot> old;
      old.swap(slots_);
      slots_.assign(std::max(kMinimumSlots, old.size() * 2), TSlot{0, 0});
      size_t mask = slots_.size() - 1;
      for (const TSlot& slot : old) {
        if (slot.Index == 0) continue;
        size_t i = slot.Hash & mask;
        while (slots_[i].Index != 0) i = (i + 1) & mask;
        slots_[i] = slot;
      }
    }
    std::wstring_view item = texts_[indexed_];
    uint32_t hash = StoreHash(item);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      TSlot& slot = slots_[i];
      if (slot.Index == 0) {
        slot = {static_cast<uint32_t>(indexed_) + 1, hash};
        ++used_;
        break;
      }
      // An earlier equal item keeps answering.
      if (slot.Hash == hash && SameTextView(texts_[static_cast<int>(slot.Index) - 1], item)) break;
    }
  }
}

void TParameterStore::Clear() {
  texts_.Clear();
  std::vector<TSlot>().swap(slots_);
  indexed_ = 0;
  used_ = 0;
}

int TParameterStore::IndexOf(std::wstring_view text) const {
  IndexItems();
  if (slots_.empty()) return -1;
  uint32_t hash = StoreHash(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.Index == 0) return -1;
    int index = static_cast<int>(slot.Index) - 1;
    if (slot.Hash == hash && SameTextView(texts_[index], text)) return index;
  }
}

namespace {

// How many lines ahead of the last paired one a key is looked for in the
// store: lines without parameters have no entry there.
constexpr int kKeyWindow = 64;

// Below this many keys a second thread costs more than it saves.
constexpr size_t kKeysWorthAThread = size_t{1} << 16;
constexpr unsigned kMostHashParts = 4;

// Prefix bits per key: the fewer keys share a prefix, the fewer are sorted.
constexpr size_t kPrefixesPerKey = 16;
constexpr unsigned kFewestPrefixBits = 10;
constexpr unsigned kMostPrefixBits = 24; // two maps of 2 MiB

void RunParts(const std::vector<std::function<void()>>& parts) {
  if (parts.size() > 1) {
    RunSideBySide(parts);
  } else {
    for (const auto& part : parts) part();
  }
}

// The values HASHES holds more than once, ascending. Each of PARTS takes a
// range of values, so that its maps stay in the processor's cache: a bit
// per prefix, set once a hash has it and again once a second does; only
// hashes whose prefix is set twice are sorted.
std::vector<uint32_t> SharedHashes(const std::vector<uint32_t>& hashes, unsigned parts) {
  std::vector<std::vector<uint32_t>> shared(parts);
  std::vector<std::function<void()>> tasks;
  for (unsigned part = 0; part < parts; ++part) {
    tasks.push_back([&, part] {
      auto partOf = [&](uint32_t hash) { return static_cast<unsigned>((uint64_t{hash} * parts) >> 32); };
      std::vector<uint32_t> mine;
      if (parts > 1) {
        mine.reserve(hashes.size() / parts + hashes.size() / parts / 8);
        for (uint32_t hash : hashes)
          if (partOf(hash) == part) mine.push_back(hash);
      }
      const std::vector<uint32_t>& values = parts > 1 ? mine : hashes;
      unsigned bits = kFewestPrefixBits;
      while (bits < kMostPrefixBits && (size_t{1} << bits) < values.size() * kPrefixesPerKey) ++bits;
      std::vector<uint64_t> once((size_t{1} << bits) / 64), twice(once.size());
      auto prefix = [&](uint32_t hash) { return static_cast<uint32_t>(hash * uint64_t{parts} >> (32 - bits)) & ((1u << bits) - 1); };
      for (uint32_t hash : values) {
        const uint32_t p = prefix(hash);
        const uint64_t bit = uint64_t{1} << (p % 64);
        if (once[p / 64] & bit) twice[p / 64] |= bit;
        once[p / 64] |= bit;
      }
      std::vector<uint32_t>& result = shared[part];
      for (uint32_t hash : values) {
        const uint32_t p = prefix(hash);
        if (twice[p / 64] >> (p % 64) & 1) result.push_back(hash);
      }
      std::sort(result.begin(), result.end());
      size_t kept = 0;
      for (size_t i = 1; i < result.size(); ++i)
        if (result[i] == result[i - 1] && (kept == 0 || result[kept - 1] != result[i])) result[kept++] = result[i];
      result.resize(kept);
    });
  }
  RunParts(tasks);
  std::vector<uint32_t> all;
  for (const auto& part : shared) all.insert(all.end(), part.begin(), part.end());
  return all;
}

} // namespace

std::vector<int32_t> TParameterStore::KeyPositions(const TTextList& keys) const {
  const int lines = keys.Count();
  std::vector<int32_t> positions(static_cast<size_t>(lines), -1);
  // Only items as long as some key can equal one.
  std::vector<bool> keyLength;
  auto mayBeKey = [&](std::wstring_view item) { return item.size() < keyLength.size() && keyLength[item.size()]; };

  // 1. Stores list the keys of the lines with parameters in line order: one
  // sequential pass pairs each such line with its key's item. Items that
  // pair with no line (a parameter as long as a key) are noted.
  std::vector<int32_t> paired;
  std::vector<uint32_t> suspects; // hashes whose lines need a closer look
  auto pair = [&] {
    keys.ForEach([&](int, std::wstring_view text) {
      if (text.size() >= keyLength.size()) keyLength.resize(text.size() + 1);
      keyLength[text.size()] = true;
    });
    paired.assign(static_cast<size_t>(lines), -1);
    int next = 0;
    texts_.ForEach([&](int position, std::wstring_view item) {
      if (!mayBeKey(item)) return;
      for (int line = next; line < lines && line < next + kKeyWindow; ++line) {
        if (!SameTextWords(item, keys[line])) continue;
        paired[static_cast<size_t>(line)] = position;
        next = line + 1;
        return;
      }
      suspects.push_back(StoreHash(item));
    });
    std::sort(suspects.begin(), suspects.end());
  };

  // 2. (beside 1) The hashes of the keys, and those more than one line has.
  std::vector<uint32_t> hashes(static_cast<size_t>(lines));
  std::vector<uint32_t> shared;
  auto hash = [&] {
    const unsigned parts = ParallelParts(hashes.size(), kKeysWorthAThread, kMostHashParts);
    std::vector<std::function<void()>> chunks;
    for (unsigned part = 0; part < parts; ++part) {
      chunks.push_back([&, part] {
        const size_t begin = hashes.size() * part / parts;
        const size_t end = hashes.size() * (part + 1) / parts;
        for (size_t line = begin; line < end; ++line) hashes[line] = StoreHash(keys[static_cast<int>(line)]);
      });
    }
    RunParts(chunks);
    shared = SharedHashes(hashes, parts);
  };
  if (static_cast<size_t>(lines) >= kKeysWorthAThread) {
    RunSideBySide({pair, hash});
  } else {
    pair();
    hash();
  }

  // 3. A line holds its pairing unless another line has the same key or an
  // unpaired item may equal it: then no other item can. Lines whose hash
  // another line shares are compared by text (two keys may share a hash).
  // A bit per low hash value keeps most lines off the searches below.
  constexpr uint32_t kFilterBits = 1u << 16;
  std::vector<bool> filter(kFilterBits, false);
  for (uint32_t hash : shared) filter[hash % kFilterBits] = true;
  for (uint32_t hash : suspects) filter[hash % kFilterBits] = true;
  std::vector<int> doubtful;
  std::vector<std::pair<uint32_t, int>> sharing; // hash, line
  for (int line = 0; line < lines; ++line) {
    uint32_t hash = hashes[static_cast<size_t>(line)];
    if (filter[hash % kFilterBits]) {
      if (std::binary_search(suspects.begin(), suspects.end(), hash)) {
        doubtful.push_back(line);
        continue;
      }
      if (std::binary_search(shared.begin(), shared.end(), hash)) {
        sharing.emplace_back(hash, line);
        continue;
      }
    }
    positions[static_cast<size_t>(line)] = paired[static_cast<size_t>(line)];
  }
  std::stable_sort(sharing.begin(), sharing.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Per hash, the distinct texts (few: equal keys, or a rare collision) and how many lines have each.
  std::vector<std::pair<std::wstring_view, int>> texts;
  std::vector<size_t> textOf;
  for (size_t group = 0; group < sharing.size();) {
    size_t end = group + 1;
    while (end < sharing.size() && sharing[end].first == sharing[group].first) ++end;
    texts.clear();
    textOf.clear();
    for (size_t r = group; r < end; ++r) {
      std::wstring_view text = keys[sharing[r].second];
      size_t t = 0;
      while (t < texts.size() && !SameTextView(texts[t].first, text)) ++t;
      if (t == texts.size()) texts.emplace_back(text, 0);
      ++texts[t].second;
      textOf.push_back(t);
    }
    for (size_t r = group; r < end; ++r) {
      int line = sharing[r].second;
      if (texts[textOf[r - group]].second > 1)
        doubtful.push_back(line);
      else
        positions[static_cast<size_t>(line)] = paired[static_cast<size_t>(line)];
    }
    group = end;
  }
  if (doubtful.empty()) return positions;

  // 4. The keys left are looked for item by item, by a table of just those keys.
  const std::vector<int>& rest = doubtful;
  struct TEntry {
    uint32_t Hash;
    int32_t Line; // the first line with this key
    int32_t Position;
  };
  std::vector<TEntry> entries;
  std::vector<int32_t> entryOf(rest.size());
  size_t slotCount = kMinimumSlots;
  while (slotCount < rest.size() * 2) slotCount *= 2;
  std::vector<uint32_t> slots(slotCount, 0); // entry + 1
  const size_t mask = slotCount - 1;
  auto find = [&](std::wstring_view text, uint32_t hash, bool add) -> int32_t {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        if (!add) return -1;
        entries.push_back({hash, -1, -1});
        slots[i] = static_cast<uint32_t>(entries.size());
        return static_cast<int32_t>(entries.size()) - 1;
      }
      const TEntry& entry = entries[slots[i] - 1];
      if (entry.Hash == hash && (entry.Line < 0 || SameTextView(keys[entry.Line], text)))
        return static_cast<int32_t>(slots[i]) - 1;
    }
  };
  for (size_t k = 0; k < rest.size(); ++k) {
    std::wstring_view text = keys[rest[k]];
    entryOf[k] = find(text, StoreHash(text), true);
    if (entries[static_cast<size_t>(entryOf[k])].Line < 0) entries[static_cast<size_t>(entryOf[k])].Line = rest[k];
  }
  texts_.ForEach([&](int position, std::wstring_view item) {
    if (!mayBeKey(item)) return;
    int32_t entry = find(item, StoreHash(item), false);
    if (entry >= 0 && entries[static_cast<size_t>(entry)].Position < 0) entries[static_cast<size_t>(entry)].Position = position;
  });
  for (size_t k = 0; k < rest.size(); ++k)
    positions[static_cast<size_t>(rest[k])] = entries[static_cast<size_t>(entryOf[k])].Position;
  return positions;
}

// ---- the model ------------------------------------------------------------

void TSetupScript::FreeLines() {
  for (TInternedTextList* list : {&CommandNames, &LineFlags, &MediaFolders, &IncludeMarkers}) list->Clear();
  for (TTextList* list : {&LineKeys, &SourceRefs}) list->Clear();
  ScriptStore.reset();
  ParameterStores.clear();
  PluginCommands.Clear();
  Index.reset();
}

void TSetupScript::Clear() { *this = TSetupScript(); }


void AttachScriptStore(TSetupScript& script) {
  if (script.ScriptStore) script.ParameterStores.push_back(std::move(script.ScriptStore));
  script.ScriptStore.reset();
}

std::wstring_view ScriptLineParamView(const TParameterStores& stores, std::wstring_view key, int n) {
  for (const auto& store : stores) {
    if (!store) continue;
    int pos = store->IndexOf(key);
    if (pos < 0) continue;
    // A store that ends before the parameter answers empty rather than reading past its end.
    if (n < 0) return {};
    return store->At(pos + n);
  }
  return {};
}

std::wstring ScriptLineParam(const TParameterStores& stores, std::wstring_view key, int n) {
  return std::wstring(ScriptLineParamView(stores, key, n));
}

std::wstring ExpandCompilerVariables(const std::wstring& text) {
  return ExpandCompilerVariables(text, SetupScript().CompilerVariables);
}

std::wstring ExpandCompilerVariables(const std::wstring& text, const THashedStringList& variables) {
  if (text.find(L'#') == std::wstring::npos) return text;
  std::wstring result = text;
  uint64_t work = 0;
  // Each pass replaces every defined name once; a pass that changes nothing ends it.
  for (;;) {
    std::wstring before = result;
    for (int i = 0; i + 1 < variables.Count(); i += 2) {
      work += result.size();
      if (work > kMaxCompilerExpansionWork) ExpansionWithoutEnd(text);
      if (!ReplaceAllIgnoreCase(result, L"#" + UpperCase(variables[i]) + L"#", variables[i + 1],
                                kMaxCompilerExpansionLength))
        ExpansionWithoutEnd(text);
    }
    if (result.find(L'#') == std::wstring::npos || result == before) break;
  }
  return result;
}

std::wstring GetCompilerVariable(const std::wstring& name) {
  return GetCompilerVariable(name, SetupScript().CompilerVariables);
}

std::wstring GetCompilerVariable(const std::wstring& name, const THashedStringList& variables) {
  // A value may equal a name; only even positions hold names.
  for (int pos = variables.IndexOf(name); pos >= 0; pos = variables.IndexOfFrom(name, pos + 1))
    if (pos % 2 == 0) return variables.At(pos + 1);
  return {};
}

bool GetCompilerVariableBool(const std::wstring& name) {
  try {
    return TextToBool(GetCompilerVariable(name));
  } catch (...) {
    return false;
  }
}

std::wstring ProtectedValueLookup(const std::wstring& name) {
  return ProtectedValueLookup(name, SetupScript().ProtectedValues);
}

std::wstring ProtectedValueLookup(const std::wstring& name, const std::vector<std::wstring>& values) {
  for (size_t i = 0; i < values.size(); i += 2)
    if (SameText(values[i], name)) return i + 1 < values.size() ? values[i + 1] : std::wstring();
  return {};
}

std::wstring DescrambleValue(const std::wstring& stored) {
  std::wstring step = HexPairsToText(stored, false);
  for (size_t i = 0; i < step.size(); ++i)
    step[i] = static_cast<wchar_t>(static_cast<uint16_t>(step[i]) ^ static_cast<uint16_t>(i));
  return HexPairsToText(step, true);
}

// ---- command headers ------------------------------------------------------

std::wstring CommandHeaderOfLine(const TInternedTextList& commandNames, int lineIndex) {
  if (SameText(GetVariable(L"NATIVE_ENGINE"), L"TRUE") &&
      commandNames.At(lineIndex).rfind(L"Install ", 0) != 0)
    return {};
  const TSetupScript& script = SetupScript();
  const auto& headers = script.CommandHeaders;
  std::wstring id;
  int pos = headers.IndexOf(std::to_wstring(lineIndex));
  if (pos >= 1) id = headers.At(pos - 1);
  if (id.empty() && !script.HeaderCheckSuspended) throw EScriptError(kMissingCommandHeaders);
  return id;
}

// ---- translations ---------------------------------------------------------

std::wstring LocalizedParam(const std::wstring& text, std::wstring_view key, int n) {
  static const std::wstring kLocModeReference = L"#LOCMODE#";
  const TSetupScript& script = SetupScript();
  std::wstring mode = ExpandCompilerVariables(kLocModeReference);
  if (mode == kLocModeReference) mode = L"NEWONLY";
  mode = UpperCase(mode);
  if (mode == L"VARSONLY" &&
      !(key.find(L"CODEGEAR$") != std::wstring_view::npos && key.find(L"$CODEGEAR") != std::wstring_view::npos))
    return text;
  int k = script.TranslationKeys.IndexOf(std::wstring(key));
  if (k < 0 || n < 1) return text;
  // Translation files of another build may be shorter or shifted: untranslated beats a crash.
  int entry = k + n - 1;
  if (entry >= script.TranslationText.Count()) return text;
  if (mode == L"NEWONLY" &&
      (entry >= script.TranslationOriginal.Count() || script.TranslationOriginal[entry] != text))
    return text;
  return ExpandCompilerVariables(script.TranslationText[entry]);
}

// ---- other fetch helpers --------------------------------------------------

std::wstring NormalizeCommaText(const std::wstring& text) {
  static const std::wstring kSpaceSafe = L"$SPACE_SAFE$";
  std::wstring safe;
  for (wchar_t c : text) {
    if (c == L' ') safe += kSpaceSafe;
    else safe.push_back(c);
  }
  std::vector<std::wstring> items = CommaTextToList(safe);
  const std::wstring upperMarker = UpperCase(kSpaceSafe);
  for (auto& item : items) ReplaceAllIgnoreCase(item, upperMarker, L" ");
  return ListToCommaText(items);
}

bool IsSourceMediaRemoved() {
  std::wstring exeDir = GetVariable(L"EXEDIR");
  if (exeDir.size() < 2) return false;
  std::wstring root;
  if (exeDir[1] == L':') {
    root = exeDir.substr(0, 2) + L"\\";
  } else if (exeDir.rfind(L"\\\\", 0) == 0) {
    // \\server\share\ is the root of a network path.
    size_t server = exeDir.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? server : exeDir.find(L'\\', server + 1);
    root = share == std::wstring::npos ? exeDir + L"\\" : exeDir.substr(0, share + 1);
  } else {
    return false;
  }
  if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED) return false;
  DWORD attributes = GetFileAttributesW(exeDir.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
