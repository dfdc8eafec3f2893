#pragma once
// File and folder chores: long-path-tolerant creation and copying, robust
// tree deletion, file searches, compression and delete-at-restart. Failures
// are reported by result.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Errors.h"
#include "foundation/Seam.h"

// An input/output failure with its Windows error code.
class EInOutError : public EEngineError {
public:
  EInOutError(int code, const std::wstring& message) : EEngineError(message), ErrorCode(code) {}
  int ErrorCode;
};
inline constexpr const wchar_t* kUnableToCreateDirectory = L"Unable to create directory";

bool IsExistingFile(const std::wstring& path);
bool IsExistingFolder(const std::wstring& path);
bool IsExistingFileLong(const std::wstring& path);

bool CreateDirectoryLong(const std::wstring& folder);
// Creates the folder with its parents; raises EInOutError (code 3) for an
// empty path.
bool ForceDirectoriesLong(const std::wstring& folder);
DWORD GetShortPathNameLong(const std::wstring& source, wchar_t* buffer, DWORD size);
// The user's temporary folder with a trailing backslash, created with every
// missing level; empty when Windows names none.
std::wstring GetTempFolder();
// Where the engine puts its own temporary files: GetTempFolder(), or the root
// of drive C: when Windows names no temporary folder. Never empty, so a file
// name joined to it never ends up in the current folder.
std::wstring EngineTempFolder();
// A hard link when both paths are on one drive, else a copy.
bool CopyFileByHardLink(const std::wstring& source, const std::wstring& target, bool failIfExists);
// Always a real copy: for caches that later (elevated) runs use, where a link
// would let whoever can write the source change the cached file.
bool CopyFileForCache(const std::wstring& source, const std::wstring& target, bool failIfExists);
// Writes BYTES beside PATH (PATH + ".new"), flushes it and then replaces PATH
// with it, so a reader sees the old file or the new one, never half of one.
// False with ERROR set when any step fails; PATH is then as it was.
bool ReplaceFileContents(const std::wstring& path, const std::string& bytes, DWORD& error);
uint64_t GetDiskFreeSpaceOfPath(const std::wstring& path);
bool DeleteFileAtReboot(const std::wstring& path);
// Marks what is left in FOLDER, then FOLDER itself, for deletion at the next
// restart: files before their folder, deepest folders first. Links inside are
// marked themselves, never entered. False when any mark failed.
bool DeleteTreeAtReboot(const std::wstring& folder);
void SetNtfsCompression(const std::wstring& path, bool on);

// Whether FOLDER may be the folder of a recursive delete or move. Decided on
// the text alone, before any path resolution (a bare "D:" resolves to the
// current folder of D:, which may be anything): false for an empty path, a
// drive root or bare drive, a share root (\\server\share), the "\\?\",
// "\\.\" and "\??\" forms of these (with UNC\ and Volume{...} too), any
// other device path, and any spelling that comes down to one of them: "/"
// for "\", repeated separators, "." and ".." steps, names of dots and blanks
// only (Windows drops trailing dots and blanks), a ":" after the drive (a
// stream of the folder above). A relative path is accepted only when it ends
// below the folder it starts from. Every delete and move of a tree asks this
// first, and the tree primitives below ask it again.
bool IsTreeFolderSafe(const std::wstring& folder);
// The folder part of a mask path ("C:\data\*.txt" gives "C:\data"), split at
// its last "\" or "/"; empty when it has none.
std::wstring FolderOfMaskPath(const std::wstring& maskPath);
// PATH is a junction or a symbolic link (Wine's Unix links too), asked
// through the file system seam.
bool IsLinkFolder(const std::wstring& path);

// Does nothing for a folder that IsTreeFolderSafe refuses, or, without
// RECREATE, for a folder that is a link.
void EmptyFolder(const std::wstring& folder, bool recreate);
// maskPath: a folder followed by "\*.*"; a folder that IsTreeFolderSafe
// refuses is left alone. Clean-ups pass followLinks false:
// junctions and symbolic links inside (or as) the tree are removed
// themselves, never entered. Ownership is taken only of what belongs to the
// tree alone: not of what lies behind a followed link, and not of a file with
// other hard links, whose security it shares; such names are just deleted.
void DeleteFolderTree(const std::wstring& maskPath, bool followLinks);
// Leaves a folder that IsTreeFolderSafe refuses or that is a link alone;
// links among the subfolders are removed themselves, never entered.
void DeleteFolderFiles(const std::wstring& folder, bool withSubfolders);
// Makes the process token's user the owner (and, unless ownerOnly, gives it
// full control). False with the last error set when the path's security
// cannot be read.
bool TakeOwnershipForUser(const std::wstring& path, bool ownerOnly);

