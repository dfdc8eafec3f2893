/*
 * Turns undo records into the lines of four parallel text files and back, and decides whether
 * files read from disk can be believed. Writing goes from a record through its Fields tuple to
 * items, then comma text, then an escaped UTF-8 line ending in CR LF. Reading runs the same path
 * backwards and checks each line, then each record across the files, then the lengths of the files
 * against each other. The kUndoKinds table drives both directions: a record's position in the
 * TUndoRecord variant picks its row, and the action name read from disk picks it on the way back.
 * It works on bytes and lists in memory, so opening, flushing and rewriting files is left to the
 * caller.
 */
#include "native/UndoLogFormat.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cwctype>
#include <tuple>
#include <type_traits>

#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"

namespace {

// As the first character of a line, says that the rest is escaped; anywhere else a tab is ordinary
// text.
constexpr wchar_t kEscapeMark = L'\t';
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The longest line the reader takes: far above any record the engine writes
// (an INI value of 266,240 characters, quoted and escaped, stays under 3 MB),
// and a bound on what a damaged file can make it hold.
constexpr size_t kMaxLineBytes = size_t(16) << 20;
constexpr size_t kMaxKindChars = 64;
constexpr size_t kMaxBitnessChars = 64;
// Eighteen digits always fit in an int64_t, so ParseInt64 cannot overflow on a text that passed
// this limit.
constexpr size_t kMaxWeightDigits = 18;
// Indexed by file number, the same order as the lists in ReadUndoLogs and the cases in CheckLine.
constexpr const wchar_t* kLogNames[4] = {L"elements", L"data", L"weight", L"bitness"};

// Returns 0 for "0" and also for text that is not wholly a number or does not fit, so a caller
// that must tell these apart checks with IsDigits first.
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
  // An int32 has at most ten digits, so longer texts are refused before parsing. Ten digits can
  // still be too many: "4294967295" passes here and fails the range check below, while
  // "-2147483646|" is accepted.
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
  // Cut is a last piece without LF, as an interrupted append leaves it. It is kept apart from
  // TooLong because ReadUndoLogs tolerates one Cut and treats TooLong as damage.
  enum class TStep { Line, End, Cut, TooLong };
  // The cursor and the lines it hands out are views, so the bytes must outlive both. A BOM is
  // skipped at the very start only, which makes a file holding nothing else read as empty.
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
    // No LF within the window. If bytes remain beyond the window, or the piece itself exceeds the
    // limit, the line is too long; otherwise the file simply ends here. Moving to the end makes
    // the following call return End.
    if (end == std::string_view::npos) {
      line = bytes_.substr(pos_, window);
      pos_ = bytes_.size();
      return window < left || window > kMaxLineBytes ? TStep::TooLong : TStep::Cut;
    }
    line = bytes_.substr(pos_, end);
    pos_ += end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The window has room for CR and LF, so a line ended by LF alone can be one byte over the
    // limit and has to be measured again here.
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
    // When "%" is the last character, the position equals the size; substr then returns an empty
    // view instead of throwing, and the escape counts as broken.
    std::wstring_view code = std::wstring_view(line).substr(i + 1, 2);
    if (code == L"25")
      text += L'%';
    else if (code == L"0D")
      text += L'\r';
    else if (code == L"0A")
      text += L'\n';
    else
      return false;
    // Skips the two code characters; the loop's own step skips the "%".
    i += 2;
  }
  return true;
}

// A line's text: strict UTF-8 with the escape undone. False, with WHAT, for
// a broken line.
bool DecodeLine(std::string_view bytes, std::wstring& text, std::wstring& what) {
  std::wstring raw;
  if (!TryUtf8ToWide(bytes, raw)) return what = L"not UTF-8 text", false;
  // An LF has already ended the line in TLineCursor, so what this finds is a stray CR.
  // EscapeLogLine encodes both characters, so a raw one was not written by it.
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
    // The shape is tested before the lookup, so arbitrary bytes are reported as a broken line, and
    // only a plausible name of at most 64 ASCII characters is quoted as an unknown kind.
    if (!wellFormed) return damage.What = L"not a record kind", false;
    if (!FindUndoKindByAction(text)) {
      damage.What = L"unknown record kind \"" + text + L"\"";
      // Lets the caller tell a well-formed name that has no row in the table from plain
      // corruption.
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
    // An empty mode is accepted; only length and control characters are checked.
    if (text.size() > kMaxBitnessChars ||
        std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < L' ' || c == 0x7F; }))
      return damage.What = L"not a bitness mode", false;
    return true;
  }
}

