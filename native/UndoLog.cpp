/*
 * Keeps the undo log of the native engine in four text files, where line n of each together make
 * up record n. A request must come in before its operation changes anything: a capture function
 * copies the old content into the saved folder and returns the record that would bring it back.
 * Records wait in memory until Flush appends them, at once outside a group and at its commit or
 * end inside one. A written record is taken back by a later done mark that names its index. Load
 * and Save carry the whole log through memory, and reading also repairs an interrupted append.
 */
#include "native/UndoLog.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "system/SecureFolders.h"

namespace {

constexpr const wchar_t* kNativeLogging = L"NATIVE_LOGGING";
constexpr const wchar_t* kLoggingOff = L"FALSE";
constexpr const wchar_t* kSavedPrefix = L"old";

// Keeps the trailing slash: "C:\Logs\app" gives "C:\Logs\". A base without a slash gives an empty
// text, which callers take as having no folder.
std::wstring FolderOf(const std::wstring& base) {
  size_t slash = base.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : base.substr(0, slash + 1);
}

// The path up to its last backslash; the path itself when it has none.
std::wstring ParentOf(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring LogPath(const std::wstring& base, int file) { return base + kUndoSuffixes[file]; }

[[noreturn]] void RaiseLogError(const std::wstring& what, DWORD code) {
  std::wstring text = what;
  std::wstring system = SystemErrorMessage(code);
  if (!system.empty()) text += L": " + system;
  throw ENativeLogError(text);
}

void AppendText(HANDLE file, const std::wstring& path, const std::string& text) {
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
    RaiseLogError(L"Cannot write " + path, GetLastError());
}

// A registry key on this machine or on COMPUTER, in the engine's view.
class TRegistryTarget {
public:
  TRegistryTarget(HKEY root, const std::wstring& computer) : root_(root) {
    if (!computer.empty() && RegConnectRegistryW(computer.c_str(), root, remote_.Out()) == ERROR_SUCCESS)
      root_ = remote_.Get();
  }
  HKEY Root() const { return root_; }

private:
  HKEY root_;
  TUniqueKey remote_;
};

// The default logs live in the engine cache: an all-users one is made with
// its protected DACL, or refused, before anything is written into it.
bool MakeLogFolder(const std::wstring& folder) {
  std::wstring cache = FolderOf(NativeUndoLog().DefaultBase());
  if (cache.empty() || !SameText(StripTrailingBackslash(cache), StripTrailingBackslash(folder)))
    return ForceDirectoriesLong(folder);
  DWORD error = 0;
  if (MakeEngineCacheFolder(folder, TextToBool(GetVariable(L"ALLUSERS")), error)) return true;
  // Callers build their message from GetLastError, so the error handed back in a variable is put
  // there.
  SetLastError(error);
  return false;
}

// Makes the log folder first through MakeLogFolder, since ForceDirectoriesLong alone would create
// the cache folder without its protection. For "C:\Logs\app.native.saved\" the log folder is
// "C:\Logs".
std::wstring NewSavedName(const std::wstring& savedFolder) {
  std::wstring logFolder = ParentOf(StripTrailingBackslash(savedFolder));
  if (!IsExistingFolder(logFolder) && !MakeLogFolder(logFolder))
    RaiseLogError(L"Cannot create " + logFolder, GetLastError());
  if (!ForceDirectoriesLong(savedFolder)) RaiseLogError(L"Cannot create " + savedFolder, GetLastError());
  wchar_t name[MAX_PATH];
  // The 0 makes Windows pick a free name and create the empty file, so the name is already taken
  // when it is returned.
  if (!GetTempFileNameW(savedFolder.c_str(), kSavedPrefix, 0, name))
    RaiseLogError(L"Cannot name a copy in " + savedFolder, GetLastError());
  return name;
}

void WriteSaved(const std::wstring& path, const std::string& bytes) {
  DWORD error = 0;
  if (!ReplaceFileContents(path, bytes, error)) RaiseLogError(L"Cannot write " + path, error);
}

std::wstring NewRunId() { return NewGuidText(); }

} // namespace

// HKEY_LOCAL_MACHINE is stored as -2147483646; going through int32_t and LONG_PTR extends the
// sign, which gives the 64-bit handle value Windows defines. Text that is no number, or does not
// fit a long, gives null.
HKEY RegistryRootFromText(const std::wstring& text) {
  try {
    return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<int32_t>(std::stol(text))));
  } catch (const std::exception&) {
    return nullptr;
  }
}

