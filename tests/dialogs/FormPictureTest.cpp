// Pictures of dialog controls. The files under fixtures/pictures were made by
// ImageMagick (regenerate.sh there): 6 x 4 pixels of #C83214, the icon 16 x 16.
#include "dialogs/FormPicture.h"

#include <gtest/gtest.h>

#include "DialogFixtures.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Checks DecodeFormPicture from file bytes to pixels. Fixture files are read whole in binary mode,
// passed bare or with the form stream's wrapping in front, and decoded into a TFormPicture whose
// DIB section is then read back. One table of inputs must give a size and colour, the other must
// give a reason and leave the picture empty. The pictures are a single flat colour, so one pixel
// from the middle stands for the whole image.
std::string Picture(const std::wstring& name) {
  std::ifstream file(std::filesystem::path(DialogFixturePath(L"pictures\\" + name)), std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing fixture";
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The premultiplied BGRA pixel at (x, y) of a decoded picture.
std::array<uint8_t, 4> Pixel(const TFormPicture& picture, int x, int y) {
  // GetObjectW fills a whole DIBSECTION only for a DIB section; a plain bitmap gives the shorter
  // BITMAP, with no bits to read. Rows of 32-bit pixels need no padding, so in a picture 6 wide
  // pixel (3, 2) starts at byte (2 * 6 + 3) * 4 = 60.
  DIBSECTION section{};
  EXPECT_EQ(GetObjectW(picture.Bitmap.Get(), sizeof(section), &section), static_cast<int>(sizeof(section)));
  const uint8_t* bits = static_cast<const uint8_t*>(section.dsBm.bmBits) + (static_cast<size_t>(y) * picture.Width + x) * 4;
  return {bits[0], bits[1], bits[2], bits[3]};
}

// The form stream's wrapping: the graphic class name, for some classes a size.
std::string Wrapped(const std::string& className, const std::string& data, bool withSize) {
  // The name's length goes in one byte, so a class name may have at most 255 characters.
  std::string out(1, static_cast<char>(className.size()));
  out += className;
  if (withSize) {
    uint32_t size = static_cast<uint32_t>(data.size());
    out.append(reinterpret_cast<const char*>(&size), 4);
  }
  return out + data;
}

TEST(FormPicture, EveryFormatDecodesToItsPixels) {
  struct Case {
    const char* name;
    std::string bytes;
    int width, height;
    int tolerance; // JPEG is lossy
    uint8_t alpha;
  };
  const Case cases[] = {
      {"24-bit bitmap", Picture(L"red24.bmp"), 6, 4, 0, 255},
      {"palette bitmap", Picture(L"red8.bmp"), 6, 4, 0, 255},
      {"bitmap in a form stream", Wrapped("TBitmap", Picture(L"red24.bmp"), true), 6, 4, 0, 255},
      {"png", Picture(L"red.png"), 6, 4, 0, 255},
      {"interlaced png", Picture(L"red-interlaced.png"), 6, 4, 0, 255},
      {"png in a form stream", Wrapped("TPngImage", Picture(L"red.png"), false), 6, 4, 0, 255},
      {"half transparent png", Picture(L"red-alpha.png"), 6, 4, 2, 128},
      {"jpeg", Picture(L"red.jpg"), 6, 4, 4, 255},
      {"progressive jpeg", Picture(L"red-progressive.jpg"), 6, 4, 4, 255},
      {"jpeg in a form stream", Wrapped("TJPEGImage", Picture(L"red.jpg"), true), 6, 4, 4, 255},
      {"icon", Picture(L"red.ico"), 16, 16, 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFormPicture picture;
    std::wstring error;
    ASSERT_TRUE(DecodeFormPicture(c.bytes, picture, error)) << std::string(error.begin(), error.end());
    EXPECT_EQ(picture.Width, c.width);
    EXPECT_EQ(picture.Height, c.height);
    auto p = Pixel(picture, c.width / 2, c.height / 2);
    EXPECT_NEAR(p[3], c.alpha, 1);
    // Colours are premultiplied: at alpha 128 the red 200 becomes 200 * 128 / 255 = 100. The extra
    // 1 absorbs rounding, as the integer division here truncates.
    EXPECT_NEAR(p[2], 200 * c.alpha / 255, c.tolerance + 1);
    EXPECT_NEAR(p[1], 50 * c.alpha / 255, c.tolerance + 1);
    EXPECT_NEAR(p[0], 20 * c.alpha / 255, c.tolerance + 1);
  }
}

TEST(FormPicture, DamagedDataIsRefusedWithAReason) {
  std::string png = Picture(L"red.png"), jpeg = Picture(L"red.jpg"), bmp = Picture(L"red24.bmp");
  std::string bmpBadOffset = bmp;
  uint32_t offset = 0xFFFFFF;
  std::memcpy(bmpBadOffset.data() + 10, &offset, 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts fall inside structures: 20 bytes are the 14-byte file header and 6 bytes of the next
  // one, 22 are the icon directory and its single entry without an image.
  const Case cases[] = {
      {"empty", ""},
      {"class name only", Wrapped("TBitmap", "", true)},
      {"unknown format", "GIF89a...."},
      {"png cut short", png.substr(0, png.size() / 2)},
      {"jpeg cut short", jpeg.substr(0, 40)},
      {"bitmap header cut", bmp.substr(0, 20)},
      {"bitmap pixels beyond the file", bmpBadOffset},
      {"icon directory only", Picture(L"red.ico").substr(0, 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFormPicture picture;
    std::wstring error;
    EXPECT_FALSE(DecodeFormPicture(c.bytes, picture, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(picture);
  }
}

} // namespace
