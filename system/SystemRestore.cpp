/*
 * Opens, closes and deletes Windows restore points through the bound IRestorePointApi, whose real
 * version calls srclient.dll. The begin, end and remove functions first ask Available() and record
 * their outcome in the run's shared RestoreLastStatus(), which SystemRestoreStatusName() later
 * turns into a word. The number returned by a successful begin must be kept, since ending or
 * removing that point needs it.
 */
#include "system/SystemRestore.h"

#include <atomic>

#include "foundation/SystemLibrary.h"

namespace {

using TSetRestorePoint = BOOL(WINAPI*)(PRESTOREPOINTINFOA, PSTATEMGRSTATUS);
using TRemoveRestorePoint = DWORD(WINAPI*)(DWORD);

struct TStatusName {
  DWORD Status;
  const wchar_t* Name;
};
constexpr TStatusName kStatusNames[] = {
    {ERROR_SUCCESS, L""},           {ERROR_BAD_ENVIRONMENT, L"SAFEMODE"}, {ERROR_INVALID_DATA, L"SEQUENCE"},
    {ERROR_FILE_EXISTS, L"FILERENAME"}, {ERROR_DISK_FULL, L"DISKFULL"}, {ERROR_SERVICE_DISABLED, L"DISABLED"},
    {ERROR_INTERNAL_ERROR, L"INTERNAL"}, {ERROR_TIMEOUT, L"TIMEOUT"},  {kRestoreUnavailable, L"UNINSTALLED"},
};

class TRealRestorePointApi : public IRestorePointApi {
public:
  // Both entry points must resolve, because the two calls below go through the looked-up pointers
  // without a null test. Callers therefore ask this first.
  bool Available() override { return Set() && Remove(); }
  bool SetRestorePoint(RESTOREPOINTINFOA& info, STATEMGRSTATUS& status) override {
    return Set()(&info, &status) != FALSE;
  }
  DWORD RemoveRestorePoint(DWORD sequence) override { return Remove()(sequence); }

private:
  static TSetRestorePoint Set() { return SystemProc<TSetRestorePoint>(L"srclient.dll", "SRSetRestorePointA"); }
  static TRemoveRestorePoint Remove() {
    return SystemProc<TRemoveRestorePoint>(L"srclient.dll", "SRRemoveRestorePoint");
  }
};

TRealRestorePointApi realRestorePointApi;

// The description in the ANSI code page, cut so that it and its terminator fit.
void CopyDescription(const std::wstring& description, char (&target)[MAX_DESC]) {
  std::wstring text = description;
  for (;;) {
    // Measures in bytes, not characters: 70 single-byte characters are cut to 63 for the 64-byte
    // field, while 40 double-byte ones (80 bytes) shrink to 31 (62 bytes). An empty text measures
    // 0, so the loop ends.
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n < MAX_DESC) {
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), target, n, nullptr, nullptr);
      target[n] = '\0';
      return;
    }
    text.pop_back();
  }
}

} // namespace

IRestorePointApi& RealRestorePointApi() { return realRestorePointApi; }

DWORD BeginSystemRestorePoint(const std::wstring& description, DWORD restorePointType) {
  IRestorePointApi& api = RestorePointApi();
  if (!api.Available()) {
    RestoreLastStatus() = kRestoreUnavailable;
    return kRestoreUnavailable;
  }
  RESTOREPOINTINFOA info{};
  info.dwEventType = BEGIN_NESTED_SYSTEM_CHANGE;
  info.dwRestorePtType = restorePointType;
  CopyDescription(description, info.szDescription);
  STATEMGRSTATUS status{};
  if (!api.SetRestorePoint(info, status)) {
    // No status is no explanation, and the sequence number means nothing then.
    RestoreLastStatus() = status.nStatus != ERROR_SUCCESS ? status.nStatus : kRestoreUnexplainedFailure;
    return kRestoreUnavailable;
  }
  RestoreLastStatus() = ERROR_SUCCESS;
  return static_cast<DWORD>(status.llSequenceNumber);
}

bool EndSystemRestorePoint(DWORD sequence, bool cancelled) {
  IRestorePointApi& api = RestorePointApi();
  if (!api.Available()) {
    RestoreLastStatus() = kRestoreUnavailable;
    return false;
  }
  RESTOREPOINTINFOA info{};
  info.dwEventType = END_NESTED_SYSTEM_CHANGE;
  info.dwRestorePtType = cancelled ? CANCELLED_OPERATION : 0;
  info.llSequenceNumber = sequence;
  STATEMGRSTATUS status{};
  if (!api.SetRestorePoint(info, status)) {
    // A failure reported with status 0 is stored as kRestoreUnexplainedFailure; a stored 0 would
    // read as success and give an empty name.
    RestoreLastStatus() = status.nStatus != ERROR_SUCCESS ? status.nStatus : kRestoreUnexplainedFailure;
    return false;
  }
  RestoreLastStatus() = ERROR_SUCCESS;
  return true;
}

DWORD RemoveSystemRestorePoint(DWORD sequence) {
  IRestorePointApi& api = RestorePointApi();
  if (!api.Available()) {
    RestoreLastStatus() = kRestoreUnavailable;
    return kRestoreUnavailable;
  }
  RestoreLastStatus() = ERROR_SUCCESS;
  // The removal's own result goes back only as the return value; the shared status just tells
  // whether the interface was available.
  return api.RemoveRestorePoint(sequence);
}

std::wstring SystemRestoreStatusName() {
  const DWORD status = RestoreLastStatus();
  for (const TStatusName& entry : kStatusNames)
    if (entry.Status == status) return entry.Name;
  // Reached by codes outside the table, kRestoreUnexplainedFailure among them.
  return L"UNKNOWN";
}
