#pragma once
// Line-by-line reading of UTF-8 text data (script data, language files):
// an optional byte-order mark, lines ended by CR LF (a lone LF or CR also ends
// a line, as the authoring tools' readers accept it).
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/StringUtils.h"

class TUtf8Lines {
public:
  // The reader keeps a reference: BYTES must outlive it.
  explicit TUtf8Lines(const std::string& bytes);
  // FALSE at the end of the data; a last line without line end still counts.
  bool ReadLine(std::wstring& line);
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // 1-based number of the line last read, for error messages.
  size_t LineNumber() const { return lineNumber_; }
  bool HadByteOrderMark() const { return hadBom_; }

private:
  const std::string& bytes_;
  size_t pos_ = 0;
  size_t lineNumber_ = 0;
  bool hadBom_ = false;
};

// Strict UTF-8 to UTF-16: FALSE, TEXT untouched, for bytes that are not UTF-8.
bool DecodeUtf8(std::string_view bytes, std::wstring& text);

// Whole file into BYTES; FALSE when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);
