/*
 * Runs the ODBC and assembly operations against fakes and temp folders and checks three things:
 * what reached the installer or the cache, what the undo log recorded, and what the user could see
 * in log or dialogs. The two attribute tests call the text functions directly, while the fixtures
 * go through RunOperation with the argument list a script would give. Each fixture replaces
 * FileGroupOf, which supplies the files to install as pairs. The driver tests write to the real
 * HKEY_LOCAL_MACHINE, so they need the rights for it and clean up in TearDown.
 */
#include <gtest/gtest.h>

#include "fakes/DotNetFakes.h"
#include "fakes/OdbcFakes.h"
#include "foundation/Registry.h"
#include "native/AssemblyOperations.h"
#include "native/NativeArguments.h"
#include "native/NativeFixture.h"
#include "native/NativeTestSupport.h"
#include "native/OdbcOperations.h"
#include "native/UndoLog.h"

namespace {

// A line is split at its first equals sign, so Opt=a=b gives the name Opt and the value a=b. A
// line with no equals sign, or with nothing in front of it, yields no pair. The closing CR LF adds
// no empty pair either.
TEST(OdbcAttributes, NameValueLines) {
  using TPairs = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* name;
    std::wstring text;
    TPairs expected;
  } cases[] = {
      {"marker between lines", L"A=1$NEWLINE$B=2", {{L"A", L"1"}, {L"B", L"2"}}},
      {"marker in any case", L"A=1$newline$B=2", {{L"A", L"1"}, {L"B", L"2"}}},
      {"CR LF lines", L"A=1\r\nB=2\r\n", {{L"A", L"1"}, {L"B", L"2"}}},
      {"the value keeps its own equals sign", L"Opt=a=b", {{L"Opt", L"a=b"}}},
      {"a line without a name is left out", L"junk$NEWLINE$=x$NEWLINE$C=3", {{L"C", L"3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, SplitNameValueLines(c.text));
  }
}

// Masking replaces the value alone: names, separators and the closing NULs come back unchanged.
// The mask is eight asterisks whatever the secret's length, so the six letters of "secret" do not
// show through. The name decides, which is why UID=pwd is left as it is.
TEST(OdbcAttributes, SecretsAreMaskedWhateverSeparatesThem) {
  using namespace std::string_literals;
  // The NUL case needs the s suffix: built from a plain pointer, the string would end at DSN=x and
  // the password part would not be tested.
  struct Case {
    const char* name;
    std::wstring text, expected;
  } cases[] = {
      {"semicolons", L"DSN=x;PWD=secret;UID=u", L"DSN=x;PWD=********;UID=u"},
      {"NULs", L"DSN=x\0Password=secret\0\0"s, L"DSN=x\0Password=********\0\0"s},
      {"marker lines", L"UID=u$NEWLINE$pwd=secret", L"UID=u$NEWLINE$pwd=********"},
      {"CR LF lines", L"UID=u\r\nDbPassword=secret", L"UID=u\r\nDbPassword=********"},
      {"a secret-looking value under a plain name stays", L"UID=pwd", L"UID=pwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, MaskSecretAttributes(c.text));
  }
}

// Sets up a driver made of two files. In a pair the first text is the file name and the second
// names the setup library that goes with it; the setup library's own pair leaves the second text
// empty, so only vekdrv.dll is registered as a driver.
class NativeOdbc : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    NativeEngine().DataFolder = tree_.Path(L"data\\");
    tree_.Write(L"data\\vekdrv.dll", "driver");
    tree_.Write(L"data\\veksetup.dll", "setup");
    // Every run copies the files again, so every run registers the driver.
    SetVariable(L"NATIVE_OVERWRITE_OLDER", L"TRUE", L"test");
    NativeEngine().FileGroupOf = [](const std::wstring&) {
      return std::vector<std::pair<std::wstring, std::wstring>>{{L"vekdrv.dll", L"veksetup.dll"},
                                                                 {L"veksetup.dll", L""}};
    };
  }
  void TearDown() override {
    DWORD code = 0;
    // These entries lie outside the temp tree and would stay on the machine. Result codes are
    // ignored because a test may not have created them.
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, kOdbcInstKey + driver_, code, L"");
    DeleteRegistryValue(HKEY_LOCAL_MACHINE, kOdbcDriversKey, driver_, L"", code);
    TNativeTest::TearDown();
  }
  std::wstring DriverKey() const { return kOdbcInstKey + driver_; }

  TTempTree tree_;
  // The GUID keeps the test away from any driver really installed, since the key below is deleted
  // and rewritten.
  std::wstring driver_ = L"Vek Test Driver " + TTempTree::Strip(NewGuidText());
};

// A key that exists without a UsageCount counts as one earlier use, so installing gives 2 and not
// 1. A count of 3 becomes 4, and with no key at all the count starts at 1.
TEST_F(NativeOdbc, DriverUsageCountsUpFromWhatIsThere) {
  struct Case {
    const char* name;
    bool keyThere;
    int count; // -1: no UsageCount value
    DWORD expected;
  } cases[] = {{"a new driver", false, -1, 1}, {"a key without a count", true, -1, 2}, {"count 3", true, 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD code = 0;
    // Each case starts from no key, otherwise the count left by the case before would be counted
    // up.
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, DriverKey(), code, L"");
    // APILevel 1 makes the key exist and is also the old value that the install must replace with
    // 2, as checked after the loop.
    if (c.keyThere) WriteRegistryString(HKEY_LOCAL_MACHINE, DriverKey(), L"APILevel", L"", code, L"1");
    if (c.count >= 0) WriteRegistryDWord(HKEY_LOCAL_MACHINE, DriverKey(), L"UsageCount", L"", code, c.count);
    // Leaves only the last case's calls for the comparison of records at the end.
    undo_.Calls.clear();
    EXPECT_TRUE(RunOperation(kOpInstallOdbcDriver,
                             {L"1", driver_, tree_.Path(L"app"), L"APILevel=2$NEWLINE$FileUsage=0"}));
    DWORD count = 0;
    EXPECT_TRUE(ReadRegistryDWord(HKEY_LOCAL_MACHINE, DriverKey(), L"UsageCount", code, count));
    EXPECT_EQ(c.expected, count);
  }
  DWORD code = 0;
  std::wstring text;
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, DriverKey(), L"Driver", code, text));
  EXPECT_EQ(tree_.Path(L"app\\vekdrv.dll"), text);
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, DriverKey(), L"Setup", code, text));
  EXPECT_EQ(tree_.Path(L"app\\veksetup.dll"), text);
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, DriverKey(), L"APILevel", code, text));
  EXPECT_EQ(L"2", text);
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kOdbcDriversKey, driver_, code, text));
  EXPECT_EQ(L"Installed", text);
  // Each file has its own record ahead of the registration's.
  std::vector<std::wstring> expected{
      L"Record:Create File:" + tree_.Path(L"app\\vekdrv.dll"),
      L"Record:Install ODBC Driver:" +
          ListToCommaText({driver_, tree_.Path(L"app\\vekdrv.dll"), tree_.Path(L"app\\veksetup.dll")}),
      L"Record:Create File:" + tree_.Path(L"app\\veksetup.dll")};
  std::vector<std::wstring> records;
  // Keeps the Record entries in call order and leaves folder records out. The registration stands
  // right after the driver's file and ahead of the setup library's, although it already names the
  // setup library's target path.
  for (const std::wstring& call : undo_.Calls)
    if (call.rfind(L"Record:", 0) == 0 && call.find(L"Create Folder") == std::wstring::npos) records.push_back(call);
  EXPECT_EQ(expected, records);
}

