/*
 * Gives the archive tests their files and folders and finds the library of the build they belong
 * to. TScratch makes a new folder under the temporary folder and deletes it with all its contents
 * when it goes out of scope; MakeSampleTree fills a folder inside it with known files. ReadAll and
 * ListTree turn results into strings that a test can compare in one step. Folder paths mostly
 * carry a trailing backslash, because names are appended to them directly.
 */
#include "archive/ModulePath.h"
#include "ArchiveTestSupport.h"

#include <algorithm>
#include <vector>

namespace {
constexpr int kScratchTries = 1000;

// The folder must end with a backslash, as "*" and the found names are appended to it. Subfolders
// are emptied by recursion before they are removed.
void DeleteTree(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..")
        continue;
      std::wstring path = folder + name;
      // DeleteFileW refuses a read-only file, and some tests extract such files.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteTree(path + L"\\");
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &fd));
    // Closed before the folder is removed, because an open search handle would keep it in place.
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}

// The prefix grows along with the folder, so names come out relative to the start. Only files are
// noted: an empty folder leaves no trace in the result.
void Collect(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Collect(folder + name + L"\\", prefix + name + L"\\", out);
    else
      out.push_back(prefix + name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}
} // namespace

// Cuts two parts off the program's path: "C:\b\tests\t.exe" becomes "C:\b\tests" and then "C:\b\",
// with the backslash kept.
std::wstring BuildFolder() {
  std::wstring self = ModuleFilePath(nullptr);
  std::wstring tests = self.substr(0, self.find_last_of(L'\\'));
  return tests.substr(0, tests.find_last_of(L'\\') + 1);
}

bool BindBuildLibrary() {
  // The first result is kept for the whole process, a failure as well.
  static bool bound = BindArchiveLibraryFile(BuildFolder() + L"vek.lib");
  return bound;
}

// A file that cannot be opened reads as empty, so a test that expects "" does not prove that the
// file exists.
std::string ReadAll(const std::wstring& path) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got)
    out.append(buffer, got);
  CloseHandle(f);
  return out;
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// True for a folder as well.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring ListTree(const std::wstring& folder) {
  std::vector<std::wstring> names;
  Collect(folder.back() == L'\\' ? folder : folder + L"\\", L"", names);
  // Enumeration order depends on the file system. Sorting goes by character code, so capitals come
  // before small letters: "COM10" before "a.txt".
  std::sort(names.begin(), names.end());
  std::wstring out;
  for (const auto& n : names)
    out += (out.empty() ? L"" : L"|") + n;
  return out;
}

TScratch::TScratch() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  // Process ids come round again: a folder left by an earlier process is never taken over.
  // Bounded: without a temporary folder the tests fail on their own.
  static int counter = 0;
  for (int tries = 0; tries < kScratchTries; ++tries) {
    path_ = std::wstring(temp) + L"vekarc-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + L"\\";
    // Succeeds only when this call made the folder; a name already taken leads to the next number.
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TScratch::~TScratch() { DeleteTree(path_); }

std::wstring TScratch::MakeSampleTree(const std::wstring& name) {
  std::wstring root = path_ + name + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW((root + L"sub").c_str(), nullptr);
  CreateDirectoryW((root + L"sub\\deeper").c_str(), nullptr);
  WriteAll(root + L"a.txt", "alpha\r\n");
  WriteAll(root + L"empty.dat", "");
  std::string bin;
  // The largest product, 99999 * 7919, is about 792 million and fits an int. The bytes start 0,
  // 138, 25 and repeat every 251, so the content is the same in each run.
  for (int i = 0; i < 100000; ++i)
    bin += static_cast<char>((i * 7919) % 251);
  WriteAll(root + L"sub\\b.bin", bin);
  WriteAll(root + L"sub\\deeper\\\u00FCn\u00EF\u20AC.txt", "unicode name");
  return root;
}
