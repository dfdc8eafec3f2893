#pragma once
// The ODBC installer library (odbccp32.dll), loaded on first use and kept
// for the process. Data sources are configured by the driver's own setup
// library, which the installer loads from the driver's "Setup" value.
#include <windows.h>

#include <optional>
#include <string>

// SQLConfigDataSource requests.
inline constexpr WORD kOdbcAddDsn = 1;
inline constexpr WORD kOdbcRemoveDsn = 3;
inline constexpr WORD kOdbcAddSysDsn = 4;
inline constexpr WORD kOdbcRemoveSysDsn = 6;

// Where the drivers are registered (HKEY_LOCAL_MACHINE).
inline constexpr const wchar_t* kOdbcInstKey = L"SOFTWARE\\ODBC\\ODBCINST.INI\\";
inline constexpr const wchar_t* kOdbcDriversKey = L"SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";

// The installer's own calls, behind a seam: Wine has no drivers, and its
// installer reports only what it checks itself.
class IOdbcInstaller {
public:
  virtual ~IOdbcInstaller() = default;
  // SQLConfigDataSourceW; ATTRIBUTES is the NUL-separated list ending in two
  // NULs (the text's own terminator counts as the last). FALSE when the
  // library or the function is missing.
  virtual BOOL ConfigDataSource(HWND window, WORD request, const std::wstring& driver,
                                const std::wstring& attributes) = 0;
  // SQLInstallerErrorW for record INDEX (1 is the first); -1 (SQL_ERROR)
  // when the library or the function is missing. MESSAGE is cut to
  // BUFFERCHARS - 1 characters.
  virtual short InstallerError(WORD index, DWORD& code, std::wstring& message, WORD bufferChars) = 0;
};
IOdbcInstaller& OdbcInstaller();
IOdbcInstaller* BindOdbcInstaller(IOdbcInstaller* replacement);
// The production implementation, which a run binds at its start.
IOdbcInstaller& RealOdbcInstaller();

// The shapes the engine calls with.
BOOL CallSQLConfigDataSource(HWND window, WORD request, const std::wstring& driver, const std::wstring& attributes);
short CallSQLInstallerError(WORD index, DWORD& code, std::wstring& message, WORD bufferChars = 512);

// The installer's error codes as text; empty for a code without one.
std::wstring OdbcInstallerErrorText(DWORD code);

// "DSN=" + NAME, NUL, the attribute lines (CR LF ends a line) each followed by
// NUL, then NUL: the request of an add.
std::wstring OdbcAddRequest(const std::wstring& name, const std::wstring& attributeLines);
// "DSN=" + NAME and NUL: the request of a removal.
std::wstring OdbcRemoveRequest(const std::wstring& name);

// The driver's "UsageCount" under kOdbcInstKey in the registry view REGSAM:
// nothing when the driver's key does not exist; 1 when the key exists but the
// value is missing or unreadable.
std::optional<DWORD> OdbcDriverUsageCount(const std::wstring& driver, REGSAM view);
