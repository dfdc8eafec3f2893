/*
 * Reads and writes the binary component stream of a form, bare or inside a 16-bit or 32-bit
 * resource file, and converts property values to and from text. ReadFormStream recognises the
 * container by its first bytes, and ReadComponentStream lets a TStreamReader build the tree
 * recursively through Object, Properties and Value. TStreamWriter mirrors the reader step by step,
 * so a change to the format has to be made in both. A value's Kind decides which of its fields
 * counts, both in the stream and in the text conversion. Bad stream data and values that cannot be
 * stored throw EFormStreamError, while text that does not fit a property throws
 * EFormPropertyError.
 */
#include "dialogs/FormStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"

namespace {

constexpr std::string_view kSignature = "TPF0";
// Forms nest a dozen levels deep at most; the bound keeps hostile input off the stack.
constexpr int kMaxNesting = 64;
// Currency is a whole number of ten-thousandths: 12.5 is held as 125000.
constexpr int64_t kCurrencyScale = 10000;
// 32-bit resource files open with an empty entry of this header size.
constexpr uint32_t kResourceEntryHeader = 32;
constexpr uint16_t kRtRcData = 10;
constexpr uint16_t kResourceMemoryFlags = 0x1030; // moveable, pure, discardable
constexpr uint8_t kFlagsPrefixMask = 0xF0; // high nibble all set marks the flags byte
constexpr uint8_t kFlagsValueMask = 0x0F;
constexpr size_t kShortStringMax = 255;

// ANSI text of the stream is Windows-1252; its five unassigned bytes map to the
// C1 controls, so decoding and encoding are exact inverses.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F the byte is the character code itself. Byte 0x80 is looked up and gives
// U+20AC.
std::wstring AnsiToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes)
    out.push_back(c >= 0x80 && c < 0xA0 ? static_cast<wchar_t>(kCp1252High[c - 0x80]) : static_cast<wchar_t>(c));
  return out;
}

// False when a character has no Windows-1252 byte; out then holds just the part before it, so
// callers must not use it.
bool WideToAnsi(const std::wstring& text, std::string& out) {
  out.clear();
  for (wchar_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Searches the table backwards from character to byte: U+20AC sits at index 0 and becomes
    // 0x80.
    int found = -1;
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == static_cast<char16_t>(c)) found = i;
    if (found < 0) return false;
    out.push_back(static_cast<char>(0x80 + found));
  }
  return true;
}