// The engine's one file lister, through the file system seam. MASKPATH is a
// folder followed by a file-name mask ("C:\data\*.txt"); a missing folder
// gives nothing. Order: for each subfolder (in the order the folder lists
// them) its content, when recursing, and then the subfolder itself, when
// folders are asked for; last the folder's own matching files. Junctions and
// symbolic links (Wine's Unix links too) are listed but never entered: a link
// cycle cannot loop, and a delete or move driven by the list stays in the tree.
struct TListing {
  bool Recurse = false;
  bool Files = true;
  bool Folders = false;
  // Told of each folder as it is entered and of each file as it is found;
  // TRUE ends the listing there.
  std::function<bool(const std::wstring& folder)> OnFolder;
  std::function<bool(const std::wstring& file)> OnFile;
};
std::vector<std::wstring> ListTree(const std::wstring& maskPath, const TListing& listing);

// Full paths (without trailing "\") of the subfolders, links included.
std::vector<std::wstring> ListSubfolders(const std::wstring& folder, bool recursive);
std::vector<std::wstring> FindFilesRecursive(const std::wstring& maskPath, bool recursive);
std::vector<std::wstring> FindFilesByMask(const std::wstring& maskPath, bool recursive);
std::vector<std::wstring> FindFilesShortNames(const std::wstring& maskPath, bool recursive);

bool BrowseForFolder(const std::wstring& title, const std::wstring& startFolder, HWND owner, std::wstring& path);
int GetScreenDpi();

// Seams for what Wine only pretends: link reparse points and compression
// (file system), owners and ACLs (file security).
struct TFolderEntry {
  std::wstring Name;
  DWORD Attributes = 0;
  DWORD ReparseTag = 0; // meaningful with FILE_ATTRIBUTE_REPARSE_POINT
};

class IFileSystem {
public:
  virtual ~IFileSystem() = default;
  // Entries of a mask path other than "." and "..".
  virtual std::vector<TFolderEntry> List(const std::wstring& maskPath) = 0;
  // Attributes and reparse tag of one path; false when it does not exist.
  virtual bool Probe(const std::wstring& path, TFolderEntry& entry) = 0;
  virtual bool SetAttributes(const std::wstring& path, DWORD attributes) = 0;
  virtual bool RemoveFile(const std::wstring& path) = 0;
  // Opens with DELETE access and FILE_FLAG_DELETE_ON_CLOSE and closes.
  virtual bool DeleteOnClose(const std::wstring& path) = 0;
  virtual bool RemoveFolder(const std::wstring& path) = 0;
  virtual bool Exists(const std::wstring& path) = 0;
  // How many names the file has (hard links); false when it cannot be told.
  virtual bool LinkCount(const std::wstring& path, DWORD& links) = 0;
  // FSCTL_SET_COMPRESSION with the format.
  virtual bool SetCompression(const std::wstring& path, USHORT format) = 0;
};
// The run's binding (foundation/FoundationRun.h); made bound to the real file system.
struct TFileSystemSeam : TSeam<IFileSystem> {
  TFileSystemSeam();
};
TFileSystemSeam& FileSystemSeam();
IFileSystem& FileSystem();
IFileSystem* BindFileSystem(IFileSystem* replacement);

class IFileSecurity {
public:
  virtual ~IFileSecurity() = default;
  // The owner SID of the path (binary form); false with a Windows error.
  virtual bool ReadOwner(const std::wstring& path, bool isFolder, std::vector<BYTE>& owner, DWORD& error) = 0;
  virtual bool SetOwner(const std::wstring& path, bool isFolder, const std::vector<BYTE>& sid) = 0;
  virtual bool GrantFullControl(const std::wstring& path, bool isFolder, const std::vector<BYTE>& sid,
                                bool containerInherit) = 0;
};
// The run's binding (foundation/FoundationRun.h); made bound to the real file security.
struct TFileSecuritySeam : TSeam<IFileSecurity> {
  TFileSecuritySeam();
};
TFileSecuritySeam& FileSecuritySeam();
IFileSecurity& FileSecurity();
IFileSecurity* BindFileSecurity(IFileSecurity* replacement);

// The SID of the process token's user (binary form); empty on failure.
std::vector<BYTE> ProcessUserSid();

// A reparse tag that makes a folder a link the tree walk must not enter.
bool IsLinkReparseTag(DWORD tag);
