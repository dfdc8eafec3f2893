#include "foundation/PngImage.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkOverhead = 12; // length, type, CRC
constexpr size_t kHeaderLength = 13;
// A chunk length is a 31-bit number.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr size_t kMaxPaletteEntries = 256;

enum ColourType : uint8_t { kGray = 0, kRgb = 2, kPalette = 3, kGrayAlpha = 4, kRgbAlpha = 6 };

uint32_t ReadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t ReadBigEndian16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

int ChannelCount(uint8_t colourType) {
  switch (colourType) {
    case kGray: case kPalette: return 1;
    case kGrayAlpha: return 2;
    case kRgb: return 3;
    case kRgbAlpha: return 4;
  }
  return 0;
}

bool DepthAllowed(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case kGray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb: case kGrayAlpha: case kRgbAlpha: return depth == 8 || depth == 16;
  }
  return false;
}

int Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Reverses the per-row filters in place; rows are 1 filter byte + rowBytes.
bool Unfilter(std::vector<uint8_t>& data, uint32_t height, size_t rowBytes, size_t pixelBytes) {
  const uint8_t* previous = nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = data.data() + y * (rowBytes + 1);
    uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    for (size_t i = 0; i < rowBytes; ++i) {
      int left = i >= pixelBytes ? cur[i - pixelBytes] : 0;
      int up = previous ? previous[i] : 0;
      int upLeft = previous && i >= pixelBytes ? previous[i - pixelBytes] : 0;
      int add;
      switch (filter) {
        case 0: add = 0; break;
        case 1: add = left; break;
        case 2: add = up; break;
        case 3: add = (left + up) / 2; break;
        case 4: add = Paeth(left, up, upLeft); break;
        default: return false;
      }
      cur[i] = static_cast<uint8_t>(cur[i] + add);
    }
    previous = cur;
  }
  return true;
}

// Sample X of a row holding samples of DEPTH bits (1..16), as stored.
uint16_t Sample(const uint8_t* row, size_t x, uint8_t depth) {
  if (depth == 16) return ReadBigEndian16(row + 2 * x);
  if (depth == 8) return row[x];
  size_t bit = x * depth;
  unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
  return static_cast<uint16_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

// Scales a sample of DEPTH bits to 0..255.
uint8_t To8Bit(uint16_t value, uint8_t depth) {
  if (depth == 16) return static_cast<uint8_t>(value >> 8);
  if (depth == 8) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(value * 255u / ((1u << depth) - 1));
}

bool Inflate(const std::vector<uint8_t>& compressed, std::vector<uint8_t>& out, std::wstring& error) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    error = L"The picture data cannot be decompressed";
    return false;
  }
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int status = inflate(&stream, Z_FINISH);
  size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status == Z_STREAM_END && produced == out.size()) return true;
  if (status == Z_BUF_ERROR && stream.avail_out == 0)
    error = L"The picture data is longer than its size says";
  else if (status == Z_STREAM_END || status == Z_BUF_ERROR)
    error = L"The picture data is truncated";
  else
    error = L"The picture data is corrupt";
  return false;
}

} // namespace

