#include "foundation/VariableManager.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"

namespace {

constexpr uint32_t kInitialCapacity = 0;
constexpr double kLoadFactor = 2.0;
// A value that refers to itself (A = x$A$) would expand forever; this many
// replacements inside the text grown from one reference end it, and the rest
// of that text is left as it is.
constexpr int kMaxReplacementsPerReference = 10000;
// One call adds at most a megacharacter to its text and inserts at most 16
// megacharacters in all (cycles that do not grow); past either bound the rest
// of the text is returned unexpanded, so references that refer to themselves
// cost a bounded time whatever their number and length.
constexpr size_t kMaxExpansionGrowth = size_t(1) << 20;
constexpr uint64_t kMaxExpansionWork = uint64_t(1) << 24;


// True when NAME stands at an even position of an override list.
bool IsProtectedBy(const std::vector<std::wstring>& overrides, const std::wstring& name) {
  for (size_t i = 0; i < overrides.size(); i += 2)
    if (SameText(overrides[i], name)) return true;
  return false;
}

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c; }

// SameText(TEXT.substr(AT, PATTERN.size()), PATTERN) without the copy; the caller checks the length.
bool SameTextAt(std::wstring_view text, size_t at, std::wstring_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    wchar_t a = text[at + i], b = pattern[i];
    if (a == b) continue;
    if (a >= 0x80 || b >= 0x80) return SameText(text.substr(at, pattern.size()), pattern);
    if (UpperAscii(a) != UpperAscii(b)) return false;
  }
  return true;
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to,
                        bool ignoreCase) {
  std::wstring result;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + from.size() <= text.size() &&
                 (ignoreCase ? SameTextAt(text, i, from) : text.compare(i, from.size(), from) == 0);
    if (match) {
      result += to;
      i += from.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

bool IsSeparator(wchar_t c) { return c != 0 && c <= L' '; }

// SameText(VALUE, "$" + NAME + "$") without building that text on every assignment.
bool IsOwnReference(std::wstring_view value, std::wstring_view name) {
  return value.size() == name.size() + 2 && value.front() == L'$' && value.back() == L'$' &&
         SameTextAt(value, 1, name);
}

} // namespace

TVariableManager::TVariableManager(bool caseSensitive, bool lockReads)
    : lockReads_(lockReads), table_(caseSensitive, kInitialCapacity, kLoadFactor) {}

void TVariableManager::Lock(bool forWrite) {
  if (forWrite || lockReads_) storeLock_.lock();
}

void TVariableManager::Unlock(bool forWrite) {
  if (forWrite || lockReads_) storeLock_.unlock();
}

void TVariableManager::Define(const std::wstring& name, std::wstring_view value) {
  if (name.empty()) return;
  TVariableLock hold(*this, true);
  table_.AddOrSetValue(name, value);
  NoteWrite(name);
}

void TVariableManager::DefineHeld(const TPreparedName& name, std::wstring_view value) {
  table_.TCustomHashTable::AddOrSetValue(name.Name, value, name.Hash);
  NoteWrite(name.Name);
}

void TVariableManager::SetWatchedNames(const std::vector<std::wstring>& names) {
  TVariableLock hold(*this, true);
  watched_ = names;
  watchedGeneration_.fetch_add(1, std::memory_order_release);
}

// Called with the lock held.
void TVariableManager::NoteWrite(const std::wstring& name) {
  generation_.fetch_add(1, std::memory_order_release);
  for (const auto& watched : watched_) {
    if (watched.size() == name.size() && SameText(watched, name)) {
      watchedGeneration_.fetch_add(1, std::memory_order_release);
      return;
    }
  }
}

std::wstring TVariableManager::GetItem(const std::wstring& name) {
  std::wstring value;
  Lookup(name, value);
  return value;
}

bool TVariableManager::Lookup(const std::wstring& name, std::wstring& value) {
  if (name.empty()) {
    value.clear();
    return false;
  }
  TVariableLock hold(*this, false);
  return table_.TryGetValue(name, value);
}

bool TVariableManager::Exists(const std::wstring& name) {
  if (name.empty()) return false;
  TVariableLock hold(*this, false);
  return table_.ContainsKey(name);
}

void TVariableManager::Delete(const std::wstring& name) {
  if (name.empty()) return;
  TVariableLock hold(*this, true);
  table_.Remove(name);
  NoteWrite(name);
}

// Listing holds the lock so that a worker's write waits instead of failing
// on the enumeration guard.
int TVariableManager::List(std::vector<std::wstring>& list, bool withValues) {
  list.clear();
  TVariableLock hold(*this, true);
  TStringHashTable::TPairEnumerator e(&table_);
  TStringHashTable::TPair pair;
  while (e.MoveNext()) {
    e.GetCurrentPair(pair);
    list.push_back(pair.Key);
    if (withValues) list.push_back(pair.Value);
  }
  return static_cast<int>(list.size());
}

int TVariableManager::ListNames(std::vector<std::wstring>& list) { return List(list, false); }
int TVariableManager::ListPairs(std::vector<std::wstring>& list) { return List(list, true); }

std::wstring TVariableManager::Expand(std::wstring_view text) { return ExpandWith(text, false); }
std::wstring TVariableManager::ExpandQuoted(std::wstring_view text) { return ExpandWith(text, true); }

namespace {

// Inner quotes are doubled so that a value cannot close its operand.
std::wstring QuotedValue(const std::wstring& value) { return L"\"" + ReplaceAll(value, L"\"", L"\"\"", false) + L"\""; }

} // namespace

// Most references name values without a "$" of their own: one forward pass
// expands them. FALSE, with OUT undefined, when a value holds a "$" (it is
// scanned again where it ends up) or a bound is reached: the general pass of
// ExpandWith decides those.
bool TVariableManager::ExpandFlat(std::wstring_view input, bool quoted, std::wstring& out) {
  out.clear();
  const size_t maxLength = input.size() + kMaxExpansionGrowth;
  uint64_t work = 0;
  std::wstring name, value;
  size_t pos = 0;
  for (;;) {
    size_t open = input.find(L'$', pos);
    if (open == std::wstring::npos) break;
    out.append(input, pos, open - pos);
    pos = open;
    size_t close = input.find(L'$', open + 1);
    if (close == std::wstring::npos) break;
    name.assign(input, open + 1, close - open - 1);
    if (!Lookup(name, value)) {
      // The closing "$" may open the next reference.
      out.append(input, open, close - open);
      pos = close;
      continue;
    }
    if (value.find(L'$') != std::wstring::npos) return false;
    if (quoted) value = QuotedValue(value);
    work += value.size() + name.size() + 2;
    if (work > kMaxExpansionWork || out.size() + value.size() + (input.size() - close - 1) > maxLength) return false;
    out += value;
    pos = close + 1;
  }
  out.append(input, pos, std::wstring::npos);
  return true;
}

std::wstring TVariableManager::ExpandWith(std::wstring_view input, bool quoted) {
  if (input.find(L'$') == std::wstring::npos) return std::wstring(input);
  std::wstring out;
  if (ExpandFlat(input, quoted, out)) return out;
  out.clear();
  // The text still to scan, reversed: a value goes in front of it in time
  // proportional to the value alone, whatever the length of the rest.
  std::wstring pending(input.rbegin(), input.rend());
  auto emitAllBut = [&](size_t keep) {
    out.append(pending.rbegin(), pending.rbegin() + static_cast<std::ptrdiff_t>(pending.size() - keep));
    pending.resize(keep);
  };
  const size_t maxLength = input.size() + kMaxExpansionGrowth;
  uint64_t work = 0;
  // Size of PENDING where the text that replacements grew from the current
  // reference ends, and how many replacements happened inside it.
  size_t grownEnd = SIZE_MAX;
  int replacements = 0;
  std::wstring name, value;
  for (;;) {
    size_t open = pending.rfind(L'$');
    if (open == std::wstring::npos) break;
    emitAllBut(open + 1);
    const size_t remaining = pending.size();
    size_t close = open == 0 ? std::wstring::npos : pending.rfind(L'$', open - 1);
    name.clear();
    if (close != std::wstring::npos)
      name.assign(pending.rbegin() + 1, pending.rbegin() + static_cast<std::ptrdiff_t>(open - close));
    if (!Lookup(name, value)) {
      // The closing "$" may open the next reference.
      emitAllBut(remaining - 1 - name.size());
      continue;
    }
    if (remaining <= grownEnd) {
      replacements = 0;
    } else if (++replacements > kMaxReplacementsPerReference) {
      emitAllBut(grownEnd);
      continue;
    }
    if (quoted) value = QuotedValue(value);
    const size_t referenceLength = name.size() + 2;
    work += value.size() + referenceLength;
    if (work > kMaxExpansionWork || out.size() + remaining - referenceLength + value.size() > maxLength) break;
    grownEnd = std::min(grownEnd, remaining - referenceLength);
    pending.resize(remaining - referenceLength);
    pending.append(value.rbegin(), value.rend());
  }
  emitAllBut(0);
  return out;
}

// ---------------------------------------------------------------------------

std::wstring GetVariable(const std::wstring& name) { return Variables().GetItem(name); }

void SetVariable(const std::wstring& name, std::wstring_view value, std::wstring_view command) {
  if (name.empty()) return;
  std::wstring_view assigned = IsOwnReference(value, name) ? std::wstring_view() : value;
  if (Variables().Exists(name))
    SetVariableGuarded(name, assigned, command);
  else
    Variables().Define(name, assigned);
}

void SetVariableGuarded(const std::wstring& rawName, std::wstring_view value, std::wstring_view command) {
  std::wstring name = UpperCase(rawName);
  const TRunContext& run = RunContext();
  if (run.Silent && IsProtectedBy(run.SilentOverrides, name) && command != kInjectOverrideCommand) return;
  if (IsProtectedBy(run.FixedOverrides, name) && command != kInjectOverrideCommandEx) return;
  // Defining and replacing store alike: one look-up under one hold.
  Variables().Define(name, IsOwnReference(value, name) ? std::wstring_view() : value);
}

void DeleteVariable(const std::wstring& name) {
  if (!name.empty() && Variables().Exists(name)) Variables().Delete(name);
}

bool IsVariableDefined(const std::wstring& name) { return Variables().Exists(name); }

std::wstring StripVariableDollars(const std::wstring& text) {
  if (text.size() < 2 || text.front() != L'$' || text.back() != L'$') return {};
  if (text.find(L'$', 1) != text.size() - 1) return {};
  return text.substr(1, text.size() - 2);
}

bool IsVariableReference(const std::wstring& text, bool referencesOnly) {
  std::wstring name = StripVariableDollars(text);
  if (!name.empty()) return IsVariableDefined(name);
  return referencesOnly ? true : IsVariableDefined(text);
}

std::wstring GetBindingValue(const std::wstring& text) {
  std::wstring name = StripVariableDollars(text);
  if (name.empty()) name = text;
  if (!IsVariableDefined(name)) return {};
  return ExpandVariables(GetVariable(name));
}

std::wstring GetBindingValueOrMarker(const std::wstring& text) {
  std::wstring name = StripVariableDollars(text);
  if (name.empty()) name = text;
  if (!IsVariableDefined(name)) return kUndefinedMarker;
  return ExpandVariables(GetVariable(name));
}

std::wstring ExpandVariables(std::wstring_view text) { return Variables().Expand(text); }
std::wstring ExpandVariablesQuoted(std::wstring_view text) { return Variables().ExpandQuoted(text); }

std::wstring ExpandPathVariables(const std::wstring& text) {
  std::wstring expanded = ExpandVariables(text);
  std::wstring result = ReplaceAll(expanded, L"\\\\", L"\\", false);
  // A UNC path keeps its two leading backslashes.
  if (expanded.rfind(L"\\\\", 0) == 0) result.insert(0, 1, L'\\');
  return result;
}

std::wstring ListToCommaText(const std::vector<std::wstring>& items) {
  if (items.size() == 1 && items[0].empty()) return L"\"\"";
  std::wstring out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += L',';
    const std::wstring& item = items[i];
    bool quote = std::any_of(item.begin(), item.end(),
                             [](wchar_t c) { return c <= L' ' || c == L'"' || c == L','; });
    if (quote)
      out += L"\"" + ReplaceAll(item, L"\"", L"\"\"", false) + L"\"";
    else
      out += item;
  }
  return out;
}

