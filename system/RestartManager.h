#pragma once
// The Restart Manager, loaded on first use from Windows Vista on: closes the
// applications that hold a setup's files open and restarts them afterwards.
// The work runs on a worker thread under the engine's worker protocol.
#include <windows.h>
#include <restartmanager.h>

#include <string>
#include <vector>

#include "foundation/Workers.h"

// Rstrtmgr.dll's calls, behind a seam: Wine's answer success and do nothing.
class IRestartManagerApi {
public:
  virtual ~IRestartManagerApi() = default;
  // Adds one use; the first loads the library (not before Windows 6.0).
  // TRUE when it is loaded.
  virtual bool Load() = 0;
  // Drops one use; the last unloads it.
  virtual void Release() = 0;
  virtual DWORD StartSession(DWORD& session) = 0;
  virtual DWORD RegisterFiles(DWORD session, const std::vector<std::wstring>& files) = 0;
  virtual DWORD Shutdown(DWORD session, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) = 0;
  virtual DWORD Restart(DWORD session, RM_WRITE_STATUS_CALLBACK progress) = 0;
  virtual DWORD EndSession(DWORD session) = 0;
};
IRestartManagerApi& RestartManagerApi();
IRestartManagerApi* BindRestartManagerApi(IRestartManagerApi* replacement);
// The production implementation, which a run binds at its start.
IRestartManagerApi& RealRestartManagerApi();

bool LoadRestartManager();
void ReleaseRestartManager();

// What a shutdown leaves when the Restart Manager failed.
inline constexpr const wchar_t* kRestartError = L"ERROR";

// The paths of FILELIST (one a line, path variables expanded); in a 32-bit
// process on 64-bit Windows that acts natively, the Windows folder's
// "system32\" becomes "sysnative\" so that the 64-bit folder is meant.
std::vector<std::wstring> RestartFileList(const std::wstring& fileList);

// Shutdown mode: closes the users of FileList and leaves the open session's
// number (or "ERROR") in Result. Restart mode: restarts and ends the session
// whose number the variable named ResultName holds.
class TRestartThread : public TWorker {
public:
  bool ShutdownMode = true;
  std::wstring FileList;
  bool ForceShutdown = false;
  std::wstring ResultName;
  std::wstring Result;

  ~TRestartThread() override { CancelAndJoin(); }

protected:
  void Execute() override;
};
