#pragma once
// System Restore points around an installation. srclient's calls go through
// a seam: Wine fails every restore point and aborts on a removal.
#include <windows.h>
#include <srrestoreptapi.h>

#include <atomic>
#include <cstdint>
#include <string>

// The status and sequence number meaning "System Restore is not there".
inline constexpr DWORD kRestoreUnavailable = 2147483647;
// A failure the system reported with status 0.
inline constexpr DWORD kRestoreUnexplainedFailure = 0xFFFFFFFF;

class IRestorePointApi {
public:
  virtual ~IRestorePointApi() = default;
  virtual bool Available() = 0;
  virtual bool SetRestorePoint(RESTOREPOINTINFOA& info, STATEMGRSTATUS& status) = 0;
  virtual DWORD RemoveRestorePoint(DWORD sequence) = 0;
};

IRestorePointApi& RestorePointApi();
IRestorePointApi* BindRestorePointApi(IRestorePointApi* replacement);
// The production implementation, which a run binds at its start.
IRestorePointApi& RealRestorePointApi();

// The sequence number, or kRestoreUnavailable on any failure (the status tells which).
DWORD BeginSystemRestorePoint(const std::wstring& description, DWORD restorePointType);
bool EndSystemRestorePoint(DWORD sequence, bool cancelled);
DWORD RemoveSystemRestorePoint(DWORD sequence);
// The last status as a name ("DISABLED", "UNINSTALLED", ...); empty after success.
std::wstring SystemRestoreStatusName();
// The status of this run's last restore-point call (system/SystemRun.h holds it).
std::atomic<DWORD>& RestoreLastStatus();
