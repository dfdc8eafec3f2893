#include "foundation/CarriedFiles.h"

#include <zlib.h>

#include <string_view>

namespace {

// RFC 1952: ID1, ID2 and the deflate method.
constexpr unsigned char kGzipSignature[] = {0x1F, 0x8B, 0x08};
// zlib's window bits plus 16: read a gzip wrapper, check its CRC and length.
constexpr int kGzipWindowBits = 15 + 16;
// A carried file is a few hundred kilobytes; the trailer's length is only a
// hint for the first allocation, so a damaged one cannot ask for more.
constexpr size_t kLargestSizeHint = 64u << 20;
constexpr size_t kChunk = 64u << 10;

bool ResourceData(HMODULE module, const wchar_t* name, std::string_view& data) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, name, RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!bytes || size == 0) return false;
  data = std::string_view(static_cast<const char*>(bytes), size);
  return true;
}

bool IsGzip(std::string_view data) {
  return data.size() >= sizeof kGzipSignature &&
         std::string_view(data.data(), sizeof kGzipSignature) ==
             std::string_view(reinterpret_cast<const char*>(kGzipSignature), sizeof kGzipSignature);
}

// One gzip member, inflated whole: trailing bytes or a short stream fail.
bool Gunzip(std::string_view packed, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
  // The trailer's last four bytes: the length modulo 2^32.
  const auto* tail = reinterpret_cast<const unsigned char*>(packed.data() + packed.size() - 4);
  const size_t hint = packed.size() >= 18 ? (tail[0] | tail[1] << 8 | tail[2] << 16 | size_t(tail[3]) << 24) : 0;
  std::string result;
  result.reserve(hint <= kLargestSizeHint ? hint : 0);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t done = result.size();
    result.resize(done + kChunk);
    stream.next_out = reinterpret_cast<Bytef*>(result.data() + done);
    stream.avail_out = static_cast<uInt>(kChunk);
    status = inflate(&stream, Z_NO_FLUSH);
    result.resize(done + kChunk - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.avail_in != 0) return false;
  out = std::move(result);
  return true;
}

} // namespace

bool HasCarriedFile(HMODULE module, const wchar_t* name) {
  std::string_view data;
  return ResourceData(module, name, data);
}

bool LoadCarriedFile(HMODULE module, const wchar_t* name, std::string& bytes) {
  std::string_view data;
  if (!ResourceData(module, name, data)) return false;
  if (!IsGzip(data)) {
    bytes.assign(data);
    return true;
  }
  return Gunzip(data, bytes);
}
