#pragma once
// Pictures of dialog controls (Picture.Data, Glyph.Data, PngImage.Data): the
// stored graphic class name and its data, decoded into a 32-bit premultiplied
// top-down DIB section. BMP and ICO through Windows itself, PNG through
// libpng, JPEG through libjpeg.
#include <windows.h>

#include <string>
#include <string_view>

#include "foundation/Handles.h"

struct TFormPicture {
  TUniqueBitmap Bitmap;
  int Width = 0;
  int Height = 0;
  explicit operator bool() const { return static_cast<bool>(Bitmap); }
};

// The header of a 32-bit top-down DIB of that size (BGRA rows from the top).
BITMAPINFO TopDownBitmapInfo(int width, int height);

// Decodes a property's bytes: a graphic class name (length byte), an
// optional 32-bit size and the file data; or a bare picture file. False with
// ERROR set when the data is no picture this build reads.
bool DecodeFormPicture(std::string_view data, TFormPicture& picture, std::wstring& error);
// Draws the picture stretched into the rectangle, blending its alpha (and the opacity).
void DrawFormPicture(HDC dc, const TFormPicture& picture, const RECT& target, BYTE opacity = 255);