// Checks record R of whole logs: its data and weight fit its kind.
bool CheckRecord(const TUndoLists& lists, size_t r, TUndoLogDamage& damage) {
  damage.Line = r + 1;
  damage.File = 1;
  std::optional<TUndoRecord> record = DecodeUndoRecord(lists.Elements[r], lists.Data[r], &damage.What);
  if (!record) return false;
  std::wstring name = L"\"" + lists.Elements[r] + L"\"";
  if (const auto* replayed = std::get_if<undo::TReplayed>(&*record)) {
    // A mark names a record before it.
    const std::wstring& index = replayed->Index;
    // Marks are appended after the record they name, so at r = 5 only the indexes 0 to 4 are
    // valid. The digit checks come first because ParseInt64 would turn other text into 0, a valid
    // index.
    if (!IsDigits(index) || index.size() > kMaxWeightDigits || size_t(ParseInt64(index)) >= r)
      return damage.What = name + L" of no earlier record", false;
  }
  // The expected weight is computed anew from the decoded record. Changing a weight in kUndoKinds
  // therefore makes logs written with the old weight read as damaged.
  int64_t expected = EncodeUndoRecord(*record).Weight;
  if (ParseInt64(lists.Weight[r]) != expected) {
    damage.File = 2;
    damage.What = L"weight " + lists.Weight[r] + L" of " + name + L" (" + std::to_wstring(expected) + L" expected)";
    return false;
  }
  return true;
}

// The fields of each record, in the order of their items.
auto Fields(undo::TDeleteRegistry& r) { return std::tie(r.Root, r.Key, r.ValueName, r.CreatedKeys); }
auto Fields(undo::TDeleteFile& r) { return std::tie(r.File); }
auto Fields(undo::TUnregisterFile& r) { return std::tie(r.File); }
auto Fields(undo::TUnshareFile& r) { return std::tie(r.File); }
auto Fields(undo::TUnshareSelfRegisteringFile& r) { return std::tie(r.File); }
auto Fields(undo::TRemoveAssembly& r) { return std::tie(r.DisplayName); }
auto Fields(undo::TDeleteService& r) { return std::tie(r.Name); }
auto Fields(undo::TRestoreServiceConfig& r) { return std::tie(r.Name, r.Config); }
auto Fields(undo::TUndoLockedReplace& r) { return std::tie(r.Target, r.How, r.Other); }
auto Fields(undo::TDeleteOdbcDriver& r) { return std::tie(r.Driver, r.DriverFile, r.SetupFile); }
auto Fields(undo::TRemoveOdbcDsn& r) { return std::tie(r.Name, r.Driver, r.System); }
auto Fields(undo::TDeleteEnvironment& r) {
  return std::tie(r.Root, r.Key, r.Name, r.Added, r.Type, r.Replaced, r.Position);
}
auto Fields(undo::TRemoveIniEntry& r) { return std::tie(r.File, r.Section, r.Key, r.Value); }
auto Fields(undo::TDeleteFolder& r) { return std::tie(r.Folders); }
auto Fields(undo::TDeleteIniFile& r) { return std::tie(r.File); }
auto Fields(undo::TMoveFileBack& r) { return std::tie(r.Target, r.Source, r.Waiting); }
auto Fields(undo::TRestoreFile& r) { return std::tie(r.File, r.Saved); }
auto Fields(undo::TRestoreRegistry& r) { return std::tie(r.Root, r.Key, r.ValueName, r.Saved); }
auto Fields(undo::TRestoreIniEntry& r) { return std::tie(r.File, r.Section, r.Key, r.Saved); }
auto Fields(undo::TRestoreEnvironment& r) { return std::tie(r.Root, r.Key, r.Name, r.Saved); }
auto Fields(undo::TRemoveRegistryItem& r) { return std::tie(r.Root, r.Key, r.ValueName, r.WriteType, r.Item); }
auto Fields(undo::TRunStart& r) { return std::tie(r.RunId); }
auto Fields(undo::TReplayed& r) { return std::tie(r.Index); }

