/*
 * Tests queries about user rights, Windows version, processor architecture, special folders,
 * registered owner, file versions and path names. Many tests bind a fake token, version source,
 * bitness or registry probe for the length of a scope, so that the answers come from the test's
 * own data and not from the machine. The fake registry holds separate texts for the 32-bit and
 * 64-bit views, so reading the wrong view shows up as a wrong text. Tests that ask the real system
 * check relations and limits instead of fixed values.
 */
#include "foundation/SystemInfo.h"

#include <gtest/gtest.h>

#include "fakes/FreshRun.h"
#include "fakes/PlatformFakes.h"
#include "fakes/TestProcess.h"
#include "foundation/FoundationRun.h"
#include "foundation/PathUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Registry.h"

namespace {

const std::wstring kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

TEST(SystemInfo, RightsFromTheToken) {
  // Group 544 stands for the administrators and 545 for the users, as the row with 545 alone
  // shows. A filtered token still lists 544, so membership is true while the elevated answer is
  // false. With major version 5 the missing elevation does not count and the member passes as
  // elevated. An unreadable token makes each answer false, though its list holds 544.
  struct Case {
    const char* name;
    uint32_t major;
    std::vector<DWORD> rids;
    bool elevated, readable;
    bool admins, users, elevatedAdmin;
  } cases[] = {
      {"elevated admin", 10, {544, 545}, true, true, true, true, true},
      {"filtered admin token", 10, {544, 545}, false, true, true, true, false},
      {"standard user", 10, {545}, false, true, false, true, false},
      {"filtered admin before Vista", 5, {544}, false, true, true, false, true},
      {"token unreadable", 10, {544}, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeToken token;
    token.rids = c.rids;
    token.elevated = c.elevated;
    token.readable = c.readable;
    // The fake is declared before the scope that binds it, so the scope is destroyed first and
    // leaves no pointer to a dead fake.
    TSeamScope<BindTokenInfo> bindToken(&token);
    TFakeVersionSource version(c.major, 1, 7601);
    TVersionBinding bindVersion(&version);
    EXPECT_EQ(c.admins, IsAdministratorsMember());
    EXPECT_EQ(c.users, IsUsersMember());
    EXPECT_FALSE(IsGuestsMember());
    EXPECT_FALSE(IsPowerUsersMember());
    EXPECT_EQ(c.elevatedAdmin, IsElevatedAdministrator());
    EXPECT_EQ(c.elevatedAdmin, IsAdminUser());
  }
}

TEST(SystemInfo, Windows9xRights) {
  TFakeVersionSource version(4, 10, 2222);
  version.record.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
  TVersionBinding bind(&version);
  EXPECT_TRUE(IsAdministratorsMember());
  EXPECT_FALSE(IsUsersMember());
  EXPECT_TRUE(IsElevatedAdministrator());
  // The two elevation queries part here: on this platform the user passes as an elevated
  // administrator but not as an admin user, while in each row of the test above they agree.
  EXPECT_FALSE(IsAdminUser());
}

// Versions other than the prefix's come from an injected source.
TEST(SystemInfo, VersionRecordReading) {
  // The service pack comes from the number in the text: Service Pack 10 gives 10, not 1, and a
  // text without a number gives 0. The two rows for platform 1 both say 4.10, but the first must
  // come back with minor 11. Their build values carry more than a build: 0x40A08AE has 0x040A,
  // again 4.10, in the high word and 2222 in the low one.
  struct Case {
    uint32_t platform, major, minor, build;
    const wchar_t* csd;
    DWORD expectMinor, expectSp;
    bool isNt;
  } cases[] = {
      {2, 6, 1, 7601, L"Service Pack 1", 1, 1, true},
      {2, 5, 1, 2600, L"Service Pack 2", 1, 2, true},
      {2, 10, 0, 19045, L"", 0, 0, true},
      {2, 5, 0, 2195, L"Service Pack 10", 0, 10, true},
      {2, 6, 0, 6002, L"Update pack", 0, 0, true},
      {1, 4, 10, 0x40A08AE, L" A ", 11, 0, false}, // Windows 98 SE
      {1, 4, 10, 0x40A07CE, L"", 10, 0, false},    // Windows 98
  };
  for (const Case& c : cases) {
    TFakeVersionSource version(c.major, c.minor, c.build);
    version.record.PlatformId = c.platform;
    version.record.CsdVersion = c.csd;
    TVersionBinding bind(&version);
    bool isNt = false;
    // The service pack starts at 99, so a row that expects 0 also proves that the value was
    // written.
    DWORD major = 0, minor = 0, sp = 99;
    ASSERT_TRUE(GetOsVersionInfo(isNt, major, minor, sp));
    EXPECT_EQ(c.isNt, isNt);
    EXPECT_EQ(c.major, major);
    EXPECT_EQ(c.expectMinor, minor);
    EXPECT_EQ(c.expectSp, sp) << c.build;
  }
  // When the source fails, the query must report that, and the Windows 11 check must answer false.
  TFakeVersionSource broken;
  broken.ok = false;
  TVersionBinding bind(&broken);
  bool isNt = true;
  DWORD major = 1, minor = 1, sp = 1;
  EXPECT_FALSE(GetOsVersionInfo(isNt, major, minor, sp));
  EXPECT_FALSE(IsWindows11Build());
}

TEST(SystemInfo, ArchitectureThroughTheBitnessSeam) {
  TFakeBitness fake;
  TBitnessBinding bind(&fake);
  TFakeVersionSource win10(10, 0, 19045), win11(10, 0, 22000);
  TVersionBinding v(&win10);
  EXPECT_FALSE(IsWow64Host(false));
  fake.arm64 = true; // x86 engine on ARM64: IsWow64Process says FALSE
  EXPECT_TRUE(IsWow64Host(false));
  // With the argument true and a Windows 10 version, the ARM64 host does not count as WOW64.
  EXPECT_FALSE(IsWow64Host(true));
  EXPECT_TRUE(IsArm64Host(false));
  EXPECT_FALSE(IsArm64Host(true));
  {
    // Covers the Windows 10 binding until the block ends. With the argument true the ARM64 answer
    // depends on the version too: false for build 19045 just above, true for 22000 here.
    TVersionBinding v11(&win11);
    EXPECT_TRUE(IsArm64Host(true));
    EXPECT_TRUE(IsWindows11Build());
  }
  fake.arm64 = false;
  fake.wow64 = true;
  // A set WOW64 answer is enough, even with the argument true and no ARM64 host.
  EXPECT_TRUE(IsWow64Host(true));
}

// The program-files folder follows the bitness mode on a 64-bit host; the
// x64 test build is never WOW64, so both the host answer and the registry
// views are faked.
TEST(SystemInfo, ProgramFilesFollowsBitnessMode) {
  TFreshRun<TFoundationRun, BindFoundationRun> run;
  TFakeBitness bitness;
  TBitnessBinding bindBitness(&bitness);
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  probe.SetText(L"32", kCurrentVersionKey, L"ProgramFilesDir", L"C:\\Program Files (x86)");
  probe.SetText(L"64", kCurrentVersionKey, L"ProgramFilesDir", L"C:\\Program Files");
  probe.SetText(L"32", kCurrentVersionKey, L"CommonFilesDir", L"C:\\Program Files (x86)\\Common Files");
  probe.SetText(L"64", kCurrentVersionKey, L"CommonFilesDir", L"C:\\Program Files\\Common Files");

  // The x86 folders need both a WOW64 host and the Win32 mode. The x64 mode on the same host gives
  // the 64-bit folders, and so does Win32 mode where the host is not WOW64. The stored texts lack
  // the final backslash that the results must have.
  struct Case {
    bool wow64;
    const wchar_t* mode;
    const wchar_t *programFiles, *commonFiles;
  } cases[] = {
      {true, L"Win32", L"C:\\Program Files (x86)\\", L"C:\\Program Files (x86)\\Common Files\\"},
      {true, L"x64", L"C:\\Program Files\\", L"C:\\Program Files\\Common Files\\"},
      {false, L"Win32", L"C:\\Program Files\\", L"C:\\Program Files\\Common Files\\"},
  };
  for (const Case& c : cases) {
    bitness.wow64 = c.wow64;
    SetBitnessMode(c.mode);
    // Has to run after the host answer and the mode are set and before the folders are asked for,
    // so that each row reads through its own view and not the previous row's.
    SelectRegistryView();
    // 38 asks for the program files folder and 43 for the common files folder.
    EXPECT_EQ(c.programFiles, GetSpecialFolderPath(38));
    EXPECT_EQ(c.commonFiles, GetSpecialFolderPath(43));
  }
}

TEST(SystemInfo, UserShellFolderExpandedFrom64BitView) {
  TFakeBitness bitness;
  bitness.wow64 = true;
  TBitnessBinding bindBitness(&bitness);
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // One text holds an environment variable and lacks the final backslash, the other is a plain
  // path that has it. Both results must end in exactly one.
  probe.SetText(L"64", key, L"Personal", L"%USERPROFILE%\\Documents");
  probe.SetText(L"64", key, L"Desktop", L"D:\\Desk\\");
  wchar_t profile[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  EXPECT_EQ(std::wstring(profile) + L"\\Documents\\", GetSpecialFolderPath(5));
  EXPECT_EQ(L"D:\\Desk\\", GetSpecialFolderPath(0));
  // Must stop the test when it fails, because front() on an empty list is undefined.
  ASSERT_FALSE(probe.accesses.empty());
  EXPECT_TRUE(probe.accesses.front() & KEY_WOW64_64KEY);
}

TEST(SystemInfo, OwnerInfoUsesTheViewFlag) {
  TFakeBitness bitness;
  bitness.wow64 = true;
  TBitnessBinding bindBitness(&bitness);
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
  probe.SetText(L"32", key, L"RegisteredOwner", L"Owner32");
  probe.SetText(L"64", key, L"RegisteredOwner", L"Owner64");
  probe.SetText(L"64", key, L"RegisteredOrganization", L"Org64");
  TFakeVersionSource nt(10, 0, 19045);
  TVersionBinding v(&nt);
  // Puts the view back to its default, which reads the 32-bit texts here, whatever was selected
  // before.
  ResetRegistryView();
  std::wstring owner, organisation;
  EXPECT_TRUE(GetRegisteredOwnerInfo(owner, organisation));
  EXPECT_EQ(L"Owner32", owner);
  // The organisation exists only in the 64-bit view. A missing value gives empty text and does not
  // fail the call.
  EXPECT_EQ(L"", organisation);
  {
    TScoped64BitRegistryView view;
    EXPECT_TRUE(GetRegisteredOwnerInfo(owner, organisation));
    EXPECT_EQ(L"Owner64", owner);
    EXPECT_EQ(L"Org64", organisation);
  }
}

TEST(SystemInfo, BootDirFromSetupKey) {
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  // Nothing is stored yet, and a missing value must give empty text.
  EXPECT_EQ(L"", GetBootDir());
  probe.SetText(L"64", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", L"BootDir", L"C:\\");
  EXPECT_EQ(L"C:\\", GetBootDir());
}

TEST(SystemInfo, RealQueriesAnswer) {
  EXPECT_FALSE(GetComputerNameText().empty());
  EXPECT_LE(GetComputerNameText().size(), 15u);
  // Windows limits a user name to 256 characters; the extra place is for the terminator.
  wchar_t user[257] = {};
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_EQ(std::wstring(user), GetProcessUserOrDomain(true));
  EXPECT_FALSE(GetProcessUserOrDomain(false).empty());
  std::wstring name;
  DWORD id = 0;
  // A false return is accepted, but a true one must bring both an id and a name.
  if (GetOsUiLanguage(name, id)) {
    EXPECT_NE(0u, id);
    EXPECT_FALSE(name.empty());
  }
  uint64_t phys = 0, page = 0, virt = 0, availPhys = 0;
  GetMemoryStatusValues(true, phys, page, virt);
  EXPECT_GT(phys, 0u);
  EXPECT_GT(virt, 0u);
  // True asked for the totals, false asks for what is available, so this physical figure cannot
  // exceed the first.
  GetMemoryStatusValues(false, availPhys, page, virt);
  EXPECT_LE(availPhys, phys);
  int w = 0, h = 0;
  GetScreenSize(w, h);
  EXPECT_GT(w, 0);
  uint64_t colours = 0;
  int bits = 0;
  ASSERT_TRUE(GetDisplayColourCount(colours, bits));
  // One colour for each bit pattern: 32 bits give 4294967296, which is why the shift is done in 64
  // bits.
  EXPECT_EQ(uint64_t{1} << bits, colours);
  std::wstring cd = GetFirstCdRomDrive();
  // A machine without such a drive gives empty text; otherwise the result is a letter, a colon and
  // a backslash, three characters in all.
  EXPECT_TRUE(cd.empty() || (cd.size() == 3 && cd.substr(1) == L":\\"));
  EXPECT_EQ(L'\\', GetSpecialFolderPath(5).back());
  EXPECT_EQ(L'\\', GetSpecialFolderPath(38).back());
}

TEST(SystemInfo, FileVersionNumbers) {
  TFileVersion v;
  ASSERT_TRUE(GetFileVersionNumbers(SystemFolderPath() + L"kernel32.dll", v));
  EXPECT_GT(v.Major, 0u);
  // Two 16-bit numbers share each 32-bit half: a High of 0x000A0000 means Major 10, and Build is
  // the lower half of Low.
  EXPECT_EQ(v.Major, v.High >> 16);
  EXPECT_EQ(v.Build, v.Low & 0xFFFF);
  TScratchFolder dir;
  WriteTextFile(dir / L"plain.txt", "no version");
  // The record still holds the numbers of kernel32.dll, so the zeros below prove that a failed
  // read clears it.
  EXPECT_FALSE(GetFileVersionNumbers(dir / L"plain.txt", v));
  EXPECT_EQ(0u, v.Major);
  EXPECT_EQ(0u, v.High);
}

TEST(SystemInfo, LongAndShortPathNames) {
  TScratchFolder dir;
  CreateDirectoryW((dir / L"Long Folder Name").c_str(), nullptr);
  WriteTextFile(dir / L"Long Folder Name\\Some File.txt", "x");
  std::wstring shortPath = GetShortPathText(dir / L"Long Folder Name\\Some File.txt");
  // The added quotes and final backslash must both be gone from the result. On a volume without
  // short names the short form is the long one, and the comparison still holds.
  std::wstring expanded = ExpandLongPathName(L"\"" + shortPath + L"\\\"");
  EXPECT_EQ(0, _wcsicmp((dir / L"Long Folder Name\\Some File.txt").c_str(), expanded.c_str()));
  // An element that is not there ends the resolution with the path as given.
  EXPECT_EQ(dir / L"missing\\x", ExpandLongPathName(dir / L"missing\\x"));
  // A path that does not exist has no short form and comes back unchanged.
  EXPECT_EQ(L"C:\\no such", GetShortPathText(L"C:\\no such"));
}

TEST(SystemInfo, VirtualMachineProbesRecover) {
  // Both back doors fault outside their virtual machines; the probes must
  // recover and give the same answer each time.
  bool vmware = IsRunningInVMware();
  EXPECT_EQ(vmware, IsRunningInVMware());
  // This assumes a machine that is not Virtual PC, whereas the VMware answer is left open and only
  // compared with itself.
  EXPECT_FALSE(IsRunningInVirtualPC());
  EXPECT_FALSE(IsRunningInVirtualPC());
}

} // namespace
