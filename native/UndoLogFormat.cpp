#include "native/UndoLogFormat.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cwctype>

#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"

namespace {

constexpr wchar_t kEscapeMark = L'\t';
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The longest line the reader takes: far above any record the engine writes
// (an INI value of 266,240 characters, quoted and escaped, stays under 3 MB),
// and a bound on what a damaged file can make it hold.
constexpr size_t kMaxLineBytes = size_t(16) << 20;
constexpr size_t kMaxKindChars = 64;
constexpr size_t kMaxBitnessChars = 64;
constexpr size_t kMaxWeightDigits = 18;
constexpr size_t kAnyCount = SIZE_MAX;
constexpr const wchar_t* kLogNames[4] = {L"elements", L"data", L"weight", L"bitness"};

enum class TWeightRule : uint8_t {
  Fixed,   // the row's weight
  PerItem, // the row's weight for each item beyond the first PerItemFrom
};

// One record kind: the operation that records it (none for the marks), its
// inverse action, the shape of its data line and its weight.
struct TRecordKind {
  const wchar_t* Operation;
  const wchar_t* Action;
  size_t MinItems, MaxItems;
  // A kind whose one item is a comma text of its own: the range of its items.
  size_t InnerMin, InnerMax;
  // Its first (inner) item is a registry root: a signed handle, then "|" and a computer.
  bool RootFirst;
  TWeightRule Rule;
  int64_t Weight;
  size_t PerItemFrom;
};

constexpr TRecordKind kRecordKinds[] = {
    {L"Write Registry", undo_action::kDeleteRegistry, 3, kAnyCount, 0, 0, true, TWeightRule::PerItem,
     kRegistryLevelWeight, 2},
    {L"Create File", undo_action::kDeleteFile, 1, 1, 0, 0, false, TWeightRule::Fixed, 1024, 0},
    {L"Register File", undo_action::kUnregisterFile, 1, 1, 0, 0, false, TWeightRule::Fixed, 102400, 0},
    {L"Share File", undo_action::kUnshareFile, 1, 1, 0, 0, false, TWeightRule::Fixed, 512, 0},
    {L"Share Self Registering File", undo_action::kUnshareSelfRegisteringFile, 1, 1, 0, 0, false,
     TWeightRule::Fixed, 102912, 0},
    {L"Install Assembly", undo_action::kRemoveAssembly, 1, 1, 0, 0, false, TWeightRule::Fixed, 102400, 0},
    {L"Create Service", undo_action::kDeleteService, 1, 1, 0, 0, false, TWeightRule::Fixed, 5120, 0},
    {L"Configure Service", undo_action::kRestoreServiceConfig, 1, 1, 1, kAnyCount, false, TWeightRule::Fixed, 5120,
     0},
    {L"Replace Locked File", undo_action::kUndoLockedReplace, 1, 1, 3, 3, false, TWeightRule::Fixed, 1024, 0},
    {L"Install ODBC Driver", undo_action::kDeleteOdbcDriver, 1, 1, 3, 3, false, TWeightRule::Fixed, 10240, 0},
    {L"Create ODBC DSN", undo_action::kRemoveOdbcDsn, 1, 1, 3, 3, false, TWeightRule::Fixed, 5120, 0},
    {L"Set Environment", undo_action::kDeleteEnvironment, 1, 1, 6, 7, true, TWeightRule::Fixed, 1024, 0},
    {L"Edit INI File", undo_action::kRemoveIniEntry, 1, 1, 4, 4, false, TWeightRule::Fixed, 10240, 0},
    {L"Create Folder", undo_action::kDeleteFolder, 1, kAnyCount, 0, 0, false, TWeightRule::PerItem,
     kFolderLevelWeight, 0},
    {L"Create INI File", undo_action::kDeleteIniFile, 1, 1, 0, 0, false, TWeightRule::Fixed, 1024, 0},
    {L"Move File", undo_action::kMoveFileBack, 2, 3, 0, 0, false, TWeightRule::Fixed, 1024, 0},
    // The restores an overwrite records in place of a removal, with the
    // weight of the operation that overwrote.
    {nullptr, undo_action::kRestoreFile, 2, 2, 0, 0, false, TWeightRule::Fixed, 1024, 0},
    {nullptr, undo_action::kRestoreRegistry, 4, 4, 0, 0, true, TWeightRule::Fixed, kRegistryLevelWeight, 0},
    {nullptr, undo_action::kRestoreIniEntry, 4, 4, 0, 0, false, TWeightRule::Fixed, 10240, 0},
    {nullptr, undo_action::kRestoreEnvironment, 4, 4, 0, 0, true, TWeightRule::Fixed, 1024, 0},
    {nullptr, undo_action::kRemoveRegistryItem, 5, 5, 0, 0, true, TWeightRule::Fixed, kRegistryLevelWeight, 0},
    {nullptr, undo_action::kRunStart, 1, 1, 0, 0, false, TWeightRule::Fixed, 0, 0},
    {nullptr, undo_action::kReplayed, 1, 1, 0, 0, false, TWeightRule::Fixed, 0, 0},
};

const TRecordKind* FindAction(std::wstring_view action) {
  for (const auto& kind : kRecordKinds)
    if (action == kind.Action) return &kind;
  return nullptr;
}

int64_t ParseInt64(const std::wstring& text) {
  std::string narrow(text.begin(), text.end());
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  return ec == std::errc() && ptr == narrow.data() + narrow.size() ? value : 0;
}

bool IsDigits(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// A registry root as the recorder writes it: a signed 32-bit handle, then
// "|" and the computer (an environment record has the handle alone).
bool IsRootItem(const std::wstring& item) {
  std::wstring_view handle = std::wstring_view(item).substr(0, item.find(L'|'));
  if (!handle.empty() && handle[0] == L'-') handle.remove_prefix(1);
  if (!IsDigits(handle) || handle.size() > 10) return false;
  int64_t value = ParseInt64(std::wstring(item.substr(0, item.find(L'|'))));
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Comma text exactly as the engine writes it: read and written again, it is
// the same text.
bool IsEngineCommaText(const std::wstring& text) { return ListToCommaText(CommaTextToList(text)) == text; }

// Splits one file into lines, each read within the bytes that are left.
class TLineCursor {
public:
  enum class TStep { Line, End, Cut, TooLong };
  explicit TLineCursor(std::string_view bytes) : bytes_(bytes) {
    if (bytes_.substr(0, kUtf8Bom.size()) == kUtf8Bom) pos_ = kUtf8Bom.size();
  }
  // The next line without its line end (CR LF, or LF alone).
  TStep Next(std::string_view& line) {
    if (pos_ >= bytes_.size()) return TStep::End;
    ++number_;
    size_t left = bytes_.size() - pos_;
    // A line of the longest length, its CR and its LF.
    size_t window = std::min(left, kMaxLineBytes + 2);
    size_t end = bytes_.substr(pos_, window).find('\n');
    if (end == std::string_view::npos) {
      line = bytes_.substr(pos_, window);
      pos_ = bytes_.size();
      return window < left || window > kMaxLineBytes ? TStep::TooLong : TStep::Cut;
    }
    line = bytes_.substr(pos_, end);
    pos_ += end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.size() > kMaxLineBytes ? TStep::TooLong : TStep::Line;
  }
  // 1-based number of the line last returned.
  size_t Number() const { return number_; }

private:
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

// An escaped line's text; false when an escape is broken (the writer
// encodes every "%", so each one starts an escape).
bool Unescape(const std::wstring& line, std::wstring& text) {
  text.clear();
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] != L'%') {
      text += line[i];
      continue;
    }
    std::wstring_view code = std::wstring_view(line).substr(i + 1, 2);
    if (code == L"25")
      text += L'%';
    else if (code == L"0D")
      text += L'\r';
    else if (code == L"0A")
      text += L'\n';
    else
      return false;
    i += 2;
  }
  return true;
}

// A line's text: strict UTF-8 with the escape undone. False, with WHAT, for
// a broken line.
bool DecodeLine(std::string_view bytes, std::wstring& text, std::wstring& what) {
  std::wstring raw;
  if (!TryUtf8ToWide(bytes, raw)) return what = L"not UTF-8 text", false;
  if (raw.find_first_of(L"\r\n") != std::wstring::npos) return what = L"a line end inside the line", false;
  if (raw.empty() || raw[0] != kEscapeMark) return text = std::move(raw), true;
  if (!Unescape(raw, text)) return what = L"a broken escape", false;
  return true;
}

// Checks one line of file FILE; DAMAGE filled when it is no line of that file.
bool CheckLine(int file, const std::wstring& text, TUndoLogDamage& damage) {
  switch (file) {
  case 0: {
    // A kind name is words of letters and digits: anything else is a broken line.
    bool wellFormed = !text.empty() && text.size() <= kMaxKindChars && iswalpha(text[0]) &&
                      std::all_of(text.begin(), text.end(), [](wchar_t c) {
                        return c == L' ' || (c < 0x80 && (iswalnum(c) != 0));
                      });
    if (!wellFormed) return damage.What = L"not a record kind", false;
    if (!FindAction(text)) {
      damage.What = L"unknown record kind \"" + text + L"\"";
      damage.UnknownKind = true;
      return false;
    }
    return true;
  }
  case 1:
    if (text.find(L'\0') != std::wstring::npos || !IsEngineCommaText(text))
      return damage.What = L"not comma text as the engine writes it", false;
    return true;
  case 2:
    if (!IsDigits(text) || text.size() > kMaxWeightDigits) return damage.What = L"not a weight", false;
    return true;
  default:
    if (text.size() > kMaxBitnessChars ||
        std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < L' ' || c == 0x7F; }))
      return damage.What = L"not a bitness mode", false;
    return true;
  }
}

