/*
 * Feeds PNG files to DecodePng and compares the outcome with known pixels or with a part of the
 * expected error text. Many of the files are built in memory by the fixture helpers; a second set
 * is read from disk in pairs, a PNG and the raw pixels it must give. Each test is a table followed
 * by one loop, so a new case is one more row. The loops start each case with a fresh picture and
 * error, so nothing carries over from the case before.
 */
#include "foundation/PngImage.h"

#include <gtest/gtest.h>

#include "fakes/TestProcess.h"
#include "foundation/PngFixture.h"
#include "foundation/Utf8Text.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;
using Pixels = std::vector<uint8_t>;

// The fixtures are looked up below the running executable's folder, so they have to be there when
// the tests run. The result of FolderOf is used as ending in a separator.
std::wstring PngFixturePath(const std::wstring& name) {
  return FolderOf(ThisExePath()) + L"foundation\\fixtures\\png\\" + name;
}

// Takes numbers and not a string literal so that zero bytes are kept; three of them make one
// palette entry.
std::string Plte(std::initializer_list<uint8_t> rgb) { return std::string(rgb.begin(), rgb.end()); }

struct DecodeCase {
  const char* name;
  std::string file;
  uint32_t width, height;
  Pixels rgba;
};

} // namespace

// Whatever the source format, the result is RGBA with 8 bits per channel. A missing alpha becomes
// 255, and a 16-bit sample keeps its high byte, so 0x1234 and 0x1235 both give 0x12 although just
// the first matches the key. In the palette case 0x24 is 00 10 01 00 in bits, which picks entries
// 0, 2, 1, 0; the one transparency byte gives entry 0 alpha 128 and the other entries stay opaque.
TEST(PngImage, DecodesEveryColourTypeAndFilter) {
  // 3 x 2 RGBA rows whose bytes differ enough that a wrong predictor shows.
  Rows rgbaRows = {{10, 20, 30, 255, 200, 100, 50, 128, 0, 255, 7, 0}, {90, 80, 70, 60, 1, 2, 3, 4, 250, 240, 230, 220}};
  // The same bytes as the rows, joined without filter bytes or padding: 8-bit RGBA needs no
  // conversion.
  Pixels rgbaPixels = {10, 20, 30, 255, 200, 100, 50, 128, 0, 255, 7, 0,
                       90, 80, 70, 60, 1, 2, 3, 4, 250, 240, 230, 220};
  std::vector<DecodeCase> cases;
  // The single filter is used for both rows. The first row has zeros above it, so filter 2 leaves
  // it as it is and filter 4 comes down to the left neighbour; the second row is where the row
  // above matters.
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    cases.push_back({"rgba 8 filtered", PngFile({{"IHDR", PngHeaderData(3, 2, 8, 6)},
                                                 {"IDAT", PngImageData(rgbaRows, 4, {filter})},
                                                 {"IEND", ""}}),
                     3, 2, rgbaPixels});
  }
  // Filters changing per row, image data split over two IDAT chunks, an
  // ancillary chunk before them and one after.
  std::string split = PngImageData(rgbaRows, 4, {4, 3});
  // The cut after five bytes falls inside the compressed stream, so neither chunk can be unpacked
  // alone: the decoder has to treat both as one stream. The lower-case first letter marks the two
  // extra chunks as ones a decoder may skip.
  cases.push_back({"split image data", PngFile({{"IHDR", PngHeaderData(3, 2, 8, 6)}, {"tEXt", "a"},
                                                {"IDAT", split.substr(0, 5)}, {"IDAT", split.substr(5)},
                                                {"zzZz", "x"}, {"IEND", ""}}),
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
  // Samples are packed from the high bits down and stretched to the full range: 0x5F holds 5 and
  // 15, and times 17 they become 85 and 255.
  cases.push_back({"gray 4", PngFile({{"IHDR", PngHeaderData(2, 1, 4, 0)},
                                      {"IDAT", PngImageData({{0x5F}}, 1, {2})}, {"IEND", ""}}),
                   2, 1, {85, 85, 85, 255, 255, 255, 255, 255}});
  // Filter 2 stores the second row as differences from the first: 41 - 40 is 1, and 100 - 200
  // wraps to 156. The decoder must add with the same wrap, 156 + 200 = 356, which is 100 again.
  cases.push_back({"gray alpha 8", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 4)},
                                            {"IDAT", PngImageData({{40, 200}, {41, 100}}, 2, {2})}, {"IEND", ""}}),
                   1, 2, {40, 40, 40, 200, 41, 41, 41, 100}});
  // Palette 2-bit with a partial transparency table.
  cases.push_back({"palette 2", PngFile({{"IHDR", PngHeaderData(4, 1, 2, 3)},
                                         {"PLTE", Plte({255, 0, 0, 0, 255, 0, 0, 0, 255})},
                                         {"tRNS", std::string("\x80", 1)},
                                         {"IDAT", PngImageData({{0x24}}, 1, {0})}, {"IEND", ""}}),
                   4, 1, {255, 0, 0, 128, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128}});
  // One pass holds both rows of a 1 x 2 picture, so its interlaced data reads like plain rows.
  cases.push_back({"interlaced 1 x 2", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 6, 1)},
                                               {"IDAT", PngImageData({{1, 2, 3, 4}, {5, 6, 7, 8}}, 4, {0})},
                                               {"IEND", ""}}),
                   1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
  for (const auto& c : cases) {
    TPngPicture picture;
    std::wstring error;
    // ASSERT stops here because the picture means nothing after a failed decode. The message is
    // narrowed character by character, which is good enough for ASCII text.
    ASSERT_TRUE(DecodePng(c.file, picture, error)) << c.name << ": " << std::string(error.begin(), error.end());
    EXPECT_EQ(picture.Width, c.width) << c.name;
    EXPECT_EQ(picture.Height, c.height) << c.name;
    EXPECT_EQ(picture.Rgba, c.rgba) << c.name;
  }
}

