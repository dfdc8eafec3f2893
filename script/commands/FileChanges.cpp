// Commands that read or change files and folders directly: binary and text
// reads and writes, the recursive deletes, attributes and renames.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/TextFile.h"
#include "foundation/Utf8Text.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "system/FilePermissionOverride.h"
#include "system/FileSearch.h"
#include "system/SetupLog.h"
#include "system/SystemQueries.h"

namespace {

// These three texts land in the script's result variable in place of the file's content, so
// scripts may compare against them; changing one changes what those scripts see.
constexpr const wchar_t* kOpenFailed = L"QUIL_OPEN_FAILED";
constexpr const wchar_t* kSeekFailed = L"QUIL_SEEK_FAILED";
constexpr const wchar_t* kReadFailed = L"QUIL_READ_FAILED";
constexpr const wchar_t* kReadAllPrefix = L"#READALL\\";
constexpr const wchar_t* kNewlineMarker = L"$NEWLINE$";
constexpr const wchar_t* kAllEntries = L"\\*.*";

// ---- binary files ------------------------------------------------------------

bool IsBlankOrControl(wchar_t c) { return c <= L' '; }

// Cuts every character up to and including the space from both ends, so tabs, line breaks and
// other control characters go as well. In a text of blanks only, first runs up to last and the
// result is empty.
std::wstring TrimBlanks(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Returns either the text or one of the failure markers, checking in the order open, offset,
// count. The first check that fails decides the marker.
std::wstring ReadBinaryText(const std::wstring& file, int64_t offset, int64_t count) {
  TUniqueHandle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return kOpenFailed;
  const uint64_t size = GetFileSizeLongPath(file);
  LARGE_INTEGER position;
  position.QuadPart = offset;
  // The offset must point at an existing byte: in a 10-byte file 9 is the last valid one and 10
  // fails. An empty file therefore gives the seek marker for any offset.
  if (offset < 0 || static_cast<uint64_t>(offset) >= size || !SetFilePointerEx(h.Get(), position, nullptr, FILE_BEGIN))
    return kSeekFailed;
  // The subtraction cannot wrap, because the offset is known to be below the size here. With 100
  // bytes and offset 90, a count of 10 passes and 11 fails; a short read is not offered. The
  // MAXDWORD limit keeps the cast for ReadFile exact.
  if (count <= 0 || static_cast<uint64_t>(count) > size - static_cast<uint64_t>(offset) || count > MAXDWORD)
    return kReadFailed;
  std::string bytes(static_cast<size_t>(count), '\0');
  DWORD got = 0;
  if (!ReadFile(h.Get(), bytes.data(), static_cast<DWORD>(count), &got, nullptr)) return kReadFailed;
  bytes.resize(got);
  // The text ends at the first zero byte: "AB", zero, "CD" gives "AB". Without a zero byte find
  // returns npos, and min then keeps the full length.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  return TrimBlanks(CodePageToWide(CP_ACP, bytes));
}

void CmdReadFromBinaryFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring file = call.Path(1);
  const int64_t offset = call.Number(3, 64);
  const int64_t count = call.Number(4);
  call.SetResult(call.Param(2), ReadBinaryText(file, offset, count));
}

void CmdWriteToBinaryFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring file = call.Path(1);
  std::wstring data = call.Expanded(2);
  const int64_t offset = call.Number(3, 64);
  // The optional terminator is added before the conversion, so it is counted in the bytes to be
  // written.
  if (call.Truth(4)) data += L'\0';
  // OPEN_EXISTING means a missing file is not created, and a share mode of 0 makes the open fail
  // while another program has the file open. Either way the command ends without a message. Bytes
  // outside the written range keep their content.
  TUniqueHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  // A negative offset fails here, before anything is written. An offset past the end is accepted,
  // and the write then makes the file longer.
  if (!SetFilePointerEx(h.Get(), position, nullptr, FILE_BEGIN)) return;
  const std::string bytes = WideToCodePage(CP_ACP, data, 0);
  DWORD written = 0;
  WriteFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// ---- text files --------------------------------------------------------------

// The text file being read line by line: it stays "open" between commands
// until its end is reached, another file is read, or it is written to.
struct TTextReading {
  std::wstring FileName;
  std::vector<std::wstring> Lines;
  // Index of the line the next read returns. It is at the end once it equals the number of lines.
  size_t Next = 0;

