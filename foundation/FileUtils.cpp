/*
 * Does the engine's work on files and folders: deleting trees, listing by mask, creating folders,
 * copying, replacing contents, taking ownership, and asking the user or Windows for a folder. Tree
 * removal and listing reach the disk through FileSystem() and FileSecurity(), which can be
 * rebound, while the existence checks, folder creation and copies call Windows directly. Recursive
 * deletion first judges the path by its text, then treats links apart from real folders, and
 * changes attributes or ownership only after a plain delete was refused. Many deletion helpers
 * report nothing, so a caller that must know checks the disk afterwards. The process user's SID is
 * the one value cached here, under a lock.
 */
#include "foundation/FileUtils.h"

#include <aclapi.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/CallbackGuard.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Seam.h"
#include "foundation/StringUtils.h"
#include "foundation/VersionSource.h"

namespace {

// Where the start-up has always gone when Windows names no temporary folder.
constexpr const wchar_t* kTempFolderFallback = L"C:\\";

constexpr DWORD kPathNotFound = 3; // the I/O error of an empty folder path
constexpr const wchar_t* kAllFilesMask = L"*.*";
constexpr const wchar_t* kWininitFile = L"wininit.ini";

bool IsDots(const wchar_t* name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

constexpr const wchar_t* kSeparators = L"\\/";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The names between separators; repeated separators give no empty names.
std::vector<std::wstring> PathNames(const std::wstring& path, size_t from) {
  // The loop runs one step past the end so that the last name is closed like the others. With
  // "a\\b/" from 0, the names are "a" and "b"; the empty stretches fail the i > start test.
  std::vector<std::wstring> names;
  size_t start = from;
  for (size_t i = from; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    if (i > start) names.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

// How one name moves along a path: a level down, nowhere, or a level up. IsTreeFolderSafe counts
// these steps.
enum class TPathStep : uint8_t { kName, kStay, kUp };

// Windows drops trailing dots and blanks, so a name of nothing else names the
// folder it is in; read as ".." when it holds two dots or more, which can
// only make the path look shorter than it is.
TPathStep StepOf(const std::wstring& name) {
  // "a." holds another character and is a name, " ." stays, and both ".." and "..." go up.
  if (name.find_first_not_of(L". ") != std::wstring::npos) return TPathStep::kName;
  return std::count(name.begin(), name.end(), L'.') >= 2 ? TPathStep::kUp : TPathStep::kStay;
}

bool IsDriveName(const std::wstring& name) { return name.size() == 2 && name[1] == L':'; }

// "\\?\", "\\.\" and "\??\" (either separator): what follows names a device or volume.
bool HasDevicePrefix(const std::wstring& path) {
  // Looks at exactly four characters, so what follows starts at index 4, where IsTreeFolderSafe
  // goes on reading.
  if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[3])) return false;
  return (IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) || (path[1] == L'?' && path[2] == L'?');
}

// Gives the drive in capitals so that two paths can be compared: "c:\x" gives "C:", with or
// without the long-path prefix. A network path gives an empty text, which CopyFileByHardLink takes
// as "no known drive".
std::wstring DriveOf(const std::wstring& path) {
  std::wstring p = path;
  if (p.rfind(kLongPathPrefix, 0) == 0) p = p.substr(4);
  return p.size() >= 2 && p[1] == L':' ? UpperCase(p.substr(0, 2)) : std::wstring();
}

// Calls VISIT for each match except "." and "..", which would send a recursive caller round in
// circles. A search that cannot start visits nothing and reports nothing, so an absent folder
// looks like an empty one.
template <typename Visit>
void ForEachEntry(const std::wstring& pattern, Visit visit) {
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return;
  do {
    if (!IsDots(data.cFileName)) visit(data);
  } while (FindNextFileW(find.Get(), &data));
}

class TRealFileSystem final : public IFileSystem {
public:
  // The reparse tag is meaningful only with the reparse attribute and is set to 0 otherwise.
  // Because IsLinkReparseTag counts 0 as a link, callers have to test the attribute first.
  std::vector<TFolderEntry> List(const std::wstring& maskPath) override {
    std::vector<TFolderEntry> entries;
    ForEachEntry(maskPath, [&](const WIN32_FIND_DATAW& d) {
      entries.push_back({d.cFileName, d.dwFileAttributes,
                         (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0});
    });
    return entries;
  }
  // A search result describes the link itself and carries its tag, which plain attributes do not.
  bool Probe(const std::wstring& path, TFolderEntry& entry) override {
    WIN32_FIND_DATAW d;
    TUniqueFind find(FindFirstFileW(path.c_str(), &d));
    if (!find) {
      // Drive roots cannot be found this way.
      DWORD a = GetFileAttributesW(path.c_str());
      if (a == INVALID_FILE_ATTRIBUTES) return false;
      // In this fallback the entry's name is the whole path, not the last name, and no tag is
      // known.
      entry = {path, a, 0};
      return true;
    }
    entry = {d.cFileName, d.dwFileAttributes, (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0};
    return true;
  }
  bool SetAttributes(const std::wstring& path, DWORD attributes) override {
    return SetFileAttributesW(path.c_str(), attributes);
  }
  bool RemoveFile(const std::wstring& path) override { return ::DeleteFileW(path.c_str()); }
  // Marks the file for deletion when its last handle closes, which may be after this returns if
  // another program has it open. TRUE therefore means only that the file could be opened. The
  // reparse flag makes a link itself the target, not the file it leads to.
  bool DeleteOnClose(const std::wstring& path) override {
    TUniqueHandle h(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return static_cast<bool>(h);
  }
  bool RemoveFolder(const std::wstring& path) override { return RemoveDirectoryW(path.c_str()); }
  bool Exists(const std::wstring& path) override { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  // Backup semantics let folders be opened too, and the reparse flag counts the names of a link
  // itself rather than those of its target.
  bool LinkCount(const std::wstring& path, DWORD& links) override {
    TUniqueHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !GetFileInformationByHandle(h.Get(), &info)) return false;
    links = info.nNumberOfLinks;
    return true;
  }
  // Backup semantics are needed to open a folder. On a folder the setting governs what is created
  // in it later; existing contents stay as they are.
  bool SetCompression(const std::wstring& path, USHORT format) override {
    TUniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return false;
    DWORD returned = 0;
    return DeviceIoControl(h.Get(), FSCTL_SET_COMPRESSION, &format, sizeof(format), nullptr, 0, &returned, nullptr);
  }
};

// Copies the SID out, because the pointer leads into a buffer that its owner soon frees. A null or
// invalid SID gives an empty vector.
std::vector<BYTE> SidBytes(PSID sid) {
  if (!sid || !IsValidSid(sid)) return {};
  const BYTE* p = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

class TRealFileSecurity final : public IFileSecurity {
public:
  bool ReadOwner(const std::wstring& path, bool, std::vector<BYTE>& owner, DWORD& error) override {
    PSID sid = nullptr;
    TLocalMemory<> sd;
    // The call returns its error instead of setting the last error, so it is handed on through
    // ERROR. SID points into the descriptor and must be copied before sd is released.
    error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                                  nullptr, sd.Out());
    if (error != ERROR_SUCCESS) return false;
    owner = SidBytes(sid);
    return true;
  }
  bool SetOwner(const std::wstring& path, bool, const std::vector<BYTE>& sid) override {
    // The Windows call takes non-const pointers, hence the local copies of SID and path.
    std::vector<BYTE> copy = sid;
    std::wstring p = path;
    return SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, copy.data(), nullptr, nullptr,
                                 nullptr) == ERROR_SUCCESS;
  }
  // Adds one entry to the existing access list instead of replacing it, so the rights of others
  // remain. oldDacl points into sd, which therefore has to live until SetEntriesInAclW has merged
  // the two.
  bool GrantFullControl(const std::wstring& path, bool, const std::vector<BYTE>& sid, bool containerInherit) override {
    PACL oldDacl = nullptr;
    TLocalMemory<> sd;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldDacl,
                              nullptr, sd.Out()) != ERROR_SUCCESS)
      return false;
    std::vector<BYTE> copy = sid;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = GRANT_ACCESS;
    // Container inheritance passes the entry to subfolders, not to files.
    access.grfInheritance = containerInherit ? CONTAINER_INHERIT_ACE : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID the name field is read as a pointer to a SID, not as text.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(copy.data());
    TLocalMemory<ACL> newDacl;
    if (SetEntriesInAclW(1, &access, oldDacl, newDacl.Out()) != ERROR_SUCCESS) return false;
    std::wstring p = path;
    return SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl.Get(),
                                 nullptr) == ERROR_SUCCESS;
  }
};

TRealFileSystem realFileSystem;
TRealFileSecurity realFileSecurity;

bool IsFolderEntry(const TFolderEntry& e) { return (e.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The attribute test has to be there: an ordinary entry has tag 0, which IsLinkReparseTag alone
// would call a link.
bool IsLinkEntry(const TFolderEntry& e) {
  return (e.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(e.ReparseTag);
}

// Lets the lister reuse the listing it already has instead of reading the folder a second time.
bool IsEveryName(const std::wstring& nameMask) { return nameMask == L"*" || nameMask == L"*.*"; }

// Walks depth first and puts a folder after its contents. With files and folders both wanted, a
// folder "a" holding "x.txt" beside a file "b.txt" gives "a\x.txt", "a", "b.txt".
class TTreeLister {
public:
  explicit TTreeLister(const TListing& listing) : listing_(listing) {}

  // FOLDER ends in a separator or is empty (names relative to the current folder).
  void List(const std::wstring& folder, const std::wstring& nameMask) {
    // A callback that returns TRUE ends the whole walk, not just this folder; stopped_ carries
    // that up through the recursion.
    if (listing_.OnFolder && listing_.OnFolder(folder)) stopped_ = true;
    if (stopped_) return;
    IFileSystem& fs = FileSystem();
    // Lists every name first, whatever the mask, so that "*.txt" still reaches subfolders whose
    // own names do not match.
    std::vector<TFolderEntry> entries = fs.List(folder + kAllFilesMask);
    // An empty answer is an empty folder or no folder: neither has anything to list.
    if (entries.empty()) return;
    for (const TFolderEntry& e : entries) {
      if (!IsFolderEntry(e)) continue;
      std::wstring path = folder + e.Name;
      // Links are not entered, which keeps the walk inside the tree and out of loops, but they are
      // still reported as folders below.
      if (listing_.Recurse && !IsLinkEntry(e)) {
        List(path + L"\\", nameMask);
        if (stopped_) return;
      }
      if (listing_.Folders) found_.push_back(path);
    }
    if (!listing_.Files) return;
    for (const TFolderEntry& e : IsEveryName(nameMask) ? entries : fs.List(folder + nameMask))
      if (!IsFolderEntry(e) && AddFile(folder + e.Name)) return;
  }

  // Moves the result out, so it is to be called once, after List.
  std::vector<std::wstring> Take() { return std::move(found_); }

private:
  // TRUE when the listing is to stop.
  bool AddFile(std::wstring path) {
    // The file goes into the result before the callback sees it, so the file that stops the walk
    // is still returned.
    found_.push_back(std::move(path));
    if (listing_.OnFile && listing_.OnFile(found_.back())) stopped_ = true;
    return stopped_;
  }

  // A reference only: the listing options must outlive the lister.
  const TListing& listing_;
  bool stopped_ = false;
  std::vector<std::wstring> found_;
};

// A file's security may be changed only when the tree is its sole home:
// a link's would change its target, a hard link's every other name's.
bool OwnedByTreeAlone(IFileSystem& fs, const std::wstring& path, bool isLink) {
  // A count that cannot be read gives FALSE, so in doubt the security stays as it is.
  DWORD links = 0;
  return !isLink && fs.LinkCount(path, links) && links == 1;
}

// The plain delete first: it is all that almost every file needs. Only a
// refused one is made deletable (owner, full control, normal attributes)
// and tried again, and only then is its link count worth asking.
void RemoveFileEntry(IFileSystem& fs, const std::wstring& path, bool isLink, bool insideTree) {
  if (fs.RemoveFile(path)) return;
  if (insideTree && OwnedByTreeAlone(fs, path, isLink)) TakeOwnershipForUser(path, false);
  fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (fs.RemoveFile(path)) return;
  // The last resort, for a file that is still there after both deletes. Its result is dropped, as
  // the caller goes on with the other entries either way.
  if (fs.Exists(path)) fs.DeleteOnClose(path);
}

// As for files: the folder is made removable only when the plain removal is refused.
void RemoveTreeFolder(IFileSystem& fs, const std::wstring& folder, bool insideTree) {
  // Windows removes only empty folders, so the contents must have been dealt with before. If an
  // entry survived, the folder stays too.
  if (fs.RemoveFolder(folder)) return;
  if (insideTree) TakeOwnershipForUser(folder, false);
  fs.SetAttributes(folder, FILE_ATTRIBUTE_NORMAL);
  fs.RemoveFolder(folder);
}

// Removing a link's folder removes the link and leaves its target alone. Ownership is not touched,
// since a security change could land on the target.
void RemoveLinkFolder(IFileSystem& fs, const std::wstring& path) {
  if (fs.RemoveFolder(path)) return;
  fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
  fs.RemoveFolder(path);
}

// INSIDETREE is false below a followed link: that content lives elsewhere.
void DeleteTreeAt(IFileSystem& fs, const std::wstring& folder, bool followLinks, bool insideTree) {
  // The listing is complete before the first delete, so no open search holds the folder or shifts
  // while entries vanish.
  for (const TFolderEntry& e : fs.List(folder + L"\\" + kAllFilesMask)) {
    std::wstring path = folder + L"\\" + e.Name;
    bool reparse = (e.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool link = reparse && IsLinkReparseTag(e.ReparseTag);
    // A file with any reparse tag is passed as a link here, not only those IsLinkReparseTag
    // accepts, so its security is never changed.
    if (!(e.Attributes & FILE_ATTRIBUTE_DIRECTORY))
      RemoveFileEntry(fs, path, reparse, insideTree);
    else if (link && !followLinks)
      RemoveLinkFolder(fs, path);
    else
      DeleteTreeAt(fs, path, followLinks, insideTree && !link);
  }
  // For a followed link this removes the link itself, after the contents of its target.
  RemoveTreeFolder(fs, folder, insideTree);
}

// DATA is the lParam of the BROWSEINFOW, the start folder's text. TRUE tells the dialog that it
// gets a path and not an item list. The selection works only once the dialog is initialised.
int SelectStartFolder(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

} // namespace

// A replacement affects what goes through FileSystem(). Functions that call Windows directly, such
// as IsExistingFolder and CopyFileByHardLink, still see the real disk.
TFileSystemSeam::TFileSystemSeam() : TSeam(realFileSystem) {}
IFileSystem& FileSystem() { return FileSystemSeam().Get(); }
IFileSystem* BindFileSystem(IFileSystem* replacement) { return FileSystemSeam().Bind(replacement); }

TFileSecuritySeam::TFileSecuritySeam() : TSeam(realFileSecurity) {}
IFileSecurity& FileSecurity() { return FileSecuritySeam().Get(); }
IFileSecurity* BindFileSecurity(IFileSecurity* replacement) { return FileSecuritySeam().Bind(replacement); }

bool IsLinkReparseTag(DWORD tag) {
  // Junctions and symbolic links carry the Microsoft and name-surrogate bits.
  // Tag 0 is what Wine reports for a Unix symbolic link: a link as well.
  constexpr DWORD kMicrosoftSurrogate = 0xA0000000;
  // Both bits must be set, hence the comparison with the mask: a junction's 0xA0000003 passes,
  // while 0x80000008 keeps only one bit and does not.
  return tag == 0 || (tag & kMicrosoftSurrogate) == kMicrosoftSurrogate;
}

// Judges the text alone, without looking at the disk: TRUE when at least one name is left below
// the root. "C:\a\b\.." ends at depth 1 and passes; "C:\a\.." ends at 0 and is refused, as is
// "\\server\share".
bool IsTreeFolderSafe(const std::wstring& folder) {
  // Windows reads a path up to its first NUL.
  if (folder.empty() || folder.find(L'\0') != std::wstring::npos) return false;
  std::vector<std::wstring> names;
  size_t rootNames = 0; // names that make up the root (volume, or server and share)
  const bool device = HasDevicePrefix(folder);
  if (device) {
    names = PathNames(folder, 4);
    if (names.empty()) return false;
    if (IsDriveName(names[0]) || UpperCase(names[0]).rfind(L"VOLUME{", 0) == 0)
      rootNames = 1;
    else if (SameText(names[0], L"UNC"))
      rootNames = 3;
    else
      return false; // GLOBALROOT, Wine's unix namespace, devices: no tree of a setup's
  } else if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    names = PathNames(folder, 2);
    rootNames = 2; // \\server\share
  } else if (folder.size() >= 2 && folder[1] == L':') {
    names = PathNames(folder, 2); // from the root of the drive, or from its current folder
  } else {
    names = PathNames(folder, 0); // from the current drive's root, or from the current folder
  }
  // An incomplete root, such as "\\server" with one name where two are needed, has no tree below
  // it.
  if (names.size() < rootNames) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < rootNames && StepOf(names[i]) != TPathStep::kName) return false;
    // A drive after the start, or a stream (":$I30:$INDEX_ALLOCATION" is the folder above).
    if (names[i].find(L':') != std::wstring::npos && !(device && i == 0 && IsDriveName(names[i]))) return false;
  }
  // What is below the root after the steps; ".." never climbs above it.
  size_t depth = 0;
  for (size_t i = rootNames; i < names.size(); ++i) {
    switch (StepOf(names[i])) {
    case TPathStep::kName: ++depth; break;
    // depth is unsigned, so going up from 0 has to stay at 0; otherwise it would wrap to a huge
    // value and pass the final test.
    case TPathStep::kUp: depth -= depth ? 1 : 0; break;
    case TPathStep::kStay: break;
    }
  }
  // Nothing below the root: a root, or a relative path that names its start or above.
  return depth > 0;
}

// "C:\Temp\*.*" gives "C:\Temp". A bare mask gives an empty text, which IsTreeFolderSafe refuses.
std::wstring FolderOfMaskPath(const std::wstring& maskPath) {
  size_t sep = maskPath.find_last_of(kSeparators);
  return sep == std::wstring::npos ? std::wstring() : maskPath.substr(0, sep);
}

bool IsLinkFolder(const std::wstring& path) {
  // A search for a name fails on a trailing separator, so these are cut off first; a lone "\" is
  // kept.
  std::wstring bare = path;
  while (bare.size() > 1 && IsSeparator(bare.back())) bare.pop_back();
  TFolderEntry probe;
  return FileSystem().Probe(bare, probe) && IsLinkEntry(probe);
}

bool IsExistingFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsExistingFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsExistingFileLong(const std::wstring& path) { return IsExistingFile(LongPathForm(path)); }

// Tries the path as given, then its long form. A folder that exists already counts as success, but
// a file of that name does not.
bool CreateDirectoryLong(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  std::wstring longForm = LongPathForm(folder);
  if (CreateDirectoryW(longForm.c_str(), nullptr)) return true;
  return IsExistingFolder(longForm);
}

// Creates missing parents first by calling itself. For "C:\a\b" it goes up to "C:\a" and then
// "C:", where the length test ends the recursion, and creates "C:\a" and "C:\a\b" on the way back.
// An empty path raises EInOutError.
bool ForceDirectoriesLong(const std::wstring& folder) {
  if (folder.empty()) throw EInOutError(kPathNotFound, kUnableToCreateDirectory);
  std::wstring dir = StripTrailingBackslash(folder);
  if (dir.size() > 2 && !IsExistingFolder(dir) && !IsExistingFolder(LongPathForm(dir))) {
    size_t sep = dir.find_last_of(L'\\');
    std::wstring parent = sep == std::wstring::npos ? dir : dir.substr(0, sep);
    if (parent != dir && !parent.empty()) ForceDirectoriesLong(parent);
    CreateDirectoryLong(dir);
  }
  // The answer comes from the disk and not from the create calls, so a folder made meanwhile by
  // another process counts.
  return IsExistingFolder(dir) || IsExistingFolder(LongPathForm(dir));
}

// Keeps the return convention of GetShortPathNameW: the length without the terminator on success,
// the needed size with it when the buffer is too small. When no short name can be had, the source
// text stands in: ten characters and a buffer of five give 11.
DWORD GetShortPathNameLong(const std::wstring& source, wchar_t* buffer, DWORD size) {
  DWORD n = GetShortPathNameW(source.c_str(), buffer, size);
  if (n == 0) n = GetShortPathNameW(LongPathForm(source).c_str(), buffer, size);
  if (n != 0) return n;
  if (source.size() + 1 > size) return static_cast<DWORD>(source.size() + 1);
  CopyTextToBuffer(source, buffer, size);
  return static_cast<DWORD>(source.size());
}

// On one drive it first tries a hard link, which needs no extra space but leaves both names
// sharing the same contents. Where that fails, for instance because the target exists or the file
// system has no hard links, it makes a real copy.
bool CopyFileByHardLink(const std::wstring& source, const std::wstring& target, bool failIfExists) {
  std::wstring drive = DriveOf(source);
  if (!drive.empty() && drive == DriveOf(target)) {
    if (failIfExists && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return true;
  }
  return CopyFileW(source.c_str(), target.c_str(), failIfExists);
}

// Makes a real copy even on the same drive, so the target does not share its contents with the
// source as a hard link would.
bool CopyFileForCache(const std::wstring& source, const std::wstring& target, bool failIfExists) {
  return CopyFileW(source.c_str(), target.c_str(), failIfExists);
}

// Writes a neighbour file and then renames it over PATH, so a failed write leaves the old contents
// in place. Being in the same folder, the new file is on the same volume and the move is a rename.
bool ReplaceFileContents(const std::wstring& path, const std::string& bytes, DWORD& error) {
  std::wstring temp = path + L".new";
  error = ERROR_SUCCESS;
  bool written = false;
  {
    // Opened without sharing, so the inner block has to close the handle before the file can be
    // moved.
    TUniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      error = GetLastError();
      return false;
    }
    DWORD done = 0;
    written = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size() && FlushFileBuffers(file.Get());
    if (!written) error = GetLastError();
  }
  if (written && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // Reads the move's error before DeleteFileW can overwrite it; an error from writing is kept.
  if (error == ERROR_SUCCESS) error = GetLastError();
  DeleteFileW(temp.c_str());
  return false;
}

// Bytes available to the calling user, which a quota may make fewer than the disk's free space. A
// failed query gives 0, the same as a full disk.
uint64_t GetDiskFreeSpaceOfPath(const std::wstring& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

bool DeleteFileAtReboot(const std::wstring& path) {
  // A null target asks Windows to delete the file at the next start.
  if (IsWindowsNtFamily()) return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  wchar_t shortPath[MAX_PATH + 1] = {};
  GetShortPathNameLong(path, shortPath, MAX_PATH + 1);
  return WritePrivateProfileStringW(L"Rename", L"NUL", shortPath, (WindowsFolder() + kWininitFile).c_str());
}

// Marks contents before their folder, because Windows works through the requests in order and a
// folder must be empty by then. Links are marked themselves and not entered.
bool DeleteTreeAtReboot(const std::wstring& folder) {
  IFileSystem& fs = FileSystem();
  std::wstring dir = StripTrailingBackslash(folder);
  bool marked = true;
  for (const TFolderEntry& e : fs.List(dir + L"\\" + kAllFilesMask)) {
    std::wstring path = dir + L"\\" + e.Name;
    bool link = (e.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkReparseTag(e.ReparseTag);
    if ((e.Attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
      marked = DeleteTreeAtReboot(path) && marked;
    else
      marked = DeleteFileAtReboot(path) && marked;
  }
  // The call stands before "&& marked", here and in the loop, so that one failure does not keep
  // the remaining entries from being marked.
  return DeleteFileAtReboot(dir) && marked;
}

void SetNtfsCompression(const std::wstring& path, bool on) {
  FileSystem().SetCompression(path, on ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE);
}

// With RECREATE the whole tree goes and an empty folder is made; a link in that place becomes a
// real folder. Without it only the files directly inside go, and subfolders stay.
void EmptyFolder(const std::wstring& folder, bool recreate) {
  if (!IsTreeFolderSafe(folder)) return;
  if (recreate) {
    // The mask is appended because DeleteFolderTree cuts off the last part of its path.
    DeleteFolderTree(LongPathForm(StripTrailingBackslash(folder)) + L"\\" + kAllFilesMask, false);
    ForceDirectoriesLong(folder);
  } else {
    DeleteFolderFiles(folder, false);
  }
}

// Only the folder part counts: "C:\x\*.txt" removes all of "C:\x", the folder included. A root
// that is a link is just unlinked unless links are followed.
void DeleteFolderTree(const std::wstring& maskPath, bool followLinks) {
  IFileSystem& fs = FileSystem();
  std::wstring folder = FolderOfMaskPath(maskPath);
  if (!IsTreeFolderSafe(folder)) return;
  TFolderEntry root;
  bool rootIsLink = fs.Probe(folder, root) && (root.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    IsLinkReparseTag(root.ReparseTag);
  if (rootIsLink && !followLinks) {
    RemoveLinkFolder(fs, folder);
    return;
  }
  // Below a followed root link the contents live elsewhere, so no ownership is taken there.
  DeleteTreeAt(fs, folder, followLinks, !rootIsLink);
}

// Removes files, and with WITHSUBFOLDERS the subfolders as well, but leaves the folder itself.
// Unlike tree removal it clears only the attributes of a stubborn file here and does not take
// ownership.
void DeleteFolderFiles(const std::wstring& folder, bool withSubfolders) {
  IFileSystem& fs = FileSystem();
  std::wstring dir = StripTrailingBackslash(folder);
  // A link named as the folder leads elsewhere: what is there is not ours to empty.
  if (!IsTreeFolderSafe(dir) || IsLinkFolder(dir)) return;
  for (const TFolderEntry& e : fs.List(dir + L"\\" + kAllFilesMask)) {
    std::wstring path = dir + L"\\" + e.Name;
    if (!(e.Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (fs.RemoveFile(path)) continue;
      fs.SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
      if (!fs.RemoveFile(path) && fs.Exists(path)) fs.DeleteOnClose(path);
    } else if (withSubfolders) {
      if ((e.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkReparseTag(e.ReparseTag)) {
        RemoveLinkFolder(fs, path);
        continue;
      }
      EmptyFolder(path, true);
      // EmptyFolder has just recreated the subfolder empty, so it still has to be removed.
      fs.RemoveFolder(path);
    }
  }
}

namespace {

std::vector<BYTE> ReadProcessUserSid() {
  TUniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return {};
  DWORD needed = 0;
  // The first call is meant to fail and only tells the size needed. The SID lies inside that
  // buffer, so SidBytes copies it.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed)) return {};
  return SidBytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

} // namespace

std::vector<BYTE> ProcessUserSid() {
  // The process token's user never changes, and a tree removal asks once per file.
  // A fact of the process token, not of a run: kept for the process.
  static std::mutex lock;
  static std::vector<BYTE> sid;
  std::lock_guard<std::mutex> hold(lock);
  // A failed read leaves the cache empty, so the next call tries again.
  if (sid.empty()) sid = ReadProcessUserSid();
  return sid;
}

// TRUE means that the owner could be read, not that the changes succeeded: their results are
// dropped, and the caller finds out by trying its delete again.
bool TakeOwnershipForUser(const std::wstring& path, bool ownerOnly) {
  IFileSecurity& security = FileSecurity();
  bool isFolder = IsExistingFolder(path);
  std::vector<BYTE> owner;
  DWORD error = 0;
  if (!security.ReadOwner(path, isFolder, owner, error)) {
    SetLastError(error);
    return false;
  }
  // The token's user, not the USERNAME variable: the environment is the
  // caller's to set and may name another account.
  std::vector<BYTE> user = ProcessUserSid();
  if (user.empty()) return true;
  // Ownership comes first, because an owner may change the access list even where that list
  // refuses everything else.
  if (owner != user) security.SetOwner(path, isFolder, user);
  if (!ownerOnly) security.GrantFullControl(path, isFolder, user, isFolder);
  return true;
}

std::vector<std::wstring> ListTree(const std::wstring& maskPath, const TListing& listing) {
  size_t sep = maskPath.find_last_of(kSeparators);
  // Keeps the separator: "C:\a\*.txt" splits into "C:\a\" and "*.txt", and a bare "*.txt" leaves
  // the folder empty, which means the current one.
  std::wstring folder = sep == std::wstring::npos ? std::wstring() : maskPath.substr(0, sep + 1);
  TTreeLister lister(listing);
  lister.List(folder, maskPath.substr(folder.size()));
  return lister.Take();
}

// Deeper folders come before the ones that hold them, so the result can be removed in order.
std::vector<std::wstring> ListSubfolders(const std::wstring& folder, bool recursive) {
  TListing listing;
  listing.Recurse = recursive;
  listing.Files = false;
  listing.Folders = true;
  return ListTree(StripTrailingBackslash(folder) + L"\\*", listing);
}

std::vector<std::wstring> FindFilesRecursive(const std::wstring& maskPath, bool recursive) {
  TListing listing;
  listing.Recurse = recursive;
  return ListTree(maskPath, listing);
}

std::vector<std::wstring> FindFilesByMask(const std::wstring& maskPath, bool recursive) {
  return FindFilesRecursive(maskPath, recursive);
}

std::vector<std::wstring> FindFilesShortNames(const std::wstring& maskPath, bool recursive) {
  std::vector<std::wstring> files = FindFilesByMask(maskPath, recursive);
  for (std::wstring& full : files) {
    wchar_t shortPath[MAX_PATH + 1] = {};
    DWORD n = GetShortPathNameLong(full, shortPath, MAX_PATH + 1);
    // A file whose short path is missing or too long for the buffer keeps its long name.
    if (!n || n > MAX_PATH) continue;
    std::wstring shortText(shortPath, n);
    // Only the last name is replaced, and the folder part stays as listed. Without a separator,
    // npos + 1 wraps to 0 and the whole text counts as the name.
    size_t folderEnd = full.find_last_of(kSeparators) + 1;
    full = full.substr(0, folderEnd) + shortText.substr(shortText.find_last_of(kSeparators) + 1);
  }
  return files;
}

// Uses the older dialog before Windows 6.0 and the file dialog in folder mode after that.
// Cancelling and failing both give FALSE and leave PATH as it was. COM has to be initialised on
// the calling thread.
bool BrowseForFolder(const std::wstring& title, const std::wstring& startFolder, HWND owner, std::wstring& path) {
  if (!OsVersionAtLeast(6, 0)) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    if (!startFolder.empty()) {
      info.lParam = reinterpret_cast<LPARAM>(startFolder.c_str());
      info.lpfn = GuardedCallback<&SelectStartFolder>;
    }
    TCoTaskMemory<ITEMIDLIST> chosen(SHBrowseForFolderW(&info));
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!chosen || !SHGetPathFromIDListW(chosen.Get(), buffer)) return false;
    path = buffer;
    return true;
  }
  TComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              dialog.OutVoid())))
    return false;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Adds to the dialog's default options instead of replacing them. Limiting the choice to the
  // file system ensures that the result has a path to ask for below.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(title.c_str());
  if (!startFolder.empty()) {
    TComPtr<IShellItem> item;
    // A start folder that cannot be resolved is passed over, and the dialog opens without it.
    if (SUCCEEDED(SHCreateItemFromParsingName(startFolder.c_str(), nullptr, IID_IShellItem, item.OutVoid())))
      dialog->SetDefaultFolder(item.Get());
  }
  if (dialog->Show(owner) != S_OK) return false;
  TComPtr<IShellItem> result;
  if (FAILED(dialog->GetResult(result.Out()))) return false;
  TCoTaskMemory<wchar_t> name;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, name.Out()))) return false;
  path = name.Get();
  return true;
}

// Horizontal dots per inch of the screen, 96 at normal scaling, or -1 when there is no device
// context.
int GetScreenDpi() {
  HDC dc = GetDC(nullptr);
  if (!dc) return -1;
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

std::wstring GetTempFolder() {
  // Newer Windows versions give longer paths than MAX_PATH: the call says how much it needs.
  std::wstring buffer(MAX_PATH + 2, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result below the buffer size is the length without the terminator; otherwise it is the size
  // needed. From 262 characters, an answer of 300 grows the buffer to 301 and the next call gives
  // 299. It loops because the setting may change between calls.
  while (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0) return {};
  buffer.resize(n);
  std::wstring folder = AddTrailingBackslash(buffer);
  // Windows does not check that the folder exists, so it is created here. The path is returned
  // even if that fails.
  ForceDirectoriesLong(folder);
  return folder;
}

// Never gives an empty text, so callers can append a file name straight away.
std::wstring EngineTempFolder() {
  std::wstring folder = GetTempFolder();
  return folder.empty() ? kTempFolderFallback : folder;
}
