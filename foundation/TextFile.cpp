/*
 * Turns file bytes into wide text and back, and cuts text into lines. DecodeText picks the
 * encoding from a byte-order mark or, without one, by trying UTF-8 and then the ANSI code page. It
 * reports the choice so that the caller can hand it to EncodeText when writing the text back. Both
 * clear their output first, which the helpers rely on for empty input.
 */
#include "foundation/TextFile.h"

#include <windows.h>

#include "foundation/Utf8Text.h"

namespace {

constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LeBom[] = {0xFF, 0xFE};
constexpr unsigned char kUtf16BeBom[] = {0xFE, 0xFF};

template <size_t N>
bool StartsWith(const std::string& bytes, const unsigned char (&mark)[N]) {
  if (bytes.size() < N) return false;
  // The cast matters where char is signed: the byte 0xEF would otherwise compare as -17 and never
  // match the mark.
  for (size_t i = 0; i < N; ++i)
    if (static_cast<unsigned char>(bytes[i]) != mark[i]) return false;
  return true;
}

// START must not exceed the size, or the subtraction wraps; the callers pass the length of a mark
// they have just matched. An odd byte left over fails.
bool DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian, std::wstring& text) {
  if ((bytes.size() - start) % 2 != 0) return false;
  text.resize((bytes.size() - start) / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    auto b0 = static_cast<unsigned char>(bytes[start + 2 * i]);
    auto b1 = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
    // For FF FE 41 00 with start 2, b0 is 0x41 and b1 is 0, which gives 0x0041 in little-endian
    // order.
    text[i] = static_cast<wchar_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  return true;
}

bool DecodeAnsi(const std::string& bytes, std::wstring& text) {
  if (bytes.empty()) return true;
  // The first call only counts the characters. The flag makes bytes that the code page does not
  // define fail instead of being replaced.
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                             n) == n;
}

bool EncodeAnsi(const std::wstring& text, std::string& bytes) {
  if (text.empty()) return true;
  BOOL lossy = FALSE;
  // Without the no-best-fit flag, a character missing from the code page could turn into a
  // lookalike without setting lossy.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  bytes.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                             nullptr, &lossy) == n &&
         !lossy;
}

} // namespace

bool DecodeText(const std::string& bytes, TTextEncoding& encoding, std::wstring& text) {
  text.clear();
  bool ok = false;
  if (StartsWith(bytes, kUtf8Bom)) {
    encoding = TTextEncoding::kUtf8;
    ok = TryUtf8ToWide(std::string_view(bytes).substr(std::size(kUtf8Bom)), text);
  } else if (StartsWith(bytes, kUtf16LeBom)) {
    encoding = TTextEncoding::kUtf16Le;
    ok = DecodeUtf16(bytes, std::size(kUtf16LeBom), false, text);
  } else if (StartsWith(bytes, kUtf16BeBom)) {
    encoding = TTextEncoding::kUtf16Be;
    // UTF-8 is tried before ANSI because a single-byte code page accepts nearly everything: C3 A9
    // is one character in UTF-8 but would read as two there.
    ok = DecodeUtf16(bytes, std::size(kUtf16BeBom), true, text);
  } else if (TryUtf8ToWide(bytes, text)) {
    encoding = TTextEncoding::kUtf8;
    ok = true;
  } else {
    encoding = TTextEncoding::kAnsi;
    ok = DecodeAnsi(bytes, text);
  }
  if (!ok) text.clear();
  return ok;
}

bool EncodeText(const std::wstring& text, TTextEncoding encoding, std::string& bytes) {
  bytes.clear();
  switch (encoding) {
  case TTextEncoding::kUtf8: {
    std::string body;
    // Converted into a separate string, so a failure leaves BYTES empty rather than holding a lone
    // mark.
    if (!TryWideToUtf8(text, body)) return false;
    bytes.assign(std::begin(kUtf8Bom), std::end(kUtf8Bom));
    bytes += body;
    return true;
  }
  case TTextEncoding::kUtf16Le:
  case TTextEncoding::kUtf16Be: {
    const bool big = encoding == TTextEncoding::kUtf16Be;
    if (big)
      bytes.assign(std::begin(kUtf16BeBom), std::end(kUtf16BeBom));
    else
      bytes.assign(std::begin(kUtf16LeBom), std::end(kUtf16LeBom));
    for (wchar_t c : text) {
      // 0x20AC splits into lo AC and hi 20, so little-endian output is AC 20 and big-endian output
      // is 20 AC.
      char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
      bytes += big ? hi : lo;
      bytes += big ? lo : hi;
    }
    return true;
  }
  case TTextEncoding::kAnsi: return EncodeAnsi(text, bytes);
  }
  return false;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line. "a\r\nb\n" gives
    // "a" and "b"; "a\n\nb" keeps its empty middle line.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
