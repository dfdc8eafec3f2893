/*
 * Exercises the creation, removal and sweeping up of numbered support folders on the real file
 * system. Each test builds a tree in a scratch folder under the temporary path, calls the function
 * and looks at what is left. The helpers imitate folders left by a process that is gone, with a
 * marker file that no handle keeps open, while CreateSupportFolder keeps its marker held. Each
 * test ends by removing the scratch folder with RemoveSupportFolder.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/ThrowAwayPrefix.h"
#include "foundation/RunContext.h"
#include "foundation/SupportFolder.h"

namespace {

// A folder of its own: never one that an earlier process of the same id left.
std::wstring ScratchDir() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir;
  // Bounded: without a temporary folder the tests fail on their own.
  for (unsigned n = GetTickCount(), tries = 0; tries < 1000; ++n, ++tries) {
    dir = std::wstring(temp) + L"vektest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n) + L"\\";
    // The call fails if the name exists, so stopping on success gives a new, empty folder, and a
    // clash moves on to the next number.
    if (CreateDirectoryW(dir.c_str(), nullptr)) break;
  }
  return dir;
}

void Touch(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed assertion leaves only this helper; the calling test carries on with the failure
  // recorded.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Write(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

std::string Read(const std::wstring& path) {
  std::string text;
  // Sharing write access lets this open succeed beside a handle that may write, which the holder
  // of a marker may have.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  // A file that cannot be opened reads as empty text, so a comparison with the expected text fails
  // by itself.
  if (h == INVALID_HANDLE_VALUE) return text;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(h);
  return text;
}

// A support folder as a killed run leaves it: marker written, nobody holding it.
std::wstring AbandonedFolder(const std::wstring& dir, const std::wstring& name, const std::string& marker) {
  std::wstring folder = dir + name + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"sub").c_str(), nullptr);
  Write(folder + L"sub\\data.bin", std::string(1000, 'x'));
  Write(folder + L"{4A1D}", "copy of the script data");
  // DeleteFileW refuses a read-only file, so a sweep that does not clear the attribute would leave
  // the folder behind.
  SetFileAttributesW((folder + L"{4A1D}").c_str(), FILE_ATTRIBUTE_READONLY);
  // Empty text means no marker file at all, a different case from a marker with foreign text.
  if (!marker.empty()) Write(folder + kSupportFolderOwnerMarker, marker);
  return folder;
}

// Each test removes folder trees through the support folder's own removal.
class DestructiveSupportFolder : public vektest::TDestructiveTest {};

} // namespace

TEST_F(DestructiveSupportFolder, TakesTheFirstFreeNumber) {
  std::wstring dir = ScratchDir();
  // Number 1 is taken by a folder and number 2 by a plain file. Both count as used, so the first
  // call gives vek3, and that folder then pushes the second call to vek4.
  CreateDirectoryW((dir + L"vek1").c_str(), nullptr);
  Touch(dir + L"vek2");
  EXPECT_EQ(CreateSupportFolder(dir), dir + L"vek3\\");
  EXPECT_EQ(CreateSupportFolder(dir), dir + L"vek4\\");
  RemoveSupportFolder(dir);
  EXPECT_FALSE(Exists(dir));
}

TEST_F(DestructiveSupportFolder, RemovalClearsReadOnlyFilesAndNestedFolders) {
  std::wstring dir = ScratchDir();
  CreateDirectoryW((dir + L"a").c_str(), nullptr);
  CreateDirectoryW((dir + L"a\\b").c_str(), nullptr);
  Touch(dir + L"a\\b\\f.txt");
  // One read-only file deep down would keep the whole tree, since a folder can only be deleted
  // once it is empty.
  SetFileAttributesW((dir + L"a\\b\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  RemoveSupportFolder(dir);
  EXPECT_FALSE(Exists(dir));
}

TEST_F(DestructiveSupportFolder, NewFoldersCarryAHeldOwnerMarker) {
  std::wstring dir = ScratchDir();
  std::wstring folder = CreateSupportFolder(dir);
  EXPECT_EQ(Read(folder + kSupportFolderOwnerMarker),
            "Kestrune support folder, owner process " + std::to_string(GetCurrentProcessId()));
  // Held: nobody else may delete it while this process lives.
  EXPECT_FALSE(DeleteFileW((folder + kSupportFolderOwnerMarker).c_str()));
  // The code tells a file held open from a missing or a read-only one, where the delete would fail
  // as well.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The open handle just blocked a delete, so the removal has to give up this process's hold
  // before the folder can go.
  RemoveSupportFolder(folder);
  EXPECT_FALSE(Exists(folder));
  RemoveSupportFolder(dir);
}

TEST_F(DestructiveSupportFolder, OnlyAbandonedFoldersOfOursAreRemoved) {
  const std::string kMarker = "Kestrune support folder, owner process 4242";
  std::wstring dir = ScratchDir();
  std::wstring live = CreateSupportFolder(dir); // vek1, held by this process
  // The folders are created while this table is initialised, so they are on disk before the sweep.
  // Name and marker must both fit for a removal: vekx and vek5a have the right marker under a
  // wrong name, vek4 a foreign marker under a right one, and all three stay.
  struct Case {
    const char* name;
    std::wstring folder;
    bool removed;
  } cases[] = {
      {"killed run", AbandonedFolder(dir, L"vek2", kMarker), true},
      {"killed run, any case", AbandonedFolder(dir, L"VEK17", kMarker), true},
      {"live run", live, false},
      {"no marker", AbandonedFolder(dir, L"vek3", ""), false},
      {"someone else's marker file", AbandonedFolder(dir, L"vek4", "not ours"), false},
      {"not a support folder name", AbandonedFolder(dir, L"vekx", kMarker), false},
      {"a name that only starts alike", AbandonedFolder(dir, L"vek5a", kMarker), false},
  };
  // A folder whose marker is itself a folder is not ours either.
  std::wstring markerFolder = AbandonedFolder(dir, L"vek6", "");
  CreateDirectoryW((markerFolder + kSupportFolderOwnerMarker).c_str(), nullptr);
  // A plain file whose name fits the pattern; the sweep must leave it alone.
  Touch(dir + L"vek7");

  RemoveAbandonedSupportFolders(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exists(c.folder), !c.removed);
    // Looks inside a kept folder too, so that a removal which emptied it without deleting it would
    // show. The live folder is exempt because it never had a sub folder.
    if (!c.removed) { EXPECT_TRUE(Exists(c.folder + L"sub") || c.folder == live); }
  }
  EXPECT_TRUE(Exists(markerFolder + kSupportFolderOwnerMarker));
  EXPECT_TRUE(Exists(dir + L"vek7"));
  // The numbers of removed folders are free again.
  EXPECT_EQ(CreateSupportFolder(dir), dir + L"vek2\\");
  RemoveSupportFolder(dir);
  EXPECT_FALSE(Exists(dir));
}