bool DecodePng(std::string_view bytes, TPngPicture& picture, std::wstring& error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
    error = L"Not a PNG picture";
    return false;
  }

  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colourType = 0;
  bool haveHeader = false, haveEnd = false;
  std::vector<uint8_t> palette;      // RGBA per entry
  std::vector<uint8_t> compressed;   // all IDAT data in order
  bool haveKey = false;
  uint16_t keyGray = 0, keyRgb[3] = {0, 0, 0};

  size_t pos = sizeof kSignature;
  while (!haveEnd) {
    if (size - pos < kChunkOverhead) {
      error = L"The picture is truncated";
      return false;
    }
    uint32_t length = ReadBigEndian32(data + pos);
    if (length > kMaxChunkLength || length > size - pos - kChunkOverhead) {
      error = L"The picture is truncated";
      return false;
    }
    const unsigned char* type = data + pos + 4;
    const unsigned char* body = type + 4;
    uint32_t storedCrc = ReadBigEndian32(body + length);
    uLong crc = crc32(crc32(0, nullptr, 0), type, length + 4);
    if (crc != storedCrc) {
      error = L"The picture is damaged (checksum mismatch)";
      return false;
    }
    std::string_view name(reinterpret_cast<const char*>(type), 4);
    pos += kChunkOverhead + length;

    if (!haveHeader && name != "IHDR") {
      error = L"The picture has no header";
      return false;
    }
    if (name == "IHDR") {
      if (haveHeader || length != kHeaderLength) {
        error = L"The picture header is invalid";
        return false;
      }
      width = ReadBigEndian32(body);
      height = ReadBigEndian32(body + 4);
      depth = body[8];
      colourType = body[9];
      if (width == 0 || height == 0 || !DepthAllowed(colourType, depth) || body[10] != 0 || body[11] != 0 ||
          body[12] > 1) {
        error = L"The picture header is invalid";
        return false;
      }
      if (body[12] != 0) {
        error = L"Interlaced PNG pictures are not supported";
        return false;
      }
      if (uint64_t{width} * height > kMaxPngPixels) {
        error = L"The picture is too large";
        return false;
      }
      haveHeader = true;
    } else if (name == "PLTE") {
      if (length % 3 != 0 || length / 3 == 0 || length / 3 > kMaxPaletteEntries) {
        error = L"The picture palette is invalid";
        return false;
      }
      palette.clear();
      for (uint32_t i = 0; i < length; i += 3) palette.insert(palette.end(), {body[i], body[i + 1], body[i + 2], 255});
    } else if (name == "tRNS") {
      if (colourType == kPalette) {
        if (length > palette.size() / 4) {
          error = L"The picture transparency is invalid";
          return false;
        }
        for (uint32_t i = 0; i < length; ++i) palette[i * 4 + 3] = body[i];
      } else if (colourType == kGray && length == 2) {
        haveKey = true;
        keyGray = ReadBigEndian16(body);
      } else if (colourType == kRgb && length == 6) {
        haveKey = true;
        for (int c = 0; c < 3; ++c) keyRgb[c] = ReadBigEndian16(body + 2 * c);
      }
    } else if (name == "IDAT") {
      compressed.insert(compressed.end(), body, body + length);
    } else if (name == "IEND") {
      haveEnd = true;
    } else if ((type[0] & 0x20) == 0) {
      // An upper-case first letter marks a chunk a reader must understand.
      error = L"The picture uses an unknown critical chunk";
      return false;
    }
  }

  if (colourType == kPalette && palette.empty()) {
    error = L"The picture has no palette";
    return false;
  }
  if (compressed.empty()) {
    error = L"The picture has no image data";
    return false;
  }

  const int channels = ChannelCount(colourType);
  const size_t bitsPerPixel = static_cast<size_t>(channels) * depth;
  const size_t rowBytes = (size_t{width} * bitsPerPixel + 7) / 8;
  const size_t pixelBytes = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
  std::vector<uint8_t> raw(size_t{height} * (rowBytes + 1));
  if (!Inflate(compressed, raw, error)) return false;
  if (!Unfilter(raw, height, rowBytes, pixelBytes)) {
    error = L"The picture uses an unknown row filter";
    return false;
  }

  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  const size_t paletteEntries = palette.size() / 4;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = raw.data() + y * (rowBytes + 1) + 1;
    uint8_t* out = rgba.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      switch (colourType) {
        case kGray: {
          uint16_t g = Sample(row, x, depth);
          out[0] = out[1] = out[2] = To8Bit(g, depth);
          out[3] = haveKey && g == keyGray ? 0 : 255;
          break;
        }
        case kPalette: {
          uint16_t index = Sample(row, x, depth);
          if (index >= paletteEntries) {
            error = L"The picture refers past its palette";
            return false;
          }
          std::memcpy(out, &palette[index * 4u], 4);
          break;
        }
        case kGrayAlpha:
          out[0] = out[1] = out[2] = To8Bit(Sample(row, size_t{x} * 2, depth), depth);
          out[3] = To8Bit(Sample(row, size_t{x} * 2 + 1, depth), depth);
          break;
        case kRgb: {
          uint16_t s[3];
          for (int c = 0; c < 3; ++c) {
            s[c] = Sample(row, size_t{x} * 3 + c, depth);
            out[c] = To8Bit(s[c], depth);
          }
          out[3] = haveKey && s[0] == keyRgb[0] && s[1] == keyRgb[1] && s[2] == keyRgb[2] ? 0 : 255;
          break;
        }
        case kRgbAlpha:
          for (int c = 0; c < 4; ++c) out[c] = To8Bit(Sample(row, size_t{x} * 4 + c, depth), depth);
          break;
      }
    }
  }

  picture.Width = width;
  picture.Height = height;
  picture.Rgba = std::move(rgba);
  return true;
}
