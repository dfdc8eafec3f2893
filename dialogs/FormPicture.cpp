/*
 * Turns the bytes of a stored picture into a 32-bit DIB section and draws it with alpha.
 * DecodeFormPicture strips the optional class name and size, then picks a decoder by the first
 * bytes of the data. Each decoder checks sizes before it asks MakeSection for the bitmap, which
 * the TFormPicture then owns. PNG and JPEG rows pass through FromRgba, while BMP and ICO are drawn
 * into the section by GDI. DrawFormPicture expects the premultiplied pixels that this leads to.
 */
#include "dialogs/FormPicture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "foundation/PngImage.h"

namespace {

// Larger pictures are refused before any pixel memory is taken.
constexpr uint64_t kMaxPixels = kMaxPngPixels;

// A 32-bit top-down DIB section; BITS receives its pixels (BGRA).
bool MakeSection(int width, int height, TFormPicture& picture, uint8_t*& bits) {
  // The picture takes ownership of the bitmap, so bits is valid just as long as picture keeps it.
  BITMAPINFO info = TopDownBitmapInfo(width, height);
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bitmap) return false;
  picture.Bitmap.Reset(bitmap);
  picture.Width = width;
  picture.Height = height;
  bits = static_cast<uint8_t*>(pixels);
  return true;
}

// RGBA rows (straight alpha) into the premultiplied BGRA section.
bool FromRgba(const uint8_t* rgba, int width, int height, int channels, TFormPicture& picture) {
  uint8_t* bits = nullptr;
  if (!MakeSection(width, height, picture, bits)) return false;
  size_t count = static_cast<size_t>(width) * height;
  // GdiAlphaBlend needs colours already multiplied by alpha: red 255 at alpha 128 is stored as
  // 128. Three-channel input counts as opaque.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = rgba + i * channels;
    uint8_t a = channels == 4 ? s[3] : 255;
    bits[i * 4 + 0] = static_cast<uint8_t>(s[2] * a / 255);
    bits[i * 4 + 1] = static_cast<uint8_t>(s[1] * a / 255);
    bits[i * 4 + 2] = static_cast<uint8_t>(s[0] * a / 255);
    bits[i * 4 + 3] = a;
  }
  GdiFlush();
  return true;
}

bool DecodeBmp(std::string_view data, TFormPicture& picture, std::wstring& error) {
  if (data.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) {
    error = L"the bitmap is cut short";
    return false;
  }
  // Copied out with memcpy because the bytes in data need not be aligned for these structures.
  BITMAPFILEHEADER file;
  std::memcpy(&file, data.data(), sizeof(file));
  BITMAPINFOHEADER header;
  std::memcpy(&header, data.data() + sizeof(file), sizeof(header));
  int width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // The pixels must start inside the data and after both headers; with a 40-byte info header that
  // means offset 54 at the earliest. The product is taken in 64 bits so that it cannot wrap before
  // the limit is tested.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > kMaxPixels ||
      file.bfOffBits >= data.size() || file.bfOffBits < sizeof(file) + header.biSize) {
    error = L"the bitmap header is damaged";
    return false;
  }
  // Windows reads every bitmap format (palettes, RLE, bit fields) into the section.
  std::string packed(data.substr(sizeof(file)));
  uint8_t* bits = nullptr;
  if (!MakeSection(width, height, picture, bits)) {
    error = L"no memory for the bitmap";
    return false;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, picture.Bitmap.Get());
  // packed starts at the info header, 14 bytes into the file, so the pixel offset shrinks by the
  // same amount: 54 becomes 40.
  int lines = StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height,
                            packed.data() + (file.bfOffBits - sizeof(file)),
                            reinterpret_cast<const BITMAPINFO*>(packed.data()), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  GdiFlush();
  // Drops the section again, so a failed decode leaves no blank bitmap that would count as a
  // picture.
  if (lines <= 0) {
    picture = TFormPicture();
    error = L"Windows could not read the bitmap";
    return false;
  }
  // StretchDIBits gives no dependable alpha, so every pixel is made opaque. The GdiFlush above
  // must come first, since GDI may still have drawing queued for these bits.
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) bits[i * 4 + 3] = 255;
  return true;
}

bool DecodeIcon(std::string_view data, TFormPicture& picture, std::wstring& error) {
  // The directory entries give each image's offset and size in the file.
  struct Entry {
    BYTE w, h, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes, offset;
  };
  constexpr size_t kDirHeader = 6;
  WORD count = 0;
  // With too little data count stays 0, no entry is chosen and the icon is reported as damaged.
  if (data.size() >= kDirHeader) std::memcpy(&count, data.data() + 4, sizeof(count));
  // The largest image with the most colours.
  int best = -1;
  uint64_t bestScore = 0;
  for (WORD i = 0; i < count && kDirHeader + (i + 1) * sizeof(Entry) <= data.size(); ++i) {
    Entry e;
    std::memcpy(&e, data.data() + kDirHeader + i * sizeof(Entry), sizeof(e));
    // A stored width or height of 0 means 256. The area is shifted above the colour depth so that
    // size decides first: 48 by 48 at 8 bits scores 589832 and beats 32 by 32 at 32 bits with
    // 262176. On a tie the earlier entry stays.
    uint64_t score = (static_cast<uint64_t>(e.w ? e.w : 256) * (e.h ? e.h : 256) << 8) + e.bitCount;
    if (best < 0 || score > bestScore) best = i, bestScore = score;
  }
  if (best >= 0) {
    Entry e;
    std::memcpy(&e, data.data() + kDirHeader + best * sizeof(Entry), sizeof(e));
    // Added in 64 bits, as two large 32-bit values could wrap and pass the test.
    if (static_cast<uint64_t>(e.offset) + e.bytes > data.size()) {
      error = L"the icon is damaged";
      return false;
    }
    int w = e.w ? e.w : 256, h = e.h ? e.h : 256;
    constexpr DWORD kIconFormatVersion = 0x00030000;
    TUniqueIcon icon(CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(data.data() + e.offset)),
                                              e.bytes, TRUE, kIconFormatVersion, w, h, LR_DEFAULTCOLOR));
    uint8_t* bits = nullptr;
    if (!icon || !MakeSection(w, h, picture, bits)) {
      error = L"Windows could not read the icon";
      return false;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture.Bitmap.Get());
    DrawIconEx(dc, 0, 0, icon.Get(), w, h, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
    GdiFlush();
    return true;
  }
  error = L"the icon is damaged";
  return false;
}