void SplitRegistryRootItem(const std::wstring& item, HKEY& root, std::wstring& computer) {
  size_t bar = item.find(L'|');
  root = RegistryRootFromText(item.substr(0, bar));
  computer = bar == std::wstring::npos ? std::wstring() : item.substr(bar + 1);
}

bool ReadIniValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                  std::wstring& value) {
  // Room for the longest INI value the operations read.
  constexpr DWORD kIniValueChars = 266240;
  // A default no INI value can hold: tells a missing key from an empty one.
  constexpr const wchar_t* kIniMissing = L"\x01\x02missing";
  std::wstring buffer(kIniValueChars, L'\0');
  DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), kIniMissing, buffer.data(),
                                          kIniValueChars, file.c_str());
  buffer.resize(length);
  if (buffer == kIniMissing) return false;
  value = buffer;
  return true;
}

std::wstring RegistryRootText(HKEY root) {
  return std::to_wstring(static_cast<int32_t>(reinterpret_cast<LONG_PTR>(root)));
}

std::wstring RegistryRootItem(HKEY root, const std::wstring& computer) {
  return RegistryRootText(root) + L"|" + computer;
}

// Builds the request as if nothing were there yet; the capture step swaps it for a restore record
// when it finds an old value to keep. Appended and prepended items are named singly so that the
// replay can take out just that item.
TUndoRecord RegistryWriteRequest(HKEY root, const std::wstring& computer, const std::wstring& key,
                                 const std::wstring& valueName, const std::wstring& writeType,
                                 const std::wstring& written) {
  std::wstring rootItem = RegistryRootItem(root, computer);
  if (writeType == L"APPEND" || writeType == L"PREPEND")
    return undo::TRemoveRegistryItem{rootItem, key, valueName, writeType, written};
  return undo::TDeleteRegistry{rootItem, key, valueName, {}};
}

std::wstring SaveOldFile(const std::wstring& savedFolder, const std::wstring& path) {
  if (!IsExistingFileLong(path)) return {};
  std::wstring saved = NewSavedName(savedFolder);
  // NewSavedName has already created the target, hence FALSE to allow overwriting. On failure the
  // error is read before DeleteFileW can change it, and the placeholder is removed.
  if (!CopyFileW(LongPathForm(path).c_str(), saved.c_str(), FALSE)) {
    DWORD code = GetLastError();
    DeleteFileW(saved.c_str());
    RaiseLogError(L"Cannot keep a copy of " + path, code);
  }
  return saved;
}

