#pragma once
// The Windows Installer functions the engine calls, as one table of function
// pointers loaded from msi.dll on first use. Tests bind a copy with some
// entries replaced: Wine's installer never answers busy (1618), never honours
// a cancel (1602) and sends no error or files-in-use messages.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <atomic>
#include <string>

struct TMsiApi {
  decltype(&MsiOpenDatabaseW) OpenDatabase = nullptr;
  decltype(&MsiDatabaseOpenViewW) DatabaseOpenView = nullptr;
  decltype(&MsiViewExecute) ViewExecute = nullptr;
  decltype(&MsiViewFetch) ViewFetch = nullptr;
  decltype(&MsiViewModify) ViewModify = nullptr;
  decltype(&MsiViewClose) ViewClose = nullptr;
  decltype(&MsiDatabaseCommit) DatabaseCommit = nullptr;
  decltype(&MsiGetSummaryInformationW) GetSummaryInformation = nullptr;
  decltype(&MsiSummaryInfoGetPropertyW) SummaryInfoGetProperty = nullptr;
  decltype(&MsiSummaryInfoSetPropertyW) SummaryInfoSetProperty = nullptr;
  decltype(&MsiSummaryInfoPersist) SummaryInfoPersist = nullptr;
  decltype(&MsiCreateRecord) CreateRecord = nullptr;
  decltype(&MsiRecordGetInteger) RecordGetInteger = nullptr;
  decltype(&MsiRecordSetInteger) RecordSetInteger = nullptr;
  decltype(&MsiRecordSetStringW) RecordSetString = nullptr;
  decltype(&MsiRecordGetStringW) RecordGetString = nullptr;
  decltype(&MsiRecordGetFieldCount) RecordGetFieldCount = nullptr;
  decltype(&MsiFormatRecordW) FormatRecord = nullptr;
  decltype(&MsiGetProductInfoW) GetProductInfo = nullptr;
  decltype(&MsiCloseHandle) CloseHandle = nullptr;
  decltype(&MsiEnableLogW) EnableLog = nullptr;
  decltype(&MsiSetInternalUI) SetInternalUI = nullptr;
  decltype(&MsiSetExternalUIW) SetExternalUI = nullptr;
  decltype(&MsiSetExternalUIRecord) SetExternalUIRecord = nullptr;
  decltype(&MsiQueryProductStateW) QueryProductState = nullptr;
  decltype(&MsiInstallProductW) InstallProduct = nullptr;
  decltype(&MsiApplyPatchW) ApplyPatch = nullptr;
  decltype(&MsiSourceListAddSourceW) SourceListAddSource = nullptr;
  decltype(&MsiOpenPackageW) OpenPackage = nullptr;
  decltype(&MsiSetPropertyW) SetProperty = nullptr;
  decltype(&MsiDoActionW) DoAction = nullptr;
  decltype(&MsiGetMode) GetMode = nullptr;
};

// The bound table; the real one is loaded on first use. An entry that msi.dll
// lacks stays empty, and callers treat it as a failing call.
const TMsiApi& MsiApi();
// The table loaded from msi.dll.
const TMsiApi& RealMsiApi();
// Binds a replacement in the bound run (nullptr: the real table again);
// returns the previous replacement.
const TMsiApi* BindMsiApi(const TMsiApi* replacement);
// The bound run's replacement, null when none (system/SystemRun.h holds it).
std::atomic<const TMsiApi*>& MsiApiBinding();
// A replacement is bound (asking does not load msi.dll).
bool MsiApiReplaced();

// Owner of an installer handle (database, view, record, summary information).
class TMsiHandle {
public:
  TMsiHandle() = default;
  explicit TMsiHandle(MSIHANDLE handle) : handle_(handle) {}
  ~TMsiHandle() { Reset(); }
  TMsiHandle(const TMsiHandle&) = delete;
  TMsiHandle& operator=(const TMsiHandle&) = delete;
  TMsiHandle(TMsiHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
  TMsiHandle& operator=(TMsiHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = 0;
    }
    return *this;
  }
  MSIHANDLE Get() const { return handle_; }
  MSIHANDLE* Put() {
    Reset();
    return &handle_;
  }
  explicit operator bool() const { return handle_ != 0; }
  void Reset();

private:
  MSIHANDLE handle_ = 0;
};

// Field N of a record as text; empty when it cannot be read.
std::wstring MsiRecordText(MSIHANDLE record, unsigned field);