void Put(std::vector<std::wstring>& items, const std::wstring& value) { items.push_back(value); }
void Put(std::vector<std::wstring>& items, bool value) { items.push_back(BoolToText(value)); }
// An absent value writes nothing, not even an empty item. It may be absent only when no item
// follows it, or the reader would put the next item in its place.
void Put(std::vector<std::wstring>& items, const std::optional<std::wstring>& value) {
  if (value) items.push_back(*value);
}
// The elements go in flat, without a count, so the reader cannot tell where they end except by the
// end of the items.
void Put(std::vector<std::wstring>& items, const std::vector<std::wstring>& value) {
  items.insert(items.end(), value.begin(), value.end());
}

// Each Take reads one field from item POS on; false when a field that must
// be there is not (LENIENT: it is left empty).
struct TItemReader {
  const std::vector<std::wstring>& Items;
  bool Lenient;
  size_t Pos = 0;
  bool Take(std::wstring& value) {
    if (Pos < Items.size()) return value = Items[Pos++], true;
    value.clear();
    return Lenient;
  }
  bool Take(bool& value) {
    std::wstring text;
    if (!Take(text)) return false;
    value = TextToBool(text);
    return true;
  }
  // A missing item is no failure here, even in strict mode; the field just stays unset.
  bool Take(std::optional<std::wstring>& value) {
    value.reset();
    if (Pos < Items.size()) value = Items[Pos++];
    return true;
  }
  // Having no items left gives an empty vector and still succeeds. A kind that needs at least one,
  // such as TDeleteFolder, is checked in Invalid.
  bool Take(std::vector<std::wstring>& value) {
    value.assign(Items.begin() + std::ptrdiff_t(std::min(Pos, Items.size())), Items.end());
    Pos = Items.size();
    return true;
  }
};

// Takes the record by value because Fields binds non-const references and callers hold a const
// record.
template <typename T>
std::vector<std::wstring> ItemsOf(T record) {
  std::vector<std::wstring> items;
  std::apply([&](auto&... field) { (Put(items, field), ...); }, Fields(record));
  return items;
}

// Fields are read left to right, stopping at the first that is missing. Strict reading also
// refuses surplus items: TDeleteFile with two items reads one, leaves Pos at 1 of 2 and fails.
template <typename T>
bool RecordOf(const std::vector<std::wstring>& items, bool lenient, T& record) {
  TItemReader reader{items, lenient};
  bool whole = std::apply([&](auto&... field) { return (reader.Take(field) && ...); }, Fields(record));
  return whole && (lenient || reader.Pos == items.size());
}

// The recorder's way for the kinds that need nothing of the live system: the
// request is the record.
std::optional<TUndoRecord> AsGiven(TUndoCapture&, const TUndoRecord& request) { return request; }

// Gives a capture function for one record type the common signature the table stores. The request
// must hold a T, or std::get throws.
template <typename T, std::optional<TUndoRecord> (*Capture)(TUndoCapture&, const T&)>
std::optional<TUndoRecord> CaptureAs(TUndoCapture& capture, const TUndoRecord& request) {
  return Capture(capture, std::get<T>(request));
}

// The position of T in TUndoRecord, found at compile time: each alternative before T adds 1, and T
// and those after it add 0, so the third alternative gives 2. A type not in the variant gives the
// variant's size, which RowsInRecordOrder rejects.
template <typename T>
constexpr size_t kIndexOf = [] {
  size_t index = 0;
  bool found = false;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((found = found || std::is_same_v<T, std::variant_alternative_t<I, TUndoRecord>>, index += found ? 0 : 1), ...);
  }(std::make_index_sequence<std::variant_size_v<TUndoRecord>>());
  return index;
}();

