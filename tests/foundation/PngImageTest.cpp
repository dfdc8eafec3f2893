#include "foundation/PngImage.h"

#include <gtest/gtest.h>

#include "foundation/PngFixture.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;
using Pixels = std::vector<uint8_t>;

std::string Plte(std::initializer_list<uint8_t> rgb) { return std::string(rgb.begin(), rgb.end()); }

struct DecodeCase {
  const char* name;
  std::string file;
  uint32_t width, height;
  Pixels rgba;
};

} // namespace

TEST(PngImage, DecodesEveryColourTypeAndFilter) {
  // 3 x 2 RGBA rows whose bytes differ enough that a wrong predictor shows.
  Rows rgbaRows = {{10, 20, 30, 255, 200, 100, 50, 128, 0, 255, 7, 0}, {90, 80, 70, 60, 1, 2, 3, 4, 250, 240, 230, 220}};
  Pixels rgbaPixels = {10, 20, 30, 255, 200, 100, 50, 128, 0, 255, 7, 0,
                       90, 80, 70, 60, 1, 2, 3, 4, 250, 240, 230, 220};
  std::vector<DecodeCase> cases;
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    cases.push_back({"rgba 8 filtered", PngFile({{"IHDR", PngHeaderData(3, 2, 8, 6)},
                                                 {"IDAT", PngImageData(rgbaRows, 4, {filter})},
                                                 {"IEND", ""}}),
                     3, 2, rgbaPixels});
  }
  // Filters changing per row, image data split over two IDAT chunks.
  std::string split = PngImageData(rgbaRows, 4, {4, 3});
  cases.push_back({"split image data", PngFile({{"IHDR", PngHeaderData(3, 2, 8, 6)},
                                                {"IDAT", split.substr(0, 5)}, {"tEXt", "a\0b"},
                                                {"IDAT", split.substr(5)}, {"IEND", ""}}),
                   3, 2, rgbaPixels});
  // RGB 16-bit with a transparent key colour: only the exact 16-bit match is clear.
  cases.push_back({"rgb 16 keyed", PngFile({{"IHDR", PngHeaderData(2, 1, 16, 2)},
                                            {"tRNS", std::string("\x12\x34\x00\x00\xFF\xFF", 6)},
                                            {"IDAT", PngImageData({{0x12, 0x34, 0, 0, 0xFF, 0xFF,
                                                                    0x12, 0x35, 0, 0, 0xFF, 0xFF}}, 6, {1})},
                                            {"IEND", ""}}),
                   2, 1, {0x12, 0, 0xFF, 0, 0x12, 0, 0xFF, 255}});
  // Gray 1-bit, 3 pixels: the row's spare bits are padding.
  cases.push_back({"gray 1", PngFile({{"IHDR", PngHeaderData(3, 1, 1, 0)},
                                      {"IDAT", PngImageData({{0xA0}}, 1, {0})}, {"IEND", ""}}),
                   3, 1, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}});
  cases.push_back({"gray 4", PngFile({{"IHDR", PngHeaderData(2, 1, 4, 0)},
                                      {"IDAT", PngImageData({{0x5F}}, 1, {2})}, {"IEND", ""}}),
                   2, 1, {85, 85, 85, 255, 255, 255, 255, 255}});
  cases.push_back({"gray alpha 8", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 4)},
                                            {"IDAT", PngImageData({{40, 200}, {41, 100}}, 2, {2})}, {"IEND", ""}}),
                   1, 2, {40, 40, 40, 200, 41, 41, 41, 100}});
  // Palette 2-bit with a partial transparency table.
  cases.push_back({"palette 2", PngFile({{"IHDR", PngHeaderData(4, 1, 2, 3)},
                                         {"PLTE", Plte({255, 0, 0, 0, 255, 0, 0, 0, 255})},
                                         {"tRNS", std::string("\x80", 1)},
                                         {"IDAT", PngImageData({{0x24}}, 1, {0})}, {"IEND", ""}}),
                   4, 1, {255, 0, 0, 128, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128}});
  for (const auto& c : cases) {
    TPngPicture picture;
    std::wstring error;
    ASSERT_TRUE(DecodePng(c.file, picture, error)) << c.name << ": " << std::string(error.begin(), error.end());
    EXPECT_EQ(picture.Width, c.width) << c.name;
    EXPECT_EQ(picture.Height, c.height) << c.name;
    EXPECT_EQ(picture.Rgba, c.rgba) << c.name;
  }
}

TEST(PngImage, RefusesBadFilesWithAReason) {
  std::string good = SolidPng(2, 2, 1, 2, 3);
  std::string badCrc = good;
  badCrc[8 + 8 + 5] ^= 1; // a byte inside IHDR's data
  std::string badFilter = PngFile({{"IHDR", PngHeaderData(1, 1, 8, 0)},
                                   {"IDAT", PngImageData({{1}}, 1, {0})}, {"IEND", ""}});
  {
    // Rewrite the filter byte to 7 and recompress.
    std::string raw("\x07\x01", 2);
    uLongf size = compressBound(2);
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), 2);
    packed.resize(size);
    badFilter = PngFile({{"IHDR", PngHeaderData(1, 1, 8, 0)}, {"IDAT", packed}, {"IEND", ""}});
  }
  Rows twoRows = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"not a png", "GIF89a and more text"},
      {"signature only", good.substr(0, 8)},
      {"cut in a chunk", good.substr(0, good.size() - 20)},
      {"no end chunk", good.substr(0, good.size() - 12)},
      {"checksum", badCrc},
      {"data before header", PngFile({{"IDAT", PngImageData(twoRows, 4, {0})}, {"IEND", ""}})},
      {"zero width", PngFile({{"IHDR", PngHeaderData(0, 1, 8, 6)}, {"IEND", ""}})},
      {"bad depth", PngFile({{"IHDR", PngHeaderData(1, 1, 4, 2)}, {"IEND", ""}})},
      {"interlaced", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 6, 1)},
                              {"IDAT", PngImageData(twoRows, 4, {0})}, {"IEND", ""}})},
      {"too large", PngFile({{"IHDR", PngHeaderData(100000, 100000, 8, 6)}, {"IEND", ""}})},
      {"no image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"IEND", ""}})},
      {"short image data", PngFile({{"IHDR", PngHeaderData(1, 3, 8, 6)},
                                    {"IDAT", PngImageData(twoRows, 4, {0})}, {"IEND", ""}})},
      {"long image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)},
                                   {"IDAT", PngImageData(twoRows, 4, {0})}, {"IEND", ""}})},
      {"garbage image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"IDAT", "not zlib"}, {"IEND", ""}})},
      {"unknown filter", badFilter},
      {"palette missing", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 3)},
                                   {"IDAT", PngImageData({{0}}, 1, {0})}, {"IEND", ""}})},
      {"index past palette", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 3)}, {"PLTE", Plte({1, 2, 3})},
                                      {"IDAT", PngImageData({{1}}, 1, {0})}, {"IEND", ""}})},
      {"unknown critical chunk", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"ZZZZ", ""},
                                          {"IDAT", PngImageData({{1, 2, 3, 4}}, 4, {0})}, {"IEND", ""}})},
  };
  for (const auto& c : cases) {
    TPngPicture picture;
    picture.Width = 77;
    std::wstring error;
    EXPECT_FALSE(DecodePng(c.file, picture, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(picture.Width, 77u) << c.name << ": the picture is left alone";
  }
}