// The saved file holds the value type in its first four bytes and the raw data after them, so a
// REG_DWORD takes 8 bytes. ReadSavedRegistryValue relies on this layout.
std::wstring SaveOldRegistryValue(const std::wstring& savedFolder, HKEY root, const std::wstring& computer,
                                  const std::wstring& key, const std::wstring& valueName) {
  TRegistryTarget target(root, computer);
  TUniqueKey opened;
  if (RegOpenKeyExW(target.Root(), key.c_str(), 0, KEY_QUERY_VALUE | RegistryViewFlag(), opened.Out()) !=
      ERROR_SUCCESS)
    return {};
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(opened.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  std::string bytes(sizeof(DWORD) + size, '\0');
  // The first call only measured the data. If the value grows in between, this read fails and the
  // check below throws rather than saving a cut value.
  if (status == ERROR_SUCCESS)
    status = RegQueryValueExW(opened.Get(), valueName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(bytes.data() + sizeof(DWORD)), &size);
  if (status != ERROR_SUCCESS) RaiseLogError(L"Cannot read " + key + L"\\" + valueName, status);
  bytes.resize(sizeof(DWORD) + size);
  memcpy(bytes.data(), &type, sizeof(DWORD));
  std::wstring saved = NewSavedName(savedFolder);
  WriteSaved(saved, bytes);
  return saved;
}

// An empty old value still gives a saved file, of zero bytes; only a missing file or key gives an
// empty name.
std::wstring SaveOldIniValue(const std::wstring& savedFolder, const std::wstring& file,
                             const std::wstring& section, const std::wstring& key) {
  std::wstring value;
  if (!IsExistingFileLong(file) || !ReadIniValue(file, section, key, value)) return {};
  std::wstring saved = NewSavedName(savedFolder);
  WriteSaved(saved, WideToUtf8Lenient(value));
  return saved;
}

bool ReadSavedRegistryValue(const std::wstring& saved, DWORD& type, std::string& data) {
  std::string bytes;
  if (!ReadWholeFile(saved, bytes) || bytes.size() < sizeof(DWORD)) return false;
  memcpy(&type, bytes.data(), sizeof(DWORD));
  data = bytes.substr(sizeof(DWORD));
  return true;
}

bool ReadSavedText(const std::wstring& saved, std::wstring& text) {
  std::string bytes;
  if (!ReadWholeFile(saved, bytes)) return false;
  text = Utf8ToWideLenient(bytes);
  return true;
}

// Picks the undo by what is there now. An item added to an existing REG_MULTI_SZ is undone by
// removing that item alone, which leaves the other items as they are by then. Another existing
// value is saved whole and restored. An absent value is deleted, along with the keys the write
// will create.
std::optional<TUndoRecord> CaptureWriteRegistryItem(TUndoCapture& capture,
                                                     const undo::TRemoveRegistryItem& write) {
  HKEY root;
  std::wstring computer;
  SplitRegistryRootItem(write.Root, root, computer);
  std::wstring key = StripTrailingBackslash(write.Key);
  if (RegistryValueExists(root, key, write.ValueName, computer)) {
    DWORD type = 0;
    GetRegistryValueType(root, key, write.ValueName, computer, type);
    if ((write.WriteType == L"APPEND" || write.WriteType == L"PREPEND") && type == REG_MULTI_SZ)
      return undo::TRemoveRegistryItem{write.Root, key, write.ValueName, write.WriteType, write.Item};
    std::wstring copy = SaveOldRegistryValue(capture.SavedFolder, root, computer, key, write.ValueName);
    if (!copy.empty()) return undo::TRestoreRegistry{write.Root, key, write.ValueName, copy};
  }
  undo::TDeleteRegistry record{write.Root, key, write.ValueName, {}};
  // Walks up until a key exists, so the list runs from the deepest key outwards. With only
  // Software present, Software\A\B records Software\A\B and then Software\A. ParentOf returns a
  // name without a backslash unchanged, which ends the loop.
  for (std::wstring path = key; !path.empty() && !RegistryKeyExists(root, path, computer);) {
    std::wstring parent = ParentOf(path);
    if (parent == path) break;
    record.CreatedKeys.push_back(path);
    path = parent;
  }
  return record;
}

std::optional<TUndoRecord> CaptureWriteRegistry(TUndoCapture& capture, const undo::TDeleteRegistry& write) {
  return CaptureWriteRegistryItem(capture, {write.Root, write.Key, write.ValueName, L"", L""});
}

std::optional<TUndoRecord> CaptureCreateFile(TUndoCapture& capture, const undo::TDeleteFile& create) {
  std::wstring copy = SaveOldFile(capture.SavedFolder, create.File);
  if (!copy.empty()) return undo::TRestoreFile{create.File, copy};
  return create;
}

std::optional<TUndoRecord> CaptureEditIniFile(TUndoCapture& capture, const undo::TRemoveIniEntry& edit) {
  // With a Value given, the request is recorded as it stands, without a saved copy; with none, the
  // old text of the key is kept when there is one.
  if (edit.Value.empty()) {
    std::wstring copy = SaveOldIniValue(capture.SavedFolder, edit.File, edit.Section, edit.Key);
    if (!copy.empty()) return undo::TRestoreIniEntry{edit.File, edit.Section, edit.Key, copy};
  }
  return edit;
}

std::optional<TUndoRecord> CaptureSetEnvironment(TUndoCapture& capture, const undo::TDeleteEnvironment& set) {
  if (set.Replaced) {
    std::wstring copy = SaveOldEnvironmentValue(capture.SavedFolder, RegistryRootFromText(set.Root), set.Key, set.Name);
    if (!copy.empty()) return undo::TRestoreEnvironment{set.Root, set.Key, set.Name, copy};
  }
  return set;
}

// Only the first entry of the request is read. For C:\A\B\C with just C:\A present, the record
// lists C:\A\B\C and then C:\A\B, so removal can go from the inside out.
std::optional<TUndoRecord> CaptureCreateFolder(TUndoCapture&, const undo::TDeleteFolder& create) {
  undo::TDeleteFolder record;
  std::wstring folder = create.Folders.empty() ? std::wstring() : create.Folders[0];
  for (std::wstring path = StripTrailingBackslash(folder); !path.empty() && !IsExistingFolder(path);) {
    std::wstring parent = ParentOf(path);
    if (parent == path) break;
    record.Folders.push_back(path);
    path = parent;
  }
  // An existing folder was not made by the install.
  if (record.Folders.empty()) return std::nullopt;
  return record;
}

TNativeUndoLog::TNativeUndoLog() = default;

TNativeUndoLog::TNativeUndoLog(std::function<std::wstring()> defaultBase) : defaultBase_(std::move(defaultBase)) {}

void TNativeUndoLog::CloseFiles() {
  for (TUniqueHandle& file : files_) file.Reset();
}

void TNativeUndoLog::SetDefaultBaseProvider(std::function<std::wstring()> provider) {
  defaultBase_ = std::move(provider);
}

std::wstring TNativeUndoLog::DefaultBase() const { return defaultBase_ ? defaultBase_() : std::wstring(); }

// A base named in NATIVE_LOGGING counts only when its folder and all four files exist already,
// since the check is made with create off. Everything else, FALSE included, falls back to the
// default base.
std::wstring TNativeUndoLog::GetNativeLogBase() const {
  std::wstring named = GetVariable(kNativeLogging);
  if (!named.empty() && !SameText(named, kLoggingOff) && IsExistingFolder(FolderOf(named)) &&
      CheckNativeLogFiles(named, false))
    return named;
  return DefaultBase();
}

bool TNativeUndoLog::Logging() const { return !SameText(GetVariable(kNativeLogging), kLoggingOff); }

std::wstring TNativeUndoLog::SavedFolderOf(const std::wstring& base) { return base + L".native.saved\\"; }

// Inside a group each request gets a slot, even one that records nothing or comes while logging is
// off, so that slot n matches the nth request for DropGroupRecord. Outside a group the record
// reaches the disk before this returns.
void TNativeUndoLog::Record(const TUndoRecord& request) {
  if (groupDepth_ > 0) groupRecords_.emplace_back();
  if (!Logging()) return;
  size_t before = pending_.Count();
  RecordOne(request);
  if (groupDepth_ > 0 && pending_.Count() > before) groupRecords_.back() = {true, int64_t(before)};
  if (groupDepth_ == 0) Flush(GetNativeLogBase());
}

void TNativeUndoLog::RecordOne(const TUndoRecord& request) {
  const TUndoKind& kind = UndoKindOf(request);
  if (!kind.Capture) return;
  std::wstring base = CurrentBase();
  // Saving an old content may be the first thing that makes the log folder.
  if (runBase_.empty() && !FolderOf(base).empty() && !IsExistingFolder(FolderOf(base))) runCreatedFolder_ = true;
  TUndoCapture capture{SavedFolderOf(base)};
  std::optional<TUndoRecord> record = kind.Capture(capture, request);
  if (record) pending_.Append(*record, GetBitnessMode());
}

// Takes back the newest record. While pending it just leaves memory; once written, a done mark is
// appended for it, and the index is set to -1 so that a second call does not mark it again.
void TNativeUndoLog::DropLast() {
  if (!Logging()) return;
  if (pending_.Count() > 0) {
    for (TGroupRecord& record : groupRecords_)
      if (record.Pending && record.Index == int64_t(pending_.Count()) - 1) record = {};
    pending_.PopBack();
    return;
  }
  // Inside a committed group the record stays: its replay finds nothing to undo.
  if (groupDepth_ > 0 || lastWrittenIndex_ < 0) return;
  MarkDone(lastWrittenBase_, lastWrittenIndex_, true);
  lastWrittenIndex_ = -1;
}

// Returns the folder it had to make, or an empty text. With nothing pending, a missing folder is
// left missing, while an existing one gets its four empty files if it has none.
std::wstring TNativeUndoLog::Flush(const std::wstring& base) {
  std::wstring created;
  std::wstring folder = FolderOf(base);
  if (folder.empty()) {
    if (pending_.Count() == 0) return created;
    throw ENativeLogError(L"No folder for the undo logs: " + base);
  }
  if (!IsExistingFolder(folder)) {
    if (pending_.Count() == 0) return created;
    if (!MakeLogFolder(folder)) RaiseLogError(L"Cannot create " + folder, GetLastError());
    created = folder;
    if (runBase_.empty()) runCreatedFolder_ = true;
  }
  if (pending_.Count() == 0) {
    // The four files mark a native installation, whatever they hold.
    CheckNativeLogFiles(base, true);
    return created;
  }
  TUndoLists lists;
  // The first write of a run to a base starts with a run-start line, and so does the first one
  // after a switch to another base.
  if (runBase_ != base) {
    lists.Append(undo_action::kRunStart, NewRunId(), 0, GetBitnessMode());
  }
  for (size_t i = 0; i < pending_.Count(); ++i) {
    lists.Elements.push_back(pending_.Elements[i]);
    lists.Data.push_back(pending_.Data[i]);
    lists.Weight.push_back(pending_.Weight[i]);
    lists.Bitness.push_back(pending_.Bitness[i]);
  }
  AppendLines(base, lists, true);
  // The group's records now have their lines in the files.
  int64_t firstLine = knownCount_ - int64_t(pending_.Count());
  for (TGroupRecord& record : groupRecords_)
    if (record.Pending) record = {false, firstLine + record.Index};
  if (runBase_ != base) {
    runBase_ = base;
    runStart_ = knownCount_ - int64_t(lists.Count());
  }
  lastWrittenBase_ = base;
  lastWrittenIndex_ = knownCount_ - 1;
  // A throw from AppendLines skips this, so the records stay pending for the next flush.
  pending_.Clear();
  return created;
}

// Opens the files on first use and keeps them open, with knownCount_ as the number of lines in
// each. A new base or an earlier failure makes it read the files again.
void TNativeUndoLog::AppendLines(const std::wstring& base, const TUndoLists& lists, bool durable) {
  if (knownBase_ != base || knownCount_ < 0 || !files_[0]) {
    // The files are read (and repaired) before they are held open for appending.
    CloseFiles();
    knownCount_ = int64_t(ReadNativeLogFiles(base).Count());
    knownBase_ = base;
    for (int i = 0; i < 4; ++i) {
      std::wstring path = LogPath(base, i);
      files_[i].Reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!files_[i]) {
        DWORD code = GetLastError();
        CloseFiles();
        RaiseLogError(L"Cannot open " + path, code);
      }
    }
  }
  const std::vector<std::wstring>* lines[] = {&lists.Elements, &lists.Data, &lists.Weight, &lists.Bitness};
  try {
    // The order matters: an append cut off midway leaves the earlier files longer, which is how
    // the reader recognises it.
    for (int i = 0; i < 4; ++i) AppendText(files_[i].Get(), LogPath(base, i), JoinLogLines(*lines[i], 0, false));
    if (durable) FlushAll(base);
  } catch (...) {
    knownCount_ = -1; // repaired at the next write
    CloseFiles();
    throw;
  }
  knownCount_ += int64_t(lists.Count());
}