// Checks record R of whole logs: its data and weight fit its kind.
bool CheckRecord(const TUndoLists& lists, size_t r, TUndoLogDamage& damage) {
  const TRecordKind& kind = *FindAction(lists.Elements[r]);
  std::wstring name = L"\"" + lists.Elements[r] + L"\"";
  damage.Line = r + 1;
  damage.File = 1;
  std::vector<std::wstring> items = CommaTextToList(lists.Data[r]);
  if (items.size() < kind.MinItems || items.size() > kind.MaxItems)
    return damage.What = name + L" with " + std::to_wstring(items.size()) + L" items", false;
  std::vector<std::wstring> fields = items;
  if (kind.InnerMax > 0) {
    if (!IsEngineCommaText(items[0])) return damage.What = name + L" with broken inner comma text", false;
    fields = CommaTextToList(items[0]);
    if (fields.size() < kind.InnerMin || fields.size() > kind.InnerMax)
      return damage.What = name + L" with " + std::to_wstring(fields.size()) + L" inner items", false;
  }
  if (kind.RootFirst && !IsRootItem(fields[0])) return damage.What = name + L" without a registry root", false;
  if (lists.Elements[r] == undo_action::kReplayed) {
    // A mark names a record before it.
    if (!IsDigits(items[0]) || items[0].size() > kMaxWeightDigits || size_t(ParseInt64(items[0])) >= r)
      return damage.What = name + L" of no earlier record", false;
  }
  int64_t expected = kind.Rule == TWeightRule::Fixed ? kind.Weight
                                                     : kind.Weight * int64_t(items.size() - kind.PerItemFrom);
  if (ParseInt64(lists.Weight[r]) != expected) {
    damage.File = 2;
    damage.What = L"weight " + lists.Weight[r] + L" of " + name + L" (" + std::to_wstring(expected) + L" expected)";
    return false;
  }
  return true;
}

} // namespace