TEST(PngImage, RefusesBadFilesWithAReason) {
  // The file ends with an empty end chunk of 12 bytes: length, type and checksum. Dropping 12
  // bytes therefore leaves whole chunks without an end, while dropping 20 also takes the image
  // data chunk's checksum and the last four bytes of its data.
  std::string good = SolidPng(2, 2, 1, 2, 3);
  std::string badCrc = good;
  // Offset 5 of the data is the second byte of the height, so 2 would read as 65538. The stored
  // checksum is left as it was, and the error must name it.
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
  // One row unpacks to five bytes, a filter byte and one RGBA pixel, and two rows to ten. The size
  // cases rest on this: a 1 x 3 header needs 15 bytes and gets 10, a 1 x 1 header needs 5 and gets
  // 10.
  std::string oneRow = PngImageData({{1, 2, 3, 4}}, 4, {0});
  std::string twoRowData = PngImageData(twoRows, 4, {0});
  // REASON: a part of the error text that says what is wrong.
  struct Case {
    const char* name;
    std::string file;
    const wchar_t* reason;
  } cases[] = {
      {"empty", "", L"Not a PNG"},
      {"not a png", "GIF89a and more text", L"Not a PNG"},
      {"signature only", good.substr(0, 8), L"truncated"},
      {"cut in a chunk", good.substr(0, good.size() - 20), L"truncated"},
      {"no end chunk", good.substr(0, good.size() - 12), L"truncated"},
      {"checksum", badCrc, L"CRC"},
      {"data before header", PngFile({{"IDAT", twoRowData}, {"IEND", ""}}), L"IHDR"},
      {"zero width", PngFile({{"IHDR", PngHeaderData(0, 1, 8, 6)}, {"IEND", ""}}), L"IHDR"},
      {"bad depth", PngFile({{"IHDR", PngHeaderData(1, 1, 4, 2)}, {"IEND", ""}}), L"IHDR"},
      {"unknown interlace method", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 6, 2)}, {"IDAT", twoRowData},
                                            {"IEND", ""}}), L"IHDR"},
      {"too large", PngFile({{"IHDR", PngHeaderData(100000, 100000, 8, 6)}, {"IDAT", oneRow}, {"IEND", ""}}),
       L"too large"},
      {"no image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"IEND", ""}}), L"IEND"},
      {"short image data", PngFile({{"IHDR", PngHeaderData(1, 3, 8, 6)}, {"IDAT", twoRowData}, {"IEND", ""}}),
       L"image data"},
      {"long image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"IDAT", twoRowData}, {"IEND", ""}}),
       L"image data"},
      {"image data chunks not consecutive", PngFile({{"IHDR", PngHeaderData(1, 2, 8, 6)},
                                                     {"IDAT", twoRowData.substr(0, 5)}, {"tEXt", "a"},
                                                     {"IDAT", twoRowData.substr(5)}, {"IEND", ""}}),
       L"image data"},
      {"garbage image data", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"IDAT", "not zlib"}, {"IEND", ""}}),
       L"IDAT"},
      {"unknown filter", badFilter, L"filter"},
      {"palette missing", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 3)},
                                   {"IDAT", PngImageData({{0}}, 1, {0})}, {"IEND", ""}}), L"PLTE"},
      {"index past palette", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 3)}, {"PLTE", Plte({1, 2, 3})},
                                      {"IDAT", PngImageData({{1}}, 1, {0})}, {"IEND", ""}}), L"palette"},
      {"transparency past palette", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 3)}, {"PLTE", Plte({1, 2, 3})},
                                             {"tRNS", std::string("\x10\x20", 2)},
                                             {"IDAT", PngImageData({{0}}, 1, {0})}, {"IEND", ""}}), L"tRNS"},
      {"unknown critical chunk", PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"ZZZZ", ""}, {"IDAT", oneRow},
                                          {"IEND", ""}}), L"critical"},
      {"ancillary chunk checksum", [&] {
         std::string f = PngFile({{"IHDR", PngHeaderData(1, 1, 8, 6)}, {"tEXt", "k\0v"}, {"IDAT", oneRow},
                                  {"IEND", ""}});
         // 8 bytes of signature, 25 of the whole header chunk (12 of framing and 13 of data), then
         // 8 for the text chunk's length and type. The checksum counts even for a chunk whose
         // content is not needed.
         f[8 + 25 + 8] ^= 1; // the text chunk's first data byte
         return f;
       }(), L"CRC"},
  };
  // Some files have more than one thing wrong, and the reason then also settles which check comes
  // first: the 100000 x 100000 picture has a single pixel of data but must be refused for its
  // size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPngPicture picture;
    // A value no case has as its width, so that any write to the picture on a failure shows.
    picture.Width = 77;
    std::wstring error;
    EXPECT_FALSE(DecodePng(c.file, picture, error));
    // The search is case-sensitive, so rewording the decoder's messages can break this test.
    EXPECT_NE(std::wstring::npos, error.find(c.reason)) << std::string(error.begin(), error.end());
    EXPECT_EQ(picture.Width, 77u) << "the picture is left alone";
  }
}