void TNativeUndoLog::FlushAll(const std::wstring& base) {
  for (int i = 0; i < 4; ++i)
    if (!FlushFileBuffers(files_[i].Get())) RaiseLogError(L"Cannot flush " + LogPath(base, i), GetLastError());
}

// Cancels a record by appending a line that holds its index as text, instead of editing the
// record. The mark is a line like the others, so it takes up an index itself.
void TNativeUndoLog::MarkDone(const std::wstring& base, int64_t index, bool durable) {
  TUndoLists mark;
  mark.Append(undo_action::kReplayed, std::to_wstring(index), 0, GetBitnessMode());
  AppendLines(base, mark, durable);
}

void TNativeUndoLog::BeginGroup() {
  if (groupDepth_++ > 0) return;
  groupRecords_.clear();
  // Nothing the base depends on changes while a group is open.
  groupLogBase_ = GetNativeLogBase();
}

std::wstring TNativeUndoLog::CurrentBase() const { return groupDepth_ > 0 ? groupLogBase_ : GetNativeLogBase(); }

// N is the position of the request in the group, not a line number. A slot already dropped, or one
// that recorded nothing, has a negative index and is skipped.
void TNativeUndoLog::DropGroupRecord(size_t n) {
  if (!Logging() || n >= groupRecords_.size() || groupRecords_[n].Index < 0) return;
  TGroupRecord dropped = groupRecords_[n];
  groupRecords_[n] = {};
  if (!dropped.Pending) {
    // A done mark that gets lost costs nothing: the replay finds no change to undo.
    MarkDone(groupLogBase_, dropped.Index, false);
    return;
  }
  for (auto* list : {&pending_.Elements, &pending_.Data, &pending_.Weight, &pending_.Bitness})
    list->erase(list->begin() + dropped.Index);
  // Later records move down with the erase: dropping pending 1 out of 0, 1 and 2 turns 2 into 1.
  for (TGroupRecord& record : groupRecords_)
    if (record.Pending && record.Index > dropped.Index) --record.Index;
}

