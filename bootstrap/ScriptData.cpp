#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "bootstrap/ScriptData.h"

#include <windows.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "foundation/EngineMessages.h"
#include "foundation/Handles.h"
#include "foundation/ParallelTasks.h"
#include "foundation/Utf8Text.h"
#include "script/ScriptRoutines.h"

namespace {

// Enough of a file to hold the headers of any image the engine deals with.
constexpr size_t kHeaderProbeSize = 64 * 1024;
constexpr DWORD kCopyChunk = 1u << 20;

TUniqueHandle OpenForRead(const std::wstring& path) {
  return TUniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileSizeOf(HANDLE file, uint64_t& size) {
  LARGE_INTEGER li{};
  if (!GetFileSizeEx(file, &li) || li.QuadPart < 0) return false;
  size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

// A header structure at OFFSET, copied out: the offsets come from the data
// and need not be aligned.
template <typename T>
bool ReadHeader(const uint8_t* headers, size_t size, size_t offset, T& out) {
  if (offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(&out, headers + offset, sizeof(T));
  return true;
}

bool IsLineEndUnit(wchar_t unit) { return unit == L'\r' || unit == L'\n'; }

// Position of the first CR or LF at or after POS, SIZE when there is none.
// Four code units are tested a word at a time: only a word holding a unit
// below 0x0E (a line end, a tab, ...) is looked at unit by unit.
size_t FindLineEnd(const wchar_t* data, size_t pos, size_t size) {
  constexpr size_t kUnitsPerWord = sizeof(uint64_t) / sizeof(wchar_t);
  constexpr uint64_t kBelowCarriageReturn = 0x000E000E000E000Eull; // one above '\r', in every lane
  constexpr uint64_t kLaneHighBits = 0x8000800080008000ull;
  for (;;) {
    for (; pos + kUnitsPerWord <= size; pos += kUnitsPerWord) {
      uint64_t word;
      std::memcpy(&word, data + pos, sizeof word);
      // A lane below the bound wraps and sets its high bit; a lane with that bit already set is no line end.
      if ((word - kBelowCarriageReturn) & ~word & kLaneHighBits) break;
    }
    const size_t stop = std::min(size, pos + kUnitsPerWord);
    for (; pos < stop; ++pos)
      if (IsLineEndUnit(data[pos])) return pos;
    if (pos >= size) return size;
  }
}

// The script data as one UTF-16 text, line by line from BEGIN up to END: the
// lists keep views into it rather than copies. Lines end as TUtf8Lines ends
// them (CR LF, a lone CR or LF); line ends are ASCII, so they lie where they
// lay in the UTF-8 bytes.
class TTextLines {
public:
  explicit TTextLines(std::shared_ptr<const TScriptText> text)
      : text_(std::move(text)), end_(text_->size()) {}
  TTextLines(std::shared_ptr<const TScriptText> text, size_t begin, size_t end)
      : text_(std::move(text)), pos_(begin), end_(end) {}
  bool Next(std::wstring_view& line) {
    const wchar_t* data = text_->data();
    const size_t size = end_;
    if (pos_ >= size) return false;
    size_t start = pos_, end = FindLineEnd(data, start, size);
    pos_ = end;
    if (end < size) {
      ++pos_;
      if (data[end] == L'\r' && pos_ < size && data[pos_] == L'\n') ++pos_;
    }
    line = std::wstring_view(data + start, end - start);
    return true;
  }
  size_t Position() const { return pos_; }
  void MoveTo(size_t pos) { pos_ = pos; }

private:
  std::shared_ptr<const TScriptText> text_;
  size_t pos_ = 0;
  size_t end_;
};

// How many lines TTextLines finds from BEGIN up to END, END being a line start.
size_t CountLines(const wchar_t* data, size_t begin, size_t end) {
  size_t lines = 0;
  for (size_t pos = begin; pos < end; ++pos)
    if (data[pos] == L'\n' || (data[pos] == L'\r' && (pos + 1 == end || data[pos + 1] != L'\n'))) ++lines;
  return lines;
}

// The converted text read field by field, where a list is not walked line by
// line but found whole: its items are the lines up to the first "$" line at
// or after its start (no item is "$": that would end it), and they are read
// later, beside the other lists.
class TTextFields {
public:
  TTextFields(std::shared_ptr<const TScriptText> text, std::vector<size_t> listEnds)
      : text_(std::move(text)), lines_(text_), listEnds_(std::move(listEnds)) {}
  bool Next(std::wstring_view& line) { return lines_.Next(line); }
  // The list starting here, and past its "$" line; FALSE when no "$" line follows.
  bool SkipList(size_t& begin, size_t& end) {
    begin = lines_.Position();
    auto found = std::lower_bound(listEnds_.begin(), listEnds_.end(), begin);
    if (found == listEnds_.end()) return false;
    end = *found;
    lines_.MoveTo(end);
    std::wstring_view listEnd;
    lines_.Next(listEnd);
    return true;
  }
  // Counted only for a message: the lists are not walked here.
  size_t LineNumber() const {
    const size_t pos = lines_.Position();
    // The line just read ends at POS (or the text does, without a line end).
    return CountLines(text_->data(), 0, pos) + (pos == text_->size() && pos > 0 && !IsLineEndUnit(text_->data()[pos - 1]));
  }
  const std::shared_ptr<const TScriptText>& Text() const { return text_; }

private:
  std::shared_ptr<const TScriptText> text_;
  TTextLines lines_;
  std::vector<size_t> listEnds_;
};

// The bytes converted line by line: the reader of data that is not UTF-8 as a
// whole, which names the first line that is not.
class TByteLines {
public:
  explicit TByteLines(const std::string& bytes) : lines_(bytes, TBrokenUtf8::Refuse) {}
  bool Next(std::wstring_view& line) {
    try {
      if (!lines_.ReadLine(buffer_)) return false;
    } catch (const EUtf8Error&) {
      throw EScriptDataError(L"The script data is damaged: line " + std::to_wstring(lines_.LineNumber()) +
                             L" is not UTF-8");
    }
    line = buffer_;
    return true;
  }
  size_t LineNumber() const { return lines_.LineNumber(); }

private:
  TUtf8Lines lines_;
  std::wstring buffer_;
};

constexpr std::wstring_view kListEnd = L"$";
constexpr std::wstring_view kWildDollar = kWildDollarMarker;
constexpr std::wstring_view kDollar = kDollarMarker;

// A marker starts with the "$" it stands for.
std::wstring_view Unmarked(std::wstring_view line) {
  if ((line.size() == kWildDollar.size() || line.size() == kDollar.size()) &&
      (SameTextView(line, kWildDollar) || SameTextView(line, kDollar)))
    return line.substr(0, 1);
  return line;
}

// Lists this short are read one after another on one thread.
constexpr size_t kListWorthAThread = size_t(1) << 16;
// Script data from this size on is converted beside the writing of its copy.
constexpr size_t kBytesWorthAThread = size_t(1) << 18;

// Reads the script data field by field. From converted text the lists are
// only located on the way and read at Finish, side by side.
template <typename TLines> class TFieldReader {
public:
  explicit TFieldReader(TLines& lines) : lines_(lines) {}

  // THEN, when given, runs once the list is read, on the thread that read it.
  template <typename TList>
  void List(const wchar_t* field, TList& list, bool dollarMarkers = false, std::function<void()> then = nullptr) {
    if constexpr (std::is_same_v<TLines, TTextFields>) {
      size_t begin = 0, end = 0;
      if (!lines_.SkipList(begin, end)) throw EScriptDataError(std::wstring(kEndsInsideList) + field);
      deferred_.push_back({end - begin, [text = lines_.Text(), begin, end, &list, dollarMarkers, then] {
                             ReserveItems(list, std::count(text->data() + begin, text->data() + end, L'\n'));
                             TTextLines lines(text, begin, end);
                             std::wstring_view line;
                             while (lines.Next(line)) Append(list, dollarMarkers ? Unmarked(line) : line);
                             if (then) then();
                           }});
    } else {
      std::wstring_view line;
      for (;;) {
        if (!lines_.Next(line)) throw EScriptDataError(std::wstring(kEndsInsideList) + field);
        if (line == kListEnd) break;
        Append(list, dollarMarkers ? Unmarked(line) : line);
      }
      if (then) then();
    }
  }

  // Reads the lists located so far: long ones each on a thread of its own.
  void Finish() {
    std::vector<std::function<void()>> tasks;
    std::vector<std::function<void()>> short_;
    for (TDeferredList& list : deferred_) {
      if (list.Units >= kListWorthAThread) tasks.push_back(std::move(list.Read));
      else short_.push_back(std::move(list.Read));
    }
    deferred_.clear();
    if (!short_.empty()) tasks.push_back([&] {
        for (const auto& read : short_) read();
      });
    RunSideBySide(tasks);
  }

  std::wstring Single(const wchar_t* field) {
    std::wstring_view line;
    if (!lines_.Next(line))
      throw EScriptDataError(std::wstring(L"The script data is damaged: it ends before the field ") + field);
    return std::wstring(line);
  }

  // A decimal number (optional blanks and sign before it); what follows a
  // blank after the digits is the rest of the line and ignored.
  int64_t Number(const wchar_t* field, int64_t low, int64_t high) {
    std::wstring line = Single(field);
    size_t i = 0;
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == L'+' || line[i] == L'-')) negative = line[i++] == L'-';
    size_t digits = i;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < line.size() && line[i] >= L'0' && line[i] <= L'9'; ++i) {
      uint64_t next = value * 10 + static_cast<uint64_t>(line[i] - L'0');
      if (value > (UINT64_MAX - 9) / 10 || next > static_cast<uint64_t>(INT64_MAX) + 1) overflow = true;
      value = next;
    }
    bool ended = i == line.size() || line[i] == L' ' || line[i] == L'\t';
    int64_t result = 0;
    if (!overflow && i > digits && ended) {
      if (negative) result = value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
      else if (value <= static_cast<uint64_t>(INT64_MAX)) result = static_cast<int64_t>(value);
      else overflow = true;
    }
    if (overflow || i == digits || !ended || result < low || result > high)
      throw EScriptDataError(L"Invalid numeric format in the script data (" + std::wstring(field) + L", line " +
                             std::to_wstring(lines_.LineNumber()) + L": \"" + line + L"\")");
    return result;
  }

  void Rest() {
    std::wstring_view ignored;
    lines_.Next(ignored);
  }

private:
  static constexpr const wchar_t* kEndsInsideList = L"The script data is damaged: it ends inside the list of ";
  struct TDeferredList {
    size_t Units;
    std::function<void()> Read;
  };

  // Room for a list's items made once from its count of line feeds: grown by
  // doubling, a long list would be copied and its fresh pages touched again
  // and again. Lines ended by a lone CR make it short, which only costs growth.
  template <typename TList> static void ReserveItems(TList& list, std::ptrdiff_t lineFeeds) {
    if constexpr (requires { list.Reserve(size_t{}); }) list.Reserve(static_cast<size_t>(lineFeeds));
    else if constexpr (requires { list.reserve(size_t{}); }) list.reserve(static_cast<size_t>(lineFeeds));
  }
  template <typename TList> static void Append(TList& list, std::wstring_view item) { list.Add(item); }
  static void Append(THashedStringList& list, std::wstring_view item) { list.Add(std::wstring(item)); }
  static void Append(std::vector<std::wstring>& list, std::wstring_view item) { list.emplace_back(item); }

  TLines& lines_;
  std::vector<TDeferredList> deferred_;
};

// The first source reference that is not "text*number", -1 when none is.
int FirstDamagedSourceRef(const TTextList& sourceRefs) {
  for (int line = 0; line < sourceRefs.Count(); ++line)
    if (!StarRefNumber(sourceRefs[line])) return line;
  return -1;
}

// Source references and include markers are "text*number". An include script
// is entered one level at a time, so the depth grows by one line to line at
// most: a larger jump would make the interpreter skip or misplace lines.
void CheckLineReferences(const TSetupScript& script, int firstDamagedSource) {
  // Markers repeat from line to line: each distinct one is read once.
  constexpr int32_t kDamaged = -1;
  std::vector<int32_t> markerDepth(static_cast<size_t>(script.IncludeMarkers.DistinctCount()));
  for (uint32_t id = 0; id < markerDepth.size(); ++id)
    markerDepth[id] = StarRefNumber(script.IncludeMarkers.Distinct(id)).value_or(kDamaged);
  int depth = 0;
  for (int line = 0; line < script.LineCount(); ++line) {
    if (line == firstDamagedSource)
      throw EScriptDataError(L"The script data is damaged: the source reference \"" +
                             std::wstring(script.SourceRefs[line]) + L"\" of line " + std::to_wstring(line + 1));
    int32_t next = markerDepth[script.IncludeMarkers.IdAt(line)];
    if (next == kDamaged || next > depth + 1)
      throw EScriptDataError(L"The script data is damaged: the include marker \"" + script.IncludeMarkers[line] +
                             L"\" of line " + std::to_wstring(line + 1));
    depth = next;
  }
}

// TEXT, when given, is the text LINES reads: the lists of texts that differ
// from line to line keep views into it.
// TEXT, when given, is the text LINES reads: the lists of texts that differ
// from line to line keep views into it. FIRSTDAMAGEDSOURCE is set as
// FirstDamagedSourceRef sets it.
template <typename TLines>
void ReadFields(TLines& lines, TSetupScript& script, const std::shared_ptr<const TScriptText>& text,
                int& firstDamagedSource) {
  TFieldReader<TLines> in(lines);
  auto store = std::make_shared<TParameterStore>();
  if (text) {
    script.LineKeys.ShareText(text);
    script.SourceRefs.ShareText(text);
    script.PluginCommands.ShareText(text);
    store->ShareText(text);
  }
  in.List(L"command names", script.CommandNames);
  if constexpr (!std::is_same_v<TLines, TTextFields>) {
    // The other per-line lists are as long: room for them is made once, not
    // by doubling, which copies them and, for a long script, touches fresh pages each time.
    const size_t lineCount = static_cast<size_t>(script.CommandNames.Count());
    script.LineKeys.Reserve(lineCount);
    script.LineFlags.Reserve(lineCount);
    script.MediaFolders.Reserve(lineCount);
    script.SourceRefs.Reserve(lineCount);
    script.IncludeMarkers.Reserve(lineCount);
  }
  in.List(L"line keys", script.LineKeys);
  in.List(L"parameters", *store, true);
  in.List(L"line flags", script.LineFlags);
  script.ProductCode = in.Single(L"product code");
  script.Title = in.Single(L"title");
  in.List(L"plug-in commands", script.PluginCommands);
  script.Publisher = in.Single(L"publisher");
  script.Contact = in.Single(L"contact");
  script.HelpLink = in.Single(L"help link");
  script.UpdateInfoUrl = in.Single(L"update link");
  script.Comments = in.Single(L"comments");
  script.Version = in.Single(L"version");
  in.List(L"protected values", script.ProtectedValues);
  in.List(L"media folders", script.MediaFolders);
  script.BuildMode = static_cast<int32_t>(in.Number(L"build mode", INT32_MIN, INT32_MAX));
  in.List(L"component sizes", script.ComponentSizes);
  script.RevisionCode = in.Single(L"revision code");
  in.List(L"web media files", script.WebMediaFiles);
  script.OfferLanguageDialog = in.Single(L"language dialog") == L"TRUE";
  script.DefaultLanguage = in.Single(L"default language");
  in.List(L"command headers", script.CommandHeaders);
  in.List(L"compiler variables", script.CompilerVariables);
  script.CodePage = in.Number(L"code page", INT64_MIN, INT64_MAX);
  in.List(L"source references", script.SourceRefs, false,
          [&] { firstDamagedSource = FirstDamagedSourceRef(script.SourceRefs); });
  script.TotalSize = in.Number(L"total size", INT64_MIN, INT64_MAX);
  in.List(L"file groups", script.FileGroups);
  in.List(L"include markers", script.IncludeMarkers);
  in.Rest();
  in.Finish();
  script.ScriptStore = std::move(store);
}

} // namespace

