#pragma once
// The engine's one text codec: UTF-16 inside, UTF-8 (and, where Windows asks
// for them, the ANSI and OEM code pages) at the edges. UTF-8 is strict by
// default: invalid bytes or a lone surrogate are an error. The lenient forms
// are for texts that may hold anything (messages of foreign exceptions,
// hand-edited files) and turn each broken sequence into U+FFFD. The forms that
// never raise live in Utf8Codec.h, below the exceptions that use them.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/Utf8Codec.h"

class EUtf8Error : public EEngineError {
public:
  using EEngineError::EEngineError;
};

// Raise EUtf8Error on invalid input.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// What a reader does with a line that is not UTF-8.
enum class TBrokenUtf8 {
  Refuse,  // raise EUtf8Error naming the line
  Replace, // read each broken sequence as U+FFFD
};

// Line-by-line reading of UTF-8 text data (script data, language files):
// an optional byte-order mark, lines ended by CR LF (a lone LF or CR also ends
// a line, as the authoring tools' readers accept it).
class TUtf8Lines {
public:
  // The reader keeps a reference: BYTES must outlive it.
  TUtf8Lines(const std::string& bytes, TBrokenUtf8 broken);
  // FALSE at the end of the data; a last line without line end still counts.
  bool ReadLine(std::wstring& line);
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // 1-based number of the line last read, for error messages.
  size_t LineNumber() const { return lineNumber_; }
  bool HadByteOrderMark() const { return hadBom_; }

private:
  const std::string& bytes_;
  TBrokenUtf8 broken_;
  size_t pos_ = 0;
  size_t lineNumber_ = 0;
  bool hadBom_ = false;
};

// Every line of BYTES, read as TUtf8Lines reads them.
std::vector<std::wstring> ReadUtf8Lines(const std::string& bytes, TBrokenUtf8 broken);

// Whole file into BYTES; FALSE when it cannot be opened or read, or when it
// is larger than MAX_BYTES.
bool ReadWholeFile(const std::wstring& path, std::string& bytes,
                   uint64_t maxBytes = std::numeric_limits<uint64_t>::max());