void TUndoLists::Clear() {
  Elements.clear();
  Data.clear();
  Weight.clear();
  Bitness.clear();
}

void TUndoLists::Append(const std::wstring& element, const std::wstring& data, int64_t weight,
                        const std::wstring& bitness) {
  Elements.push_back(element);
  Data.push_back(data);
  Weight.push_back(std::to_wstring(weight));
  Bitness.push_back(bitness);
}

void TUndoLists::PopBack() {
  for (auto* list : {&Elements, &Data, &Weight, &Bitness})
    if (!list->empty()) list->pop_back();
}

std::optional<TUndoKind> FindUndoKind(std::wstring_view operation) {
  for (const auto& kind : kRecordKinds)
    if (kind.Operation && operation == kind.Operation) return TUndoKind{kind.Operation, kind.Action, kind.Weight};
  return std::nullopt;
}

std::wstring EscapeLogLine(const std::wstring& text) {
  bool needed = !text.empty() && text[0] == kEscapeMark;
  needed = needed || text.find_first_of(L"\r\n") != std::wstring::npos;
  if (!needed) return text;
  std::wstring out(1, kEscapeMark);
  for (wchar_t c : text) {
    if (c == L'%')
      out += L"%25";
    else if (c == L'\r')
      out += L"%0D";
    else if (c == L'\n')
      out += L"%0A";
    else
      out += c;
  }
  return out;
}

std::wstring UnescapeLogLine(const std::wstring& line) {
  std::wstring text;
  if (line.empty() || line[0] != kEscapeMark || !Unescape(line, text)) return line;
  return text;
}

bool TrimNativeLogs(TUndoLists& lists) {
  std::vector<std::wstring>* all[] = {&lists.Elements, &lists.Data, &lists.Weight, &lists.Bitness};
  size_t shortest = lists.Elements.size();
  bool equal = true;
  for (auto* list : all) {
    if (list->size() != lists.Elements.size()) equal = false;
    shortest = std::min(shortest, list->size());
  }
  if (equal) return false;
  for (auto* list : all) list->resize(shortest);
  return true;
}

