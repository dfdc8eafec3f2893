/*
 * Configures ODBC data sources through odbccp32.dll and builds the texts that go with it.
 * OdbcAddRequest and OdbcRemoveRequest make the attribute list, CallSQLConfigDataSource passes it
 * on, and after a failure CallSQLInstallerError reads the installer's error records. Calls go
 * through OdbcInstaller(), so a replacement can stand in for the real library, while the usage
 * count is read straight from the registry.
 */
#include "system/OdbcInstaller.h"

#include <mutex>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/SystemLibrary.h"

namespace {

using TConfigDataSource = BOOL(WINAPI*)(HWND, WORD, LPCWSTR, LPCWSTR);
using TInstallerError = short(WINAPI*)(WORD, DWORD*, LPWSTR, WORD, WORD*);
constexpr short kSqlError = -1;

struct TErrorText {
  DWORD Code;
  const wchar_t* Text;
};
constexpr TErrorText kErrorTexts[] = {
    {1, L"General installer error"},
    {3, L"Invalid window handle"},
    {5, L"Invalid type of request"},
    {6, L"Could not load the driver or translator setup library"},
    {7, L"Invalid driver or translator name"},
    {8, L"Invalid keyword-value pairs"},
    {11, L"Request failed"},
    {21, L"Out of memory"},
};

class TRealOdbcInstaller : public IOdbcInstaller {
public:
  BOOL ConfigDataSource(HWND window, WORD request, const std::wstring& driver,
                        const std::wstring& attributes) override {
    auto config = SystemProc<TConfigDataSource>(L"odbccp32.dll", "SQLConfigDataSourceW");
    if (!config) return FALSE;
    return config(window, request, driver.c_str(), attributes.c_str());
  }
  short InstallerError(WORD index, DWORD& code, std::wstring& message, WORD bufferChars) override {
    auto error = SystemProc<TInstallerError>(L"odbccp32.dll", "SQLInstallerErrorW");
    // A buffer of 0 characters is refused here because buffer.back() below needs at least one
    // element.
    if (!error || bufferChars == 0) return kSqlError;
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    WORD length = 0;
    short result = error(index, &code, buffer.data(), bufferChars, &length);
    // Ends the text whatever the installer wrote: with 512 characters at most 511 arrive. An
    // untouched buffer gives an empty message.
    buffer.back() = L'\0';
    message = buffer.data();
    return result;
  }
};

TRealOdbcInstaller realOdbcInstaller;

} // namespace

IOdbcInstaller& RealOdbcInstaller() { return realOdbcInstaller; }

BOOL CallSQLConfigDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes) {
  return OdbcInstaller().ConfigDataSource(window, request, driver, attributes);
}

short CallSQLInstallerError(WORD index, DWORD& code, std::wstring& message, WORD bufferChars) {
  return OdbcInstaller().InstallerError(index, code, message, bufferChars);
}

std::wstring OdbcInstallerErrorText(DWORD code) {
  for (const auto& row : kErrorTexts)
    if (row.Code == code) return row.Text;
  return {};
}

// Name X with the lines "Server=a" CR LF "Port=1" gives DSN=X NUL Server=a NUL Port=1 NUL. Each
// NUL is appended as a character, since a string literal holding only a NUL would append nothing.
std::wstring OdbcAddRequest(const std::wstring& name, const std::wstring& attributeLines) {
  std::wstring request = L"DSN=" + name;
  request += L'\0';
  size_t start = 0;
  while (start < attributeLines.size()) {
    size_t end = attributeLines.find(L"\r\n", start);
    std::wstring line = attributeLines.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    request += line;
    request += L'\0';
    if (end == std::wstring::npos) break;
    // Steps over CR LF. After a final CR LF start equals the size, so the loop ends without adding
    // an empty entry.
    start = end + 2;
  }
  // The text's own terminator makes the second NUL.
  return request;
}

std::wstring OdbcRemoveRequest(const std::wstring& name) {
  std::wstring request = L"DSN=" + name;
  request += L'\0';
  return request;
}

std::optional<DWORD> OdbcDriverUsageCount(const std::wstring& driver, REGSAM view) {
  HKEY opened = nullptr;
  const std::wstring key = kOdbcInstKey + driver;
  // Any failure to open the key, not just a missing one, gives no count. VIEW is added to the
  // access rights to pick the 32-bit or 64-bit registry.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return std::nullopt;
  TUniqueKey owner(opened);
  DWORD count = 0, type = 0, size = sizeof(count);
  // A value of another type or size is not taken as a count: the driver's key exists, so it counts
  // as one use.
  if (RegQueryValueExW(opened, L"UsageCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(count))
    return 1;
  return count;
}
