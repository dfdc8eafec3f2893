/*
 * Tests the file, folder and process helpers. Existence, copying, listing and reboot deletion run
 * against real scratch folders, while deletions of whole real trees are kept in a fixture meant
 * for a throw-away prefix. What Wine cannot show, such as junctions, ownership and refused
 * deletes, goes through two fakes bound in place of the file system and its security. These fakes
 * keep a map of paths and record the calls made, so a test can judge what was attempted as well as
 * what is left. The process tests start real programs, one of them this program itself.
 */
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "fakes/ThrowAwayPrefix.h"
#include "foundation/PathUtils.h"
#include "foundation/ProcessUtils.h"

namespace {

// ASSERT_TRUE leaves only this function when the write fails; the calling test is marked as failed
// but goes on.
void MakeFile(const std::wstring& path, const std::string& text = "data") { ASSERT_TRUE(WriteTextFile(path, text)); }

// Opens without asking for read or write access, which is enough to query the file. The structure
// starts zeroed, so a file that cannot be opened gives 0, which no existing file has.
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
  // Both tests ask for the kind as well: a folder is no existing file, and a file is no existing
  // folder.
  EXPECT_FALSE(IsExistingFile(dir.Path()));
  EXPECT_TRUE(IsExistingFolder(dir.Path()));
  EXPECT_FALSE(IsExistingFolder(dir / L"f.txt"));
  EXPECT_FALSE(IsExistingFile(dir / L"missing"));
  EXPECT_TRUE(IsExistingFileLong(dir / L"f.txt"));
}