// The flags in which kinds differ. Wrapped puts the record's whole comma text as a single item
// inside another comma text; RootFirst makes Invalid check that the first field is a registry
// root.
struct TKindShape {
  // Where this is false, running the inverse a second time may do more than running it once, which
  // matters for how a replay mark is flushed (see MarkDone).
  bool RunsTwiceSafely = true;
  bool Wrapped = false;
  bool RootFirst = false;
};
constexpr TKindShape kPlain{};
constexpr TKindShape kCounting{.RunsTwiceSafely = false};
constexpr TKindShape kRooted{.RootFirst = true};
constexpr TKindShape kWrapped{.Wrapped = true};
constexpr TKindShape kWrappedCounting{.RunsTwiceSafely = false, .Wrapped = true};

// Builds a row; the record type contributes only its variant index.
template <typename T>
constexpr TUndoKind Kind(const wchar_t* operation, const wchar_t* action, int64_t weight, TUndoCaptureFn capture,
                         TKindShape shape = kPlain) {
  return {operation, action, weight, capture, shape.RunsTwiceSafely, shape.Wrapped, shape.RootFirst, kIndexOf<T>};
}

using namespace undo;
namespace op = undo_op;
namespace act = undo_action;

// One row per kind, in the order of TUndoRecord.
constexpr TUndoKind kUndoKinds[] = {
    Kind<TDeleteRegistry>(op::kWriteRegistry, act::kDeleteRegistry, kRegistryLevelWeight,
                          CaptureAs<TDeleteRegistry, CaptureWriteRegistry>, kRooted),
    Kind<TDeleteFile>(op::kCreateFile, act::kDeleteFile, 1024, CaptureAs<TDeleteFile, CaptureCreateFile>),
    Kind<TUnregisterFile>(op::kRegisterFile, act::kUnregisterFile, 102400, AsGiven),
    Kind<TUnshareFile>(op::kShareFile, act::kUnshareFile, 512, AsGiven, kCounting),
    Kind<TUnshareSelfRegisteringFile>(op::kShareSelfRegisteringFile, act::kUnshareSelfRegisteringFile, 102912,
                                      AsGiven, kCounting),
    Kind<TRemoveAssembly>(op::kInstallAssembly, act::kRemoveAssembly, 102400, AsGiven),
    Kind<TDeleteService>(op::kCreateService, act::kDeleteService, 5120, AsGiven),
    Kind<TRestoreServiceConfig>(op::kConfigureService, act::kRestoreServiceConfig, 5120, AsGiven, kWrapped),
    Kind<TUndoLockedReplace>(op::kReplaceLockedFile, act::kUndoLockedReplace, 1024, AsGiven, kWrappedCounting),
    Kind<TDeleteOdbcDriver>(op::kInstallOdbcDriver, act::kDeleteOdbcDriver, 10240, AsGiven, kWrappedCounting),
    Kind<TRemoveOdbcDsn>(op::kCreateOdbcDsn, act::kRemoveOdbcDsn, 5120, AsGiven, kWrapped),
    Kind<TDeleteEnvironment>(op::kSetEnvironment, act::kDeleteEnvironment, 1024,
                             CaptureAs<TDeleteEnvironment, CaptureSetEnvironment>,
                             {.RunsTwiceSafely = false, .Wrapped = true, .RootFirst = true}),
    Kind<TRemoveIniEntry>(op::kEditIniFile, act::kRemoveIniEntry, 10240, CaptureAs<TRemoveIniEntry, CaptureEditIniFile>,
                          kWrappedCounting),
    Kind<TDeleteFolder>(op::kCreateFolder, act::kDeleteFolder, kFolderLevelWeight,
                        CaptureAs<TDeleteFolder, CaptureCreateFolder>),
    Kind<TDeleteIniFile>(op::kCreateIniFile, act::kDeleteIniFile, 1024, AsGiven),
    Kind<TMoveFileBack>(op::kMoveFile, act::kMoveFileBack, 1024, AsGiven),
    // The restores an overwrite records in place of a removal, with the
    // weight of the operation that overwrote.
    Kind<TRestoreFile>(nullptr, act::kRestoreFile, 1024, nullptr),
    Kind<TRestoreRegistry>(nullptr, act::kRestoreRegistry, kRegistryLevelWeight, nullptr, kRooted),
    Kind<TRestoreIniEntry>(nullptr, act::kRestoreIniEntry, 10240, nullptr),
    Kind<TRestoreEnvironment>(nullptr, act::kRestoreEnvironment, 1024, nullptr, kRooted),
    // An "APPEND"/"PREPEND" to an existing multi-string.
    Kind<TRemoveRegistryItem>(op::kWriteRegistry, act::kRemoveRegistryItem, kRegistryLevelWeight,
                              CaptureAs<TRemoveRegistryItem, CaptureWriteRegistryItem>,
                              {.RunsTwiceSafely = false, .RootFirst = true}),
    Kind<TRunStart>(nullptr, act::kRunStart, 0, nullptr),
    Kind<TReplayed>(nullptr, act::kReplayed, 0, nullptr),
};

