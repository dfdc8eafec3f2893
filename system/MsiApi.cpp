/*
 * Loads the Windows Installer's functions into a table and hands out either that table or a bound
 * replacement. Callers fetch the table through MsiApi at each use, so a replacement takes effect
 * from the next fetch and msi.dll is loaded only when no replacement stands in or the real table
 * is asked for. Handle closing and record reading go through the same choice.
 */
#include "system/MsiApi.h"

#include "foundation/SystemLibrary.h"

namespace {

template <typename Fn>
void Load(Fn& slot, const char* name) {
  // The slot's own type is deduced as Fn, so the pointer is cast to the signature the table
  // declares.
  slot = SystemProc<Fn>(L"msi.dll", name);
}

TMsiApi LoadMsiApi() {
  TMsiApi api;
  // Without the library the table comes back with every slot null, as if each function were
  // lacking.
  if (!LoadSystemLibrary(L"msi.dll")) return api;
  Load(api.OpenDatabase, "MsiOpenDatabaseW");
  Load(api.DatabaseOpenView, "MsiDatabaseOpenViewW");
  Load(api.ViewExecute, "MsiViewExecute");
  Load(api.ViewFetch, "MsiViewFetch");
  Load(api.ViewModify, "MsiViewModify");
  Load(api.ViewClose, "MsiViewClose");
  Load(api.DatabaseCommit, "MsiDatabaseCommit");
  Load(api.GetSummaryInformation, "MsiGetSummaryInformationW");
  Load(api.SummaryInfoGetProperty, "MsiSummaryInfoGetPropertyW");
  Load(api.SummaryInfoSetProperty, "MsiSummaryInfoSetPropertyW");
  Load(api.SummaryInfoPersist, "MsiSummaryInfoPersist");
  Load(api.CreateRecord, "MsiCreateRecord");
  Load(api.RecordGetInteger, "MsiRecordGetInteger");
  Load(api.RecordSetInteger, "MsiRecordSetInteger");
  Load(api.RecordSetString, "MsiRecordSetStringW");
  Load(api.RecordGetString, "MsiRecordGetStringW");
  Load(api.RecordGetFieldCount, "MsiRecordGetFieldCount");
  Load(api.FormatRecord, "MsiFormatRecordW");
  Load(api.GetProductInfo, "MsiGetProductInfoW");
  Load(api.CloseHandle, "MsiCloseHandle");
  Load(api.EnableLog, "MsiEnableLogW");
  Load(api.SetInternalUI, "MsiSetInternalUI");
  Load(api.SetExternalUI, "MsiSetExternalUIW");
  Load(api.SetExternalUIRecord, "MsiSetExternalUIRecord");
  Load(api.QueryProductState, "MsiQueryProductStateW");
  Load(api.InstallProduct, "MsiInstallProductW");
  Load(api.ApplyPatch, "MsiApplyPatchW");
  Load(api.SourceListAddSource, "MsiSourceListAddSourceW");
  Load(api.OpenPackage, "MsiOpenPackageW");
  Load(api.SetProperty, "MsiSetPropertyW");
  Load(api.DoAction, "MsiDoActionW");
  Load(api.GetMode, "MsiGetMode");
  return api;
}

} // namespace

// Filled by the first call: binding or asking what is bound loads nothing.
// The exports of msi.dll, which the process loads once and keeps: the
// process's, not a run's.
const TMsiApi& RealMsiApi() {
  // Concurrent first callers wait until the table is complete. A table left empty by a failed load
  // is kept as well; the load is not tried again.
  static const TMsiApi realApi = LoadMsiApi();
  return realApi;
}

const TMsiApi& MsiApi() {
  // The acquire pairs with the exchange in BindMsiApi, so a thread that sees the pointer also sees
  // the filled table behind it. The table is not copied: it must outlive its binding and the
  // references handed out.
  const TMsiApi* replaced = MsiApiBinding().load(std::memory_order_acquire);
  return replaced ? *replaced : RealMsiApi();
}

const TMsiApi* BindMsiApi(const TMsiApi* replacement) {
  return MsiApiBinding().exchange(replacement, std::memory_order_acq_rel);
}

bool MsiApiReplaced() { return MsiApiBinding().load(std::memory_order_acquire) != nullptr; }

void TMsiHandle::Reset() {
  if (handle_ != 0) {
    // Closes through the table bound now, which need not be the one that opened the handle. The
    // handle is zeroed even when there is no close function, so a second Reset does nothing.
    if (auto close = MsiApi().CloseHandle) close(handle_);
    handle_ = 0;
  }
}

std::wstring MsiRecordText(MSIHANDLE record, unsigned field) {
  const TMsiApi& api = MsiApi();
  if (!api.RecordGetString) return {};
  DWORD size = 0;
  wchar_t empty[1] = {};
  // Asks with no room to learn the length without the null, then reads: "Intel" reports 5, gets a
  // buffer of 6 and is cut back to 5.
  UINT rc = api.RecordGetString(record, field, empty, &size);
  if (rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) return {};
  std::wstring text(static_cast<size_t>(size) + 1, L'\0');
  size = static_cast<DWORD>(text.size());
  if (api.RecordGetString(record, field, text.data(), &size) != ERROR_SUCCESS) return {};
  text.resize(size);
  return text;
}
