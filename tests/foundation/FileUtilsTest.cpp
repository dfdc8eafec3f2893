#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/PathUtils.h"
#include "foundation/ProcessUtils.h"

namespace {

void MakeFile(const std::wstring& path, const std::string& text = "data") { ASSERT_TRUE(WriteTextFile(path, text)); }

DWORD LinkCount(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return info.nNumberOfLinks;
}

TEST(FileUtils, ExistenceTests) {
  TScratchFolder dir;
  MakeFile(dir / L"f.txt");
  EXPECT_TRUE(IsExistingFile(dir / L"f.txt"));
  EXPECT_FALSE(IsExistingFile(dir.Path()));
  EXPECT_TRUE(IsExistingFolder(dir.Path()));
  EXPECT_FALSE(IsExistingFolder(dir / L"f.txt"));
  EXPECT_FALSE(IsExistingFile(dir / L"missing"));
  EXPECT_TRUE(IsExistingFileLong(dir / L"f.txt"));
}

TEST(FileUtils, ForceDirectoriesCreatesParentsAndLongPaths) {
  TScratchFolder dir;
  EXPECT_TRUE(ForceDirectoriesLong(dir / L"a\\b\\c\\"));
  EXPECT_TRUE(IsExistingFolder(dir / L"a\\b\\c"));
  EXPECT_TRUE(ForceDirectoriesLong(dir / L"a\\b\\c")); // already there
  // Beyond MAX_PATH only the "\\?\" form reaches it.
  std::wstring deep = dir.Path();
  while (deep.size() < 300) deep += L"\\" + std::wstring(40, L'd');
  EXPECT_TRUE(ForceDirectoriesLong(deep));
  EXPECT_TRUE(IsExistingFolder(LongPathForm(deep)));
  MakeFile(LongPathForm(deep + L"\\f.txt"));
  EXPECT_TRUE(IsExistingFileLong(deep + L"\\f.txt"));
  DeleteFolderTree(LongPathForm(dir / L"a") + L"\\*.*", false);
  try {
    ForceDirectoriesLong(L"");
    FAIL() << "an empty path raises";
  } catch (const EInOutError& e) {
    EXPECT_EQ(3, e.ErrorCode);
    EXPECT_EQ(std::wstring(kUnableToCreateDirectory), e.Message());
  }
}

TEST(FileUtils, CopyByHardLinkOnOneDrive) {
  TScratchFolder dir;
  MakeFile(dir / L"src.txt", "one");
  ASSERT_TRUE(CopyFileByHardLink(dir / L"src.txt", dir / L"linked.txt", true));
  EXPECT_EQ(2u, LinkCount(dir / L"src.txt"));
  // FailIfExists with an existing target: fails and leaves the target alone.
  MakeFile(dir / L"existing.txt", "keep");
  SetLastError(0);
  EXPECT_FALSE(CopyFileByHardLink(dir / L"src.txt", dir / L"existing.txt", true));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_EQ("keep", ReadTextFile(dir / L"existing.txt"));
  // Without FailIfExists an existing target is replaced by a copy.
  EXPECT_TRUE(CopyFileByHardLink(dir / L"src.txt", dir / L"existing.txt", false));
  EXPECT_EQ("one", ReadTextFile(dir / L"existing.txt"));
}

TEST(FileUtils, CacheCopyIsNeverALink) {
  TScratchFolder dir;
  MakeFile(dir / L"src.txt", "one");
  ASSERT_TRUE(CopyFileForCache(dir / L"src.txt", dir / L"cache.txt", true));
  EXPECT_EQ(1u, LinkCount(dir / L"src.txt"));
  MakeFile(dir / L"src.txt", "changed");
  EXPECT_EQ("one", ReadTextFile(dir / L"cache.txt"));
}

// Another writable fixed drive than the temporary folder's, if the machine has one.
std::wstring OtherDriveFolder(const std::wstring& tempPath) {
  DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    if (!(drives & (1u << (letter - L'A'))) || towupper(tempPath[0]) == letter) continue;
    std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    for (const wchar_t* sub : {L"tmp", L"Temp"}) {
      std::wstring folder = root + sub + L"\\vek-xdrive-" + std::to_wstring(GetCurrentProcessId());
      if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
  }
  return {};
}

TEST(FileUtils, CopyByHardLinkAcrossDrivesCopies) {
  TScratchFolder dir;
  std::wstring other = OtherDriveFolder(dir.Path());
  if (other.empty()) GTEST_SKIP() << "no second writable fixed drive";
  MakeFile(dir / L"src.txt", "one");
  EXPECT_TRUE(CopyFileByHardLink(dir / L"src.txt", other + L"\\copy.txt", true));
  EXPECT_EQ("one", ReadTextFile(other + L"\\copy.txt"));
  EXPECT_EQ(1u, LinkCount(dir / L"src.txt"));
  RemoveTreePlain(other);
}

TEST(FileUtils, DeleteFolderTreeRemovesEverything) {
  TScratchFolder dir;
  const std::wstring root = dir / L"tree";
  ASSERT_TRUE(ForceDirectoriesLong(root + L"\\a\\b"));
  MakeFile(root + L"\\top.txt");
  MakeFile(root + L"\\a\\b\\deep.txt");
  MakeFile(root + L"\\a\\ro.txt");
  SetFileAttributesW((root + L"\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((root + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY);
  DeleteFolderTree(root + L"\\*.*", false);
  EXPECT_FALSE(PathExists(root));
}

// Wine has no junctions (and shows a Unix symlink as a reparse point with tag
// 0), so the walk over links is driven through a fake file system.
class TFakeTree : public IFileSystem {
public:
  std::map<std::wstring, TFolderEntry> entries; // full path -> entry
  std::vector<std::wstring> deleted, removed;
  std::vector<std::pair<std::wstring, USHORT>> compressed;

  void Add(const std::wstring& path, DWORD attributes, DWORD tag = 0) {
    entries[path] = {path.substr(path.find_last_of(L'\\') + 1), attributes, tag};
  }
  std::vector<TFolderEntry> List(const std::wstring& maskPath) override {
    std::wstring folder = maskPath.substr(0, maskPath.find_last_of(L'\\') + 1);
    std::vector<TFolderEntry> out;
    for (const auto& [path, e] : entries)
      if (path.rfind(folder, 0) == 0 && path.find(L'\\', folder.size()) == std::wstring::npos) out.push_back(e);
    return out;
  }
  bool Probe(const std::wstring& path, TFolderEntry& e) override {
    auto it = entries.find(path);
    if (it == entries.end()) return false;
    e = it->second;
    return true;
  }
  bool SetAttributes(const std::wstring&, DWORD) override { return true; }
  bool RemoveFile(const std::wstring& path) override {
    deleted.push_back(path);
    return entries.erase(path) > 0;
  }
  bool DeleteOnClose(const std::wstring& path) override { return RemoveFile(path); }
  bool RemoveFolder(const std::wstring& path) override {
    removed.push_back(path);
    return entries.erase(path) > 0;
  }
  bool Exists(const std::wstring& path) override { return entries.count(path) > 0; }
  bool SetCompression(const std::wstring& path, USHORT format) override {
    compressed.push_back({path, format});
    return false; // as on Wine
  }
};

class TFakeSecurity : public IFileSecurity {
public:
  std::vector<std::wstring> owned, granted;
  std::vector<bool> grantInherit;
  std::vector<BYTE> owner = std::vector<BYTE>(3, 1);
  std::vector<BYTE> lastOwnerSet;
  DWORD readError = 0;
  bool ReadOwner(const std::wstring&, bool, std::vector<BYTE>& out, DWORD& error) override {
    error = readError;
    out = owner;
    return readError == 0;
  }
  bool SetOwner(const std::wstring& path, bool, const std::vector<BYTE>& sid) override {
    owned.push_back(path);
    lastOwnerSet = sid;
    return true;
  }
  bool GrantFullControl(const std::wstring& path, bool, const std::vector<BYTE>&, bool inherit) override {
    granted.push_back(path);
    grantInherit.push_back(inherit);
    return true;
  }
};

class FakeTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    const DWORD dir = FILE_ATTRIBUTE_DIRECTORY, link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    fs.Add(L"C:\\t", dir);
    fs.Add(L"C:\\t\\f.txt", FILE_ATTRIBUTE_NORMAL);
    fs.Add(L"C:\\t\\sub", dir);
    fs.Add(L"C:\\t\\sub\\g.txt", FILE_ATTRIBUTE_NORMAL);
    fs.Add(L"C:\\t\\junction", link, IO_REPARSE_TAG_MOUNT_POINT);
    fs.Add(L"C:\\t\\junction\\precious.txt", FILE_ATTRIBUTE_NORMAL); // the target's content
    fs.Add(L"C:\\t\\symlink", link, IO_REPARSE_TAG_SYMLINK);
    fs.Add(L"C:\\t\\symlink\\precious.txt", FILE_ATTRIBUTE_NORMAL);
    fs.Add(L"C:\\t\\unixlink", link, 0); // how Wine shows a Unix symbolic link
    fs.Add(L"C:\\t\\unixlink\\precious.txt", FILE_ATTRIBUTE_NORMAL);
    fs.Add(L"C:\\t\\dedup", link, IO_REPARSE_TAG_DEDUP); // a real folder with a non-link tag
    fs.Add(L"C:\\t\\dedup\\h.txt", FILE_ATTRIBUTE_NORMAL);
  }
  bool DeletedAnyPrecious() const {
    return std::any_of(fs.deleted.begin(), fs.deleted.end(),
                       [](const std::wstring& p) { return p.find(L"precious") != std::wstring::npos; });
  }
  TFakeTree fs;
  TFakeSecurity security;
  TSeamScope<BindFileSystem> bindFs{&fs};
  TSeamScope<BindFileSecurity> bindSecurity{&security};
};

TEST_F(FakeTreeTest, LinksInsideTheTreeAreRemovedNotEntered) {
  DeleteFolderTree(L"C:\\t\\*.*", false);
  EXPECT_FALSE(DeletedAnyPrecious());
  std::set<std::wstring> removed(fs.removed.begin(), fs.removed.end());
  for (const wchar_t* p : {L"C:\\t\\junction", L"C:\\t\\symlink", L"C:\\t\\unixlink", L"C:\\t\\sub", L"C:\\t\\dedup",
                           L"C:\\t"})
    EXPECT_TRUE(removed.count(p)) << std::string(p, p + wcslen(p));
  EXPECT_TRUE(std::count(fs.deleted.begin(), fs.deleted.end(), L"C:\\t\\dedup\\h.txt"));
  // Ownership is never taken through a link (it would change the target).
  for (const std::wstring& p : security.granted) EXPECT_EQ(std::wstring::npos, p.find(L"link")) << "through a link";
  EXPECT_EQ(std::wstring::npos, std::wstring(L"junction").find(L"link"));
  EXPECT_FALSE(std::count(security.granted.begin(), security.granted.end(), L"C:\\t\\junction"));
}

TEST_F(FakeTreeTest, FollowLinksEntersThem) {
  DeleteFolderTree(L"C:\\t\\*.*", true);
  EXPECT_TRUE(DeletedAnyPrecious());
}

TEST_F(FakeTreeTest, TreeRootThatIsALinkIsRemovedItself) {
  fs.entries.clear();
  fs.Add(L"C:\\root", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT);
  fs.Add(L"C:\\root\\precious.txt", FILE_ATTRIBUTE_NORMAL);
  DeleteFolderTree(L"C:\\root\\*.*", false);
  EXPECT_FALSE(DeletedAnyPrecious());
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\root"}, fs.removed);
}

TEST_F(FakeTreeTest, DeleteFolderFilesKeepsOrEmptiesSubfolders) {
  DeleteFolderFiles(L"C:\\t\\", false);
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\t\\f.txt"}, fs.deleted);
  EXPECT_TRUE(fs.removed.empty());
  DeleteFolderFiles(L"C:\\t", true);
  EXPECT_FALSE(DeletedAnyPrecious());
  EXPECT_FALSE(fs.Exists(L"C:\\t\\sub"));
  EXPECT_FALSE(fs.Exists(L"C:\\t\\junction"));
}

// Wine accepts FSCTL_SET_COMPRESSION requests it cannot honour; the seam
// shows what is asked.
TEST_F(FakeTreeTest, CompressionFormatByFlag) {
  SetNtfsCompression(L"C:\\t\\f.txt", true);
  SetNtfsCompression(L"C:\\t\\f.txt", false);
  ASSERT_EQ(2u, fs.compressed.size());
  EXPECT_EQ(COMPRESSION_FORMAT_DEFAULT, fs.compressed[0].second);
  EXPECT_EQ(COMPRESSION_FORMAT_NONE, fs.compressed[1].second);
}

// Wine keeps no file owners or ACLs: the decisions are checked through the seam.
TEST_F(FakeTreeTest, OwnershipGoesToTheTokenUserNotUSERNAME) {
  TScratchFolder dir;
  MakeFile(dir / L"f.txt");
  SetEnvironmentVariableW(L"USERNAME", L"Administrator-not-me");
  std::vector<BYTE> me = ProcessUserSid();
  ASSERT_FALSE(me.empty());
  struct Case {
    bool folder, ownerOnly, alreadyMine;
    size_t owned, granted;
    bool inherit;
  } cases[] = {
      {false, false, false, 1, 1, false},
      {true, false, false, 1, 1, true},
      {false, true, false, 1, 0, false},
      {false, false, true, 0, 1, false},
  };
  for (const Case& c : cases) {
    security = TFakeSecurity();
    if (c.alreadyMine) security.owner = me;
    std::wstring path = c.folder ? dir.Path() : dir / L"f.txt";
    EXPECT_TRUE(TakeOwnershipForUser(path, c.ownerOnly));
    EXPECT_EQ(c.owned, security.owned.size());
    if (c.owned) {
      EXPECT_EQ(me, security.lastOwnerSet);
    }
    ASSERT_EQ(c.granted, security.granted.size());
    if (c.granted) {
      EXPECT_EQ(c.inherit, security.grantInherit[0]);
    }
  }
  SetEnvironmentVariableW(L"USERNAME", nullptr);
  security = TFakeSecurity();
  security.readError = ERROR_ACCESS_DENIED;
  SetLastError(0);
  EXPECT_FALSE(TakeOwnershipForUser(dir / L"f.txt", false));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(security.owned.empty());
}

TEST(FileUtils, EmptyFolderAndFileOnlyDeletion) {
  TScratchFolder dir;
  const std::wstring f = dir / L"f";
  ASSERT_TRUE(ForceDirectoriesLong(f + L"\\sub"));
  MakeFile(f + L"\\a.txt");
  MakeFile(f + L"\\sub\\b.txt");
  EmptyFolder(f, false);
  EXPECT_FALSE(PathExists(f + L"\\a.txt"));
  EXPECT_TRUE(PathExists(f + L"\\sub\\b.txt"));
  EmptyFolder(f + L"\\", true);
  EXPECT_TRUE(IsExistingFolder(f));
  EXPECT_FALSE(PathExists(f + L"\\sub"));
}

TEST(FileUtils, ListingOrder) {
  TScratchFolder dir;
  ASSERT_TRUE(ForceDirectoriesLong(dir / L"a\\inner"));
  MakeFile(dir / L"top.txt");
  MakeFile(dir / L"top.log");
  MakeFile(dir / L"a\\mid.txt");
  MakeFile(dir / L"a\\inner\\deep.txt");
  std::vector<std::wstring> subs = ListSubfolders(dir.Path() + L"\\", true);
  EXPECT_EQ((std::vector<std::wstring>{dir / L"a\\inner", dir / L"a"}), subs);
  EXPECT_EQ(std::vector<std::wstring>{dir / L"a"}, ListSubfolders(dir.Path(), false));
  // Subfolders' matches first, deepest first, then the folder's own.
  EXPECT_EQ((std::vector<std::wstring>{dir / L"a\\inner\\deep.txt", dir / L"a\\mid.txt", dir / L"top.txt"}),
            FindFilesByMask(dir / L"*.txt", true));
  EXPECT_EQ(std::vector<std::wstring>{dir / L"top.txt"}, FindFilesRecursive(dir / L"*.txt", false));
  std::vector<std::wstring> shorts = FindFilesShortNames(dir / L"*.txt", true);
  ASSERT_EQ(3u, shorts.size());
  EXPECT_EQ(0u, shorts[0].find(dir / L"a\\inner\\"));
}

TEST(FileUtils, ShortPathNameLong) {
  TScratchFolder dir;
  MakeFile(dir / L"a long file name.text");
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetShortPathNameLong(dir / L"a long file name.text", buffer, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(IsExistingFile(std::wstring(buffer, n)));
  wchar_t tiny[4];
  EXPECT_GT(GetShortPathNameLong(dir / L"a long file name.text", tiny, 4), 4u);
  // No short name: the source itself when it fits.
  const std::wstring missing = L"C:\\no\\such\\file.txt";
  n = GetShortPathNameLong(missing, buffer, MAX_PATH + 1);
  EXPECT_EQ(missing, std::wstring(buffer, n));
}

TEST(FileUtils, DiskFreeSpaceAndScreen) {
  EXPECT_GT(GetDiskFreeSpaceOfPath(GetTempFolder()), 0u);
  EXPECT_EQ(0u, GetDiskFreeSpaceOfPath(L"Q:\\no\\such\\"));
  EXPECT_GT(GetScreenDpi(), 0);
}

TEST(FileUtils, DeleteFileAtRebootIsRegistered) {
  TScratchFolder dir;
  MakeFile(dir / L"later.txt");
  if (!DeleteFileAtReboot(dir / L"later.txt")) GTEST_SKIP() << "needs rights to the session manager's key";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                                         KEY_READ, &key));
  DWORD size = 0;
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
  std::wstring data(size / 2 + 1, L'\0');
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  EXPECT_NE(std::wstring::npos, data.find(L"later.txt"));
}

TEST(ProcessUtils, RunAndWaitForExitCodes) {
  EXPECT_EQ(7, ShellExecuteAndWait(L"cmd.exe", L"/c exit 7", false, true));
  EXPECT_EQ(-1, ShellExecuteAndWait(L"C:\\no\\such\\program.exe", L"", false, true));
  TScratchFolder dir;
  EXPECT_EQ(0, RunProgram(L"cmd.exe", L"/c echo x> made.txt", dir.Path(), false, true));
  EXPECT_TRUE(PathExists(dir / L"made.txt"));
}

TEST(ProcessChild, DISABLED_Linger) { Sleep(3000); }

TEST(ProcessUtils, NotWaitedForIsStillActive) {
  EXPECT_EQ(kStillActive, ShellExecuteAndWait(ThisExePath(),
                                              L"--gtest_also_run_disabled_tests --gtest_filter=ProcessChild.*", false,
                                              false));
}

} // namespace