// UndoKindOf indexes the table directly with record.index(), so a row out of place would encode
// records under another kind's action. This turns such a slip, or a forgotten row, into a build
// error.
constexpr bool RowsInRecordOrder() {
  if (std::size(kUndoKinds) != std::variant_size_v<TUndoRecord>) return false;
  for (size_t i = 0; i < std::size(kUndoKinds); ++i)
    if (kUndoKinds[i].Index != i) return false;
  return true;
}
static_assert(RowsInRecordOrder(), "one row per record type, in the order of TUndoRecord");

// The weight of a record: a fixed one, or one per level it undoes.
int64_t WeightOf(const TUndoKind& kind, const TUndoRecord& record) {
  // The value itself counts as one level and each created key as another, so two created keys
  // weigh three levels.
  if (const auto* registry = std::get_if<TDeleteRegistry>(&record))
    return kind.Weight * int64_t(1 + registry->CreatedKeys.size());
  // Each listed folder is a level, with no extra one: three folders weigh three times the unit.
  if (const auto* folder = std::get_if<TDeleteFolder>(&record)) return kind.Weight * int64_t(folder->Folders.size());
  return kind.Weight;
}

// What is wrong with a record's fields beyond their count, or empty.
std::wstring Invalid(const TUndoKind& kind, const TUndoRecord& record) {
  // The visitor is compiled for every record type, including those whose first field is no string,
  // hence the constexpr test. The copy is there because Fields needs a modifiable record.
  if (kind.RootFirst) {
    std::wstring root = std::visit(
        [](auto copy) -> std::wstring {
          auto& first = std::get<0>(Fields(copy));
          if constexpr (std::is_same_v<std::remove_reference_t<decltype(first)>, std::wstring>) return first;
          return {};
        },
        record);
    if (!IsRootItem(root)) return L"without a registry root";
  }
  if (const auto* folder = std::get_if<TDeleteFolder>(&record); folder && folder->Folders.empty())
    return L"with 0 items";
  return {};
}

} // namespace

void TUndoLists::Clear() {
  Elements.clear();
  Data.clear();
  Weight.clear();
  Bitness.clear();
}

// Every record adds one entry to each list, which keeps an index valid across the four.
void TUndoLists::Append(const std::wstring& element, const std::wstring& data, int64_t weight,
                        const std::wstring& bitness) {
  Elements.push_back(element);
  Data.push_back(data);
  Weight.push_back(std::to_wstring(weight));
  Bitness.push_back(bitness);
}

// Takes back the last Append; on empty lists it does nothing.
void TUndoLists::PopBack() {
  for (auto* list : {&Elements, &Data, &Weight, &Bitness})
    if (!list->empty()) list->pop_back();
}

void TUndoLists::Append(const TUndoRecord& record, const std::wstring& bitness) {
  TUndoLine line = EncodeUndoRecord(record);
  Append(line.Action, line.Data, line.Weight, bitness);
}

const TUndoKind& UndoKindOf(const TUndoRecord& record) { return kUndoKinds[record.index()]; }

// Matches exactly, case included. The action identifies a kind and the operation does not: plain
// registry writes and appended items share one operation but have different actions.
const TUndoKind* FindUndoKindByAction(std::wstring_view action) {
  for (const TUndoKind& kind : kUndoKinds)
    if (action == kind.Action) return &kind;
  return nullptr;
}

