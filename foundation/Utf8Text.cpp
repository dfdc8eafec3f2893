#include "foundation/Utf8Text.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

} // namespace

TUtf8Lines::TUtf8Lines(const std::string& bytes) : bytes_(bytes) {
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
  // Most lines are ASCII: widen them without a conversion call.
  bool ascii = true;
  for (size_t i = start; i < end && ascii; ++i) ascii = static_cast<unsigned char>(bytes_[i]) < 0x80;
  if (ascii) {
    // Filled in place, so a reused LINE keeps its buffer.
    line.resize(end - start);
    for (size_t i = start; i < end; ++i) line[i - start] = static_cast<wchar_t>(bytes_[i]);
  } else {
    line = Utf8ToWide(bytes_.substr(start, end - start));
  }
  ++lineNumber_;
  return true;
}

bool DecodeUtf8(std::string_view bytes, std::wstring& text) {
  if (bytes.empty()) {
    text.clear();
    return true;
  }
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n) != n) return false;
  text = std::move(out);
  return true;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  std::unique_ptr<void, HandleCloser> file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
  // Script data and language files are small; a size beyond the address space is damage.
  if (static_cast<unsigned long long>(size.QuadPart) > static_cast<unsigned long long>(SIZE_MAX / 2)) return false;
  bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr)) return false;
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return true;
}