// The third argument picks the request: TRUE adds a system data source, FALSE a user one. The
// driver's setup gets the real password, while the undo record and the log must not contain it.
TEST_F(NativeOdbc, DataSourceThroughTheDriversSetupWithSecretsMasked) {
  TFakeOdbcInstaller installer;
  TOdbcBinding binding(&installer);
  EXPECT_TRUE(RunOperation(kOpCreateOdbcDsn, {L"VekDsn", L"Vek Driver", L"TRUE", L"Server=s\r\nPWD=secret"}));
  ASSERT_EQ(1u, installer.configCalls.size());
  EXPECT_EQ(kOdbcAddSysDsn, installer.configCalls[0].Request);
  // The length 31 counts DSN=VekDsn (10), Server=s (8), PWD=secret (10) and a NUL after each of
  // the three. Without an explicit length the comparison would stop at the first NUL.
  EXPECT_EQ(std::wstring(L"DSN=VekDsn\0Server=s\0PWD=secret", 31), installer.configCalls[0].Attributes);
  ASSERT_FALSE(undo_.Calls.empty());
  EXPECT_EQ(L"Record:Create ODBC DSN:" + ListToCommaText({L"VekDsn", L"Vek Driver", L"TRUE"}), undo_.Calls.back());

  installer.succeeds = FALSE;
  undo_.Calls.clear();
  // With IGNORE the operation reports success even though the installer refused the request, so
  // the test can go on to the undo log and the log text.
  SetVariable(L"NATIVE_ERROR", L"IGNORE", L"test");
  EXPECT_TRUE(RunOperation(kOpCreateOdbcDsn, {L"VekDsn", L"Vek Driver", L"FALSE", L"Server=s\r\nPWD=secret"}));
  EXPECT_EQ(kOdbcAddDsn, installer.configCalls.back().Request);
  // The record is made before the request, so a failed request has to drop it again; otherwise an
  // undo would remove a data source that was not created.
  EXPECT_EQ(L"Drop", undo_.Calls.back());
  std::wstring log = LogText();
  EXPECT_NE(std::wstring::npos, log.find(L"Request failed"));
  EXPECT_NE(std::wstring::npos, log.find(L"PWD=********"));
  EXPECT_EQ(std::wstring::npos, log.find(L"secret"));
}