TUndoLine EncodeUndoRecord(const TUndoRecord& record) {
  const TUndoKind& kind = UndoKindOf(record);
  std::vector<std::wstring> items = UndoRecordItems(record);
  std::wstring data = ListToCommaText(items);
  // The three items of a TRemoveOdbcDsn become one text, and that text becomes the only item of
  // the outer list. DecodeUndoRecord undoes the two layers in the opposite order.
  if (kind.Wrapped) data = ListToCommaText({data});
  return {kind.Action, std::move(data), WeightOf(kind, record)};
}

namespace {

// Turns the run-time index into a type by trying the alternatives in turn, then reads the items
// strictly into a record of that type. An index past the last alternative gives nullopt.
template <size_t I = 0>
std::optional<TUndoRecord> DecodeAt(size_t index, const std::vector<std::wstring>& items) {
  if constexpr (I < std::variant_size_v<TUndoRecord>) {
    if (index != I) return DecodeAt<I + 1>(index, items);
    std::variant_alternative_t<I, TUndoRecord> record;
    if (!RecordOf(items, false, record)) return std::nullopt;
    return TUndoRecord(std::move(record));
  } else {
    return std::nullopt;
  }
}

} // namespace

// Looks up the kind, unwraps if needed, reads the fields strictly and then checks their contents.
// WHAT may be null and is written only on failure.
std::optional<TUndoRecord> DecodeUndoRecord(std::wstring_view action, const std::wstring& data, std::wstring* what) {
  std::wstring ignored;
  std::wstring& why = what ? *what : ignored;
  const TUndoKind* kind = FindUndoKindByAction(action);
  std::wstring name = L"\"" + std::wstring(action) + L"\"";
  if (!kind) return why = L"unknown record kind " + name, std::nullopt;
  std::vector<std::wstring> items = CommaTextToList(data);
  // CheckLine has looked only at the outer comma text, so the inner one gets its own round-trip
  // test here.
  if (kind->Wrapped) {
    if (items.size() != 1) return why = name + L" with " + std::to_wstring(items.size()) + L" items", std::nullopt;
    if (!IsEngineCommaText(items[0])) return why = name + L" with broken inner comma text", std::nullopt;
    items = CommaTextToList(items[0]);
  }
  std::optional<TUndoRecord> record = DecodeAt(kind->Index, items);
  if (!record)
    return why = name + L" with " + std::to_wstring(items.size()) + (kind->Wrapped ? L" inner items" : L" items"),
           std::nullopt;
  std::wstring invalid = Invalid(*kind, *record);
  if (!invalid.empty()) return why = name + L" " + invalid, std::nullopt;
  return record;
}

std::vector<std::wstring> UndoRecordItems(const TUndoRecord& record) {
  return std::visit([](const auto& typed) { return ItemsOf(typed); }, record);
}

