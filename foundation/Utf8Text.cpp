#include "foundation/Utf8Text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "foundation/Handles.h"

namespace {

constexpr DWORD kReadChunk = 1u << 24;

// Windows counts in int: longer texts are refused rather than cut.
bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

bool IsAscii(std::string_view text) {
  unsigned char bits = 0;
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

bool ToWide(UINT codePage, DWORD flags, std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  // ASCII widens unit by unit: a long text (the script data) costs one pass
  // here instead of the system's two.
  if (codePage == CP_UTF8 && IsAscii(text)) {
    // Built from the bytes at once: assign() from a range of another type goes through a second copy.
    out = std::wstring(text.begin(), text.end());
    return true;
  }
  if (!FitsInt(text.size())) return false;
  int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n) != n) {
    out.clear();
    return false;
  }
  return true;
}

bool FromWide(UINT codePage, DWORD flags, std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (!FitsInt(text.size())) return false;
  int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr) != n) {
    out.clear();
    return false;
  }
  return true;
}

} // namespace

bool TryUtf8ToWide(std::string_view text, std::wstring& out) {
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text, out);
}

bool Utf8WideLength(std::string_view text, size_t& units) {
  units = 0;
  if (text.empty() || IsAscii(text)) {
    units = text.size();
    return true;
  }
  if (!FitsInt(text.size())) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  units = static_cast<size_t>(n);
  return true;
}

void Utf8ToWideInto(std::string_view text, wchar_t* out, size_t units) {
  if (units == text.size()) {
    // Only ASCII keeps its length.
    std::copy(text.begin(), text.end(), out);
    return;
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out,
                      static_cast<int>(units));
}

bool TryWideToUtf8(std::wstring_view text, std::string& out) {
  return FromWide(CP_UTF8, WC_ERR_INVALID_CHARS, text, out);
}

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

std::wstring Utf8ToWideLenient(std::string_view text) {
  std::wstring out;
  ToWide(CP_UTF8, 0, text, out);
  return out;
}

std::string WideToUtf8Lenient(std::wstring_view text) {
  std::string out;
  FromWide(CP_UTF8, 0, text, out);
  return out;
}

std::wstring CodePageToWide(unsigned codePage, std::string_view text) {
  std::wstring out;
  ToWide(codePage, 0, text, out);
  return out;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view text, unsigned long flags) {
  std::string out;
  FromWide(codePage, flags, text, out);
  return out;
}

TUtf8Lines::TUtf8Lines(const std::string& bytes, TBrokenUtf8 broken) : bytes_(bytes), broken_(broken) {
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
    if (bytes_[end] == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
  }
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
  bytes.assign(static_cast<size_t>(fileSize), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kReadChunk));
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + done, chunk, &got, nullptr)) return false;
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}
