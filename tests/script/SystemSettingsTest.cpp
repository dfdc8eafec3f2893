/*
 * Checks the numbered answers of Get System Settings and the release names of Get OS or SP Level
 * by running one-line scripts and reading the variable V. Version, registry, token, metabase,
 * bitness and WMI fakes are bound for a test or a single loop pass, so each case describes a
 * machine of its own. Where no fake is bound, the answers come from the machine running the tests,
 * and the checks are limited to their form or to values computed from the same machine. Fakes are
 * declared before their bindings so that they outlive them.
 */
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "fakes/IisFakes.h"
#include "fakes/PlatformFakes.h"
#include "fakes/WmiFake.h"
#include "foundation/SystemInfo.h"

namespace {

// Keeps a variable that was not assigned apart from one assigned empty text, since several
// settings answer with empty text on purpose.
std::wstring Var(const std::wstring& name) { return IsVariableDefined(name) ? GetVariable(name) : L"<undefined>"; }

const std::wstring kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring kIe = L"SOFTWARE\\Microsoft\\Internet Explorer";
const std::wstring kIis = L"SOFTWARE\\Microsoft\\INetStp";

// Uses EXPECT rather than ASSERT because an ASSERT macro returns without a value and so cannot be
// used in a function that returns one. After a failed run the caller still gets whatever V holds.
std::wstring Setting(int number) {
  EXPECT_EQ(RunTestScript({L"Get System Settings|V|" + std::to_wstring(number)}), kExitNormal);
  return Var(L"V");
}

// TRUE as the last parameter asks for the release name; FALSE asks for the service pack number.
std::wstring Release() {
  EXPECT_EQ(RunTestScript({L"Get OS or SP Level|V|TRUE"}), kExitNormal);
  return Var(L"V");
}

// Product type 3 is VER_NT_SERVER and 1 is VER_NT_WORKSTATION. The type matters because client and
// server releases share version numbers: 6.1.7601 is SEVEN as a workstation and 2008R2 as a
// server.
TFakeVersionSource Windows(uint32_t major, uint32_t minor, uint32_t build, bool server = false,
                           const wchar_t* servicePack = L"") {
  TFakeVersionSource v(major, minor, build);
  v.record.ProductType = server ? 3 : 1;
  v.record.CsdVersion = servicePack;
  return v;
}


} // namespace