uint64_t ImageEndFromHeaders(const uint8_t* headers, size_t size) {
  IMAGE_DOS_HEADER dos;
  if (!headers || !ReadHeader(headers, size, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return 0;
  // Signature and file header are laid out alike in PE32 and PE32+; only the
  // optional header differs, and the file header gives its size.
  size_t nt = static_cast<uint32_t>(dos.e_lfanew);
  DWORD signature;
  IMAGE_FILE_HEADER file;
  if (!ReadHeader(headers, size, nt, signature) || signature != IMAGE_NT_SIGNATURE ||
      !ReadHeader(headers, size, nt + offsetof(IMAGE_NT_HEADERS32, FileHeader), file))
    return 0;
  size_t table = nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + file.SizeOfOptionalHeader;
  size_t sections = file.NumberOfSections;
  if (sections == 0 || table > size || (size - table) / sizeof(IMAGE_SECTION_HEADER) < sections) return 0;
  uint64_t end = 0;
  for (size_t s = 0; s < sections; ++s) {
    IMAGE_SECTION_HEADER section;
    ReadHeader(headers, size, table + s * sizeof(IMAGE_SECTION_HEADER), section);
    uint64_t last = static_cast<uint64_t>(section.PointerToRawData) + section.SizeOfRawData;
    if (last > end) end = last;
  }
  return end;
}

uint64_t ModuleImageEnd(const void* module) {
  if (!module) return 0;
  // A library loaded as a data file comes back with its low bits tagged.
  auto base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~static_cast<uintptr_t>(3));
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(base, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return 0;
  size_t mapped = info.RegionSize - static_cast<size_t>(base - static_cast<const uint8_t*>(info.BaseAddress));
  return ImageEndFromHeaders(base, mapped);
}

uint64_t FileImageEnd(const std::wstring& path) {
  TUniqueHandle file = OpenForRead(path);
  if (!file) return 0;
  std::vector<uint8_t> head(kHeaderProbeSize);
  DWORD got = 0;
  if (!ReadFile(file.Get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr)) return 0;
  return ImageEndFromHeaders(head.data(), got);
}

bool FindOwnScriptData(TScriptDataLocation& location) {
  location = TScriptDataLocation();
  location.ExePath = OwnModulePath();
  if (location.ExePath.empty()) return false;
  TUniqueHandle file = OpenForRead(location.ExePath);
  if (!file || !FileSizeOf(file.Get(), location.FileSize)) return false;
  location.ImageEnd = ModuleImageEnd(GetModuleHandleW(nullptr));
  return location.ImageEnd != 0;
}

bool CopyFileTail(const std::wstring& source, uint64_t offset, const std::wstring& target) {
  TUniqueHandle in = OpenForRead(source);
  if (!in) return false;
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(in.Get(), pos, nullptr, FILE_BEGIN)) return false;
  TUniqueHandle out(
      CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), buffer.data(), kCopyChunk, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(out.Get(), buffer.data(), got, &written, nullptr) || written != got) return false;
  }
}

