#pragma once
// Tests that delete or move trees, or walk links, run only in a throw-away
// prefix (tests/e2e/run_destructive.py): no drive but C: and the throw-away
// drive D: (a default prefix maps Z: to the Linux root), real user folders
// instead of Wine's links to $HOME, the test program itself on D:, and an
// account that cannot reach this machine's files through "\\?\unix\". Their
// suites are named Destructive* (ctest runs those apart) and derive from
// TDestructiveTest, which refuses to run anywhere else.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/ModulePath.h"

namespace vektest {

inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Empty when this process runs in a throw-away prefix; else what is wrong.
inline std::wstring ThrowAwayPrefixProblem() {
  constexpr DWORD kAllowedDrives = (1u << (L'C' - L'A')) | (1u << (L'D' - L'A'));
  DWORD drives = GetLogicalDrives();
  if (drives & ~kAllowedDrives) return L"a drive other than C: and D: is mapped";
  const std::wstring self = ModuleFilePath(nullptr);
  if (self.size() < 3 || (self[0] != L'D' && self[0] != L'd') || self[1] != L':')
    return L"the test program is not on drive D:";
  const KNOWNFOLDERID* userFolders[] = {&FOLDERID_Profile, &FOLDERID_Desktop,  &FOLDERID_Documents,
                                        &FOLDERID_Downloads, &FOLDERID_Music, &FOLDERID_Pictures,
                                        &FOLDERID_Videos};
  for (const KNOWNFOLDERID* id : userFolders) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path))) continue;
    std::wstring folder = path;
    CoTaskMemFree(path);
    DWORD attributes = GetFileAttributesW(folder.c_str());
    // Wine shows a Unix symbolic link as a reparse point.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return L"user folder " + folder + L" is a link";
  }
  // Wine reaches the whole Linux tree through "\\?\unix\": the prefix's
  // account must be one that cannot even list the home of the machine's root.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"\\\\?\\unix\\root\\*", &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return L"the test runs as an account that reaches this machine's own files";
  }
  return {};
}

// BASE: the suite's own fixture, set up only once the prefix passed.
template <typename Base = ::testing::Test>
class TDestructive : public Base {
protected:
  void SetUp() override {
    std::wstring problem = ThrowAwayPrefixProblem();
    if (!problem.empty()) GTEST_FAIL() << "refused outside a throw-away prefix: " << Narrow(problem);
    Base::SetUp();
  }
};
using TDestructiveTest = TDestructive<>;

} // namespace vektest