  void Forget() {
    FileName.clear();
    Lines.clear();
    Next = 0;
  }
};

// The one reading position shared by all text commands. Reading a second file discards the place
// in the first, so a script that alternates between two files starts each at its top again.
TTextReading& Reading() {
  static TTextReading reading;
  return reading;
}

// FALSE when the file cannot be read or decoded.
bool LoadTextFile(const std::wstring& file, TTextEncoding& encoding, std::vector<std::wstring>& lines) {
  std::string bytes;
  std::wstring text;
  if (!ReadWholeFile(file, bytes) || !DecodeText(bytes, encoding, text)) return false;
  lines = SplitLines(text);
  return true;
}

// Gives the variable an empty value if it has none yet and leaves an existing value alone.
// CmdReadFromTextFile calls it first because a failed read returns without assigning the line
// variable.
void DefineIfMissing(const TCall& call, const std::wstring& param) {
  const std::wstring name = VariableNameOf(param);
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", call.Phase());
}

void CmdReadFromTextFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring lineParam = call.Param(2);
  const std::wstring eofParam = call.Param(3);
  DefineIfMissing(call, lineParam);
  if (!eofParam.empty()) DefineIfMissing(call, eofParam);
  std::wstring file = call.Path(1);
  const bool readAll = file.rfind(kReadAllPrefix, 0) == 0;
  // With the prefix cut off, `#READALL\C:\a.txt` names the same file as `C:\a.txt`, so both forms
  // share one reading position.
  if (readAll) file.erase(0, wcslen(kReadAllPrefix));
  TTextReading& reading = Reading();
  // The file is loaded once and then served from memory, so changes another program makes
  // meanwhile are not seen until the reading ends and starts anew.
  if (reading.FileName.empty() || !SameText(reading.FileName, file)) {
    reading.Forget();
    TTextEncoding encoding;
    if (!LoadTextFile(file, encoding, reading.Lines)) {
      reading.Forget();
      // A file that cannot be loaded reports its end at once, so a script looping until the end
      // stops. The line variable keeps its earlier value.
      if (!eofParam.empty()) call.SetResult(eofParam, BoolToText(true));
      return;
    }
    reading.FileName = file;
  }
  if (reading.Next < reading.Lines.size()) {
    std::wstring line;
    if (readAll) {
      // Joins what is left from the current position, so lines already read are not repeated. The
      // marker goes between lines only: a, b, c become `a$NEWLINE$b$NEWLINE$c`.
      for (; reading.Next < reading.Lines.size(); ++reading.Next) {
        line += reading.Lines[reading.Next];
        if (reading.Next + 1 < reading.Lines.size()) line += kNewlineMarker;
      }
    } else {
      line = reading.Lines[reading.Next++];
    }
    call.SetResult(lineParam, line);
  }
  // The end is reported together with the last line, not one read later: a two-line file gives
  // false, then true. Since the state is forgotten at that point, a further read starts again at
  // the first line.
  const bool atEnd = reading.Next >= reading.Lines.size();
  if (atEnd) reading.Forget();
  if (!eofParam.empty()) call.SetResult(eofParam, BoolToText(atEnd));
}

void CmdWriteToTextFile(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring file = call.Path(1);
  const std::wstring text = call.Expanded(2);
  const bool atTop = call.Truth(3);
  // The remembered lines would be out of date after the write, so the next read of this file loads
  // it afresh from the top.
  if (SameText(Reading().FileName, file)) Reading().Forget();
  // UTF-8 holds for a new file only. For an existing one LoadTextFile receives this variable and
  // fills in the encoding it finds, which the rewrite then keeps.
  TTextEncoding encoding = TTextEncoding::kUtf8;
  std::vector<std::wstring> lines;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !LoadTextFile(file, encoding, lines)) {
    // Rewriting a file we could not read would lose what it holds.
    AppendInstallLogLine(L"Write to Text File: " + file + L" cannot be read or decoded; left as it was");
    return;
  }
  std::vector<std::wstring> added = SplitLines(text);
  // Empty text still adds one blank line.
  if (added.empty()) added.push_back(L"");
  lines.insert(atTop ? lines.begin() : lines.end(), added.begin(), added.end());
  std::wstring whole;
  // Every line is written with its own line break, the last one included, so a later append begins
  // on a new line.
  for (const std::wstring& line : lines) whole += line + L"\r\n";
  std::string bytes;
  // The encoding is tried before the file is touched, so text that cannot be represented costs
  // nothing already stored.
  if (!EncodeText(whole, encoding, bytes)) {
    AppendInstallLogLine(L"Write to Text File: the text does not fit the encoding of " + file + L"; left as it was");
    return;
  }
  // A read-only attribute could block the replacement, so it is lifted first. If the replacement
  // fails, the saved attributes go back; a file that did not exist has none to restore.
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  DWORD error = 0;
  if (!ReplaceFileContents(file, bytes, error) && attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(file.c_str(), attributes);
}

// ---- recursive deletes -------------------------------------------------------

struct TDeleteEntry {
  std::wstring Path;
  DWORD Attributes = INVALID_FILE_ATTRIBUTES;
  std::unique_ptr<TFilePermissionOverride> Permissions;
};

