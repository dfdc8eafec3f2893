#pragma once
// Text files read and written back in the encoding they came in: UTF-8 (with
// or without a byte-order mark), UTF-16 with a byte-order mark (either byte
// order) or the system ANSI code page. A file that does not decode is never
// taken for another encoding, so a rewrite cannot garble it.
#include <cstdint>
#include <string>
#include <vector>

enum class TTextEncoding : uint8_t { kUtf8, kUtf16Le, kUtf16Be, kAnsi };

// FALSE when BYTES are none of the encodings above (a broken UTF-8 or
// UTF-16 file, say); TEXT is then empty.
bool DecodeText(const std::string& bytes, TTextEncoding& encoding, std::wstring& text);
// UTF-8 and UTF-16 are written with a byte-order mark. FALSE when TEXT holds
// a character the encoding cannot carry (ANSI).
bool EncodeText(const std::wstring& text, TTextEncoding encoding, std::string& bytes);

// Lines ended by CR LF, LF or CR; a last line without an end counts, a final
// line end adds no empty line.
std::vector<std::wstring> SplitLines(const std::wstring& text);