// Most text passes unchanged, even with "%" in it: "50%" stays "50%". Text starting with a tab
// must be escaped, or the reader would take its own tab for the mark. "a", CR, LF, "b" becomes a
// tab and "a%0D%0Ab".
std::wstring EscapeLogLine(const std::wstring& text) {
  bool needed = !text.empty() && text[0] == kEscapeMark;
  needed = needed || text.find_first_of(L"\r\n") != std::wstring::npos;
  if (!needed) return text;
  std::wstring out(1, kEscapeMark);
  for (wchar_t c : text) {
    // Once a line is escaped, each "%" in it has to be encoded too, since Unescape takes every one
    // as the start of a code.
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

// Unlike DecodeLine, a broken escape is no error here: the line comes back as it was.
std::wstring UnescapeLogLine(const std::wstring& line) {
  std::wstring text;
  if (line.empty() || line[0] != kEscapeMark || !Unescape(line, text)) return line;
  return text;
}

// Cuts the lists to the shortest, so lengths 5, 5, 4, 4 become 4 each. Returns true only if
// something was cut, and looks at lengths alone, not at contents.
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

// Accepts whole logs and the state one interrupted append leaves when the files are written in
// order 0 to 3; anything else is damage. On damage the lists come back empty, so no partial result
// can be replayed.
TUndoLogRead ReadUndoLogs(const TUndoLogBytes& files) {
  TUndoLogRead read;
  std::vector<std::wstring>* lists[4] = {&read.Lists.Elements, &read.Lists.Data, &read.Lists.Weight,
                                         &read.Lists.Bitness};
  // Takes the damage by value and sets the place itself, keeping other details such as
  // UnknownKind.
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
    // A missing file is judged after the loop: if none of the files holds a line, the result is an
    // empty log and no damage.
    if (!files[file]) continue;
    TLineCursor cursor(*files[file]);
    std::string_view bytes;
    for (TLineCursor::TStep step; (step = cursor.Next(bytes)) != TLineCursor::TStep::End;) {
      anything = true;
      if (step == TLineCursor::TStep::TooLong) return fail(file, cursor.Number(), {0, 0, L"a line too long"});
      if (step == TLineCursor::TStep::Cut) {
        // A single interrupted append stops inside one file at most, so a second partial line
        // cannot come from it.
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
  // Only records present in all four files are checked across them; an incomplete tail is judged
  // by the length check below.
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
  // The values never rise from file to file at this point, so an equal first and last mean that
  // all four are equal.
  read.Cut = cutFile >= 0 || halves[0] != halves[3];
  for (auto* list : lists) list->resize(matched);
  return read;
}

std::wstring DescribeUndoLogDamage(const std::wstring& base, const TUndoLogDamage& damage) {
  // Keeps the index within the four suffixes whatever number the damage holds.
  int file = std::clamp(damage.File, 0, 3);
  return L"The undo log " + base + kUndoSuffixes[file] + L" is damaged at line " + std::to_wstring(damage.Line) +
         L": " + damage.What;
}

// FROM lets an append write just the new lines; the BOM belongs only at the start of a file. Every
// line gets its line end, the last one too, because the reader takes a line without one as cut
// short.
std::string JoinLogLines(const std::vector<std::wstring>& lines, size_t from, bool bom) {
  std::string out;
  if (bom) out += kUtf8Bom;
  for (size_t i = from; i < lines.size(); ++i) {
    out += WideToUtf8Lenient(EscapeLogLine(lines[i]));
    out += "\r\n";
  }
  return out;
}

// Returns indexes newest first, so changes are undone in the reverse of the order they were made.
// With a run start at 0, records at 1 and 2 and a mark at 3 naming 2, the result from 0 is just 1.
std::vector<size_t> RecordsToReplay(const TUndoLists& lists, size_t from) {
  std::vector<bool> done(lists.Count(), false);
  // Marks are collected from the whole log, not only from FROM on, because they hold indexes
  // counted from the start of the files.
  for (size_t i = 0; i < lists.Count(); ++i) {
    if (lists.Elements[i] != undo_action::kReplayed) continue;
    int64_t index = ParseInt64(lists.Data[i]);
    if (index >= 0 && static_cast<size_t>(index) < done.size()) done[index] = true;
  }
  std::vector<size_t> records;
  // The test comes before the decrement, so FROM itself is included, and a FROM at or past the end
  // gives an empty list.
  for (size_t i = lists.Count(); i-- > from;) {
    const std::wstring& action = lists.Elements[i];
    if (done[i] || action == undo_action::kReplayed || action == undo_action::kRunStart) continue;
    records.push_back(i);
  }
  return records;
}

// Searches from the end, so the latest mark wins if an id occurs twice. The stored comma text is
// compared undecoded, so the id must be one that comma text leaves unchanged.
std::optional<size_t> FindRunStart(const TUndoLists& lists, const std::wstring& runId) {
  for (size_t i = lists.Count(); i-- > 0;)
    if (lists.Elements[i] == undo_action::kRunStart && lists.Data[i] == runId) return i;
  return std::nullopt;
}

// The indexes must lie within LISTS, as those from RecordsToReplay on the same lists do; they are
// not checked here.
int64_t SumWeights(const TUndoLists& lists, const std::vector<size_t>& records) {
  int64_t total = 0;
  for (size_t i : records) total += ParseInt64(lists.Weight[i]);
  return total;
}