// Strict UTF-8; false on any malformed sequence.
bool DecodeUtf8(std::string_view bytes, std::wstring& out) {
  out.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    uint32_t cp;
    size_t extra;
    // The lead byte gives the number of bytes that follow. 0xC0 and 0xC1 could only start overlong
    // forms, and 0xF5 upwards would lie beyond U+10FFFF, so they are refused.
    if (b < 0x80) { cp = b; extra = 0; }
    else if (b >= 0xC2 && b < 0xE0) { cp = b & 0x1F; extra = 1; }
    else if (b >= 0xE0 && b < 0xF0) { cp = b & 0x0F; extra = 2; }
    else if (b >= 0xF0 && b < 0xF5) { cp = b & 0x07; extra = 3; }
    else return false;
    // i is below the size here, so the subtraction cannot wrap.
    if (extra > bytes.size() - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses characters written longer than needed, and those above U+10FFFF. A surrogate in
    // three bytes passes, so a lone one written by EncodeUtf8 reads back.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

// UTF-16 to UTF-8; a lone surrogate is written as its own three bytes.
std::string EncodeUtf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint16_t>(text[i]);
    // A high surrogate is joined with the next unit just when that is a low one; otherwise it
    // falls through to the three-byte form.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Six bits go into each following byte: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Names and identifiers are UTF-8 short strings; older files hold ANSI there.
std::wstring NameFromBytes(std::string_view bytes) {
  // UTF-8 is tried first because ANSI text with accents is rarely valid UTF-8: a lone byte 0xE9
  // fails and is then read as U+00E9.
  std::wstring out;
  if (DecodeUtf8(bytes, out)) return out;
  return AnsiToWide(bytes);
}

bool IsAscii(const std::wstring& text) {
  for (wchar_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// ---- 80-bit extended <-> double ----

double ExtendedToDouble(const std::array<uint8_t, 10>& b) {
  // Bytes 0 to 7 are the mantissa, lowest first, with its integer bit stored explicitly. The last
  // two hold the sign and a 15-bit exponent biased by 16383.
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | b[i];
  int exponent = ((b[9] & 0x7F) << 8) | b[8];
  bool negative = (b[9] & 0x80) != 0;
  double value;
  // With the largest exponent, shifting out the integer bit tells infinity (nothing left) from
  // NaN.
  if (exponent == 0x7FFF)
    value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::quiet_NaN();
  else if (mantissa == 0)
    value = 0.0;
  else
    value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -value : value;
}

// The way back from ExtendedToDouble. Zero keeps an all-zero mantissa and exponent but does keep
// its sign.
std::array<uint8_t, 10> DoubleToExtended(double value) {
  std::array<uint8_t, 10> b{};
  bool negative = std::signbit(value);
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0.0) {
    int e = 0;
    double fraction = std::frexp(std::fabs(value), &e); // [0.5, 1)
    // frexp gives a fraction from 0.5 up to 1, so the top mantissa bit is set. For 2.5 it gives
    // 0.625 and e = 2: mantissa 0xA000000000000000, exponent 16384.
    mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    exponent = e - 1 + 16383;
  }
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  b[8] = static_cast<uint8_t>(exponent & 0xFF);
  b[9] = static_cast<uint8_t>(((exponent >> 8) & 0x7F) | (negative ? 0x80 : 0));
  return b;
}

// ---- reading ----

class TStreamReader {
public:
  // base is where data starts within the whole input. It goes into error offsets, so they point
  // into the file and not into the slice.
  TStreamReader(std::string_view data, size_t base) : data_(data), base_(base) {}

  size_t Offset() const { return base_ + pos_; }

  [[noreturn]] void Fail(const std::wstring& what) const { FailAt(Offset(), what); }
  [[noreturn]] static void FailAt(size_t offset, const std::wstring& what) {
    throw EFormStreamError(L"Damaged form stream at offset " + std::to_wstring(offset) + L": " + what);
  }

  // Compares with what is left instead of adding to pos_, so a huge count cannot overflow. pos_
  // does not pass the end, because Take moves it after this check.
  void Need(uint64_t count, const wchar_t* what) const {
    if (count > data_.size() - pos_)
      Fail(std::wstring(what) + L" of " + std::to_wstring(count) + L" bytes runs past the end of the data");
  }

  // The result is a view into the input, not a copy; callers copy what they keep.
  std::string_view Take(uint64_t count, const wchar_t* what) {
    Need(count, what);
    std::string_view out = data_.substr(pos_, static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return out;
  }

  uint8_t Byte(const wchar_t* what) { return static_cast<uint8_t>(Take(1, what)[0]); }
  uint8_t PeekByte(const wchar_t* what) const {
    Need(1, what);
    return static_cast<uint8_t>(data_[pos_]);
  }

  // Lowest byte first: 10 27 gives 0x2710, which is 10000.
  uint64_t Unsigned(int size, const wchar_t* what) {
    std::string_view bytes = Take(static_cast<uint64_t>(size), what);
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    return v;
  }

  int32_t Int32(const wchar_t* what) { return static_cast<int32_t>(static_cast<uint32_t>(Unsigned(4, what))); }

  // A 32-bit length prefix, checked against what is left.
  uint64_t Length(uint64_t unit, const wchar_t* what) {
    // unit is the size of one element, while the result counts elements, not bytes. Checking
    // against the remaining data here keeps a damaged length from causing a huge allocation.
    // Errors point at the length itself, so its offset is taken before reading.
    size_t at = Offset();
    int32_t length = Int32(what);
    if (length < 0) FailAt(at, std::wstring(what) + L" has a negative length");
    uint64_t bytes = static_cast<uint64_t>(length) * unit;
    if (bytes > data_.size() - pos_)
      FailAt(at, std::wstring(what) + L" of " + std::to_wstring(bytes) + L" bytes runs past the end of the data");
    return static_cast<uint64_t>(length);
  }

  // A zero length gives an empty name, which Properties and sets take as their end mark.
  std::wstring ShortName(const wchar_t* what) {
    uint8_t length = Byte(what);
    return NameFromBytes(Take(length, what));
  }

  TFormValue Value(int depth);
  bool Number(TFormValue& v);
  bool Text(TFormValue& v, size_t at);
  void Properties(std::vector<TFormProperty>& out, int depth);
  TFormObject Object(int depth);

private:
  // Depth 64 is still accepted and 65 fails. Object and Value call this on entry, as both recurse.
  void CheckDepth(int depth) const {
    if (depth > kMaxNesting)
      Fail(L"nesting deeper than " + std::to_wstring(kMaxNesting) + L" levels");
  }

  std::string_view data_;
  size_t base_;
  size_t pos_ = 0;
};

// Takes the raw byte so that the reader can test a peeked kind before it decides to read a value.
bool IsOrderKind(uint8_t kind) {
  return kind == static_cast<uint8_t>(TFormValueKind::Int8) || kind == static_cast<uint8_t>(TFormValueKind::Int16) ||
         kind == static_cast<uint8_t>(TFormValueKind::Int32);
}

// A number of the value's kind; false when the kind is no number.
bool TStreamReader::Number(TFormValue& v) {
  switch (v.Kind) {
  case TFormValueKind::Int8:
    // The signed cast carries the sign into the wider field: byte 0xFF becomes -1.
    v.Integer = static_cast<int8_t>(Byte(L"an 8-bit integer"));
    break;
  case TFormValueKind::Int16:
    v.Integer = static_cast<int16_t>(static_cast<uint16_t>(Unsigned(2, L"a 16-bit integer")));
    break;
  case TFormValueKind::Int32:
    v.Integer = Int32(L"a 32-bit integer");
    break;
  case TFormValueKind::Int64:
  case TFormValueKind::Currency:
    // Currency keeps its raw scaled units, so reading and writing involve no rounding.
    v.Integer = static_cast<int64_t>(Unsigned(8, L"a 64-bit value"));
    break;
  case TFormValueKind::Extended: {
    std::string_view bytes = Take(10, L"an extended value");
    // The ten original bytes are kept beside the rounded double, so an untouched value is written
    // back bit for bit.
    std::memcpy(v.ExtendedBytes.data(), bytes.data(), 10);
    v.Float = ExtendedToDouble(v.ExtendedBytes);
    break;
  }
  case TFormValueKind::Single: {
    uint32_t bits = static_cast<uint32_t>(Unsigned(4, L"a single value"));
    float f;
    std::memcpy(&f, &bits, 4);
    v.Float = f;
    break;
  }
  case TFormValueKind::Double:
  case TFormValueKind::Date: {
    uint64_t bits = Unsigned(8, L"a double value");
    std::memcpy(&v.Float, &bits, 8);
    break;
  }
  default:
    return false;
  }
  return true;
}

// A text of the value's kind (AT: where the value starts); false when the kind is no text.
bool TStreamReader::Text(TFormValue& v, size_t at) {
  switch (v.Kind) {
  case TFormValueKind::String:
    // The inner Byte reads the length, and Take then reads that many characters.
    v.Text = AnsiToWide(Take(Byte(L"a string"), L"a string"));
    break;
  case TFormValueKind::Ident:
    v.Text = ShortName(L"an identifier");
    break;
  case TFormValueKind::LString:
    v.Text = AnsiToWide(Take(Length(1, L"a long string"), L"a long string"));
    break;
  case TFormValueKind::Utf8String: {
    std::string_view bytes = Take(Length(1, L"a UTF-8 string"), L"a UTF-8 string");
    if (!DecodeUtf8(bytes, v.Text)) FailAt(at, L"a UTF-8 string holds malformed UTF-8");
    break;
  }
  case TFormValueKind::WString: {
    // The length counts 16-bit units, so 3 means 6 bytes. Length has already checked them against
    // the data before the text is resized.
    uint64_t count = Length(2, L"a wide string");
    std::string_view bytes = Take(count * 2, L"a wide string");
    v.Text.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i)
      v.Text[i] = static_cast<wchar_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    break;
  }
  default:
    return false;
  }
  return true;
}

TFormValue TStreamReader::Value(int depth) {
  CheckDepth(depth);
  // Kept so that an unknown kind or malformed UTF-8 is reported at the kind byte, not where
  // reading stopped.
  size_t at = Offset();
  uint8_t kindByte = Byte(L"a value kind");
  TFormValue v;
  v.Kind = static_cast<TFormValueKind>(kindByte);
  switch (v.Kind) {
  case TFormValueKind::Null:
  case TFormValueKind::False:
  case TFormValueKind::True:
  case TFormValueKind::Nil:
    break;
  case TFormValueKind::Binary:
    v.Bytes = std::string(Take(Length(1, L"a binary block"), L"a binary block"));
    break;
  // The elements have no count; an empty name ends them.
  case TFormValueKind::Set:
    for (;;) {
      std::wstring element = ShortName(L"a set element");
      if (element.empty()) break;
      v.Elements.push_back(std::move(element));
    }
    break;
  // A zero byte ends the list. It is peeked because any other byte is the kind of the next item,
  // which Value must read itself.
  case TFormValueKind::List:
    while (PeekByte(L"a list") != 0) v.Items.push_back(Value(depth + 1));
    Byte(L"a list");
    break;
  case TFormValueKind::Collection:
    while (PeekByte(L"a collection") != 0) {
      // Properties makes no depth check of its own, so an item is checked before going into it.
      CheckDepth(depth + 1);
      TFormCollectionItem item;
      // The order number is optional and is told from the list marker by its kind. Without one,
      // item.Order keeps its default.
      if (IsOrderKind(PeekByte(L"a collection item"))) item.Order = Value(depth + 1);
      if (Byte(L"a collection item") != static_cast<uint8_t>(TFormValueKind::List))
        FailAt(Offset() - 1, L"a collection item does not start with a list marker");
      Properties(item.Properties, depth + 1);
      v.CollectionItems.push_back(std::move(item));
    }
    Byte(L"a collection");
    break;
  default:
    // Number and Text consume nothing when the kind is not theirs, so they can be tried in turn.
    if (!Number(v) && !Text(v, at)) FailAt(at, L"unknown value kind " + std::to_wstring(kindByte));
  }
  return v;
}

// Reads name and value pairs up to an empty name. Duplicates are kept in stream order.
void TStreamReader::Properties(std::vector<TFormProperty>& out, int depth) {
  for (;;) {
    std::wstring name = ShortName(L"a property name");
    if (name.empty()) return;
    TFormProperty p;
    p.Name = std::move(name);
    p.Value = Value(depth + 1);
    out.push_back(std::move(p));
  }
}

TFormObject TStreamReader::Object(int depth) {
  CheckDepth(depth);
  TFormObject o;
  // The first byte is either flags, with the high nibble all set, or the length of the class name,
  // so it is peeked. 0xF2 gives flags 2.
  if ((PeekByte(L"an object header") & kFlagsPrefixMask) == kFlagsPrefixMask) {
    o.Flags = Byte(L"an object header") & kFlagsValueMask;
    if (o.Flags & kFormFlagChildPos) {
      size_t at = Offset();
      if (!IsOrderKind(PeekByte(L"a child position"))) FailAt(at, L"a child position is not an integer");
      o.ChildPos = Value(depth + 1);
    }
  }
  o.ClassName = ShortName(L"a class name");
  // A component may lack a name but not a class: a zero length in its place is what ends a list of
  // children.
  if (o.ClassName.empty()) Fail(L"an object has an empty class name");
  o.Name = ShortName(L"a component name");
  Properties(o.Properties, depth);
  while (PeekByte(L"a child list") != 0) o.Children.push_back(Object(depth + 1));
  // Consumes the zero byte that stopped the loop, so the parent goes on with the next child.
  Byte(L"a child list");
  return o;
}

// base is the position of data in the whole input. Whatever follows the root object is not looked
// at.
TFormObject ReadComponentStream(std::string_view data, size_t base) {
  if (data.size() < kSignature.size() || data.substr(0, kSignature.size()) != kSignature)
    TStreamReader::FailAt(base, L"the component stream does not start with \"TPF0\"");
  TStreamReader reader(data.substr(kSignature.size()), base + kSignature.size());
  return reader.Object(0);
}

// 16-bit resource header: 0xFF, type, name (ordinal or zero-ended), flags, size.
TFormObject ReadBehind16BitHeader(std::string_view data, std::wstring* resourceName) {
  TStreamReader reader(data, 0);
  reader.Byte(L"a resource header");
  if (reader.Unsigned(2, L"a resource type") != kRtRcData) reader.Fail(L"the resource is not of type RCDATA");
  std::wstring name;
  // 0xFF announces a numeric name, which is returned as decimal text; otherwise the characters run
  // up to a zero byte.
  if (reader.PeekByte(L"a resource name") == 0xFF) {
    reader.Byte(L"a resource name");
    name = std::to_wstring(reader.Unsigned(2, L"a resource name"));
  } else {
    std::string bytes;
    while (uint8_t c = reader.Byte(L"a resource name")) bytes.push_back(static_cast<char>(c));
    name = AnsiToWide(bytes);
  }
  reader.Unsigned(2, L"resource flags");
  uint32_t size = static_cast<uint32_t>(reader.Unsigned(4, L"a resource size"));
  // Taken before the data is consumed, so errors within the stream count from the start of the
  // file.
  size_t start = reader.Offset();
  std::string_view stream = reader.Take(size, L"the resource data");
  if (resourceName) *resourceName = name;
  return ReadComponentStream(stream, start);
}

// Type or name field of a 32-bit resource header: 0xFFFF + ordinal, or a zero-ended UTF-16 text.
std::wstring ResourceId(TStreamReader& reader, size_t headerEnd, bool& isOrdinal, uint16_t& ordinal) {
  // The reader reaches beyond this header, so each read is checked against headerEnd as well.
  if (reader.Offset() + 2 > headerEnd) reader.Fail(L"a resource header is too short");
  uint16_t first = static_cast<uint16_t>(reader.Unsigned(2, L"a resource header"));
  isOrdinal = first == 0xFFFF;
  if (isOrdinal) {
    if (reader.Offset() + 2 > headerEnd) reader.Fail(L"a resource header is too short");
    ordinal = static_cast<uint16_t>(reader.Unsigned(2, L"a resource header"));
    return std::to_wstring(ordinal);
  }
  std::wstring text;
  // The first unit is already read and begins the text. The check in the loop comes before the
  // next read, so a name without its zero stops at the header's end.
  for (uint16_t c = first; c != 0; c = static_cast<uint16_t>(reader.Unsigned(2, L"a resource header"))) {
    text.push_back(static_cast<wchar_t>(c));
    if (reader.Offset() + 2 > headerEnd) reader.Fail(L"a resource name runs past its header");
  }
  return text;
}

// Rounds up to a multiple of four: 45 gives 48, and 48 stays.
size_t AlignToDword(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Walks the entries after the empty one to the first RCDATA resource.
TFormObject ReadBehind32BitHeader(std::string_view data, std::wstring* resourceName) {
  size_t entry = kResourceEntryHeader;
  while (entry < data.size()) {
    // A new reader for each entry, with the entry's position as base to keep error offsets
    // absolute.
    TStreamReader reader(data.substr(entry), entry);
    uint32_t dataSize = static_cast<uint32_t>(reader.Unsigned(4, L"a resource entry"));
    uint32_t headerSize = static_cast<uint32_t>(reader.Unsigned(4, L"a resource entry"));
    // The minimum also guarantees that entry moves forward, so the loop ends even on damaged
    // headers.
    if (headerSize < kResourceEntryHeader) TStreamReader::FailAt(entry, L"a resource header is too short");
    // Summed in 64 bits, since both sizes come from the file and could wrap.
    if (static_cast<uint64_t>(headerSize) + dataSize > data.size() - entry)
      TStreamReader::FailAt(entry, L"a resource entry runs past the end of the data");
    size_t headerEnd = entry + headerSize;
    bool typeIsOrdinal = false, nameIsOrdinal = false;
    uint16_t type = 0, ordinal = 0;
    ResourceId(reader, headerEnd, typeIsOrdinal, type);
    // Must follow the read of the type, because the two fields lie one after the other with
    // variable lengths.
    std::wstring name = ResourceId(reader, headerEnd, nameIsOrdinal, ordinal);
    if (typeIsOrdinal && type == kRtRcData && dataSize > 0) {
      if (resourceName) *resourceName = name;
      // Starts at headerEnd, which steps over the rest of the header without reading it.
      return ReadComponentStream(data.substr(headerEnd, dataSize), headerEnd);
    }
    // Entries begin on a four-byte boundary, so the padding after the data is skipped too.
    entry = AlignToDword(headerEnd + dataSize);
  }
  throw EFormStreamError(L"The form file holds no RCDATA resource");
}

// ---- writing ----

class TStreamWriter {
public:
  std::string Out;

  void Byte(uint8_t b) { Out.push_back(static_cast<char>(b)); }
  // Writes the low size bytes of v, lowest first, as the reader's Unsigned expects.
  void Unsigned(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The limit applies to encoded bytes, not characters: 130 letters of two bytes each are already
  // too long.
  void ShortBytes(const std::string& bytes, const wchar_t* what) {
    if (bytes.size() > kShortStringMax)
      throw EFormStreamError(std::wstring(what) + L" is longer than 255 bytes and cannot be stored");
    Byte(static_cast<uint8_t>(bytes.size()));
    Out += bytes;
  }
  void ShortName(const std::wstring& name, const wchar_t* what) { ShortBytes(EncodeUtf8(name), what); }
  // The reader takes the length as signed, so anything above the 32-bit maximum would come back
  // negative.
  void Length(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw EFormStreamError(L"A value is too long to be stored");
    Unsigned(n, 4);
  }
  // Refuses the text rather than replacing characters that Windows-1252 lacks.
  void Ansi(const std::wstring& text, std::string& bytes) {
    if (!WideToAnsi(text, bytes))
      throw EFormStreamError(L"The text \"" + text + L"\" cannot be stored as an ANSI string");
  }

  void Value(const TFormValue& v);
  bool Number(const TFormValue& v);
  bool Text(const TFormValue& v);
  // Child positions and item orders must read back as integers.
  void OrderValue(const TFormValue& v, const wchar_t* what) {
    if (!IsOrderKind(static_cast<uint8_t>(v.Kind)))
      throw EFormStreamError(std::wstring(what) + L" is not an integer of 8, 16 or 32 bits");
    Value(v);
  }
  void Properties(const std::vector<TFormProperty>& properties);
  void Object(const TFormObject& o);
};

// A number of the value's kind; false when the kind is no number.
bool TStreamWriter::Number(const TFormValue& v) {
  switch (v.Kind) {
  // The conversion to unsigned keeps the two's complement bits, so -2 goes out as the single byte
  // 0xFE.
  case TFormValueKind::Int8: Unsigned(static_cast<uint64_t>(v.Integer), 1); break;
  case TFormValueKind::Int16: Unsigned(static_cast<uint64_t>(v.Integer), 2); break;
  case TFormValueKind::Int32: Unsigned(static_cast<uint64_t>(v.Integer), 4); break;
  case TFormValueKind::Int64:
  case TFormValueKind::Currency: Unsigned(static_cast<uint64_t>(v.Integer), 8); break;
  // The raw bytes are written, not Float. Code that changes an extended value must update both, as
  // SetFloat does.
  case TFormValueKind::Extended: Out.append(reinterpret_cast<const char*>(v.ExtendedBytes.data()), 10); break;
  case TFormValueKind::Single: {
    float f = static_cast<float>(v.Float);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Unsigned(bits, 4);
    break;
  }
  case TFormValueKind::Double:
  case TFormValueKind::Date: {
    uint64_t bits;
    std::memcpy(&bits, &v.Float, 8);
    Unsigned(bits, 8);
    break;
  }
  default:
    return false;
  }
  return true;
}

// A text of the value's kind; false when the kind is no text.
bool TStreamWriter::Text(const TFormValue& v) {
  std::string bytes;
  switch (v.Kind) {
  case TFormValueKind::String:
    Ansi(v.Text, bytes);
    ShortBytes(bytes, L"A short string");
    break;
  case TFormValueKind::Ident: ShortName(v.Text, L"An identifier"); break;
  case TFormValueKind::LString:
    Ansi(v.Text, bytes);
    Length(bytes.size());
    Out += bytes;
    break;
  case TFormValueKind::Utf8String:
    // The length is that of the encoded bytes, so the text is encoded before anything is written.
    bytes = EncodeUtf8(v.Text);
    Length(bytes.size());
    Out += bytes;
    break;
  case TFormValueKind::WString:
    // Counts 16-bit units, not bytes, to match the reader.
    Length(v.Text.size());
    for (wchar_t c : v.Text) Unsigned(static_cast<uint16_t>(c), 2);
    break;
  default:
    return false;
  }
  return true;
}

void TStreamWriter::Value(const TFormValue& v) {
  Byte(static_cast<uint8_t>(v.Kind));
  switch (v.Kind) {
  case TFormValueKind::Null:
  case TFormValueKind::False:
  case TFormValueKind::True:
  case TFormValueKind::Nil:
    break;
  case TFormValueKind::Binary:
    Length(v.Bytes.size());
    Out += v.Bytes;
    break;
  case TFormValueKind::Set:
    for (const auto& e : v.Elements) {
      // An empty element would be written as a zero length, which ends the set on reading and
      // leaves the rest to be misread.
      if (e.empty()) throw EFormStreamError(L"A set holds an empty element");
      ShortName(e, L"A set element");
    }
    Byte(0);
    break;
  case TFormValueKind::List:
    for (const auto& item : v.Items) Value(item);
    Byte(0);
    break;
  case TFormValueKind::Collection:
    for (const auto& item : v.CollectionItems) {
      // Null stands for an item without an order number, so nothing is written for it.
      if (item.Order.Kind != TFormValueKind::Null) OrderValue(item.Order, L"A collection item's order");
      Byte(static_cast<uint8_t>(TFormValueKind::List));
      Properties(item.Properties);
    }
    Byte(0);
    break;
  default:
    // As in the reader, each helper writes nothing and returns false when the kind is not its own.
    if (!Number(v) && !Text(v))
      throw EFormStreamError(L"A value of unknown kind " + std::to_wstring(static_cast<int>(v.Kind)) +
                             L" cannot be stored");
  }
}

void TStreamWriter::Properties(const std::vector<TFormProperty>& properties) {
  for (const auto& p : properties) {
    // An empty name would read back as the end of the properties.
    if (p.Name.empty()) throw EFormStreamError(L"A property has an empty name");
    ShortName(p.Name, L"A property name");
    Value(p.Value);
  }
  Byte(0);
}

void TStreamWriter::Object(const TFormObject& o) {
  // Without flags the byte is left out altogether, and the object starts with its class name. The
  // child position goes out just when its flag is set, as the reader looks for it under the same
  // condition.
  if (o.Flags != 0) {
    Byte(static_cast<uint8_t>(kFlagsPrefixMask | (o.Flags & kFlagsValueMask)));
    if (o.Flags & kFormFlagChildPos) OrderValue(o.ChildPos, L"A child position");
  }
  if (o.ClassName.empty()) throw EFormStreamError(L"An object has an empty class name");
  ShortName(o.ClassName, L"A class name");
  ShortName(o.Name, L"A component name");
  Properties(o.Properties);
  for (const auto& child : o.Children) Object(child);
  // Ends the list of children; it is needed even when there are none.
  Byte(0);
}

// ---- text forms ----

std::wstring Widen(std::string_view s) { return std::wstring(s.begin(), s.end()); }

// Strips blanks, tabs and line breaks at both ends; text of nothing else becomes empty.
std::wstring Trim(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return {};
  size_t e = s.find_last_not_of(L" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Shortest digits that read back to the same value, laid out as general
// numbers are: plain from 1E-4 up to 15 integer digits, else with an exponent.
template <typename T>
std::wstring FloatText(T value) {
  if (std::isnan(value)) return L"NAN";
  if (std::isinf(value)) return value < 0 ? L"-INF" : L"INF";
  // Also catches negative zero, which therefore loses its sign in text.
  if (value == 0) return L"0";
  const bool negative = std::signbit(value);
  std::string digits;
  int exponent = 0;
  // Passing on whether T is float matters: a Single of 0.1 gives "0.1" and not the longer digits
  // of its double value.
  ShortestDigits(std::fabs(value), std::is_same_v<T, float>, digits, exponent);
  std::string out;
  if (exponent >= -4 && exponent <= 14) {
    if (exponent < 0) {
      // exponent is the power of ten of the first digit: digits "5" with -3 give "0.005".
      out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
      // Digits "125" with exponent 1 give "12.5"; digits "12" with exponent 3 are filled up to
      // "1200".
      size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits)
        out = digits + std::string(intDigits - digits.size(), '0');
      else
        out = digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  } else {
    // One digit before the point: "15" with exponent 20 gives "1.5E20".
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exponent);
  }
  return (negative ? L"-" : L"") + Widen(out);
}

std::wstring CurrencyText(int64_t units) {
  bool negative = units < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive counterpart.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::wstring out = std::to_wstring(magnitude / kCurrencyScale);
  std::wstring fraction = std::to_wstring(magnitude % kCurrencyScale);
  // Padding to four digits keeps the leading zeros: 10500 units leave a remainder of 500, which
  // becomes "0500", then "05", and the result is "1.05".
  fraction = std::wstring(4 - fraction.size(), L'0') + fraction;
  while (!fraction.empty() && fraction.back() == L'0') fraction.pop_back();
  if (!fraction.empty()) out += L"." + fraction;
  return (negative ? L"-" : L"") + out;
}

// Puts breaks between lines but none after the last.
std::wstring JoinLines(const std::vector<std::wstring>& lines) {
  std::wstring out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += L"\r\n";
    out += lines[i];
  }
  return out;
}

// Lines as a string list takes them: CR LF, LF or CR end a line; a final break adds no empty line.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF counts as one break of two characters. "a\r\n\r\nb" gives "a", an empty line and "b".
    start = end + (text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n' ? 2 : 1);
  }
  return lines;
}

// Takes an optional sign, then decimal digits or "$" and hexadecimal ones: "-$10" is -16. Returns
// false, leaving out untouched, on anything else or beyond 64 bits.
bool ParseInteger(const std::wstring& raw, int64_t& out) {
  std::wstring text = Trim(raw);
  if (text.empty()) return false;
  std::string narrow;
  for (wchar_t c : text) {
    if (c >= 0x80) return false;
    narrow.push_back(static_cast<char>(c));
  }
  const char* p = narrow.data();
  const char* end = p + narrow.size();
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  int base = 10;
  if (p < end && *p == '$') {
    base = 16;
    ++p;
  }
  if (p == end) return false;
  uint64_t magnitude = 0;
  auto r = std::from_chars(p, end, magnitude, base);
  // Stopping short of the end means stray characters. A second sign fails as well, since
  // from_chars takes no sign for an unsigned type.
  if (r.ec != std::errc() || r.ptr != end) return false;
  if (negative) {
    // The negative side reaches one further than the positive, so a magnitude of 2^63 is allowed
    // here.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    out = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool ParseFloat(const std::wstring& raw, double& out) {
  std::wstring text = Trim(raw);
  std::string narrow;
  for (wchar_t c : text) {
    if (c >= 0x80) return false;
    narrow.push_back(static_cast<char>(c));
  }
  // A single leading plus is accepted and removed before the text goes to ReadDouble.
  if (!narrow.empty() && narrow[0] == '+') narrow.erase(0, 1);
  return ReadDouble(narrow, out);
}

// Identifiers as the stream holds them; dotted names reference components of other forms.
bool IsIdentifier(const std::wstring& text) {
  if (text.empty()) return false;
  // True at the start of each dotted part, where a digit or another dot is refused. "Form2.Label1"
  // passes, while "1A", "A..B" and "A." fail.
  bool atStart = true;
  for (wchar_t c : text) {
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c >= 0x80;
    bool digit = c >= L'0' && c <= L'9';
    if (c == L'.') {
      if (atStart) return false;
      atStart = true;
      continue;
    }
    if (atStart ? !letter : !(letter || digit)) return false;
    atStart = false;
  }
  return !atStart;
}

// Picks the narrowest kind that holds the number: 127 gives Int8, 128 Int16 and 40000 Int32.
void SetInteger(TFormValue& v, int64_t n) {
  v.Integer = n;
  if (n >= std::numeric_limits<int8_t>::min() && n <= std::numeric_limits<int8_t>::max())
    v.Kind = TFormValueKind::Int8;
  else if (n >= std::numeric_limits<int16_t>::min() && n <= std::numeric_limits<int16_t>::max())
    v.Kind = TFormValueKind::Int16;
  else if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
    v.Kind = TFormValueKind::Int32;
  else
    v.Kind = TFormValueKind::Int64;
}

// ASCII stays a (long) ANSI string; anything else becomes a wide string.
TFormValue StringValue(const std::wstring& text) {
  TFormValue v;
  v.Text = text;
  if (!IsAscii(text)) v.Kind = TFormValueKind::WString;
  else v.Kind = text.size() <= kShortStringMax ? TFormValueKind::String : TFormValueKind::LString;
  return v;
}

[[noreturn]] void InvalidValue(const std::wstring& text, const wchar_t* kind) {
  throw EFormPropertyError(L"Invalid property value \"" + text + L"\": " + kind + L" expected");
}

// Returns -1 for anything that is no hexadecimal digit.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

template <typename Object>
auto* FindComponentIn(Object& o, const std::wstring& name) {
  using Result = decltype(&o);
  // Searches depth first with the object itself before its children, so the first match in stream
  // order wins.
  if (SameText(o.Name, name)) return static_cast<Result>(&o);
  for (auto& child : o.Children)
    if (auto* found = FindComponentIn(child, name)) return static_cast<Result>(found);
  return static_cast<Result>(nullptr);
}

template <typename Object>
auto* FindPropertyIn(Object& o, const std::wstring& name) {
  // The exact name is tried on all properties before the second pass, in which "Items" also finds
  // "Items.Strings". An exact match thus wins wherever it stands.
  for (auto& p : o.Properties)
    if (SameText(p.Name, name)) return &p;
  const std::wstring listName = name + L".Strings";
  for (auto& p : o.Properties)
    if (SameText(p.Name, listName)) return &p;
  // The cast gives the null pointer the same type as the returns above, const or not, which the
  // deduced return type requires.
  return static_cast<decltype(&o.Properties[0])>(nullptr);
}

} // namespace

TFormObject ReadFormStream(std::string_view data, std::wstring* resourceName) {
  static constexpr uint8_t kEmptyEntry[16] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  // Cleared first, so a bare stream, which carries no resource name, leaves it empty.
  if (resourceName) resourceName->clear();
  if (data.size() >= kSignature.size() && data.substr(0, kSignature.size()) == kSignature)
    return ReadComponentStream(data, 0);
  // WriteFormResource opens with these same sixteen bytes and sixteen zero ones after them; the
  // length of the whole entry is checked next.
  if (data.size() >= sizeof(kEmptyEntry) && std::memcmp(data.data(), kEmptyEntry, sizeof(kEmptyEntry)) == 0) {
    if (data.size() < kResourceEntryHeader)
      TStreamReader::FailAt(data.size(), L"the empty resource entry is cut short");
    return ReadBehind32BitHeader(data, resourceName);
  }
  if (data.size() >= 3 && static_cast<uint8_t>(data[0]) == 0xFF) return ReadBehind16BitHeader(data, resourceName);
  throw EFormStreamError(L"Not a form file: it starts with neither \"TPF0\" nor a resource header");
}

TFormObject ReadFormFile(const std::wstring& path) {
  std::string data;
  if (!ReadWholeFile(path, data)) throw EFormStreamError(L"Cannot open file \"" + path + L"\"");
  // Stream errors are thrown again with the path in front, since the reader knows offsets but not
  // files.
  try {
    return ReadFormStream(data);
  } catch (const EFormStreamError& e) {
    throw EFormStreamError(path + L": " + e.Message());
  }
}

// Throws if some value in the tree cannot be stored, so no partial stream is returned.
std::string WriteFormStream(const TFormObject& root) {
  TStreamWriter writer;
  writer.Out = std::string(kSignature);
  writer.Object(root);
  return writer.Out;
}

std::string WriteFormResource(const TFormObject& root, const std::wstring& resourceName) {
  std::string stream = WriteFormStream(root);
  TStreamWriter w;
  // The empty entry that opens every 32-bit resource file.
  w.Unsigned(0, 4);
  w.Unsigned(kResourceEntryHeader, 4);
  w.Unsigned(0xFFFF, 2);
  w.Unsigned(0, 2);
  w.Unsigned(0xFFFF, 2);
  w.Unsigned(0, 2);
  w.Out.append(16, '\0');
  // The RCDATA entry: sizes, type, name, then the fixed tail.
  size_t nameBytes = (resourceName.size() + 1) * 2;
  // Both sizes, the type and the name are padded to four bytes, then 16 bytes of tail follow. The
  // name "TFORM1" takes 14 bytes with its zero: 26 becomes 28, and the header size is 44.
  size_t headerSize = AlignToDword(8 + 4 + nameBytes) + 16;
  w.Length(stream.size());
  w.Unsigned(headerSize, 4);
  w.Unsigned(0xFFFF, 2);
  w.Unsigned(kRtRcData, 2);
  for (wchar_t c : resourceName) w.Unsigned(static_cast<uint16_t>(c), 2);
  // Ends the name. The padding after it can go by the size of all output, because the empty entry
  // before this one is 32 bytes long.
  w.Unsigned(0, 2);
  while (w.Out.size() % 4) w.Byte(0);
  w.Unsigned(0, 4);                    // data version
  w.Unsigned(kResourceMemoryFlags, 2);
  w.Unsigned(0, 2);                    // language neutral
  w.Unsigned(0, 4);                    // version
  w.Unsigned(0, 4);                    // characteristics
  w.Out += stream;
  while (w.Out.size() % 4) w.Byte(0);
  return w.Out;
}

TFormObject* FindFormComponent(TFormObject& root, const std::wstring& name) {
  // Components may be unnamed, so an empty name must not match the first of those.
  if (name.empty()) return nullptr;
  return FindComponentIn(root, name);
}

const TFormObject* FindFormComponent(const TFormObject& root, const std::wstring& name) {
  if (name.empty()) return nullptr;
  return FindComponentIn(root, name);
}

TFormProperty* FindFormProperty(TFormObject& object, const std::wstring& name) {
  return name.empty() ? nullptr : FindPropertyIn(object, name);
}

const TFormProperty* FindFormProperty(const TFormObject& object, const std::wstring& name) {
  return name.empty() ? nullptr : FindPropertyIn(object, name);
}

// The text form that SetFormValueText takes back for the same kind, except for collections, which
// give empty text.
std::wstring FormValueText(const TFormValue& v) {
  switch (v.Kind) {
  case TFormValueKind::Int8:
  case TFormValueKind::Int16:
  case TFormValueKind::Int32:
  case TFormValueKind::Int64:
    return std::to_wstring(v.Integer);
  case TFormValueKind::Currency:
    return CurrencyText(v.Integer);
  case TFormValueKind::Single:
    // Narrowed to float first so that FloatText looks for the shortest digits at that precision.
    return FloatText(static_cast<float>(v.Float));
  case TFormValueKind::Extended:
  case TFormValueKind::Double:
  case TFormValueKind::Date:
    return FloatText(v.Float);
  case TFormValueKind::String:
  case TFormValueKind::LString:
  case TFormValueKind::WString:
  case TFormValueKind::Utf8String:
  case TFormValueKind::Ident:
    return v.Text;
  case TFormValueKind::False:
    return L"False";
  case TFormValueKind::True:
    return L"True";
  case TFormValueKind::Set: {
    std::wstring out = L"[";
    for (size_t i = 0; i < v.Elements.size(); ++i) out += (i ? L"," : L"") + v.Elements[i];
    return out + L"]";
  }
  case TFormValueKind::List: {
    std::vector<std::wstring> lines;
    // One line per item, whatever its kind; a nested list adds its own lines.
    for (const auto& item : v.Items) lines.push_back(FormValueText(item));
    return JoinLines(lines);
  }
  case TFormValueKind::Binary: {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    for (unsigned char c : v.Bytes) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }
  default: // Null, Nil, Collection
    return {};
  }
}

namespace {

// "[a,b]" (brackets optional): the identifiers of a set.
std::vector<std::wstring> SetElements(const std::wstring& text) {
  std::wstring body = Trim(text);
  // The brackets go just as a pair; a single one stays and then fails as an identifier.
  if (body.size() >= 2 && body.front() == L'[' && body.back() == L']') body = body.substr(1, body.size() - 2);
  std::vector<std::wstring> elements;
  size_t start = 0;
  // An empty body gives an empty set. After a trailing comma start equals the size, so one more
  // empty element is examined and "[a,]" is refused.
  while (!Trim(body).empty() && start <= body.size()) {
    size_t comma = body.find(L',', start);
    std::wstring element = Trim(body.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (!IsIdentifier(element) || element.find(L'.') != std::wstring::npos) InvalidValue(text, L"a set");
    elements.push_back(element);
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return elements;
}

// Hexadecimal text, two digits a byte.
std::string HexBytes(const std::wstring& text) {
  std::wstring hex = Trim(text);
  // Digits come in pairs, so an odd count is refused. Empty text gives no bytes, and blanks inside
  // fail as digits.
  if (hex.size() % 2) InvalidValue(text, L"hexadecimal bytes");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) InvalidValue(text, L"hexadecimal bytes");
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

} // namespace

namespace {

// Colours and cursors are stored as a name or a number, whichever they have.
void SetIntegerOrName(TFormValue& v, const std::wstring& text) {
  int64_t n = 0;
  // The kind follows the text, not the old value: an identifier set to "5" becomes an Int8, and a
  // number set to a name becomes an identifier.
  if (ParseInteger(text, n)) {
    SetInteger(v, n);
  } else if (IsIdentifier(Trim(text))) {
    v.Kind = TFormValueKind::Ident;
    v.Text = Trim(text);
  } else {
    InvalidValue(text, v.Kind == TFormValueKind::Ident ? L"an identifier" : L"an integer");
  }
}

void SetFloat(TFormValue& v, const std::wstring& text) {
  double f = 0;
  if (v.Kind == TFormValueKind::Currency) {
    // 9.2e14 times 10000 still fits 64 bits. The negated comparison also turns away NaN, for which
    // every comparison is false.
    if (!ParseFloat(text, f) || !(std::fabs(f) < 9.2e14)) InvalidValue(text, L"a currency amount");
    // Rounded to the nearest unit: 1.25 becomes 12500.
    v.Integer = std::llround(f * kCurrencyScale);
    return;
  }
  if (!ParseFloat(text, f)) InvalidValue(text, L"a number");
  // Rounds Float to what a Single can store, so the value in memory equals the one read back
  // later.
  if (v.Kind == TFormValueKind::Single) f = static_cast<float>(f);
  v.Float = f;
  // The writer stores these bytes and not Float, so they must follow each change.
  if (v.Kind == TFormValueKind::Extended) v.ExtendedBytes = DoubleToExtended(f);
}

} // namespace

// The present kind decides how the text is read. Text that does not fit throws before v is
// changed, so the old value survives.
void SetFormValueText(TFormValue& v, const std::wstring& text) {
  switch (v.Kind) {
  case TFormValueKind::Int8:
  case TFormValueKind::Int16:
  case TFormValueKind::Int32:
  case TFormValueKind::Int64:
  case TFormValueKind::Ident:
    SetIntegerOrName(v, text);
    return;
  case TFormValueKind::False:
  case TFormValueKind::True:
    if (SameText(Trim(text), L"True")) v.Kind = TFormValueKind::True;
    else if (SameText(Trim(text), L"False")) v.Kind = TFormValueKind::False;
    else InvalidValue(text, L"True or False");
    return;
  case TFormValueKind::Currency:
  case TFormValueKind::Single:
  case TFormValueKind::Double:
  case TFormValueKind::Date:
  case TFormValueKind::Extended:
    SetFloat(v, text);
    return;
  case TFormValueKind::String:
  case TFormValueKind::LString: {
    // The kind is chosen anew from the text: a short string becomes long beyond 255 characters,
    // and a wide one once it holds non-ASCII characters.
    TFormValue s = StringValue(text);
    v.Kind = s.Kind;
    v.Text = text;
    return;
  }
  case TFormValueKind::WString:
  case TFormValueKind::Utf8String:
    // These two kinds hold any text, so the kind stays.
    v.Text = text;
    return;
  case TFormValueKind::Set:
    v.Elements = SetElements(text);
    return;
  case TFormValueKind::List:
    v.Items.clear();
    // Every line becomes a string item, even where the old list held numbers.
    for (const auto& line : SplitLines(text)) v.Items.push_back(StringValue(line));
    return;
  case TFormValueKind::Nil:
    // Blank text leaves the reference nil; a name turns it into an identifier.
    if (Trim(text).empty()) return;
    if (!IsIdentifier(Trim(text))) InvalidValue(text, L"a component name");
    v.Kind = TFormValueKind::Ident;
    v.Text = Trim(text);
    return;
  case TFormValueKind::Binary:
    v.Bytes = HexBytes(text);
    return;
  case TFormValueKind::Null: {
    TFormValue s = StringValue(text);
    v.Kind = s.Kind;
    v.Text = text;
    return;
  }
  default: // Collection
    throw EFormPropertyError(L"A collection cannot be set from text");
  }
}

// A missing component or property gives empty text, which looks the same as an empty value.
std::wstring GetFormProperty(const TFormObject& root, const std::wstring& component, const std::wstring& property) {
  const TFormObject* object = FindFormComponent(root, component);
  if (!object) return {};
  const TFormProperty* p = FindFormProperty(*object, property);
  return p ? FormValueText(p->Value) : std::wstring();
}

void SetFormProperty(TFormObject& root, const std::wstring& component, const std::wstring& property,
                     const std::wstring& text) {
  TFormObject* object = FindFormComponent(root, component);
  // An unknown component is passed over without an error; bad text for an existing property does
  // throw.
  if (!object || property.empty()) return;
  if (TFormProperty* p = FindFormProperty(*object, property)) {
    SetFormValueText(p->Value, text);
    return;
  }
  // A new property has no earlier kind to follow, so it is stored as a string: "5" stays text and
  // does not become an integer.
  object->Properties.push_back(TFormProperty{property, StringValue(text)});
}
