/*
 * Checks the functions that edit an MSI package on disk: queued properties, the identity of a new
 * instance, summary values and translated table texts. The fixture gives a test its own temporary
 * copy of edit.msi; the test calls an editing function on it and reads the result back from the
 * file with the ReadPackage and ReadSummary functions. The property queue and the instance state
 * live outside the fixture, so they are reset together with the copy. Table tests call Fresh for
 * each row, so no row sees what an earlier one wrote.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/OperationRecordQueue.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "system/MsiApi.h"
#include "system/MsiDatabase.h"

namespace {

// A fresh copy of the package built from tests/fixtures/msi for every test.
struct MsiDatabaseTest : testing::Test {
  // Path of the current copy. Empty means there is none, so Discard can run before the first copy
  // exists.
  std::wstring package;

  void SetUp() override { Fresh(); }
  void TearDown() override { Discard(); }

  // A new copy and a new queue (each row of a table starts from here).
  void Fresh() {
    Discard();
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(GetTempFolder().c_str(), L"vmi", 0, name), 0u);
    package = name;
    // GetTempFileNameW has already created an empty file under the chosen name, so the copy must
    // be allowed to overwrite it; that is what FALSE says.
    ASSERT_TRUE(CopyFileW((ExeFolder() + L"msi\\edit.msi").c_str(), package.c_str(), FALSE))
        << "the test package is built with the tests (msibuild)";
  }
  void Discard() {
    ClearQueuedMsiProperties();
    MsiInstanceState() = TMsiInstanceState();
    if (!package.empty()) DeleteFileW(package.c_str());
    package.clear();
  }

  // Reads the stored value from the file. "<missing>" keeps an absent row apart from an empty
  // value. The name is pasted into the query, so it must not hold an apostrophe.
  std::wstring Property(const std::wstring& name) {
    std::vector<std::wstring> values =
        ReadPackageColumn(package, L"SELECT `Value` FROM `Property` WHERE `Property`='" + name + L"'");
    return values.empty() ? L"<missing>" : values[0];
  }
  // Attributes of the components Kept32, Main and Values.
  std::vector<std::wstring> Attributes() {
    std::vector<std::wstring> values;
    // One query per component fixes the order of the result, whatever order the table returns its
    // rows in.
    for (const wchar_t* name : {L"Kept32", L"Main", L"Values"}) {
      std::vector<std::wstring> row = ReadPackageColumn(
          package, L"SELECT `Attributes` FROM `Component` WHERE `Component`='" + std::wstring(name) + L"'");
      values.push_back(row.empty() ? L"<missing>" : row[0]);
    }
    return values;
  }
};

TEST_F(MsiDatabaseTest, QueuedPropertiesReachThePackage) {
  struct Case {
    const char* name;
    // A list of pairs rather than a map, because one row queues A1 twice and the order decides:
    // TRUE, then FALSE, must leave FALSE.
    std::vector<std::pair<std::wstring, std::wstring>> queued;
    std::wstring property, expected;
  } cases[] = {
      {"a new property is inserted", {{L"A1", L"TRUE"}, {L"NEWONE", L"hello"}}, L"NEWONE", L"hello"},
      {"an existing property is updated", {{L"A1", L"TRUE"}}, L"A1", L"TRUE"},
      {"the last of a repeated name wins", {{L"A1", L"TRUE"}, {L"A1", L"FALSE"}}, L"A1", L"FALSE"},
      {"an apostrophe is handed over marked", {{L"P1_1", L"it's"}}, L"P1_1", L"it$QUOTE$s"},
      {"a line break arrives as one", {{L"P1_1", L"one\r\ntwo"}}, L"P1_1", L"one\r\ntwo"},
      {"a value that looks like SQL stays a value", {{L"P1_1", L"x' OR '1'='1"}}, L"P1_1",
       L"x$QUOTE$ OR $QUOTE$1$QUOTE$=$QUOTE$1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (const auto& [name, value] : c.queued) QueueMsiProperty(name, value);
    ApplyQueuedMsiProperties(package);
    EXPECT_EQ(Property(c.property), c.expected);
    EXPECT_TRUE(QueuedMsiProperties().empty()) << "the queue is dropped once written";
  }
}

TEST_F(MsiDatabaseTest, AnEmptyQueueLeavesThePackageAlone) {
  ApplyQueuedMsiProperties(package);
  EXPECT_EQ(Property(L"A1"), L"unset");
}

TEST_F(MsiDatabaseTest, SecretPropertiesAreHiddenFromTheInstallerLog) {
  QueueMsiProperty(L"P3_7", L"s3cret");
  QueueMsiProperty(L"P3_1", L"service");
  ApplyQueuedMsiProperties(package, {L"P3_7"});
  EXPECT_EQ(Property(L"MsiHiddenProperties"), L"P3_7");
  QueueMsiProperty(L"P4_7", L"other");
  // The second call must append to the list left by the first, parted by a semicolon, and not
  // replace it. P3_1 never appears, as only the names passed as secret are hidden.
  ApplyQueuedMsiProperties(package, {L"P4_7"});
  EXPECT_EQ(Property(L"MsiHiddenProperties"), L"P3_7;P4_7");
}

TEST_F(MsiDatabaseTest, ANewInstanceGetsItsIdentityOnce) {
  // A reference, not a copy: ApplyQueuedMsiProperties has to see the values set here, and
  // TransformedPackage is read back through it.
  TMsiInstanceState& instance = MsiInstanceState();
  instance.NewInstance = true;
  instance.ProductCode = L"{0D7C2E47-1111-4C4C-9C9C-000000000001}";
  instance.RevisionCode = L"{0D7C2E47-1111-4C4C-9C9C-000000000002}";
  std::vector<std::wstring> before = ReadPackageColumn(package, L"SELECT `ComponentId` FROM `Component`");
  QueueMsiProperty(L"A1", L"TRUE");
  ApplyQueuedMsiProperties(package);
  EXPECT_EQ(Property(L"ProductCode"), instance.ProductCode);
  EXPECT_EQ(ReadSummaryText(package, kSummaryRevisionNumber), instance.RevisionCode);
  EXPECT_EQ(instance.TransformedPackage, package);
  std::vector<std::wstring> after = ReadPackageColumn(package, L"SELECT `ComponentId` FROM `Component`");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_NE(after[i], before[i]);
    // 38 characters are 32 hex digits, 4 hyphens and 2 braces. Windows Installer also wants the
    // letters of its GUIDs in upper case.
    EXPECT_EQ(after[i].size(), 38u);
    EXPECT_EQ(after[i], UpperCase(after[i]));
  }
  ApplyQueuedMsiProperties(package);
  EXPECT_EQ(ReadPackageColumn(package, L"SELECT `ComponentId` FROM `Component`"), after)
      << "component ids are replaced once per process";
}

TEST_F(MsiDatabaseTest, PlatformFollowsTheBitnessMode) {
  // Components Kept32 (512), Main (0), Values (4).
  struct Case {
    const char* name;
    const wchar_t* first; // a mode applied before, or nullptr
    const wchar_t* mode;
    bool arm64;
    const wchar_t* platform;
    // The 64-bit flag is 256, so x64 turns Main from 0 into 256 and Values from 4 into 260. Kept32
    // loses its 512 instead of gaining 256, and going back to Win32 does not restore the 512.
    std::vector<std::wstring> attributes;
    int pageCount; // -1: untouched
  } cases[] = {
      {"32-bit package kept for Win32", nullptr, L"Win32", false, L"Intel;1033", {L"512", L"0", L"4"}, 200},
      {"x64 marks components 64-bit but the kept one", nullptr, L"x64", false, L"x64;1033", {L"0", L"256", L"260"}, 200},
      {"an x64 package stays as it is", L"x64", L"x64", false, L"x64;1033", {L"0", L"256", L"260"}, 200},
      {"back to Win32 clears the 64-bit flag", L"x64", L"Win32", false, L"Intel;1033", {L"0", L"0", L"4"}, 200},
      {"ia64", nullptr, L"ia64", false, L"Intel64;1033", {L"0", L"256", L"260"}, 200},
      {"x64 on an ARM64 host", nullptr, L"x64", true, L"Arm64;1033", {L"0", L"256", L"260"}, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // A second pass meets Kept32 already at 0, and must still not mark it 64-bit.
    if (c.first) SetPackagePlatform(package, c.first, false);
    SetPackagePlatform(package, c.mode, c.arm64);
    EXPECT_EQ(ReadSummaryText(package, kSummaryTemplate), c.platform);
    EXPECT_EQ(Attributes(), c.attributes);
    // The page count holds the lowest Windows Installer version the package needs: 200 is 2.0, 500
    // is 5.0.
    EXPECT_EQ(ReadSummaryInteger(package, kSummaryPageCount), c.pageCount);
  }
}

TEST_F(MsiDatabaseTest, WordCountSaysElevationIsNotNeeded) {
  SetPackageWordCount(package);
  EXPECT_EQ(ReadSummaryInteger(package, kSummaryWordCount), 8);
}

TEST_F(MsiDatabaseTest, TranslatedShortcutAndFileTypeTexts) {
  // Unlike queued properties, these texts must keep their apostrophes as they are, without the
  // $QUOTE$ mark.
  UpdateMsiShortcutNames(package, {L"INSTALLDIR", L"Lies mich's", L"Die 'Beschreibung'"});
  EXPECT_EQ(ReadPackageColumn(package, L"SELECT `Name` FROM `Shortcut`"), std::vector<std::wstring>{L"Lies mich's"});
  EXPECT_EQ(ReadPackageColumn(package, L"SELECT `Description` FROM `Shortcut`"),
            std::vector<std::wstring>{L"Die 'Beschreibung'"});
  // Old name, new name, description. ProgId is the table's primary key, which an UPDATE query in
  // an MSI database cannot change.
  UpdateMsiProgIds(package, {L"Vek.Document", L"Vek.Dokument", L"Vek-Dokument"});
  EXPECT_EQ(ReadPackageColumn(package, L"SELECT `ProgId` FROM `ProgId`"), std::vector<std::wstring>{L"Vek.Dokument"});
  EXPECT_EQ(ReadPackageColumn(package, L"SELECT `Description` FROM `ProgId`"),
            std::vector<std::wstring>{L"Vek-Dokument"});
}

TEST_F(MsiDatabaseTest, AMissingPackageIsIgnored) {
  std::wstring missing = package + L".missing";
  QueueMsiProperty(L"A1", L"TRUE");
  ApplyQueuedMsiProperties(missing);
  SetPackagePlatform(missing, L"x64", false);
  SetPackageWordCount(missing);
  // Also proves that none of the calls created a file at the missing path.
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(InstalledPackageCode, AProductThatIsNotInstalled) {
  const std::wstring product = L"{0D7C2E47-2222-4C4C-9C9C-000000000009}";
  EXPECT_FALSE(InstalledPackageCodeMatches(product, L"{0D7C2E47-2222-4C4C-9C9C-00000000000A}"));
  EXPECT_TRUE(InstalledPackageCodeMatches(product, L"")) << "nothing installed equals an empty code";
  // INSTALLSTATE_DEFAULT is the state of an installed product; which other state comes back is
  // left open.
  EXPECT_NE(MsiProductState(product), INSTALLSTATE_DEFAULT);
}

} // namespace
