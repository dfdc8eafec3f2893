/*
 * Converts between UTF-8 and UTF-16 with an exception on invalid input, splits UTF-8 data into
 * wide lines and loads files as raw bytes. The strict conversions wrap the codec's non-raising
 * ones and turn a false result into EUtf8Error. The line reader keeps only a position in the
 * caller's bytes, and ReadUtf8Lines drives it until the data ends.
 */
#include "foundation/Utf8Text.h"

#include <windows.h>

#include <algorithm>

#include "foundation/Handles.h"

namespace {

constexpr DWORD kReadChunk = 1u << 24;

} // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  if (!TryUtf8ToWide(text, out)) throw EUtf8Error(L"The text is not valid UTF-8");
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  if (!TryWideToUtf8(text, out)) throw EUtf8Error(L"The text holds a lone surrogate and has no UTF-8 form");
  return out;
}

TUtf8Lines::TUtf8Lines(const std::string& bytes, TBrokenUtf8 broken) : bytes_(bytes), broken_(broken) {
  // Compared as unsigned because a signed char holding 0xEF is negative and would never match.
  if (bytes_.size() >= 3 && static_cast<unsigned char>(bytes_[0]) == 0xEF &&
      static_cast<unsigned char>(bytes_[1]) == 0xBB && static_cast<unsigned char>(bytes_[2]) == 0xBF) {
    pos_ = 3;
    hadBom_ = true;
  }
}

bool TUtf8Lines::ReadLine(std::wstring& line) {
  if (pos_ >= bytes_.size()) return false;
  size_t start = pos_;
  size_t end = bytes_.find_first_of("\r\n", start);
  if (end == std::string::npos) {
    pos_ = bytes_.size();
    end = pos_;
  } else {
    pos_ = end + 1;
    // CR LF counts as one line end: "a\r\n\nb" gives "a", "" and "b". Without this step the LF
    // would yield an extra empty line.
    if (bytes_[end] == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
  }
  // Position and number advance before the conversion, so an error names this line and a further
  // call goes on with the next.
  ++lineNumber_;
  // Most lines are ASCII: widen them without a conversion call.
  bool ascii = true;
  for (size_t i = start; i < end && ascii; ++i) ascii = static_cast<unsigned char>(bytes_[i]) < 0x80;
  if (ascii) {
    // Filled in place, so a reused LINE keeps its buffer.
    line.resize(end - start);
    for (size_t i = start; i < end; ++i) line[i - start] = static_cast<wchar_t>(bytes_[i]);
    return true;
  }
  std::string_view bytes = std::string_view(bytes_).substr(start, end - start);
  if (broken_ == TBrokenUtf8::Replace) {
    line = Utf8ToWideLenient(bytes);
  } else if (!TryUtf8ToWide(bytes, line)) {
    throw EUtf8Error(L"Line " + std::to_wstring(lineNumber_) + L" is not valid UTF-8");
  }
  return true;
}

std::vector<std::wstring> ReadUtf8Lines(const std::string& bytes, TBrokenUtf8 broken) {
  std::vector<std::wstring> lines;
  TUtf8Lines reader(bytes, broken);
  std::wstring line;
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, uint64_t maxBytes) {
  TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
  // Script data and language files are small; a size beyond the address space is damage.
  uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);
  if (fileSize > maxBytes || fileSize > static_cast<uint64_t>(SIZE_MAX / 2)) return false;
  // BYTES stays untouched up to here, so a file refused earlier leaves the caller's content as it
  // was.
  bytes.assign(static_cast<size_t>(fileSize), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kReadChunk));
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + done, chunk, &got, nullptr)) return false;
    // The file shrank after its size was taken; the resize below cuts the unread zero filler.
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}
