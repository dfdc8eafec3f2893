#include <gtest/gtest.h>

#include <string>

#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "system/OdbcInstaller.h"

namespace {

using namespace std::string_literals;

TEST(OdbcInstaller, ErrorTextsOfTheInstallersCodes) {
  struct Case {
    DWORD Code;
    const wchar_t* Text;
  } cases[] = {
      {1, L"General installer error"},
      {2, L""}, // a code of the installer without a text of ours
      {6, L"Could not load the driver or translator setup library"},
      {11, L"Request failed"},
      {21, L"Out of memory"},
      {0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(OdbcInstallerErrorText(c.Code), c.Text);
  }
}

TEST(OdbcInstaller, RequestsEndInAnEmptyItem) {
  struct Case {
    const char* Name;
    std::wstring Attributes, Expected;
  } cases[] = {
      {"two lines", L"Server=db1\r\nDatabase=sales", L"DSN=Sales\0Server=db1\0Database=sales\0"s},
      {"no attributes", L"", L"DSN=Sales\0"s},
      {"a closing line break adds no item", L"Server=db1\r\n", L"DSN=Sales\0Server=db1\0"s},
      {"a lone LF stays in its line", L"A=1\nB=2", L"DSN=Sales\0A=1\nB=2\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::wstring request = OdbcAddRequest(L"Sales", c.Attributes);
    EXPECT_EQ(request, c.Expected);
    // The text's own terminator is the second NUL the installer looks for.
    EXPECT_EQ(request.c_str()[request.size()], L'\0');
  }
  EXPECT_EQ(OdbcRemoveRequest(L"Sales"), L"DSN=Sales\0"s);
}

// A driver registered with the fixture setup library, removed again at the end.
class OdbcFixtureDriver : public ::testing::Test {
protected:
  void SetUp() override {
    driver_ = L"Vek Fixture Driver " + NewGuidText();
    dsn_ = L"VekDsn" + std::to_wstring(GetCurrentProcessId());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    log_ = std::wstring(temp) + L"vek-odbc-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"VEK_ODBC_LOG", log_.c_str());
    // Driver and setup in one library, as many drivers ship them; Wine 8
    // loads the "Driver" library for the setup call, Windows the "Setup" one.
    DWORD code = 0;
    const std::wstring library = ExeFolder() + L"vek_odbc_setup_fixture.dll";
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, kOdbcInstKey + driver_, L"Setup", L"", code, library));
    ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, kOdbcInstKey + driver_, L"Driver", L"", code, library));
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kOdbcInstKey + driver_).c_str());
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      RegDeleteTreeW(root, (L"Software\\ODBC\\ODBC.INI\\" + dsn_).c_str());
    SetEnvironmentVariableW(L"VEK_ODBC_LOG", nullptr);
    DeleteFileW(log_.c_str());
  }
  std::wstring Log() {
    std::string bytes;
    ReadWholeFile(log_, bytes);
    return Utf8ToWide(bytes);
  }
  std::wstring DsnValue(HKEY root, const wchar_t* name) {
    DWORD code = 0;
    std::wstring text;
    ReadRegistryString(root, L"Software\\ODBC\\ODBC.INI\\" + dsn_, name, code, text);
    return text;
  }

  std::wstring driver_, dsn_, log_;
};

// The installer loads the driver's setup library and hands it the request;
// the library writes the data source where the request's mode says.
TEST_F(OdbcFixtureDriver, DataSourcesGoThroughTheDriversSetupLibrary) {
  struct Case {
    const char* Name;
    WORD Add, Remove;
    HKEY Root;
    const wchar_t* Mode; // the installer's configuration mode while the library works
  } cases[] = {
      {"user data source", kOdbcAddDsn, kOdbcRemoveDsn, HKEY_CURRENT_USER, L"1"},
      {"system data source", kOdbcAddSysDsn, kOdbcRemoveSysDsn, HKEY_LOCAL_MACHINE, L"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteFileW(log_.c_str());
    ASSERT_TRUE(CallSQLConfigDataSource(nullptr, c.Add, driver_, OdbcAddRequest(dsn_, L"Server=db1\r\nDatabase=sales")));
    EXPECT_EQ(DsnValue(c.Root, L"Server"), L"db1");
    EXPECT_EQ(DsnValue(c.Root, L"Database"), L"sales");
    ASSERT_TRUE(CallSQLConfigDataSource(nullptr, c.Remove, driver_, OdbcRemoveRequest(dsn_)));
    EXPECT_FALSE(RegistryKeyExists(c.Root, L"Software\\ODBC\\ODBC.INI\\" + dsn_, L""));
    // The library sees an add and a remove request in the data source's mode, each with its items in order.
    const std::wstring mode = c.Mode;
    EXPECT_EQ(Log(), L"1/" + mode + L"|" + driver_ + L"|DSN=" + dsn_ + L";Server=db1;Database=sales\n3/" + mode + L"|" +
                         driver_ + L"|DSN=" + dsn_ + L"\n");
  }
}

TEST_F(OdbcFixtureDriver, AFailedRequestLeavesAnInstallerError) {
  struct Case {
    const char* Name;
    bool KnownDriver;
    DWORD Code;
  } cases[] = {
      {"the setup library refuses", true, 11},
      {"no such driver", false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::wstring driver = c.KnownDriver ? driver_ : driver_ + L" missing";
    EXPECT_FALSE(CallSQLConfigDataSource(nullptr, kOdbcAddDsn, driver, OdbcAddRequest(dsn_, L"FAIL=1")));
    DWORD code = 0;
    std::wstring message;
    EXPECT_GE(CallSQLInstallerError(1, code, message), 0);
    EXPECT_EQ(code, c.Code);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\ODBC\\ODBC.INI\\" + dsn_, L""));
  }
}

TEST_F(OdbcFixtureDriver, UsageCountOfARegisteredDriver) {
  const REGSAM view = RegistryViewFlag();
  EXPECT_FALSE(OdbcDriverUsageCount(driver_ + L" missing", view).has_value());
  // A key without the value counts as one use.
  EXPECT_EQ(OdbcDriverUsageCount(driver_, view), 1u);
  DWORD code = 0;
  ASSERT_TRUE(WriteRegistryDWord(HKEY_LOCAL_MACHINE, kOdbcInstKey + driver_, L"UsageCount", L"", code, 3));
  EXPECT_EQ(OdbcDriverUsageCount(driver_, view), 3u);
  ASSERT_TRUE(WriteRegistryString(HKEY_LOCAL_MACHINE, kOdbcInstKey + driver_, L"UsageCount", L"", code, L"3"));
  EXPECT_EQ(OdbcDriverUsageCount(driver_, view), 1u);
}

} // namespace
