// The real version source under two Windows versions of the Wine prefix: the
// default (Windows 7) and Windows 10 set for one program name through Wine's
// per-program settings. Other versions are covered by injected sources.
#include <gtest/gtest.h>

#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/SystemInfo.h"
#include "system/SystemQueries.h"

namespace {

// Wine's ntdll exports this function and Windows' own does not, so finding it is enough to tell
// the two apart.
bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The child half of the test below. The DISABLED_ prefix keeps it out of an ordinary run;
// RunUnderVersion starts it by name in a copy of this program, and it hands its answer back
// through the file named in VEK_CHILD_RESULT.
TEST(PrefixVersionChild, DISABLED_Report) {
  bool isNt = false;
  DWORD major = 0, minor = 0, sp = 0;
  ASSERT_TRUE(GetOsVersionInfo(isNt, major, minor, sp));
  TOsVersionRecord record;
  ASSERT_TRUE(ReadOsVersion(record));
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(record.Build) +
                     " sp" + std::to_string(sp) + " ten2:" + (IsTenTwoOrLater() ? "1" : "0") +
                     " eleven:" + (IsElevenOrLater() ? "1" : "0");
  ASSERT_TRUE(WriteTextFile(EnvText(L"VEK_CHILD_RESULT"), text));
}

// Wine looks up these settings by the program's file name, so each version needs a copy of the
// program under its own name. The key has to exist before the child starts and goes away after it
// ends; a null version writes no key and leaves the prefix's default.
std::string RunUnderVersion(const TScratchFolder& dir, const std::wstring& exeName, const wchar_t* version) {
  const std::wstring exe = dir / exeName, result = dir / (exeName + L".txt");
  EXPECT_TRUE(CopyFileW(ThisExePath().c_str(), exe.c_str(), FALSE));
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + exeName;
  if (version) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                                             nullptr));
    // The size is in bytes and includes the terminator: "win10" gives (5 + 1) * 2 = 12.
    RegSetValueExW(k, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                   static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  EXPECT_EQ(0u, RunChildTest("PrefixVersionChild.DISABLED_Report", {{L"VEK_CHILD_RESULT", result}}, exe));
  if (version) RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  return ReadTextFile(result);
}

TEST(PrefixVersion, RealSourceFollowsThePrefixVersion) {
  if (!RunningUnderWine()) GTEST_SKIP() << "per-program Windows versions are a Wine setting";
  TScratchFolder dir;
  // The process id keeps two test runs at the same time from sharing one settings key.
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L".exe";
  EXPECT_EQ("6.1.7601 sp1 ten2:0 eleven:0", RunUnderVersion(dir, L"vekwin7-" + suffix, nullptr));
  // Without a compatibility manifest Windows 10 reports itself as 6.2.9200.
  EXPECT_EQ("6.2.9200 sp0 ten2:0 eleven:0", RunUnderVersion(dir, L"vekwin10-" + suffix, L"win10"));
  EXPECT_EQ("5.1.2600 sp3 ten2:0 eleven:0", RunUnderVersion(dir, L"vekwinxp-" + suffix, L"winxp"));
}

} // namespace