TUndoLogRead ReadUndoLogs(const TUndoLogBytes& files) {
  TUndoLogRead read;
  std::vector<std::wstring>* lists[4] = {&read.Lists.Elements, &read.Lists.Data, &read.Lists.Weight,
                                         &read.Lists.Bitness};
  auto fail = [&](int file, size_t line, TUndoLogDamage damage) {
    damage.File = file;
    damage.Line = line;
    read.Damage = std::move(damage);
    read.Lists.Clear();
    return read;
  };
  // Twice the line count, plus one for a line cut short at the end.
  size_t halves[4] = {};
  int cutFile = -1;
  bool anything = false;
  for (int file = 0; file < 4; ++file) {
    if (!files[file]) continue;
    TLineCursor cursor(*files[file]);
    std::string_view bytes;
    for (TLineCursor::TStep step; (step = cursor.Next(bytes)) != TLineCursor::TStep::End;) {
      anything = true;
      if (step == TLineCursor::TStep::TooLong) return fail(file, cursor.Number(), {0, 0, L"a line too long"});
      if (step == TLineCursor::TStep::Cut) {
        if (cutFile >= 0) return fail(file, cursor.Number(), {0, 0, L"a line cut short"});
        cutFile = file;
        halves[file] += 1;
        break;
      }
      TUndoLogDamage damage;
      std::wstring text;
      if (!DecodeLine(bytes, text, damage.What) || !CheckLine(file, text, damage))
        return fail(file, cursor.Number(), damage);
      lists[file]->push_back(std::move(text));
      halves[file] += 2;
    }
  }
  // All four are made before the first line goes into any of them.
  for (int file = 0; file < 4; ++file)
    if (!files[file] && anything) return fail(file, 1, {0, 0, L"the file is missing"});

  size_t matched = std::min({lists[0]->size(), lists[1]->size(), lists[2]->size(), lists[3]->size()});
  for (size_t r = 0; r < matched; ++r) {
    TUndoLogDamage damage;
    if (!CheckRecord(read.Lists, r, damage)) return fail(damage.File, damage.Line, damage);
  }
  for (int file = 1; file < 4; ++file) {
    if (halves[file] <= halves[file - 1]) continue;
    size_t line = lists[file - 1]->size() + 1;
    std::wstring what = std::wstring(file - 1 == cutFile ? L"cut short" : L"missing") + L" where the " +
                        kLogNames[file] + L" log holds " + std::to_wstring(lists[file]->size()) + L" lines";
    return fail(file - 1, line, {0, 0, what});
  }
  read.Cut = cutFile >= 0 || halves[0] != halves[3];
  for (auto* list : lists) list->resize(matched);
  return read;
}

std::wstring DescribeUndoLogDamage(const std::wstring& base, const TUndoLogDamage& damage) {
  int file = std::clamp(damage.File, 0, 3);
  return L"The undo log " + base + kUndoSuffixes[file] + L" is damaged at line " + std::to_wstring(damage.Line) +
         L": " + damage.What;
}

std::string JoinLogLines(const std::vector<std::wstring>& lines, size_t from, bool bom) {
  std::string out;
  if (bom) out += kUtf8Bom;
  for (size_t i = from; i < lines.size(); ++i) {
    out += WideToUtf8Lenient(EscapeLogLine(lines[i]));
    out += "\r\n";
  }
  return out;
}

std::vector<size_t> RecordsToReplay(const TUndoLists& lists, size_t from) {
  std::vector<bool> done(lists.Count(), false);
  for (size_t i = 0; i < lists.Count(); ++i) {
    if (lists.Elements[i] != undo_action::kReplayed) continue;
    int64_t index = ParseInt64(lists.Data[i]);
    if (index >= 0 && static_cast<size_t>(index) < done.size()) done[index] = true;
  }
  std::vector<size_t> records;
  for (size_t i = lists.Count(); i-- > from;) {
    const std::wstring& action = lists.Elements[i];
    if (done[i] || action == undo_action::kReplayed || action == undo_action::kRunStart) continue;
    records.push_back(i);
  }
  return records;
}

std::optional<size_t> FindRunStart(const TUndoLists& lists, const std::wstring& runId) {
  for (size_t i = lists.Count(); i-- > 0;)
    if (lists.Elements[i] == undo_action::kRunStart && lists.Data[i] == runId) return i;
  return std::nullopt;
}

int64_t SumWeights(const TUndoLists& lists, const std::vector<size_t>& records) {
  int64_t total = 0;
  for (size_t i : records) total += ParseInt64(lists.Weight[i]);
  return total;
}