TEST(FileUtils, ForceDirectoriesCreatesParentsAndLongPaths) {
  TScratchFolder dir;
  // The closing backslash must not count as one more, nameless folder.
  EXPECT_TRUE(ForceDirectoriesLong(dir / L"a\\b\\c\\"));
  EXPECT_TRUE(IsExistingFolder(dir / L"a\\b\\c"));
  EXPECT_TRUE(ForceDirectoriesLong(dir / L"a\\b\\c")); // already there
  // Beyond MAX_PATH only the "\\?\" form reaches it.
  std::wstring deep = dir.Path();
  while (deep.size() < 300) deep += L"\\" + std::wstring(40, L'd');
  // Each round added 41 characters until the path had at least 300, well over the 260 of MAX_PATH,
  // so the function has to switch to the long form by itself.
  EXPECT_TRUE(ForceDirectoriesLong(deep));
  EXPECT_TRUE(IsExistingFolder(LongPathForm(deep)));
  MakeFile(LongPathForm(deep + L"\\f.txt"));
  EXPECT_TRUE(IsExistingFileLong(deep + L"\\f.txt"));
  DeleteFolderTree(LongPathForm(dir / L"a") + L"\\*.*", false);
  try {
    // An empty path is the one case here that raises an error instead of giving a result.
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
  // Two names for one file prove that a link was made; equal content alone would also fit a copy.
  EXPECT_EQ(2u, LinkCount(dir / L"src.txt"));
  // FailIfExists with an existing target: fails and leaves the target alone.
  MakeFile(dir / L"existing.txt", "keep");
  // Cleared first, so that the code read below must have been set by this call.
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
  // If the cache file were another name of the same file, this write would show up in it as well.
  MakeFile(dir / L"src.txt", "changed");
  EXPECT_EQ("one", ReadTextFile(dir / L"cache.txt"));
}

// Another writable fixed drive than the temporary folder's, if the machine has one.
std::wstring OtherDriveFolder(const std::wstring& tempPath) {
  DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    // Bit 0 of the mask stands for A:, so C: is bit 2, the value 4. Drives that do not exist and
    // the one holding the temporary folder are passed over.
    if (!(drives & (1u << (letter - L'A'))) || towupper(tempPath[0]) == letter) continue;
    std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    for (const wchar_t* sub : {L"tmp", L"Temp"}) {
      std::wstring folder = root + sub + L"\\vek-xdrive-" + std::to_wstring(GetCurrentProcessId());
      // CreateDirectoryW makes only the last folder of a path, so this succeeds just where the
      // parent folder exists and may be written to. The caller has to remove the folder it gets.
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
  // A hard link cannot reach another volume, so the call must have fallen back to a copy, which
  // leaves the source with one name.
  EXPECT_EQ(1u, LinkCount(dir / L"src.txt"));
  // This folder lies outside the scratch folder and has to be removed here.
  RemoveTreePlain(other);
}

// Real tree deletions: only in a throw-away prefix.
class DestructiveFileUtils : public vektest::TDestructiveTest {};

TEST_F(DestructiveFileUtils, DeleteFolderTreeRemovesEverything) {
  TScratchFolder dir;
  const std::wstring root = dir / L"tree";
  ASSERT_TRUE(ForceDirectoriesLong(root + L"\\a\\b"));
  MakeFile(root + L"\\top.txt");
  MakeFile(root + L"\\a\\b\\deep.txt");
  MakeFile(root + L"\\a\\ro.txt");
  // Windows refuses to delete a read-only file, so the walk has to change the attributes before it
  // can succeed.
  SetFileAttributesW((root + L"\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((root + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY);
  // The argument is a mask, the folder plus "\*.*", yet the folder itself goes as well, as the
  // next check shows.
  DeleteFolderTree(root + L"\\*.*", false);
  EXPECT_FALSE(PathExists(root));
}

// The real link count through the real file system; the security seam
// records what would change (Wine keeps no file ACLs).
TEST_F(DestructiveFileUtils, DeleteFolderTreeLeavesTheSecurityOfHardLinkedFilesAlone) {
  TScratchFolder dir;
  const std::wstring tree = dir / L"tree", outside = dir / L"outside.txt";
  ASSERT_TRUE(ForceDirectoriesLong(tree));
  MakeFile(outside, "keep");
  MakeFile(tree + L"\\own.txt");
  // Both names lead to one file with one security descriptor. A change made through the name in
  // the tree would also hit the file outside it.
  ASSERT_TRUE(CreateHardLinkW((tree + L"\\linked.txt").c_str(), outside.c_str(), nullptr));
  // Read-only: the plain deletes are refused, so the walk makes them deletable.
  for (const wchar_t* name : {L"\\own.txt", L"\\linked.txt"})
    ASSERT_TRUE(SetFileAttributesW((tree + name).c_str(), FILE_ATTRIBUTE_READONLY));
  class TRecordingSecurity : public IFileSecurity {
  public:
    std::set<std::wstring> touched;
    bool ReadOwner(const std::wstring&, bool, std::vector<BYTE>& owner, DWORD&) override {
      // Three bytes are too short for a real SID, so the owner read here never equals the user
      // running the test and ownership looks foreign.
      owner.assign(3, 1);
      return true;
    }
    bool SetOwner(const std::wstring& path, bool, const std::vector<BYTE>&) override {
      touched.insert(path);
      return true;
    }
    bool GrantFullControl(const std::wstring& path, bool, const std::vector<BYTE>&, bool) override {
      touched.insert(path);
      return true;
    }
  } security;
  TSeamScope<BindFileSecurity> bind(&security);
  DeleteFolderTree(tree + L"\\*.*", false);
  EXPECT_FALSE(PathExists(tree));
  EXPECT_EQ("keep", ReadTextFile(outside));
  // The count is back at 1: the name inside the tree is gone, and the file lives on under the
  // other one.
  EXPECT_EQ(1u, LinkCount(outside));
  EXPECT_TRUE(security.touched.count(tree + L"\\own.txt"));
  EXPECT_FALSE(security.touched.count(tree + L"\\linked.txt"));
}

// Decided on the text: "D:" alone is the current folder of D:, which the
// system would happily resolve to something that is no root.
TEST(FileUtils, TreeFolderSafeRefusesEverySpellingOfARoot) {
  const std::wstring volume = L"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}";
  struct Case {
    std::wstring path;
    bool safe;
  } cases[] = {
      // Drive roots and bare drives.
      {L"", false}, {L"D:", false}, {L"d:", false}, {L"D:\\", false}, {L"D:/", false}, {L"D:\\\\", false},
      {L"D://", false}, {L"D:\\/", false},
      // Steps that stay at or climb back to the root; names Windows shortens to nothing.
      {L"D:\\.", false}, {L"D:\\.\\", false}, {L"D:\\..", false}, {L"D:\\..\\", false}, {L"D:\\x\\..", false},
      {L"D:\\x\\..\\..\\", false}, {L"D:/x/./../", false}, {L"D:\\ ", false}, {L"D:\\. .", false},
      {L"D:\\...", false}, {L"D:..", false}, {L"D:.", false}, {L"D:x\\..", false}, {L"D:..\\..", false},
      // Device and volume forms.
      {L"\\\\?\\D:\\", false}, {L"\\\\?\\D:", false}, {L"\\\\.\\D:\\", false}, {L"\\\\.\\D:", false},
      {L"//?/D:/", false}, {L"\\??\\D:\\", false}, {L"\\\\?\\D:\\.\\", false}, {L"\\\\?\\D:\\x\\..", false},
      {volume, false}, {volume + L"\\", false}, {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", false},
      {L"\\\\?\\unix\\home\\someone", false}, {L"\\\\.\\PhysicalDrive0", false}, {L"\\\\?\\", false},
      {L"\\\\.\\", false},
      // Shares.
      {L"\\\\server\\share", false}, {L"\\\\server\\share\\", false}, {L"//server/share/", false},
      {L"\\\\server", false}, {L"\\\\server\\share\\x\\..", false}, {L"\\\\server\\.\\x", false},
      {L"\\\\?\\UNC\\server\\share", false}, {L"\\\\?\\UNC\\server\\share\\", false},
      {L"\\\\?\\UNC\\server", false}, {L"\\\\?\\UNC\\", false},
      // The current drive's root and the current folder.
      {L"\\", false}, {L"/", false}, {L".", false}, {L"..", false}, {L"..\\..", false}, {L"x\\..", false},
      {L"   ", false},
      // A second drive or a stream after the start; a NUL that ends the path early.
      {L"\\D:\\", false}, {L"D:\\:$I30:$INDEX_ALLOCATION", false}, {L"C:\\x\\D:\\", false},
      {std::wstring(L"D:\\\0x", 5), false},
      // Folders below a root.
      {L"D:\\x", true}, {L"D:\\x\\", true}, {L"D:/x/", true}, {L"D:\\x\\y\\..", true}, {L"D:\\..\\x", true},
      {L"D:\\x.", true}, {L"D:x", true}, {L"C:\\Program Files\\App\\", true}, {L"\\\\?\\D:\\x", true},
      {L"\\\\.\\D:\\x", true}, {L"\\\\?\\UNC\\server\\share\\x", true}, {L"\\\\server\\share\\x", true},
      {volume + L"\\x", true}, {L"x", true}, {L"x\\y\\..", true}, {L"..\\x", true}, {L"\\x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vektest::Narrow(c.path));
    EXPECT_EQ(c.safe, IsTreeFolderSafe(c.path));
  }
}

// Wine has no junctions (and shows a Unix symlink as a reparse point with tag
// 0), so the walk over links is driven through a fake file system.
class TFakeTree : public IFileSystem {
public:
  std::map<std::wstring, TFolderEntry> entries; // full path -> entry
  std::map<std::wstring, DWORD> links;          // hard links of a file; 1 when not listed, 0: cannot be told
  std::map<std::wstring, int> refusals;         // how many deletes of the path are refused first
  std::vector<std::wstring> deleted, removed, linkQueries;
  std::vector<std::pair<std::wstring, USHORT>> compressed;

  // The entry's name is whatever follows the last backslash. Adding a path again overwrites its
  // entry, so a tree can be set up afresh over an old one.
  void Add(const std::wstring& path, DWORD attributes, DWORD tag = 0) {
    entries[path] = {path.substr(path.find_last_of(L'\\') + 1), attributes, tag};
  }
  // Gives the direct children only; the pattern behind the last backslash is ignored. For
  // "C:\t\*.*" the folder is "C:\t\": "C:\t\f.txt" is listed, while "C:\t\sub\g.txt" has a further
  // backslash and is not. The result is a copy, so entries may be deleted while a caller walks
  // through it.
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
  // Claims success but stores nothing; the tests that use this fake judge deletions and security,
  // not attributes.
  bool SetAttributes(const std::wstring&, DWORD) override { return true; }
  bool RemoveFile(const std::wstring& path) override {
    // Noted before the refusal is considered, so the list holds attempts, including those that
    // failed. A test that expects it to be empty thereby also rules out a refused try.
    deleted.push_back(path);
    return !Refused(path) && entries.erase(path) > 0;
  }
  // Shares the refusals with the plain delete: with two refusals the first delete and the second
  // try fail, and this call gets the file through.
  bool DeleteOnClose(const std::wstring& path) override { return RemoveFile(path); }
  // Removes the folder's own entry without asking whether it is empty. What lies behind a removed
  // link therefore stays in the map, as a link's target would on a disk.
  bool RemoveFolder(const std::wstring& path) override {
    removed.push_back(path);
    return !Refused(path) && entries.erase(path) > 0;
  }
  bool Exists(const std::wstring& path) override { return entries.count(path) > 0; }
  bool LinkCount(const std::wstring& path, DWORD& count) override {
    linkQueries.push_back(path);
    auto it = links.find(path);
    count = it == links.end() ? 1 : it->second;
    // A listed count of 0 makes the query itself fail, which stands for a file whose links cannot
    // be told.
    return count != 0;
  }
  bool SetCompression(const std::wstring& path, USHORT format) override {
    compressed.push_back({path, format});
    return false; // as on Wine
  }

private:
  bool Refused(const std::wstring& path) {
    auto it = refusals.find(path);
    if (it == refusals.end() || it->second == 0) return false;
    // Each refusal is used up, so a path with one refusal fails once and then gives way.
    --it->second;
    return true;
  }
};

class TFakeSecurity : public IFileSecurity {
public:
  std::vector<std::wstring> owned, granted;
  std::vector<bool> grantInherit;
  // No real SID has three bytes, so the owner differs from the current user unless a test puts
  // that user's SID here.
  std::vector<BYTE> owner = std::vector<BYTE>(3, 1);
  std::vector<BYTE> lastOwnerSet;
  // Any value but 0 makes ReadOwner fail with that code.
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
  // Also called directly by a test that loops over cases: it puts back deleted entries, but clears
  // neither the recorded calls nor the refusals.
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
    // This entry has the reparse attribute like the links above it, so only the tag tells the walk
    // that it may go in.
    fs.Add(L"C:\\t\\dedup", link, IO_REPARSE_TAG_DEDUP); // a real folder with a non-link tag
    fs.Add(L"C:\\t\\dedup\\h.txt", FILE_ATTRIBUTE_NORMAL);
  }
  // C:\root is a junction to a folder elsewhere.
  void MakeRootALink() {
    fs.entries.clear();
    fs.Add(L"C:\\root", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT);
    fs.Add(L"C:\\root\\precious.txt", FILE_ATTRIBUTE_NORMAL);
  }
  // Looks at the attempts, so a refused delete of a file behind a link counts as well.
  bool DeletedAnyPrecious() const {
    return std::any_of(fs.deleted.begin(), fs.deleted.end(),
                       [](const std::wstring& p) { return p.find(L"precious") != std::wstring::npos; });
  }
  TFakeTree fs;
  TFakeSecurity security;
  // The bindings point to the two fakes above and are declared after them, so they are undone
  // before the fakes are destroyed.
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
  // The file inside proves that this folder was entered; its removal alone would also fit one
  // treated as a link.
  EXPECT_TRUE(std::count(fs.deleted.begin(), fs.deleted.end(), L"C:\\t\\dedup\\h.txt"));
  // Ownership is never taken through a link (it would change the target).
  for (const std::wstring& p : security.granted) EXPECT_EQ(std::wstring::npos, p.find(L"link")) << "through a link";
  // Shows that the search for "link" above cannot catch the junction's path, which is why that
  // path gets its own check.
  EXPECT_EQ(std::wstring::npos, std::wstring(L"junction").find(L"link"));
  EXPECT_FALSE(std::count(security.granted.begin(), security.granted.end(), L"C:\\t\\junction"));
}

TEST_F(FakeTreeTest, FollowLinksEntersThem) {
  DeleteFolderTree(L"C:\\t\\*.*", true);
  EXPECT_TRUE(DeletedAnyPrecious());
}

// Hard links share one security descriptor with names elsewhere, and what a
// followed link leads to lies outside the tree: both are deleted untouched.
// Security is changed only to get a refused delete through; the link count
// is asked only then.
TEST_F(FakeTreeTest, SecurityChangesOnlyForWhatTheTreeAloneHolds) {
  // Each row singles out one path. The two last flags tell whether its link count is asked and
  // whether its owner and rights are changed. Folders cannot be hard-linked, so the refused folder
  // is changed without the question.
  struct Case {
    const char* name;
    bool followLinks;
    const wchar_t* path;
    DWORD links;
    int refusals;
    bool linksAsked;
    bool changed;
  } cases[] = {
      {"plain file deleted at once", false, L"C:\\t\\f.txt", 1, 0, false, false},
      {"plain file refused", false, L"C:\\t\\f.txt", 1, 1, true, true},
      {"plain file refused twice, deleted on close", false, L"C:\\t\\f.txt", 1, 2, true, true},
      {"refused file in a subfolder", false, L"C:\\t\\sub\\g.txt", 1, 1, true, true},
      {"the tree's own folder removed at once", false, L"C:\\t\\sub", 1, 0, false, false},
      {"the tree's own folder refused", false, L"C:\\t\\sub", 1, 1, false, true},
      {"hard link deleted at once", false, L"C:\\t\\f.txt", 2, 0, false, false},
      {"refused hard link", false, L"C:\\t\\f.txt", 2, 1, true, false},
      {"refused, link count unknown", false, L"C:\\t\\f.txt", 0, 1, true, false},
      {"refused behind a followed junction", true, L"C:\\t\\junction\\precious.txt", 1, 1, false, false},
      {"followed junction itself refused", true, L"C:\\t\\junction", 1, 1, false, false},
      {"refused behind a followed Unix link", true, L"C:\\t\\unixlink\\precious.txt", 1, 1, false, false},
      {"refused inside a folder with a non-link tag", true, L"C:\\t\\dedup\\h.txt", 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before has emptied the tree. The lists and refusals below are not touched by this
    // call and are cleared by hand.
    SetUp();
    fs.links.clear();
    fs.refusals.clear();
    fs.deleted.clear();
    fs.removed.clear();
    fs.linkQueries.clear();
    // Assigned in place, not replaced by another object, because the binding keeps pointing to
    // this one.
    security = TFakeSecurity();
    fs.links[c.path] = c.links;
    fs.refusals[c.path] = c.refusals;
    // For "plain file refused" the first delete fails, the link count says 1, owner and rights are
    // changed, and the second delete succeeds. With a count of 2 or an unknown one the change is
    // left out and the file is tried again as it is.
    DeleteFolderTree(L"C:\\t\\*.*", c.followLinks);
    EXPECT_FALSE(fs.Exists(c.path)) << "deleted all the same";
    EXPECT_EQ(c.linksAsked, std::count(fs.linkQueries.begin(), fs.linkQueries.end(), c.path) == 1);
    EXPECT_EQ(c.changed, std::count(security.owned.begin(), security.owned.end(), c.path) == 1);
    EXPECT_EQ(c.changed, std::count(security.granted.begin(), security.granted.end(), c.path) == 1);
  }
}

// A tree that lets itself be deleted costs one delete per name: no link
// counts, no security, no second try.
TEST_F(FakeTreeTest, TreeThatGivesWayTakesOneCallPerName) {
  DeleteFolderTree(L"C:\\t\\*.*", false);
  EXPECT_TRUE(fs.linkQueries.empty());
  EXPECT_TRUE(security.owned.empty());
  EXPECT_TRUE(security.granted.empty());
  // A set drops repeated names, so equal sizes mean that no path was tried twice.
  std::set<std::wstring> deleted(fs.deleted.begin(), fs.deleted.end()), removed(fs.removed.begin(), fs.removed.end());
  EXPECT_EQ(fs.deleted.size(), deleted.size()) << "a file deleted twice";
  EXPECT_EQ(fs.removed.size(), removed.size()) << "a folder removed twice";
  // Only the files behind links may be left: the walk removed the links but never touched what
  // they lead to.
  EXPECT_TRUE(fs.entries.empty() || std::all_of(fs.entries.begin(), fs.entries.end(), [](const auto& e) {
                return e.first.find(L"precious") != std::wstring::npos;
              }));
}

TEST_F(FakeTreeTest, FollowedRootLinkKeepsItsTargetsSecurity) {
  MakeRootALink();
  // The root is a link here, so with links followed everything reached through it lies elsewhere:
  // content is deleted, owner and rights stay.
  DeleteFolderTree(L"C:\\root\\*.*", true);
  EXPECT_TRUE(DeletedAnyPrecious());
  EXPECT_TRUE(security.owned.empty());
  EXPECT_TRUE(security.granted.empty());
}

TEST_F(FakeTreeTest, TreeRootThatIsALinkIsRemovedItself) {
  MakeRootALink();
  DeleteFolderTree(L"C:\\root\\*.*", false);
  EXPECT_FALSE(DeletedAnyPrecious());
  // The link is the only thing removed; its target's file is not even tried.
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\root"}, fs.removed);
}

// The tree primitives refuse a root whoever calls them: the engine cache's
// removal, the support folder's, the web media work folder's.
TEST_F(FakeTreeTest, TreePrimitivesLeaveRootsAlone) {
  const DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  // Puts a file directly below each root the cases name, so that a walk that did start there would
  // find something to delete.
  auto plantRoots = [this, dir] {
    for (const wchar_t* path : {L"C:\\precious.txt", L"C:\\windows\\precious.dll", L"\\\\srv\\share\\precious.doc"})
      fs.Add(path, FILE_ATTRIBUTE_NORMAL);
    fs.Add(L"C:\\windows", dir);
  };
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"tree of a drive root", [] { DeleteFolderTree(L"C:\\*.*", false); }},
      {"tree of a long-form root", [] { DeleteFolderTree(L"\\\\?\\C:\\*.*", false); }},
      {"tree of a root reached by climbing", [] { DeleteFolderTree(L"C:\\windows\\..\\*.*", false); }},
      {"tree of a share", [] { DeleteFolderTree(L"\\\\srv\\share\\*.*", false); }},
      {"tree of a long-form share", [] { DeleteFolderTree(L"\\\\?\\UNC\\srv\\share\\*.*", false); }},
      {"emptied and made again", [] { EmptyFolder(L"C:\\", true); }},
      {"emptied of its files", [] { EmptyFolder(L"C:", false); }},
      {"files and subfolders", [] { DeleteFolderFiles(L"C:\\", true); }},
      {"files of a share", [] { DeleteFolderFiles(L"\\\\srv\\share", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the fixture's tree, so the planted roots are all there is in each case.
    fs.entries.clear();
    fs.deleted.clear();
    fs.removed.clear();
    plantRoots();
    c.call();
    // The fake notes attempts before their outcome, so an empty list means that the call never got
    // as far as trying.
    EXPECT_TRUE(fs.deleted.empty()) << vektest::Narrow(fs.deleted.empty() ? L"" : fs.deleted[0]);
    EXPECT_TRUE(fs.removed.empty()) << vektest::Narrow(fs.removed.empty() ? L"" : fs.removed[0]);
  }
}

// The one lister lists links (and folders whose tag makes no link) but
// enters only the real folders.
TEST_F(FakeTreeTest, ListersListLinksWithoutEnteringThem) {
  auto listedPrecious = [](const std::vector<std::wstring>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [](const std::wstring& p) { return p.find(L"precious") != std::wstring::npos; });
  };
  std::vector<std::wstring> files = FindFilesByMask(L"C:\\t\\*.*", true);
  EXPECT_FALSE(listedPrecious(files));
  // The order of the listing is checked elsewhere against real folders; here only the set of names
  // counts.
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\t\\dedup\\h.txt", L"C:\\t\\f.txt", L"C:\\t\\sub\\g.txt"}), files);
  EXPECT_FALSE(listedPrecious(FindFilesRecursive(L"C:\\t\\*.*", true)));
  EXPECT_FALSE(listedPrecious(FindFilesShortNames(L"C:\\t\\*.*", true)));
  // Links do appear among the subfolders, but nothing below them is looked at.
  std::vector<std::wstring> folders = ListSubfolders(L"C:\\t\\", true);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\t\\dedup", L"C:\\t\\junction", L"C:\\t\\sub", L"C:\\t\\symlink",
                                       L"C:\\t\\unixlink"}),
            folders);
  // A listing that starts at a link lists what the caller named.
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\t\\junction\\precious.txt"}, FindFilesByMask(L"C:\\t\\junction\\*.*", true));
}

TEST_F(FakeTreeTest, DeleteFolderFilesKeepsOrEmptiesSubfolders) {
  DeleteFolderFiles(L"C:\\t\\", false);
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\t\\f.txt"}, fs.deleted);
  EXPECT_TRUE(fs.removed.empty());
  // This time without the closing backslash; both forms name the same folder.
  DeleteFolderFiles(L"C:\\t", true);
  EXPECT_FALSE(DeletedAnyPrecious());
  EXPECT_FALSE(fs.Exists(L"C:\\t\\sub"));
  EXPECT_FALSE(fs.Exists(L"C:\\t\\junction"));
}

// A folder named to be emptied that is itself a link leads elsewhere.
TEST_F(FakeTreeTest, DeleteFolderFilesLeavesALinkedFolderAlone) {
  MakeRootALink();
  DeleteFolderFiles(L"C:\\root\\", true);
  // The second helper that empties folders must stop at a linked one in the same way.
  EmptyFolder(L"C:\\root", false);
  EXPECT_FALSE(DeletedAnyPrecious());
}

// Wine accepts FSCTL_SET_COMPRESSION requests it cannot honour; the seam
// shows what is asked.
TEST_F(FakeTreeTest, CompressionFormatByFlag) {
  SetNtfsCompression(L"C:\\t\\f.txt", true);
  SetNtfsCompression(L"C:\\t\\f.txt", false);
  // Stops the test if a call is missing, since the entries are read by index below.
  ASSERT_EQ(2u, fs.compressed.size());
  EXPECT_EQ(COMPRESSION_FORMAT_DEFAULT, fs.compressed[0].second);
  EXPECT_EQ(COMPRESSION_FORMAT_NONE, fs.compressed[1].second);
}

// Wine keeps no file owners or ACLs: the decisions are checked through the seam.
TEST_F(FakeTreeTest, OwnershipGoesToTheTokenUserNotUSERNAME) {
  TScratchFolder dir;
  MakeFile(dir / L"f.txt");
  // A false name in the environment: if the owner were looked up through this variable, the SID
  // set below would not be the one from the process.
  SetEnvironmentVariableW(L"USERNAME", L"Administrator-not-me");
  std::vector<BYTE> me = ProcessUserSid();
  // An empty SID here would equal the fake's initial value and let the comparison below pass with
  // nothing set.
  ASSERT_FALSE(me.empty());
  // Owner and rights are separate steps. Asking for the owner only skips the grant, being the
  // owner already skips the first step but not the grant, and only a folder's grant is inherited
  // by what it holds.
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
  // Cleared so that the code below can only come from the failed reading of the owner. After that
  // failure nothing may be changed.
  SetLastError(0);
  EXPECT_FALSE(TakeOwnershipForUser(dir / L"f.txt", false));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(security.owned.empty());
}

TEST_F(DestructiveFileUtils, EmptyFolderAndFileOnlyDeletion) {
  TScratchFolder dir;
  const std::wstring f = dir / L"f";
  ASSERT_TRUE(ForceDirectoriesLong(f + L"\\sub"));
  MakeFile(f + L"\\a.txt");
  MakeFile(f + L"\\sub\\b.txt");
  // Without the flag only the folder's own files go and the subfolder keeps its content; with it,
  // below, the folder ends up empty but still exists.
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
  // A folder comes after the ones inside it, so a caller can remove them in this order.
  EXPECT_EQ((std::vector<std::wstring>{dir / L"a\\inner", dir / L"a"}), subs);
  EXPECT_EQ(std::vector<std::wstring>{dir / L"a"}, ListSubfolders(dir.Path(), false));
  // Subfolders' matches first, deepest first, then the folder's own.
  EXPECT_EQ((std::vector<std::wstring>{dir / L"a\\inner\\deep.txt", dir / L"a\\mid.txt", dir / L"top.txt"}),
            FindFilesByMask(dir / L"*.txt", true));
  EXPECT_EQ(std::vector<std::wstring>{dir / L"top.txt"}, FindFilesRecursive(dir / L"*.txt", false));
  std::vector<std::wstring> shorts = FindFilesShortNames(dir / L"*.txt", true);
  ASSERT_EQ(3u, shorts.size());
  // Only the folder part is compared, because the short form of a file name is up to the volume.
  EXPECT_EQ(0u, shorts[0].find(dir / L"a\\inner\\"));
}

TEST(FileUtils, ShortPathNameLong) {
  TScratchFolder dir;
  MakeFile(dir / L"a long file name.text");
  wchar_t buffer[MAX_PATH + 1];
  // Returns the length without the closing NUL, as the use of the buffer just below relies on.
  DWORD n = GetShortPathNameLong(dir / L"a long file name.text", buffer, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(IsExistingFile(std::wstring(buffer, n)));
  wchar_t tiny[4];
  // If the buffer is too small the result is the size needed, so a value above the buffer's own
  // size means that nothing usable was stored.
  EXPECT_GT(GetShortPathNameLong(dir / L"a long file name.text", tiny, 4), 4u);
  // No short name: the source itself when it fits.
  const std::wstring missing = L"C:\\no\\such\\file.txt";
  n = GetShortPathNameLong(missing, buffer, MAX_PATH + 1);
  EXPECT_EQ(missing, std::wstring(buffer, n));
}

TEST(FileUtils, DiskFreeSpaceAndScreen) {
  // The disk is shared with other processes, and may be full: compare with
  // the system's answer between two equal readings of it.
  const std::wstring temp = GetTempFolder();
  auto systemAnswer = [&temp] {
    ULARGE_INTEGER available{};
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that has a result.
    EXPECT_TRUE(GetDiskFreeSpaceExW(temp.c_str(), &available, nullptr, nullptr));
    return available.QuadPart;
  };
  bool compared = false;
  for (int attempt = 0; attempt < 200 && !compared; ++attempt) {
    uint64_t before = systemAnswer();
    uint64_t ours = GetDiskFreeSpaceOfPath(temp);
    // Another process changed the free space in between, so this reading proves nothing either way
    // and is taken again, up to 200 times.
    if (systemAnswer() != before) continue;
    EXPECT_EQ(ours, before);
    compared = true;
  }
  EXPECT_TRUE(compared) << "the free space never held still between two readings";
  // A path that does not exist gives 0 and no error.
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
  // The first query asks only for the size in bytes; the second one below reads the data.
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
  // The size is in bytes and a character takes two, so half of it is enough; the extra character
  // keeps a NUL at the end and room even when the size is 0.
  std::wstring data(size / 2 + 1, L'\0');
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  // The value is a series of texts with NULs between them, so the whole block is searched and not
  // just its first text.
  EXPECT_NE(std::wstring::npos, data.find(dir / L"later.txt"));
}

std::wstring PendingRenames() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  DWORD size = 0;
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
  std::wstring data(size / 2 + 1, L'\0');
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  return data;
}

// What is left of a tree goes at the restart in an order that can succeed:
// each folder after everything in it.
TEST(FileUtils, DeleteTreeAtRebootMarksFoldersAfterTheirContents) {
  TScratchFolder dir;
  const std::wstring tree = dir / L"tree";
  ASSERT_TRUE(ForceDirectoriesLong(tree + L"\\sub\\deeper"));
  MakeFile(tree + L"\\a.txt");
  MakeFile(tree + L"\\sub\\b.txt");
  // Without the needed rights nothing can be registered, so the test is skipped rather than
  // failed.
  if (!DeleteTreeAtReboot(tree + L"\\")) GTEST_SKIP() << "needs rights to the session manager's key";
  const std::wstring pending = PendingRenames();
  // Each deletion is the path, NUL, and an empty target.
  auto at = [&](const std::wstring& path) {
    // The two NULs keep a folder from being found inside a longer path: the tree's own name also
    // begins the entry of "a.txt". They are built by count, since a literal would end at the first
    // NUL.
    size_t found = pending.find(path + std::wstring(2, L'\0'));
    EXPECT_NE(found, std::wstring::npos) << std::string(path.begin(), path.end()) << " is not marked";
    return found;
  };
  const size_t a = at(tree + L"\\a.txt"), b = at(tree + L"\\sub\\b.txt"), deeper = at(tree + L"\\sub\\deeper"),
               sub = at(tree + L"\\sub"), root = at(tree);
  // Positions in the value stand for the order of deletion. Only child before parent is asked for;
  // how "a.txt" and "sub" lie to each other is left open.
  EXPECT_LT(b, sub);
  EXPECT_LT(deeper, sub);
  EXPECT_LT(sub, root);
  EXPECT_LT(a, root);
}

TEST(ProcessUtils, RunAndWaitForExitCodes) {
  EXPECT_EQ(7, ShellExecuteAndWait(L"cmd.exe", L"/c exit 7", false, true));
  // A program that cannot be started gives -1 in place of an exit code.
  EXPECT_EQ(-1, ShellExecuteAndWait(L"C:\\no\\such\\program.exe", L"", false, true));
  TScratchFolder dir;
  // The file name is relative, so finding it in the scratch folder proves that the program ran
  // with that working folder.
  EXPECT_EQ(0, RunProgram(L"cmd.exe", L"/c echo x> made.txt", dir.Path(), false, true));
  EXPECT_TRUE(PathExists(dir / L"made.txt"));
}

constexpr const wchar_t* kLingerParentVariable = L"VEK_LINGER_PARENT";
// Bounds the child's stay should its parent never end.
constexpr DWORD kLingerBoundMs = 120000;

// Stays until the test that started it has ended, so that the parent sees it
// running however slow the machine is.
TEST(ProcessChild, DISABLED_Linger) {
  DWORD parent = wcstoul(EnvText(kLingerParentVariable).c_str(), nullptr, 10);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, parent);
  // Without the variable the text is empty and the id 0, which cannot be opened, so a child
  // started by mistake fails at once instead of waiting.
  ASSERT_NE(nullptr, process) << "started without its parent's id";
  WaitForSingleObject(process, kLingerBoundMs);
  CloseHandle(process);
}

TEST(ProcessUtils, NotWaitedForIsStillActive) {
  // A child takes over its parent's environment when it starts, so the id must be set before the
  // call and can be removed right after it.
  SetEnvironmentVariableW(kLingerParentVariable, std::to_wstring(GetCurrentProcessId()).c_str());
  // Starts this same program with a filter for the lingering child. Disabled tests have to be
  // allowed explicitly, else the child would run nothing and end at once.
  int code = ShellExecuteAndWait(ThisExePath(), L"--gtest_also_run_disabled_tests --gtest_filter=ProcessChild.*", false,
                                 false);
  SetEnvironmentVariableW(kLingerParentVariable, nullptr);
  // The child is certain to be running at this moment, as it waits for this very process to end.
  EXPECT_EQ(kStillActive, code);
}

} // namespace
