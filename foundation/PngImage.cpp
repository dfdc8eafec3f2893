#include "foundation/PngImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "foundation/Utf8Text.h"

namespace {

constexpr size_t kSignatureLength = 8;
constexpr int kRgbaChannels = 4;
constexpr png_byte kOpaque = 0xFF;
constexpr int kIgnoreAllAncillary = -1; // every chunk but IHDR, PLTE, tRNS, IDAT and IEND
// libpng's longest message: its text limit plus a chunk name prefix.
constexpr size_t kFailureChars = 256;

struct TReadState {
  std::string_view bytes;
  size_t pos = 0;
  char failure[kFailureChars] = {}; // the error that stopped the read
  bool tooLarge = false;
};

void OnError(png_structp png, png_const_charp message) {
  // The message may live in the frame the jump leaves.
  auto* state = static_cast<TReadState*>(png_get_error_ptr(png));
  std::strncpy(state->failure, message, kFailureChars - 1);
  png_longjmp(png, 1);
}

// Warnings concern parts the picture does not need; damage is an error.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<TReadState*>(png_get_io_ptr(png));
  if (count > state->bytes.size() - state->pos) png_error(png, "the picture is truncated");
  std::memcpy(out, state->bytes.data() + state->pos, count);
  state->pos += count;
}

struct TReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng reports errors by longjmp: nothing with a destructor may live in this
// frame, so the caller owns the structures and the buffers. PIXELS gets RGBA,
// or one palette index a pixel for palette pictures (libpng's own expansion
// would hide an index past the palette).
bool ReadPixels(TReadStructs& structs, TReadState& state, std::vector<uint8_t>& pixels,
                std::vector<png_bytep>& rows, png_uint_32& width, png_uint_32& height, bool& indexed) {
  png_structp png = structs.png;
  png_infop info = structs.info;
  if (setjmp(png_jmpbuf(png))) return false;
  // The engine shows pictures as stored: no colour management, so the
  // ancillary chunks are skipped unread; what is left must be whole.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, kIgnoreAllAncillary);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(png, 0);
  png_set_read_fn(png, &state, ReadBytes);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (uint64_t{width} * height > kMaxPngPixels) {
    state.tooLarge = true;
    return false;
  }
  indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (indexed) {
    png_set_packing(png);
  } else {
    png_set_expand(png); // gray below 8 bits and a tRNS key colour
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, kOpaque, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = size_t{width} * (indexed ? 1 : kRgbaChannels);
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row layout");
  pixels.resize(stride * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * stride;
  png_read_image(png, rows.data());
  // Checks the rest: surplus image data, the end chunk.
  png_read_end(png, nullptr);
  return true;
}

// Palette indexes to RGBA; false for an index past the palette.
bool MapPalette(const TReadStructs& structs, const std::vector<uint8_t>& indexes, std::vector<uint8_t>& rgba) {
  png_colorp colours = nullptr;
  int colourCount = 0;
  png_get_PLTE(structs.png, structs.info, &colours, &colourCount);
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  png_get_tRNS(structs.png, structs.info, &alphas, &alphaCount, nullptr);
  rgba.resize(indexes.size() * kRgbaChannels);
  uint8_t* out = rgba.data();
  for (uint8_t index : indexes) {
    if (index >= colourCount) return false;
    *out++ = colours[index].red;
    *out++ = colours[index].green;
    *out++ = colours[index].blue;
    *out++ = index < alphaCount ? alphas[index] : kOpaque;
  }
  return true;
}

} // namespace

bool DecodePng(std::string_view bytes, TPngPicture& picture, std::wstring& error) {
  if (bytes.size() < kSignatureLength ||
      png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, kSignatureLength) != 0) {
    error = L"Not a PNG picture";
    return false;
  }
  TReadState state{bytes};
  TReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (structs.png) structs.info = png_create_info_struct(structs.png);
  if (!structs.info) {
    error = L"Not enough memory to read the picture";
    return false;
  }
  std::vector<uint8_t> pixels, rgba;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  bool indexed = false, read = false, mapped = true;
  try {
    read = ReadPixels(structs, state, pixels, rows, width, height, indexed);
    if (read && indexed) mapped = MapPalette(structs, pixels, rgba);
  } catch (const std::bad_alloc&) {
    error = L"Not enough memory to read the picture";
    return false;
  }
  if (!read) {
    error = state.tooLarge ? std::wstring(L"The picture is too large")
                           : L"The picture is damaged: " + Utf8ToWideLenient(state.failure);
    return false;
  }
  if (!mapped) {
    error = L"The picture refers past its palette";
    return false;
  }
  if (!indexed) rgba = std::move(pixels);
  picture.Width = width;
  picture.Height = height;
  picture.Rgba = std::move(rgba);
  return true;
}
