/*
 * Checks the registry lookup that decides whether the installer has to be asked about a product at
 * all, and that an unregistered product is answered without loading msi.dll. The tests create real
 * registration keys under new GUIDs in three places and remove them after each row. False means
 * the product is surely unknown; true only means that the installer must judge.
 */
#include "script/InstalledProducts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "script/ScriptRoutines.h"
#include "system/Accounts.h"
#include "system/MsiApi.h"

namespace {

// One of the installer's registration keys of a product, made for one test
// in the native view, where the installer keeps them.
class TRegisteredProduct {
public:
  // Failure is only noted, so callers must ask Created(): writing under HKEY_LOCAL_MACHINE needs
  // administrator rights. The key name must be new, because RegCreateKeyExW also opens an existing
  // key, which the destructor would then delete.
  TRegisteredProduct(HKEY root, std::wstring key) : root_(root), key_(std::move(key)) {
    TUniqueKey made;
    created_ = RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, made.Out(),
                               nullptr) == ERROR_SUCCESS;
  }
  ~TRegisteredProduct() {
    // Names the same registry view as the creation; a 32-bit process would otherwise look for the
    // key elsewhere.
    if (created_) RegDeleteKeyExW(root_, key_.c_str(), KEY_WOW64_64KEY, 0);
  }
  // A copy would delete the same key a second time.
  TRegisteredProduct(const TRegisteredProduct&) = delete;
  TRegisteredProduct& operator=(const TRegisteredProduct&) = delete;
  bool Created() const { return created_; }

private:
  HKEY root_;
  std::wstring key_;
  bool created_ = false;
};

TEST(InstalledProducts, InstallerMayKnowAProductRegisteredInAnyOfItsPlaces) {
  // The managed place holds a folder per user named by SID, so the path is built from the SID of
  // the running process.
  std::wstring user = SidToText(ProcessUserSid());
  ASSERT_FALSE(user.empty());
  struct Case {
    const char* name;
    HKEY root;
    std::wstring base; // the packed code follows
  } cases[] = {
      {"per user, managed", HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed\\" + user + L"\\Installer\\Products\\"},
      {"per user", HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Installer\\Products\\"},
      {"per machine", HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Installer\\Products\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring product = NewGuidText();
    EXPECT_FALSE(InstallerMayKnowProduct(product)) << "no key of the product is there yet";
    // Lives until the end of the row, so its key is gone before the next place is tried.
    TRegisteredProduct registered(c.root, c.base + PackGuid(product));
    ASSERT_TRUE(registered.Created());
    EXPECT_TRUE(InstallerMayKnowProduct(product));
    EXPECT_TRUE(InstallerMayKnowProduct(LowerCase(product))) << "registry names ignore case";
    EXPECT_FALSE(InstallerMayKnowProduct(NewGuidText())) << "another product's key says nothing of this one";
  }
}

// Doubt goes to the installer: a code that cannot be turned into a key name gives true, and only
// an empty one gives false.
TEST(InstalledProducts, CodesTheInstallerMustJudgeItself) {
  struct Case {
    const char* name;
    std::wstring code;
    bool mayKnow;
  } cases[] = {
      {"no code: nothing to ask", L"", false},
      {"a code that does not pack", L"{1234}", true},
      {"a code that does not pack either", L"not a product code", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mayKnow, InstallerMayKnowProduct(c.code));
  }
}

// A product the installer does not know is answered without loading msi.dll
// and as the installer would answer it.
TEST(InstalledProducts, AnUnregisteredProductIsUnknownWithoutTheInstallerLibrary) {
  // With a replaced API, the absence of msi.dll would prove nothing.
  ASSERT_FALSE(MsiApiReplaced());
  if (GetModuleHandleW(L"msi.dll")) GTEST_SKIP() << "msi.dll was loaded before this test";
  EXPECT_EQ(kProductStateUnknown, InstalledProducts().MsiProductState(NewGuidText()));
  EXPECT_EQ(nullptr, GetModuleHandleW(L"msi.dll"));
  // Comes last because asking the real API may load the library whose absence was just checked.
  EXPECT_EQ(kProductStateUnknown, RealMsiApi().QueryProductState(NewGuidText().c_str()));
}

} // namespace