// Here the second text of the pair is the assembly's full name, which is what the undo record
// carries. The product code is the reference under which the cache gets the assembly.
class NativeAssemblies : public TNativeTest {
protected:
  void SetUp() override {
    TNativeTest::SetUp();
    NativeEngine().DataFolder = tree_.Path(L"data\\");
    NativeEngine().ProductCode = L"{PRODUCT}";
    tree_.Write(L"data\\Vek.Lib.dll", "assembly");
    NativeEngine().FileGroupOf = [](const std::wstring&) {
      return std::vector<std::pair<std::wstring, std::wstring>>{{L"Vek.Lib.dll", L"Vek.Lib, Version=1.0.0.0"}};
    };
  }
  TTempTree tree_;
  // Declared ahead of binding_, which holds its address: members are destroyed in reverse order,
  // so the binding goes first.
  TFakeAssemblyCaches caches_;
  TAssemblyCacheBinding binding_{&caches_};
};

// TRUE as the last argument sends the assembly to the cache, straight from the data folder.
// NATIVE_OVERWRITE_OLDER is read in any case and becomes the cache call's Flag. On failure the
// record written beforehand is dropped, the operation still returns true and no dialog opens.
TEST_F(NativeAssemblies, IntoTheCacheUnderTheProductsReference) {
  struct Case {
    const char* name;
    bool succeeds;
    const wchar_t* overwriteOlder;
    bool forced;
    std::vector<std::wstring> undo;
  } cases[] = {
      {"installed", true, L"FALSE", false, {L"Record:Install Assembly:Vek.Lib, Version=1.0.0.0"}},
      {"forced with NATIVE_OVERWRITE_OLDER", true, L"true", true, {L"Record:Install Assembly:Vek.Lib, Version=1.0.0.0"}},
      {"a failure leaves no record and asks nothing", false, L"FALSE", false,
       {L"Record:Install Assembly:Vek.Lib, Version=1.0.0.0", L"Drop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    caches_.calls.clear();
    caches_.succeeds = c.succeeds;
    undo_.Calls.clear();
    SetVariable(L"NATIVE_OVERWRITE_OLDER", c.overwriteOlder, L"test");
    EXPECT_TRUE(RunOperation(kOpInstallAssembly, {L"1", tree_.Path(L"app"), L"TRUE"}));
    ASSERT_EQ(1u, caches_.calls.size());
    EXPECT_TRUE(caches_.calls[0].Install);
    EXPECT_EQ(tree_.Path(L"data\\Vek.Lib.dll"), caches_.calls[0].Assembly);
    EXPECT_EQ(L"{PRODUCT}", caches_.calls[0].Identifier);
    EXPECT_EQ(c.forced, caches_.calls[0].Flag);
    EXPECT_EQ(c.undo, undo_.Calls);
    EXPECT_TRUE(dialogs_.Questions.empty());
  }
}

// With FALSE the same operation copies the file to the target folder and leaves the cache alone.
TEST_F(NativeAssemblies, IntoAFolderLikeAnyFile) {
  EXPECT_TRUE(RunOperation(kOpInstallAssembly, {L"1", tree_.Path(L"app"), L"FALSE"}));
  EXPECT_TRUE(caches_.calls.empty());
  EXPECT_EQ("assembly", tree_.Read(L"app\\Vek.Lib.dll"));
}

} // namespace
