/*
 * Checks two questions about an installed product: HasNativeInstallation, asked with one run's
 * revision and log base, and NativeQueryProductState, asked with the product code alone. Both go
 * by the cache folder registered under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE. The fixture builds
 * such folders in a scratch tree, complete or bare, and registers them for a new GUID, so that
 * products really installed on the machine have no part in the answers.
 */
#include "native/InstalledState.h"

#include <gtest/gtest.h>

#include "foundation/Registry.h"
#include "native/NativeTestSupport.h"
#include "native/UndoLog.h"

namespace {

constexpr const wchar_t* kRevision = L"{11111111-2222-3333-4444-555555555555}";
constexpr const wchar_t* kOtherRevision = L"{99999999-2222-3333-4444-555555555555}";

// A product of its own: cache folders in a scratch tree, registrations
// under both roots removed at the end.
class InstalledState : public ::testing::Test {
protected:
  void TearDown() override {
    DWORD code = 0;
    // The registry lies outside the scratch tree, so these values would outlive the test. The key
    // is built from the current product_.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) DeleteRegistryKey(root, kIdentCacheKey + product_, code, L"");
  }
  // A cache folder named after REVISION: with the logs and the library when COMPLETE.
  std::wstring Cache(const std::wstring& root, const std::wstring& revision, bool complete) {
    std::wstring folder = tree_.Path(root + L"\\" + revision + L"\\");
    ForceDirectoriesLong(folder);
    if (complete) {
      CheckNativeLogFiles(folder + product_, true);
      tree_.Write(root + L"\\" + revision + L"\\" + kArchiveLibraryName, "lib");
    }
    return folder;
  }
  void Register(HKEY root, const std::wstring& folder) {
    DWORD code = 0;
    // A failed ASSERT leaves this helper, not the test that called it: the test then goes on
    // without the registration.
    ASSERT_TRUE(WriteRegistryString(root, kIdentCacheKey + product_, L"", L"", code, folder));
  }

  TTempTree tree_;
  std::wstring product_ = NewGuidText();
};

TEST_F(InstalledState, TheRunControlsQuestionGoesByTheRegisteredRevision) {
  // In the fourth case the user's folder belongs to another revision but has no logs, so the
  // machine's folder for kRevision answers and the result is true. The fifth swaps the revisions
  // and gives false.
  struct Case {
    const char* name;
    const wchar_t* userRevision;    // nullptr: not registered
    bool userComplete;
    const wchar_t* machineRevision; // nullptr: not registered
    bool logsHere;                  // this run's log base holds the logs
    bool expected;
  } cases[] = {
      {"registered for this revision", kRevision, true, nullptr, true, true},
      {"registered for another revision", kOtherRevision, true, nullptr, true, false},
      {"no logs where this run keeps them", kRevision, true, nullptr, false, false},
      {"an incomplete folder gives way to the other root", kOtherRevision, false, kRevision, true, true},
      {"the other root's revision counts then", kRevision, false, kOtherRevision, true, false},
      {"nothing registered", nullptr, false, nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to run before product_ changes: afterwards the previous case's keys could no longer be
    // named.
    TearDown();
    product_ = NewGuidText();
    if (c.userRevision) Register(HKEY_CURRENT_USER, Cache(L"user", c.userRevision, c.userComplete));
    if (c.machineRevision) Register(HKEY_LOCAL_MACHINE, Cache(L"machine", c.machineRevision, true));
    std::wstring base = tree_.Path(L"run\\" + product_);
    ForceDirectoriesLong(tree_.Path(L"run"));
    if (c.logsHere) CheckNativeLogFiles(base, true);
    TNativeInstallFacts facts{product_, kRevision, base, false};
    EXPECT_EQ(c.expected, HasNativeInstallation(facts));
  }
}

TEST_F(InstalledState, TheScriptsQuestionFindsTheLogsOfAnyRevision) {
  EXPECT_EQ(kNativeStateAbsent, NativeQueryProductState(product_));
  Register(HKEY_LOCAL_MACHINE, Cache(L"machine", kOtherRevision, true));
  EXPECT_EQ(kNativeStateInstalled, NativeQueryProductState(product_));
  // The user's registration wins while its folder exists, and it holds no logs.
  Register(HKEY_CURRENT_USER, Cache(L"user", kRevision, false));
  EXPECT_EQ(kNativeStateAbsent, NativeQueryProductState(product_));
  // A registration whose folder does not exist does not count, so the machine's logs are found
  // again.
  Register(HKEY_CURRENT_USER, tree_.Path(L"gone\\"));
  EXPECT_EQ(kNativeStateInstalled, NativeQueryProductState(product_));
}

} // namespace