// Pictures from an independent writer (fixtures/png/regenerate.py), each with
// the RGBA pixels it must give: interlaced passes, 16-bit samples, palettes.
TEST(PngImage, DecodesIndependentlyWrittenFixtures) {
  struct Case {
    const wchar_t* name;
    uint32_t width, height;
  } cases[] = {
      {L"adam7-rgba8", 13, 11},   {L"adam7-gray2", 10, 9}, {L"rgba16", 6, 5},     {L"adam7-gray16-key", 5, 7},
      {L"adam7-palette4", 9, 10}, {L"palette8", 17, 3},    {L"palette1", 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    std::string file, expected;
    ASSERT_TRUE(ReadWholeFile(PngFixturePath(c.name + std::wstring(L".png")), file)) << "missing fixture";
    ASSERT_TRUE(ReadWholeFile(PngFixturePath(c.name + std::wstring(L".rgba")), expected)) << "missing fixture";
    // Checked before decoding, so that a pair of files that does not fit the table is not taken
    // for a decoder error. For 13 x 11 the pixel file must have 572 bytes. Widening the width
    // first keeps the product in size_t.
    ASSERT_EQ(size_t{c.width} * c.height * 4, expected.size());
    TPngPicture picture;
    std::wstring error;
    ASSERT_TRUE(DecodePng(file, picture, error)) << std::string(error.begin(), error.end());
    EXPECT_EQ(c.width, picture.Width);
    EXPECT_EQ(c.height, picture.Height);
    EXPECT_EQ(Pixels(expected.begin(), expected.end()), picture.Rgba);
  }
}

TEST(PngImage, DamagedFixturesAreRefusedWithTheReason) {
  std::string good;
  ASSERT_TRUE(ReadWholeFile(PngFixturePath(L"adam7-rgba8.png"), good));
  // The first image data chunk begins after the signature and the header chunk.
  const size_t firstData = 8 + 12 + 13 + 8;
  std::string flipped = good;
  // firstData is 41, so this flips one bit of byte 61, inside the compressed data, and leaves the
  // stored checksum alone. It holds while the image data chunk directly follows the header chunk
  // and has more than 20 bytes.
  flipped[firstData + 20] ^= 0x40;
  struct Case {
    const char* name;
    std::string file;
    const wchar_t* reason;
  } cases[] = {
      {"image data checksum", flipped, L"CRC"},
      {"cut inside a later pass", good.substr(0, good.size() - 200), L"truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPngPicture picture;
    std::wstring error;
    EXPECT_FALSE(DecodePng(c.file, picture, error));
    EXPECT_NE(std::wstring::npos, error.find(c.reason)) << std::string(error.begin(), error.end());
    // Passes that could be decoded before the damage must not show up as a half-filled picture.
    EXPECT_TRUE(picture.Rgba.empty());
  }
}