// Writes the group's records while the group stays open, so a later drop has to append a done mark
// instead of erasing.
void TNativeUndoLog::CommitGroup() {
  if (pending_.Count() > 0) Flush(CurrentBase());
}

void TNativeUndoLog::EndGroup() {
  if (groupDepth_ > 0 && groupDepth_ == 1) groupRecords_.clear();
  if (groupDepth_ > 0 && --groupDepth_ == 0 && pending_.Count() > 0) {
    try {
      Flush(groupLogBase_);
    } catch (const ENativeLogError&) {
      // Only reached when the operation skipped its commit; its records stay pending.
    }
  }
}

// Reads for the effect: damage throws and an interrupted append gets repaired. The known count is
// forgotten, as the repair may remove lines.
void TNativeUndoLog::Verify(const std::wstring& base) {
  CloseFiles();
  knownCount_ = -1;
  ReadNativeLogFiles(base);
}

// Afterwards the log sits either in loaded_ or, when damaged, as raw bytes in loadedRaw_.
// loadedBase_ is remembered so that Save writes to the same place.
void TNativeUndoLog::Load() {
  CloseFiles();
  knownCount_ = -1;
  loadedBase_ = GetNativeLogBase();
  loadedRaw_.reset();
  try {
    loaded_ = ReadNativeLogFiles(loadedBase_);
  } catch (const ENativeLogDamaged&) {
    // Read as lines, they would be written back cut or misaligned.
    loaded_.Clear();
    loadedRaw_ = ReadNativeLogBytes(loadedBase_);
  }
}

