#pragma once
// The script data that the authoring tool appends to a copy of the engine:
// where it starts (the end of the PE image), how it is copied out, and how
// its fields are read, in their fixed order, into the script model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/SetupScript.h"

// Damaged script data; the start-up shows it as a runtime error (exit code 11).
class EScriptDataError : public EScriptError {
public:
  using EScriptError::EScriptError;
};

// End of the image described by PE headers: the largest PointerToRawData +
// SizeOfRawData over the section table. 0 when the headers are not a PE image.
uint64_t ImageEndFromHeaders(const uint8_t* headers, size_t size);
// The same from a module's headers as mapped in memory (the running engine,
// or a library loaded as a data file); 0 when they cannot be read.
uint64_t ModuleImageEnd(const void* module);
// The same from the first bytes of a file on disk.
uint64_t FileImageEnd(const std::wstring& path);

// Where the running engine's own script data lies.
struct TScriptDataLocation {
  std::wstring ExePath;
  uint64_t FileSize = 0;
  uint64_t ImageEnd = 0;
  bool HasData() const { return ImageEnd != 0 && FileSize > ImageEnd; }
};
// FALSE when the own executable cannot be opened or its headers read.
bool FindOwnScriptData(TScriptDataLocation& location);

// Writes the bytes of SOURCE from OFFSET on to TARGET (created or replaced).
bool CopyFileTail(const std::wstring& source, uint64_t offset, const std::wstring& target);
// When the file of MODULE (a mapped image) is longer than its image, copies
// what follows to TARGET and returns TRUE; otherwise writes nothing.
bool CopyAppendedData(const std::wstring& libraryFile, const std::wstring& target, const void* module);

// Reads script data (UTF-8, byte-order mark optional) into SCRIPT, which is
// cleared first. The parameter store stays in SCRIPT.ScriptStore until
// AttachScriptStore. Raises EScriptDataError on a line that is not UTF-8, on an
// unreadable number, on data that ends before the last list is closed, on
// per-line lists of different lengths, or on a damaged source reference or
// include marker.
void ReadScriptData(const std::string& bytes, TSetupScript& script);
void ReadScriptDataFile(const std::wstring& path, TSetupScript& script);

// Bytes OFFSET to OFFSET + LENGTH of a file, mapped read-only: the start-up
// writes its copy of the script data and reads it from the same pages, with
// no buffer of its size on the heap.
class TFileRangeView {
public:
  TFileRangeView() = default;
  TFileRangeView(const TFileRangeView&) = delete;
  TFileRangeView& operator=(const TFileRangeView&) = delete;
  ~TFileRangeView() { Close(); }

  // FALSE when the file cannot be opened, the range lies beyond its end or cannot be mapped.
  bool Open(const std::wstring& path, uint64_t offset, uint64_t length);
  std::string_view Bytes() const { return {static_cast<const char*>(view_) + skip_, length_}; }
  // Writes the bytes to TARGET (created or replaced); FALSE on any failure.
  bool WriteTo(const std::wstring& target) const;
  void Close();

private:
  void* file_ = nullptr;
  void* mapping_ = nullptr;
  const void* view_ = nullptr;
  size_t skip_ = 0; // from the mapped start, aligned to the allocation granularity, to OFFSET
  size_t length_ = 0;
};
// Reads the bytes of DATA as ReadScriptData does and closes DATA as soon as
// they are converted: the bytes and the converted text are never held together.
void ReadScriptData(TFileRangeView& data, TSetupScript& script);
// The same, writing the bytes to COPYTARGET (created or replaced) while they
// are converted; when the copy fails it raises EEngineError(kCopyWriteError)
// before any field is read.
void ReadScriptData(TFileRangeView& data, const std::wstring& copyTarget, TSetupScript& script);
inline constexpr const wchar_t* kCopyWriteError = L"Stream write error";

// Loads the language file appended to the archive library LIBRARYFILE
// (copied out to TEMPFILE, loaded, deleted). FALSE when the library is
// missing or carries nothing; a language file that cannot be read raises.
bool LoadAppendedLanguageFile(const std::wstring& libraryFile, const std::wstring& tempFile);

// Items of the parameter store that stand for a single "$".
inline constexpr const wchar_t* kWildDollarMarker = L"$WILD_DOLLAR$";
inline constexpr const wchar_t* kDollarMarker = L"$DOLLAR$";