bool CopyAppendedData(const std::wstring& libraryFile, const std::wstring& target, const void* module) {
  uint64_t end = ModuleImageEnd(module);
  if (end == 0) return false;
  uint64_t size = 0;
  {
    TUniqueHandle file = OpenForRead(libraryFile);
    if (!file || !FileSizeOf(file.Get(), size)) return false;
  }
  if (size <= end) return false;
  return CopyFileTail(libraryFile, end, target);
}

namespace {

// Script data this long is converted in parts side by side.
constexpr size_t kMinConversionPart = size_t(8) << 20;
constexpr unsigned kMaxConversionParts = 4;

// Positions of the lines from BEGIN up to END that are "$" alone, in order.
// BEGIN is a line start and so is END, or END ends the text; no unit outside
// is read (a part beside is being written meanwhile).
void FindListEnds(const wchar_t* data, size_t begin, size_t end, std::vector<size_t>& found) {
  for (const wchar_t* at = data + begin; (at = std::find(at, data + end, L'$')) != data + end; ++at) {
    const size_t pos = static_cast<size_t>(at - data);
    if ((pos == begin || IsLineEndUnit(data[pos - 1])) && (pos + 1 == end || IsLineEndUnit(data[pos + 1])))
      found.push_back(pos);
  }
}

// The UTF-16 form of strict UTF-8 BYTES, null when they are not UTF-8, and
// where its "$" lines lie (LISTENDS). Parts end after a line feed, which no
// multi-byte sequence holds: each converts alone to what the whole would give.
// Each part is written where its bytes lie (its UTF-16 form is no longer), and
// parts that came out shorter are moved down after: one pass over the bytes.
std::shared_ptr<TScriptText> ConvertScriptText(std::string_view bytes, std::vector<size_t>& listEnds) {
  const unsigned parts = ParallelParts(bytes.size(), kMinConversionPart, kMaxConversionParts);
  std::vector<size_t> starts{0};
  for (unsigned p = 1; p < parts; ++p) {
    size_t feed = bytes.find('\n', std::max(starts.back(), bytes.size() / parts * p));
    starts.push_back(feed == std::string_view::npos ? bytes.size() : feed + 1);
  }
  starts.push_back(bytes.size());
  auto partBytes = [&](unsigned p) { return bytes.substr(starts[p], starts[p + 1] - starts[p]); };

  auto text = std::make_shared<TScriptText>(bytes.size());
  std::vector<size_t> units(parts);
  std::vector<std::vector<size_t>> partEnds(parts);
  std::vector<std::function<void()>> tasks;
  for (unsigned p = 0; p < parts; ++p)
    tasks.emplace_back([&, p] {
      units[p] = Utf8ToWideRoom(partBytes(p), text->data() + starts[p]);
      if (units[p] != kNotUtf8) FindListEnds(text->data(), starts[p], starts[p] + units[p], partEnds[p]);
    });
  RunSideBySide(tasks);
  listEnds.clear();
  size_t total = 0;
  for (unsigned p = 0; p < parts; ++p) {
    if (units[p] == kNotUtf8) return nullptr;
    if (total != starts[p]) std::memmove(text->data() + total, text->data() + starts[p], units[p] * sizeof(wchar_t));
    for (size_t end : partEnds[p]) listEnds.push_back(end - starts[p] + total);
    total += units[p];
  }
  text->Shorten(total);
  return text;
}

// DROPBYTES is called once the bytes are converted and no longer read.
// ALONGSIDE, when given, runs beside the conversion and before any field is
// read: what it raises comes first.
void ReadScriptBytes(std::string_view bytes, const std::function<void()>& dropBytes, TSetupScript& script,
                     const std::function<void()>& alongside = nullptr) {
  script.Clear();
  // Data that is UTF-8 throughout is converted at once and read in place;
  // other data is read line by line, which names the line at fault (and never
  // reads what follows the last field).
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view body(bytes);
  if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark) body.remove_prefix(kByteOrderMark.size());
  std::shared_ptr<TScriptText> text;
  std::vector<size_t> listEnds;
  std::vector<std::function<void()>> tasks{[&] { text = ConvertScriptText(body, listEnds); }};
  if (alongside) tasks.push_back(alongside);
  // Short data is converted and copied before a thread would have started.
  if (bytes.size() >= kBytesWorthAThread)
    RunSideBySide(tasks);
  else
    RunInTurn(tasks);
  int firstDamagedSource = -1;
  if (text) {
    // Bytes and text together are the peak of the read: the bytes go first.
    dropBytes();
    std::shared_ptr<const TScriptText> shared = std::move(text);
    TTextFields fields(shared, std::move(listEnds));
    ReadFields(fields, script, shared, firstDamagedSource);
  } else {
    const std::string copy(bytes);
    TByteLines lines(copy);
    ReadFields(lines, script, nullptr, firstDamagedSource);
  }
  // Lists that disagree in length mean a lost "$" line: every later line would be misread.
  const int lines = script.CommandNames.Count();
  for (int count : {script.LineKeys.Count(), script.LineFlags.Count(), script.MediaFolders.Count(),
                    script.SourceRefs.Count(), script.IncludeMarkers.Count()})
    if (count != lines) throw EScriptDataError(L"The script data is damaged: its per-line lists differ in length");
  CheckLineReferences(script, firstDamagedSource);

