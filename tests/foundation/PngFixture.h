/*
 * Turns rows of bytes and header numbers into the bytes of a PNG file held in a string. A caller
 * makes the chunk payloads, pairs each with a type and hands over the list, which is framed and
 * joined after the signature in the order given. The payloads are not checked against each other,
 * so a header can be combined with data of another size to get a bad file.
 */
#pragma once
// Builds small PNG files for tests: raw rows in, each row run through the
// named filter (0..4) as a PNG writer would, chunks with real CRCs.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Data is the bare payload; length and checksum are added when the chunk is written.
struct TPngChunk {
  std::string Type;
  std::string Data;
};

inline void PutBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  std::string out;
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers type and payload but not the length, which counts the payload alone.
  std::string body = type + data;
  out += body;
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

inline std::string PngHeaderData(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  std::string d;
  PutBigEndian32(d, w);
  PutBigEndian32(d, h);
  d += static_cast<char>(depth);
  d += static_cast<char>(type);
  d += '\0';
  d += '\0';
  d += static_cast<char>(interlace);
  return d;
}

// ROWS are the unfiltered bytes of each row; FILTERS[i % size] filters row i.
inline std::string PngImageData(const std::vector<std::vector<uint8_t>>& rows, size_t pixelBytes,
                                const std::vector<uint8_t>& filters) {
  std::string raw;
  const std::vector<uint8_t>* previous = nullptr;
  for (size_t y = 0; y < rows.size(); ++y) {
    const auto& row = rows[y];
    // FILTERS must not be empty, or this divides by zero.
    uint8_t filter = filters[y % filters.size()];
    raw += static_cast<char>(filter);
    for (size_t i = 0; i < row.size(); ++i) {
      int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
      // Rows must be equally long, because the row above is read at the same index.
      int b = previous ? (*previous)[i] : 0;
      int c = previous && i >= pixelBytes ? (*previous)[i - pixelBytes] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        // Ties go to a, then b. With a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5
        // and 0, so c is taken.
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      }
      // The difference wraps modulo 256: 5 - 10 is stored as 251.
      raw += static_cast<char>(static_cast<uint8_t>(row[i] - predictor));
    }
    previous = &row;
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  // SIZE goes in as the buffer's capacity and comes out as the packed length.
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  return packed;
}

inline std::string PngFile(const std::vector<TPngChunk>& chunks) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  for (const auto& c : chunks) out += PngChunk(c.Type, c.Data);
  return out;
}

// A W x H picture of one RGBA colour.
inline std::string SolidPng(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  const uint8_t pixel[4] = {r, g, b, a};
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(size_t{w} * 4));
  for (auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) row[i] = pixel[i % 4];
  return PngFile({{"IHDR", PngHeaderData(w, h, 8, 6)}, {"IDAT", PngImageData(rows, 4, {0})}, {"IEND", ""}});
}