// The version settings on the builds that mark the releases.
TEST(SystemSettings, VersionSettingsOnFakeBuilds) {
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  // Each row lists setting numbers with their expected answers, chosen on both sides of a release
  // boundary. Setting 119, for example, is FALSE on build 19041 and TRUE on 22000, and 127 turns
  // TRUE between 22621 and 22631.
  struct Case {
    const char* name;
    TFakeVersionSource version;
    // Update 1 leaves the build at 9600, so the second part of this text has to tell the two
    // apart: 17031 gives METROR2U1 and 16384 gives METROR2.
    const wchar_t* buildLab; // BuildLabEx; nullptr: missing
    std::vector<std::pair<int, const wchar_t*>> answers;
    const wchar_t* release;
  } cases[] = {
      {"7 SP1 (7601)", Windows(6, 1, 7601, false, L"Service Pack 1"), nullptr,
       {{19, L"TRUE"}, {24, L"TRUE"}, {69, L"TRUE"}, {79, L"TRUE"}, {81, L"FALSE"}, {87, L"FALSE"}, {98, L"FALSE"},
        {100, L"FALSE"}, {27, L"TRUE"}, {28, L"FALSE"}},
       L"SEVEN"},
      {"2008 R2 (7601)", Windows(6, 1, 7601, true, L"Service Pack 1"), nullptr,
       {{76, L"TRUE"}, {79, L"TRUE"}, {81, L"TRUE"}, {88, L"FALSE"}}, L"2008R2"},
      {"8.1 (9600) with Update 1", Windows(6, 3, 9600), L"9600.17031.amd64fre.winblue_gdr.140221-1952",
       {{92, L"TRUE"}, {95, L"TRUE"}, {93, L"FALSE"}, {98, L"FALSE"}}, L"METROR2U1"},
      {"8.1 (9600) without Update 1", Windows(6, 3, 9600), L"9600.16384.amd64fre.winblue_rtm.130821-1623",
       {{92, L"TRUE"}, {95, L"FALSE"}, {97, L"FALSE"}}, L"METROR2"},
      {"2012 R2 (9600) with Update 1", Windows(6, 3, 9600, true), L"9600.17031.x", {{93, L"TRUE"}, {97, L"TRUE"}},
       L"SERVER8R2U1"},
      {"10 1903 (18362)", Windows(10, 0, 18362), nullptr,
       {{95, L"TRUE"}, {98, L"TRUE"}, {99, L"FALSE"}, {112, L"TRUE"}, {113, L"TRUE"}, {115, L"FALSE"},
        {122, L"FALSE"}},
       L"TENEIGHT"},
      {"10 2004 (19041)", Windows(10, 0, 19041), nullptr,
       {{115, L"TRUE"}, {116, L"TRUE"}, {119, L"FALSE"}, {125, L"FALSE"}}, L"TENTEN"},
      {"11 (22000)", Windows(10, 0, 22000), nullptr,
       {{119, L"TRUE"}, {122, L"TRUE"}, {124, L"TRUE"}, {125, L"FALSE"}, {126, L"FALSE"}}, L"ELEVEN"},
      {"11 22H2 (22621)", Windows(10, 0, 22621), nullptr,
       {{122, L"TRUE"}, {125, L"TRUE"}, {126, L"TRUE"}, {127, L"FALSE"}, {130, L"FALSE"}}, L"ELEVEN22"},
      {"11 23H2 (22631)", Windows(10, 0, 22631), nullptr, {{127, L"TRUE"}, {128, L"FALSE"}}, L"ELEVEN23"},
      {"10 22H2 (19045)", Windows(10, 0, 19045), nullptr, {{122, L"FALSE"}, {125, L"TRUE"}}, L"TENFOURTEEN"},
      {"Server 2019 (17763)", Windows(10, 0, 17763, true), nullptr,
       {{99, L"TRUE"}, {114, L"TRUE"}, {121, L"FALSE"}, {129, L"FALSE"}}, L"SERVERELEVEN"},
      {"Server 2022 (20348)", Windows(10, 0, 20348, true), nullptr, {{121, L"TRUE"}, {129, L"FALSE"}},
       L"SERVERTHIRTEEN"},
      {"Server 2016 (14393)", Windows(10, 0, 14393, true), nullptr, {{114, L"FALSE"}}, L"SERVERTEN"},
      {"Vista", Windows(6, 0, 6000), nullptr, {{69, L"TRUE"}, {76, L"FALSE"}}, L"VISTA"},
      {"Server 2008 SP1", Windows(6, 0, 6001, true, L"Service Pack 1"), nullptr, {{76, L"TRUE"}}, L"2008"},
      {"XP x64", Windows(5, 2, 3790), nullptr, {{25, L"TRUE"}, {26, L"FALSE"}, {69, L"FALSE"}}, L"XP"},
      {"Server 2003", Windows(5, 2, 3790, true), nullptr, {{26, L"TRUE"}}, L"2003"},
      // A later major counts as newer for every minor code.
      {"a future 11.0", Windows(11, 0, 30000), nullptr, {{22, L"TRUE"}, {98, L"TRUE"}, {100, L"TRUE"}}, L"UNKNOWN"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe is shared by the whole loop, so a BuildLabEx left from an earlier case would
    // otherwise be seen by the next one.
    probe.texts.clear();
    if (c.buildLab) probe.SetText(L"64", kCurrentVersion, L"BuildLabEx", c.buildLab);
    // Bound inside the loop so that the binding ends with the case and the next version can take
    // its place.
    TVersionBinding bind(&c.version);
    for (const auto& [setting, answer] : c.answers) {
      SCOPED_TRACE(setting);
      EXPECT_EQ(Setting(setting), answer);
    }
    EXPECT_EQ(Release(), c.release);
  }
}

TEST(SystemSettings, WindowsNinetyFiveFamilyAndServicePackNumber) {
  // In 0x040A07CE the high word 0x040A means version 4.10 and the low word 0x07CE is build 1998.
  // Both 98 releases share the version 4.10, so the low word decides: 0x08AE, build 2222, is 98SE.
  struct Case {
    uint32_t minor, build;
    const wchar_t* release;
  } cases[] = {
      // 9x builds carry the version in their high word.
      {0, 0x040003B6, L"95"},
      {10, 0x040A07CE, L"98"},
      {10, 0x040A08AE, L"98SE"},
      {90, 0x045A0BB8, L"ME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    TFakeVersionSource v(4, c.minor, c.build);
    // NT 4.0 has major version 4 as well, so the platform id is what marks these versions as the
    // 9x family.
    v.record.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    TVersionBinding bind(&v);
    EXPECT_EQ(Release(), c.release);
    EXPECT_EQ(Setting(17), L"TRUE");
    EXPECT_EQ(Setting(18), L"FALSE");
  }
  TFakeVersionSource sp2 = Windows(5, 1, 2600, false, L"Service Pack 2");
  TVersionBinding bind(&sp2);
  ASSERT_EQ(RunTestScript({L"Get OS or SP Level|V|FALSE"}), kExitNormal);
  // The number is taken from the service pack text, "Service Pack 2" giving "2".
  EXPECT_EQ(Var(L"V"), L"2");
  // Setting 28 was FALSE for Service Pack 1 in the build cases and is TRUE from here, while 29 is
  // still out of reach.
  EXPECT_EQ(Setting(28), L"TRUE");
  EXPECT_EQ(Setting(29), L"FALSE");
}

TEST(SystemSettings, BrowserAndWebServerVersions) {
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  // Versions are compared as numbers, part by part from the left. For setting 86, 9.10.8102.0
  // passes but 9.9.9999.99999 does not, because 9 is below 10 in the second part and the larger
  // later parts no longer count. A text comparison would get this wrong, and would also put 11
  // below 9.
  struct Case {
    const char* name;
    const wchar_t* ie; // nullptr: missing
    int setting;
    const wchar_t* answer;
  } cases[] = {
      {"at the threshold", L"9.0.8112.16421", 85, L"TRUE"},
      {"one build below", L"9.0.8112.16420", 85, L"FALSE"},
      {"minor decides before build", L"9.10.8102.0", 86, L"TRUE"},
      {"minor 9 is below 10", L"9.9.9999.99999", 86, L"FALSE"},
      {"newer major", L"11.0.9600.19036", 94, L"TRUE"},
      {"missing version", nullptr, 72, L"FALSE"},
      {"short version", L"8", 72, L"TRUE"},
      // A damaged value answers nothing rather than ending the setup.
      {"letters in a part", L"9.x.1.1", 78, L""},
      {"empty part", L"9..1.1", 78, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.texts.clear();
    // A null version places nothing in the probe, which is how a missing registry value is played.
    if (c.ie) probe.SetText(L"64", kIe, L"Version", c.ie);
    EXPECT_EQ(Setting(c.setting), c.answer);
  }

  // Setting 58 needs both halves of the version: major 10 without a minor answers FALSE, just as
  // no web server does.
  struct IisCase {
    const char* name;
    int major, minor; // -1: missing
    std::vector<std::pair<int, const wchar_t*>> answers;
  } iisCases[] = {
      {"7.5", 7, 5, {{53, L"TRUE"}, {73, L"TRUE"}, {80, L"TRUE"}, {89, L"FALSE"}}},
      {"5.1", 5, 1, {{53, L"FALSE"}, {54, L"TRUE"}, {55, L"TRUE"}, {58, L"TRUE"}}},
      {"no web server", -1, -1, {{53, L"FALSE"}, {58, L"FALSE"}}},
      {"minor missing", 10, -1, {{58, L"FALSE"}}},
  };
  for (const auto& c : iisCases) {
    SCOPED_TRACE(c.name);
    // Numbers from the previous case have to go, or "no web server" would still find version 5.1.
    probe.numbers.clear();
    if (c.major >= 0) probe.numbers[TFakeRegistryProbe::Slot(L"64", kIis, L"MajorVersion")] = c.major;
    if (c.minor >= 0) probe.numbers[TFakeRegistryProbe::Slot(L"64", kIis, L"MinorVersion")] = c.minor;
    for (const auto& [setting, answer] : c.answers) {
      SCOPED_TRACE(setting);
      EXPECT_EQ(Setting(setting), answer);
    }
  }
}

TEST(SystemSettings, GroupLevelOfTheToken) {
  TFakeToken token;
  TTokenBinding bind(&token);
  // The stronger group decides: a token in both Users and Administrators is ADMIN. A token with
  // none of these groups answers ERROR.
  struct Case {
    std::vector<DWORD> rids;
    const wchar_t* answer;
  } cases[] = {
      {{DOMAIN_ALIAS_RID_USERS, DOMAIN_ALIAS_RID_ADMINS}, L"ADMIN"},
      {{DOMAIN_ALIAS_RID_USERS, DOMAIN_ALIAS_RID_POWER_USERS}, L"POWER"},
      {{DOMAIN_ALIAS_RID_USERS}, L"USER"},
      {{DOMAIN_ALIAS_RID_GUESTS}, L"GUEST"},
      {{}, L"ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    token.rids = c.rids;
    EXPECT_EQ(Setting(63), c.answer);
    // Setting 0 is the yes-or-no form of the same question, so it is TRUE for ADMIN and FALSE for
    // the other answers, ERROR included.
    EXPECT_EQ(Setting(0), std::wstring(c.answer) == L"ADMIN" ? L"TRUE" : L"FALSE");
  }
}

// The account IIS gives new sites, asked of the host IISHOST names.
TEST(SystemSettings, AnonymousWebUserOfTheIisHost) {
  TFakeMetabase metabase;
  TIisBinding bind(&metabase);
  metabase.newSiteAnonymousUser = L"IUSR_WEB7";
  // The site is registered for web7, so the localhost case finds no web service to ask and expects
  // empty text.
  metabase.AddSite(1, L"Default Web Site", L"2", L"web7");
  struct Case {
    const wchar_t* host;
    const wchar_t* answer;
  } cases[] = {{L"web7", L"IUSR_WEB7"}, {L"localhost", L""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(RunTestScript({std::wstring(L"Set Variable|IISHOST|") + c.host, L"Get System Settings|V|59"}),
              kExitNormal);
    EXPECT_EQ(Var(L"V"), c.answer);
  }
  // The site made to ask is gone again.
  EXPECT_EQ(metabase.Service(L"web7")->Children.size(), 1u);
  // Leaves the host at localhost for the tests that follow, whichever case ran last.
  SetIisHost(L"localhost");
}

TEST(SystemSettings, MachineValuesFollowTheView) {
  TFakeRegistryProbe probe;
  TRegistryProbeBinding bindProbe(&probe);
  // The values are placed in the 64-bit view alone, so a read of the 32-bit view would not find
  // them.
  probe.SetText(L"64", kCurrentVersion, L"EditionID", L"Professional");
  probe.SetText(L"64", L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", L"{guid-64}");
  TFakeBitness bitness;
  // Plays a 32-bit process on 64-bit Windows, where registry reads of SOFTWARE go to the 32-bit
  // view unless told otherwise.
  bitness.wow64 = true;
  TBitnessBinding bind(&bitness);
  EXPECT_EQ(Setting(117), L"Professional");
  EXPECT_EQ(Setting(118), L"{guid-64}");
  // A 32-bit engine on 64-bit Windows asks the 64-bit view explicitly.
  for (REGSAM access : probe.accesses) EXPECT_EQ(access, REGSAM(KEY_READ | KEY_WOW64_64KEY));
  probe.texts.clear();
  // A missing value gives empty text, not the edition found by the run before.
  EXPECT_EQ(Setting(117), L"");
}

TEST(SystemSettings, EveryNumberAnswersAndOthersStoreNothingStale) {
  // The answers that are truth values must be exactly TRUE or FALSE.
  const std::vector<int> truthSettings = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                          37, 52, 65, 66, 67, 68, 70, 71, 74, 77, 90, 111, 123};
  for (int setting : truthSettings) {
    SCOPED_TRACE(setting);
    std::wstring answer = Setting(setting);
    EXPECT_TRUE(answer == L"TRUE" || answer == L"FALSE") << answer;
  }
  // Memory and screen thresholds hold from the smallest up.
  for (int first : {1, 8, 13}) {
    // The three groups are settings 1 to 7, 8 to 12 and 13 to 16. Within a group each number asks
    // for more than the one before.
    int last = first == 1 ? 7 : first == 8 ? 12 : 16;
    for (int s = first + 1; s <= last; ++s)
      if (Setting(s) == L"TRUE") {
        // If setting 5 is TRUE, then 4 must be too; the first of each group has no predecessor to
        // compare.
        EXPECT_EQ(Setting(s - 1), L"TRUE") << s;
      }
  }
  // Numbers without a setting do not end the run. V starts as TRUE so that the empty text
  // afterwards shows the command cleared it.
  for (int setting : {-1, 131, 1000}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(RunTestScript({L"Set Variable|V|TRUE", L"Get System Settings|V|" + std::to_wstring(setting)}),
              kExitNormal);
    EXPECT_EQ(Var(L"V"), L"");
  }
  EXPECT_EQ(Setting(61), GetComputerNameText());
  EXPECT_NE(Setting(91), L"0");
}

TEST(SystemSettings, SettingThatIsNotANumberEndsTheRun) {
  // "1x" shows that the whole text must be a number, not just its start. Unlike an unknown number,
  // such text stops the script before the next line.
  for (const wchar_t* text : {L"abc", L"", L"1x", L"$10"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RunTestScript({std::wstring(L"Get System Settings|V|") + text, L"Set Variable|AFTER|yes"}),
              kExitRuntimeError);
    EXPECT_EQ(Var(L"AFTER"), L"<undefined>");
  }
}

TEST(SystemSettings, VirtualMachineByBaseBoard) {
  // The board decides unless the machine's own probes already found a virtual machine.
  const bool vmware = IsRunningInVMware(), virtualPc = IsRunningInVirtualPC();
  TFakeWmi wmi;
  TWmiBinding bind(&wmi);
  // With neither probe positive, the rows expect settings 74 and 90 to be FALSE and TRUE, FALSE
  // and FALSE, then TRUE and FALSE. The upper-case manufacturer in the second row shows that
  // letter case is ignored.
  struct Case {
    const wchar_t* manufacturer;
    const wchar_t* product;
    bool microsoftBoard, surface;
  } cases[] = {
      {L"Microsoft Corporation", L"Virtual Machine", true, false},
      {L"MICROSOFT CORPORATION", L"Surface Pro 9", true, true},
      {L"ASUSTeK COMPUTER INC.", L"PRIME B450", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    wmi.classes[L"Win32_BaseBoard"] = {{{L"Manufacturer", TVariant::Text(c.manufacturer)},
                                        {L"Product", TVariant::Text(c.product)}}};
    // Setting 74 is TRUE when nothing points to a virtual machine, and a Microsoft board counts
    // against it even on a Surface.
    EXPECT_EQ(Setting(74), BoolToText(!vmware && !virtualPc && !c.microsoftBoard));
    // Setting 90 also looks at the product, so a Surface is not taken for a virtual machine here.
    EXPECT_EQ(Setting(90), BoolToText(c.microsoftBoard && !c.surface && !virtualPc));
  }
  // Without an answer from WMI the board names no virtual machine.
  wmi.failQueries = true;
  EXPECT_EQ(Setting(74), BoolToText(!vmware && !virtualPc));
  EXPECT_EQ(Setting(90), L"FALSE");
}