// Deletes what the mask lists, files first and then the emptied folders, from
// the last entry to the first, until a pass frees nothing more. What stays
// gets its attributes and permissions back.
void DeleteListed(const std::wstring& mask) {
  IFileSystem& fs = FileSystem();
  std::vector<std::wstring> listed = FindMatchingFiles(mask, true, true);
  while (!listed.empty()) {
    std::vector<TDeleteEntry> pass(listed.size());
    // The test lowers the unsigned index before the body uses it, so three entries are visited as
    // 2, 1, 0 and the index does not wrap inside the loop.
    for (size_t i = listed.size(); i-- > 0;) {
      TDeleteEntry& e = pass[i];
      e.Path = listed[i];
      TFolderEntry probe;
      // The attributes must be read before the next lines reset them, or the restore would have
      // nothing to give back. If the probe fails, the invalid marker stays and the restore skips
      // the entry.
      if (fs.Probe(e.Path, probe)) e.Attributes = probe.Attributes;
      // The override is kept in the pass, not in this loop, so that it still holds when the
      // folders are removed below.
      e.Permissions = std::make_unique<TFilePermissionOverride>(e.Path, true);
      fs.SetAttributes(e.Path, FILE_ATTRIBUTE_NORMAL);
      fs.RemoveFile(e.Path);
    }
    // Files and folders share one list, so both removals are tried on every path. Folders need a
    // loop of their own because they can go only after the files in them have gone.
    for (size_t i = pass.size(); i-- > 0;) fs.RemoveFolder(pass[i].Path);
    for (TDeleteEntry& e : pass) {
      if (e.Attributes != INVALID_FILE_ATTRIBUTES && e.Attributes != FILE_ATTRIBUTE_NORMAL && fs.Exists(e.Path))
        fs.SetAttributes(e.Path, e.Attributes & ~FILE_ATTRIBUTE_DIRECTORY);
      e.Permissions.reset();
    }
    std::vector<std::wstring> again = FindMatchingFiles(mask, true, true);
    // Only a pass that freed something is worth another; a tree that grows meanwhile must not keep us here.
    if (again.size() >= listed.size()) break;
    // A count that falls from 10 to 4 earns another pass over those 4. If 4 remain again, the loop
    // ends and they stay.
    listed = std::move(again);
  }
}

void RefuseDelete(const std::wstring& command, const std::wstring& path) {
  AppendInstallLogLine(command + L": refused to delete '" + path + L"' (empty, a root, a bare drive or a share)");
}

void CmdDeleteFilesRecursive(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring mask = call.Path(1);
  const std::wstring folder = FolderOfMaskPath(mask);
  // The folder is judged before anything is listed or deleted, and a refusal is only logged: the
  // script goes on.
  if (!IsTreeFolderSafe(folder)) return RefuseDelete(call.Flow.CurrentCommand, mask);
  // A link named as the folder is left alone: its target lies outside the tree.
  if (IsLinkFolder(folder)) return;
  DeleteListed(mask);
}

void CmdRemoveDirectory(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring given = call.Path(1);
  if (!IsTreeFolderSafe(given)) return RefuseDelete(call.Flow.CurrentCommand, given);
  const std::wstring folder = StripTrailingBackslash(given);
  // The mask covers what is in the folder, not the folder itself, which is why RemoveFolder
  // follows. For a link the contents are skipped and only the link's own path is passed to
  // RemoveFolder.
  if (!IsLinkFolder(folder)) DeleteListed(folder + kAllEntries);
  FileSystem().RemoveFolder(folder);
}

// ---- attributes and renames --------------------------------------------------

void CmdSetFileAttributes(const TCall& call) {
  TGuiRedirectionOff redirection;
  constexpr DWORD kFlags[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN,
                              FILE_ATTRIBUTE_SYSTEM};
  DWORD attributes = 0;
  // Parameters 2 to 5 match kFlags in order: read-only, archive, hidden, system. The result
  // replaces the old attributes and does not add to them, so a flag not asked for is cleared. With
  // none set, FILE_ATTRIBUTE_NORMAL stands in for 0.
  for (int i = 0; i < 4; ++i)
    if (call.Truth(i + 2)) attributes |= kFlags[i];
  SetFileAttributesW(call.Path(1).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

void CmdRenameFileFolder(const TCall& call) {
  TGuiRedirectionOff redirection;
  // An existing target is not overwritten: the move fails and both stay as they were. The result
  // is not reported to the script.
  MoveFileW(call.Path(1).c_str(), call.Path(2).c_str());
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Read from Binary File", CmdReadFromBinaryFile, {Required(2)}, TCheckRule::kFileParam1},
    {L"Write to Binary File", CmdWriteToBinaryFile},
    {L"Read from Text File", CmdReadFromTextFile, {Required(2), Optional(3)}},
    {L"Write to Text File", CmdWriteToTextFile},
    {L"Delete Files Recursive", CmdDeleteFilesRecursive},
    {L"Remove Directory", CmdRemoveDirectory},
    {L"Set File Attributes", CmdSetFileAttributes, {}, TCheckRule::kFileParam1},
    {L"Rename File/Folder", CmdRenameFileFolder},
};

const TCommandFamily kFamily(kCommands);

} // namespace