  script.LocalizationPrecedence = GetCompilerVariable(L"LOCALIZATION_PRECEDENCE", script.CompilerVariables);
  script.CloakDialogLoader =
      SameText(GetCompilerVariable(L"CLOAK_DIALOG_LOADER", script.CompilerVariables), L"TRUE");
}

} // namespace

void ReadScriptData(const std::string& bytes, TSetupScript& script) {
  ReadScriptBytes(bytes, [] {}, script);
}

void ReadScriptDataFile(const std::wstring& path, TSetupScript& script) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) throw EScriptDataError(L"Cannot open file \"" + path + L"\"");
  ReadScriptBytes(bytes, [&] { std::string().swap(bytes); }, script);
}

void ReadScriptData(TFileRangeView& data, TSetupScript& script) {
  ReadScriptBytes(data.Bytes(), [&] { data.Close(); }, script);
}

void ReadScriptData(TFileRangeView& data, const std::wstring& copyTarget, TSetupScript& script) {
  ReadScriptBytes(data.Bytes(), [&] { data.Close(); }, script, [&] {
    if (!data.WriteTo(copyTarget)) throw EEngineError(kCopyWriteError);
  });
}

bool TFileRangeView::Open(const std::wstring& path, uint64_t offset, uint64_t length) {
  Close();
  file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) file_ = nullptr;
  uint64_t size = 0;
  if (!file_ || !FileSizeOf(file_, size) || offset > size || length > size - offset) {
    Close();
    return false;
  }
  if (length == 0) return true;
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const uint64_t start = offset - offset % system.dwAllocationGranularity;
  const uint64_t span = offset + length - start;
  // A range beyond the address space (a 32-bit engine) cannot be mapped at once.
  if (span > static_cast<uint64_t>(SIZE_MAX)) {
    Close();
    return false;
  }
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_) view_ = MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                      static_cast<DWORD>(start), static_cast<SIZE_T>(span));
  if (!view_) {
    Close();
    return false;
  }
  skip_ = static_cast<size_t>(offset - start);
  length_ = static_cast<size_t>(length);
  return true;
}