// Needs a Load before each call, because it leaves the loaded state empty.
void TNativeUndoLog::Save() {
  std::wstring folder = FolderOf(loadedBase_);
  if (folder.empty()) return;
  if (!IsExistingFolder(folder) && !MakeLogFolder(folder))
    RaiseLogError(L"Cannot create " + folder, GetLastError());
  CloseFiles();
  knownCount_ = -1;
  if (loadedRaw_) {
    for (int i = 0; i < 4; ++i)
      if ((*loadedRaw_)[i]) WriteSaved(LogPath(loadedBase_, i), *(*loadedRaw_)[i]);
    loadedRaw_.reset();
    return;
  }
  TrimNativeLogs(loaded_);
  const std::vector<std::wstring>* files[] = {&loaded_.Elements, &loaded_.Data, &loaded_.Weight,
                                              &loaded_.Bitness};
  for (int i = 0; i < 4; ++i) WriteSaved(LogPath(loadedBase_, i), JoinLogLines(*files[i], 0, true));
  loaded_.Clear();
}


void RecordNativeUndo(const TUndoRecord& request) { NativeUndoLog().Record(request); }
void DropLastNativeUndo() { NativeUndoLog().DropLast(); }
std::wstring GetNativeLogBase() { return NativeUndoLog().GetNativeLogBase(); }
std::wstring FlushNativeUndoEntries(const std::wstring& base) { return NativeUndoLog().Flush(base); }
void LoadNativeLogs() { NativeUndoLog().Load(); }
void SaveNativeLogs() { NativeUndoLog().Save(); }

