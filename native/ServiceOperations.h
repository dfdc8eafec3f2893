#pragma once
// The service operations of the native engine: Install Service, Control
// Service, Configure Service and Configure Service Failure, run on the native
// worker, and the service manager calls they and the replay make, behind one
// seam (a fresh Wine prefix keeps its service manager locked, and Wine keeps
// no failure actions).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TNativeThread;

struct TServiceCreate {
  std::wstring Name, DisplayName, BinaryPath, LoadOrderGroup, Account, Password;
  // NUL-separated, two NULs at the end; empty for none.
  std::wstring Dependencies;
  DWORD Type = SERVICE_WIN32_OWN_PROCESS;
  DWORD StartType = SERVICE_DEMAND_START;
  DWORD ErrorControl = SERVICE_ERROR_NORMAL;
};

struct TFailureAction {
  DWORD Type = 0; // SC_ACTION_NONE, _RESTART, _REBOOT, _RUN_COMMAND
  DWORD Delay = 0; // milliseconds
  bool operator==(const TFailureAction&) const = default;
};

// One optional configuration of a service (ChangeServiceConfig2W): LEVEL
// picks which member counts. Privileges are NUL-separated. A reboot message
// or command that is absent is left as it is; an empty one is deleted.
struct TServiceConfig2 {
  DWORD Level = 0;
  DWORD Number = 0;
  std::wstring Privileges;
  DWORD ResetPeriod = 0;
  std::optional<std::wstring> RebootMessage, Command;
  std::vector<TFailureAction> Actions;
  bool operator==(const TServiceConfig2&) const = default;
};

// The calls into the local service manager; each opens the manager and the
// service with full access and closes both before it returns. 0 or the
// Windows error.
class IServiceManager {
public:
  virtual ~IServiceManager() = default;
  virtual DWORD Create(const TServiceCreate& service) = 0;
  // ARGUMENT is handed to the service as its one start argument.
  virtual DWORD Start(const std::wstring& name, const std::wstring& argument) = 0;
  virtual DWORD Stop(const std::wstring& name) = 0;
  virtual DWORD QueryState(const std::wstring& name, DWORD& state) = 0;
  virtual DWORD SetStartType(const std::wstring& name, DWORD startType) = 0;
  virtual DWORD Delete(const std::wstring& name) = 0;
  // CONFIG.Level says which configuration to read or write.
  virtual DWORD QueryConfig2(const std::wstring& name, TServiceConfig2& config) = 0;
  virtual DWORD ChangeConfig2(const std::wstring& name, const TServiceConfig2& config) = 0;
};
// The system's own manager; ServiceManager() answers from the bound run (native/NativeRun.h).
IServiceManager& RealServiceManager();
IServiceManager& ServiceManager();
IServiceManager* BindServiceManager(IServiceManager* replacement);

// How long a start or stop is waited for: a service that stays pending
// longer is given up on, so an unattended install never hangs on it.
struct TServiceWaitLimits {
  DWORD PollMs = 1000;
  DWORD MaxPolls = 60;
};
// The bound run's limits.
TServiceWaitLimits& ServiceWaitLimits();

// The dependency text of Install Service as the double-NUL list
// CreateServiceW takes: service names first, then "+group" entries.
std::wstring BuildServiceDependencies(const std::wstring& text);

// The failure-actions item of Configure Service Failure: a comma text read in
// triples (an unread label, the action's name, the delay in milliseconds).
std::vector<TFailureAction> ParseFailureActions(const std::wstring& text);

// A configuration as undo data and back; false when the data is damaged.
std::vector<std::wstring> EncodeServiceConfig2(const TServiceConfig2& config);
bool DecodeServiceConfig2(const std::vector<std::wstring>& items, TServiceConfig2& config);

// Stops a service (when it runs), waits a bounded time for it to stop, and
// deletes it; a service that is not there counts as deleted. PAUSE sleeps
// between polls and returns false to give up (a cancel).
DWORD StopAndDeleteService(const std::wstring& name, const std::function<bool(DWORD)>& pause);

bool IsServiceOperation(const std::wstring& command);
// Performs one of the four; as ExecuteNativeOperation.
bool ExecuteServiceOperation(TNativeThread& thread, const std::wstring& command,
                             const std::vector<std::wstring>& items);
