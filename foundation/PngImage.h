#pragma once
// The engine's own pictures (logos, button images) read through libpng:
// every standard colour type, bit depth and interlace method, pixels as
// stored (no colour management); damaged files are refused with a reason.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TPngPicture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  // Rows top to bottom, 4 bytes a pixel: red, green, blue, alpha (straight, not premultiplied).
  std::vector<uint8_t> Rgba;
};

// Largest picture accepted, in pixels: keeps a hostile header from asking for gigabytes.
inline constexpr uint64_t kMaxPngPixels = 4096ull * 4096ull;

// Decodes BYTES (a whole .png file). False with ERROR set, PICTURE untouched, on failure.
bool DecodePng(std::string_view bytes, TPngPicture& picture, std::wstring& error);