// One to three files present is an incomplete set: it is refused, with or without CREATE, and not
// filled up. CREATE works only from none.
bool CheckNativeLogFiles(const std::wstring& base, bool create) {
  if (FolderOf(base).empty()) return false;
  int present = 0;
  for (int i = 0; i < 4; ++i) present += IsExistingFile(LogPath(base, i)) ? 1 : 0;
  if (present == 4) return true;
  if (!create || present != 0) return false;
  for (int i = 0; i < 4; ++i) {
    TUniqueHandle file(CreateFileW(LogPath(base, i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
  }
  return true;
}

bool NativeLogsExistAt(const std::wstring& base) {
  if (FolderOf(base).empty()) return false;
  for (int i = 0; i < 4; ++i)
    if (!IsExistingFile(LogPath(base, i))) return false;
  return true;
}

TUndoLogBytes ReadNativeLogBytes(const std::wstring& base) {
  TUndoLogBytes files;
  for (int i = 0; i < 4; ++i) {
    std::wstring path = LogPath(base, i);
    // A missing file leaves its slot empty, which differs from a present file of zero bytes; other
    // errors throw, so an unreadable log is not mistaken for none.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) continue;
      RaiseLogError(L"Cannot read " + path, code);
    }
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) RaiseLogError(L"Cannot read " + path, GetLastError());
    files[i] = std::move(bytes);
  }
  return files;
}

// Damage throws before anything is written. After a cut append the files are rewritten from the
// repaired lists, so callers get lists that agree with the disk.
TUndoLists ReadNativeLogFiles(const std::wstring& base) {
  TUndoLogBytes files = ReadNativeLogBytes(base);
  TUndoLogRead read = ReadUndoLogs(files);
  if (read.Damage) throw ENativeLogDamaged(DescribeUndoLogDamage(base, *read.Damage));
  if (read.Cut) {
    // The longer files are the earlier ones: cut from the last, so that a
    // repair cut off in its turn still looks like an interrupted append.
    const std::vector<std::wstring>* lists[] = {&read.Lists.Elements, &read.Lists.Data, &read.Lists.Weight,
                                                &read.Lists.Bitness};
    for (int i = 4; i-- > 0;)
      if (files[i]) WriteSaved(LogPath(base, i), JoinLogLines(*lists[i], 0, true));
  }
  return std::move(read.Lists);
}

// Reading already cuts back an interrupted append, so the returned lists are not needed.
void TrimNativeLogFiles(const std::wstring& base) { ReadNativeLogFiles(base); }
