#pragma once
// Records the ODBC installer's calls; answers as the test sets.
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/OdbcInstaller.h"

class TFakeOdbcInstaller : public IOdbcInstaller {
public:
  struct TConfigCall {
    WORD Request;
    std::wstring Driver, Attributes; // the attributes with their NULs, up to the double NUL
  };
  BOOL succeeds = TRUE;
  DWORD errorCode = 11;
  std::wstring errorMessage = L"Request failed";
  std::vector<TConfigCall> configCalls;
  std::vector<WORD> errorIndexes;

  BOOL ConfigDataSource(HWND, WORD request, const std::wstring& driver, const std::wstring& attributes) override {
    // What the installer reads: the list up to its empty item.
    const wchar_t* p = attributes.c_str();
    const wchar_t* end = p;
    while (*end) end += wcslen(end) + 1;
    configCalls.push_back({request, driver, std::wstring(p, end)});
    return succeeds;
  }
  short InstallerError(WORD index, DWORD& code, std::wstring& message, WORD bufferChars) override {
    errorIndexes.push_back(index);
    if (succeeds || index != 1) return 100; // SQL_NO_DATA
    code = errorCode;
    message = errorMessage.substr(0, bufferChars ? bufferChars - 1u : 0u);
    return 0;
  }
};

using TOdbcBinding = TSeamScope<BindOdbcInstaller>;