// Manager must stay the first member: libjpeg hands back a pointer to it, and JpegFailed casts
// that to the whole structure.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the decoder's state is still there.
void JpegFailed(j_common_ptr info) {
  auto* e = reinterpret_cast<TJpegError*>(info->err);
  e->Manager.format_message(info, e->Message);
  std::longjmp(e->Jump, 1);
}

bool DecodeJpeg(std::string_view data, TFormPicture& picture, std::wstring& error) {
  jpeg_decompress_struct info{};
  TJpegError e{};
  info.err = jpeg_std_error(&e.Manager);
  e.Manager.error_exit = JpegFailed;
  // Silences the library's warnings, which would otherwise go to stderr.
  e.Manager.output_message = [](j_common_ptr) {};
  // Nothing with a destructor lives between setjmp and the calls that may jump back.
  std::vector<uint8_t>* rgb = new std::vector<uint8_t>();
  // Errors in the libjpeg calls below land here. The pointer rgb is set before setjmp and not
  // changed afterwards, so its value is still defined after the jump.
  if (setjmp(e.Jump)) {
    jpeg_destroy_decompress(&info);
    delete rgb;
    error = L"the JPEG picture is damaged: ";
    for (const char* c = e.Message; *c; ++c) error += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // Must come between reading the header, which sets the default, and starting the decoder. It
  // gives the three components per pixel that FromRgba is told to expect.
  info.out_color_space = JCS_RGB;
  if (static_cast<uint64_t>(info.image_width) * info.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    delete rgb;
    error = L"the JPEG picture is too large";
    return false;
  }
  jpeg_start_decompress(&info);
  size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
  rgb->resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb->data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  jpeg_destroy_decompress(&info);
  // The decoder is already destroyed, so no jump can cross FromRgba and skip its destructors.
  bool ok = FromRgba(rgb->data(), width, height, 3, picture);
  delete rgb;
  if (!ok) error = L"no memory for the JPEG picture";
  return ok;
}

// substr cuts the prefix length down to what is there, so short data simply compares unequal.
bool StartsWith(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

} // namespace

BITMAPINFO TopDownBitmapInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory. At 32 bits a row has no padding, which
  // lets the decoders index pixels as i * 4.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

bool DecodeFormPicture(std::string_view data, TFormPicture& picture, std::wstring& error) {
  picture = TFormPicture();
  // A graphic class name first, as the form stream stores pictures.
  if (!data.empty() && static_cast<unsigned char>(data[0]) < 64 && data.size() > 1u + static_cast<unsigned char>(data[0]) &&
      data[1] == 'T') {
    // For "\x07TBitmap" this drops 8 bytes: the length and the seven letters. The size after it is
    // dropped just when it matches the rest exactly; otherwise those four bytes belong to the
    // picture.
    data.remove_prefix(1 + static_cast<unsigned char>(data[0]));
    uint32_t size = 0;
    if (data.size() >= 4) std::memcpy(&size, data.data(), 4);
    if (data.size() >= 4 && size == data.size() - 4) data.remove_prefix(4);
  }
  if (data.empty()) {
    error = L"no picture";
    return false;
  }
  if (StartsWith(data, "BM")) return DecodeBmp(data, picture, error);
  if (StartsWith(data, "\x89PNG")) {
    TPngPicture png;
    if (!DecodePng(data, png, error)) return false;
    if (!FromRgba(png.Rgba.data(), static_cast<int>(png.Width), static_cast<int>(png.Height), 4, picture)) {
      error = L"no memory for the PNG picture";
      return false;
    }
    return true;
  }
  if (StartsWith(data, "\xFF\xD8")) return DecodeJpeg(data, picture, error);
  // The length is given because the prefix holds zero bytes, and a plain literal would end at the
  // first.
  if (StartsWith(data, std::string_view("\0\0\1\0", 4))) return DecodeIcon(data, picture, error);
  error = L"unknown picture format";
  return false;
}

void DrawFormPicture(HDC dc, const TFormPicture& picture, const RECT& target, BYTE opacity) {
  if (!picture) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, picture.Bitmap.Get());
  BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity, AC_SRC_ALPHA};
  GdiAlphaBlend(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, source, 0, 0,
                picture.Width, picture.Height, blend);
  // The bitmap is taken out of the DC before the DC goes, so its owner can delete it later.
  SelectObject(source, old);
  DeleteDC(source);
}