std::vector<std::wstring> CommaTextToList(const std::wstring& text) {
  std::vector<std::wstring> items;
  const wchar_t* p = text.c_str();
  while (IsSeparator(*p)) ++p;
  while (*p) {
    std::wstring item;
    if (*p == L'"') {
      ++p;
      while (*p) {
        if (*p == L'"') {
          if (p[1] == L'"') {
            item += L'"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += *p++;
      }
    } else {
      while (*p > L' ' && *p != L',') item += *p++;
    }
    items.push_back(item);
    while (IsSeparator(*p)) ++p;
    if (*p == L',') {
      if (p[1] == 0) items.emplace_back();
      do ++p;
      while (IsSeparator(*p));
    }
  }
  return items;
}

void ImportVariables(const std::wstring& commaText) {
  std::vector<std::wstring> items = CommaTextToList(commaText);
  for (size_t i = 0; i + 1 < items.size(); i += 2) Variables().Define(items[i], items[i + 1]);
}

std::wstring ExportVariables() {
  std::vector<std::wstring> pairs;
  Variables().ListPairs(pairs);
  return ListToCommaText(pairs);
}

void ClearVariables() {
  std::vector<std::wstring> names;
  Variables().ListNames(names);
  for (const auto& name : names) Variables().Delete(name);
}

bool TextToBool(std::wstring_view text) {
  // ASCII is folded here without a copy; other text goes through the system's case mapping.
  constexpr std::wstring_view kTrue = L"TRUE";
  if (text.size() != kTrue.size()) return text == L"-1";
  bool ascii = true;
  for (size_t i = 0; i < text.size() && ascii; ++i) ascii = text[i] < 0x80;
  if (!ascii) return UpperCase(std::wstring(text)) == kTrue;
  for (size_t i = 0; i < text.size(); ++i)
    if (UpperAscii(text[i]) != kTrue[i]) return false;
  return true;
}

std::wstring BoolToText(bool value) { return value ? L"TRUE" : L"FALSE"; }

std::wstring DecodeNewlines(const std::wstring& text) { return ReplaceAll(text, L"$NEWLINE$", L"\r\n", true); }

std::wstring EncodeNewlines(const std::wstring& text) { return ReplaceAll(text, L"\r\n", L"$NEWLINE$", false); }