bool TFileRangeView::WriteTo(const std::wstring& target) const {
  TUniqueHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  std::string_view bytes = Bytes();
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), kCopyChunk)), written = 0;
    if (!WriteFile(out.Get(), bytes.data(), chunk, &written, nullptr) || written != chunk) return false;
    bytes.remove_prefix(chunk);
  }
  return true;
}

void TFileRangeView::Close() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
  if (file_) CloseHandle(file_);
  view_ = mapping_ = file_ = nullptr;
  skip_ = length_ = 0;
}

bool LoadAppendedLanguageFile(const std::wstring& libraryFile, const std::wstring& tempFile) {
  // As a data file: the headers are all we need, and no code of it runs here.
  HMODULE module = GetModuleHandleW(libraryFile.c_str());
  TUniqueModule loadedHere;
  if (!module) {
    loadedHere.Reset(LoadLibraryExW(libraryFile.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    module = loadedHere.Get();
  }
  if (!module) return false;
  bool copied = CopyAppendedData(libraryFile, tempFile, module);
  loadedHere.Reset();
  if (!copied) return false;
  try {
    LoadLanguageFile(tempFile);
  } catch (...) {
    DeleteFileW(tempFile.c_str());
    throw;
  }
  DeleteFileW(tempFile.c_str());
  return true;
}
