/*
 * Creates, replaces, deletes and reads back scheduled tasks through the COM interfaces of
 * mstask.h, on this computer or a named one. Each operation gets a scheduler object of its own
 * from Connect, which first makes sure that the local service runs, so nothing is kept between
 * calls. COM must already be initialised for the caller, since nothing here does it. Errors travel
 * as text, with an empty string for success; ReadTask reduces them to false.
 */
#include "system/TaskScheduler.h"

#include <objbase.h>

#include "foundation/Errors.h"
#include "foundation/Handles.h"
#include "system/ComText.h"

namespace {

constexpr CLSID kClsidTaskScheduler = {0x148BD52A, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
constexpr CLSID kClsidTask = {0x148BD520, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
constexpr IID kIidTaskScheduler = {0x148BD527, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};
constexpr IID kIidTask = {0x148BD524, 0xA2AB, 0x11CE, {0xB1, 0x1F, 0x00, 0xAA, 0x00, 0x53, 0x05, 0x03}};

constexpr const wchar_t* kScheduleService = L"Schedule";
// A service start that takes longer than this has failed for our purpose.
constexpr DWORD kServiceStartWaitMs = 30000;
// The pause between two tries, both while the service starts and while a job file is busy.
constexpr DWORD kServicePollMs = 100;
// How long the service may keep a job file to itself while it reads it.
constexpr DWORD kJobFileBusyWaitMs = 10000;

// Starts the Task Scheduler service when it is not running; "" or the error.
std::wstring EnsureSchedulerRunning() {
  TUniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return L"Cannot open the service manager: " + SystemErrorMessage(GetLastError());
  // Both rights are asked for at once, so the caller needs the right to start the service even
  // when it already runs.
  TUniqueService service(OpenServiceW(manager.Get(), kScheduleService, SERVICE_QUERY_STATUS | SERVICE_START));
  if (!service) return L"Cannot open the Task Scheduler service: " + SystemErrorMessage(GetLastError());
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.Get(), &status))
    return L"Cannot query the Task Scheduler service: " + SystemErrorMessage(GetLastError());
  if (status.dwCurrentState == SERVICE_RUNNING) return L"";
  // One deadline covers both loops below: if the manager stays locked for 10 of the 30 seconds, 20
  // are left for the service to come up.
  const ULONGLONG deadline = GetTickCount64() + kServiceStartWaitMs;
  // The manager refuses starts while it is busy starting others (the system's own start-up).
  while (status.dwCurrentState != SERVICE_START_PENDING && !StartServiceW(service.Get(), 0, nullptr)) {
    const DWORD error = GetLastError();
    // The service was started by someone else since the query; the next loop still waits until it
    // runs.
    if (error == ERROR_SERVICE_ALREADY_RUNNING) break;
    if (error != ERROR_SERVICE_DATABASE_LOCKED || GetTickCount64() >= deadline)
      return L"Cannot start the Task Scheduler service: " + SystemErrorMessage(error);
    Sleep(kServicePollMs);
  }
  // StartServiceW returns before the service is up, so its state is polled. A failed query ends
  // the loop too, which is why the state is checked once more afterwards.
  while (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_RUNNING) {
    if (GetTickCount64() >= deadline) return L"The Task Scheduler service did not start";
    Sleep(kServicePollMs);
  }
  return status.dwCurrentState == SERVICE_RUNNING ? L"" : L"The Task Scheduler service did not start";
}

// Searching backwards from position 0 tests the start of the name only: "srv" becomes "\\srv",
// while "\\srv" stays as it is.
std::wstring TargetName(const std::wstring& computer) {
  return computer.rfind(L"\\\\", 0) == 0 ? computer : L"\\\\" + computer;
}

// The scheduler aimed at the computer; "" or the error.
std::wstring Connect(const std::wstring& computer, TComPtr<ITaskScheduler>& scheduler) {
  std::wstring error = EnsureSchedulerRunning();
  if (!error.empty()) return error;
  HRESULT hr = CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, kIidTaskScheduler,
                                scheduler.OutVoid());
  if (FAILED(hr)) return HresultMessage(L"Cannot reach the Task Scheduler", hr);
  // Without a target the scheduler object works on this computer, so an empty name needs no call.
  if (!computer.empty()) {
    hr = scheduler->SetTargetComputer(TargetName(computer).c_str());
    if (FAILED(hr)) return HresultMessage(L"Cannot reach the Task Scheduler of " + computer, hr);
  }
  return L"";
}

// The service reads a job file whenever it changes, sharing it with no one
// meanwhile: a save or delete at that moment fails and is tried again.
template <typename Call>
HRESULT WhileJobFileBusy(Call call) {
  // The call runs at least once, and only a sharing violation repeats it; any other result is
  // returned at once. With 100 ms pauses in 10 seconds that makes about a hundred tries, after
  // which the violation itself is returned.
  const ULONGLONG deadline = GetTickCount64() + kJobFileBusyWaitMs;
  HRESULT hr = call();
  while (hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) && GetTickCount64() < deadline) {
    Sleep(kServicePollMs);
    hr = call();
  }
  return hr;
}

bool IsMissingTask(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

class TRealTaskScheduler : public ITaskSchedulerApi {
public:
  std::wstring SaveTask(const TScheduledTask& task) override {
    TComPtr<ITaskScheduler> scheduler;
    std::wstring error = Connect(task.Computer, scheduler);
    if (!error.empty()) return error;
    TComPtr<ITask> item;
    // An existing task is opened so that it can be overwritten. If that fails for whatever reason,
    // a new one is created, and only the error of that second call is reported.
    HRESULT hr = scheduler->Activate(task.Name.c_str(), kIidTask, reinterpret_cast<IUnknown**>(item.Out()));
    if (FAILED(hr))
      hr = scheduler->NewWorkItem(task.Name.c_str(), kClsidTask, kIidTask, reinterpret_cast<IUnknown**>(item.Out()));
    if (FAILED(hr)) return HresultMessage(L"Cannot create the task " + task.Name, hr);

    // Captures hr by reference and so reports the code of the step that just failed: each step
    // must assign hr before it calls this.
    auto failed = [&](const wchar_t* what) { return HresultMessage(what + (L" of the task " + task.Name), hr); };
    // These setters change only the task object in memory. Until the save below, an early return
    // leaves a job file already on disk as it was.
    if (FAILED(hr = item->SetWorkingDirectory(task.WorkingFolder.c_str()))) return failed(L"Cannot set the folder");
    if (FAILED(hr = item->SetParameters(task.Parameters.c_str()))) return failed(L"Cannot set the arguments");
    if (FAILED(hr = item->SetApplicationName(task.Application.c_str()))) return failed(L"Cannot set the program");
    if (FAILED(hr = item->SetFlags(task.Flags))) return failed(L"Cannot set the flags");

    // The task ends up with exactly the one trigger given.
    WORD count = 0;
    if (FAILED(hr = item->GetTriggerCount(&count))) return failed(L"Cannot read the triggers");
    // Removes from the highest index down, for three triggers 2, 1, 0: deleting a lower one first
    // would renumber those behind it.
    while (count > 0)
      if (FAILED(hr = item->DeleteTrigger(--count))) return failed(L"Cannot remove a trigger");
    WORD index = 0;
    TComPtr<ITaskTrigger> trigger;
    if (FAILED(hr = item->CreateTrigger(&index, trigger.Out()))) return failed(L"Cannot add the trigger");
    // A copy, because the task is const and the size field, 0 by default, must hold the
    // structure's size before SetTrigger accepts it.
    TASK_TRIGGER record = task.Trigger;
    record.cbTriggerSize = sizeof(record);
    if (FAILED(hr = trigger->SetTrigger(&record))) return failed(L"Cannot set the trigger");

    // The interface tells a null password from an empty string, so an empty one must be turned
    // into null.
    hr = item->SetAccountInformation(task.Account.c_str(), task.Password.empty() ? nullptr : task.Password.c_str());
    if (FAILED(hr)) return failed(L"Cannot set the account");
    TComPtr<IPersistFile> file;
    hr = item->QueryInterface(IID_IPersistFile, file.OutVoid());
    // A null file name saves to the task's own job file. If the interface was not available, the
    // save is skipped and that error is reported instead.
    if (SUCCEEDED(hr)) hr = WhileJobFileBusy([&] { return file->Save(nullptr, TRUE); });
    if (FAILED(hr)) return failed(L"Cannot save");
    return L"";
  }

  std::wstring DeleteTask(const std::wstring& computer, const std::wstring& name) override {
    TComPtr<ITaskScheduler> scheduler;
    std::wstring error = Connect(computer, scheduler);
    if (!error.empty()) return error;
    HRESULT hr = WhileJobFileBusy([&] { return scheduler->Delete(name.c_str()); });
    if (FAILED(hr) && !IsMissingTask(hr)) return HresultMessage(L"Cannot delete the task " + name, hr);
    return L"";
  }

  bool ReadTask(const std::wstring& computer, const std::wstring& name, TScheduledTask& task,
                WORD& triggerCount) override {
    TComPtr<ITaskScheduler> scheduler;
    if (!Connect(computer, scheduler).empty()) return false;
    TComPtr<ITask> item;
    if (FAILED(scheduler->Activate(name.c_str(), kIidTask, reinterpret_cast<IUnknown**>(item.Out())))) return false;
    // Reset only once the task is open: a failure before this leaves the caller's record
    // untouched, a later one leaves it partly filled. Account and Password stay empty.
    task = TScheduledTask{};
    task.Name = name;
    task.Computer = computer;
    using TGetter = HRESULT (STDMETHODCALLTYPE ITask::*)(LPWSTR*);
    // The three text getters share one signature, so a member pointer picks which to call. The
    // returned string is the caller's to free; a null one is read as empty.
    auto read = [&item](TGetter getter, std::wstring& into) {
      LPWSTR text = nullptr;
      if (FAILED((item.Get()->*getter)(&text))) return false;
      TCoTaskMemory<wchar_t> owner(text);
      into = text ? text : L"";
      return true;
    };
    if (!read(&ITask::GetApplicationName, task.Application) || !read(&ITask::GetWorkingDirectory, task.WorkingFolder) ||
        !read(&ITask::GetParameters, task.Parameters))
      return false;
    if (FAILED(item->GetFlags(&task.Flags)) || FAILED(item->GetTriggerCount(&triggerCount))) return false;
    // A task without triggers still reads successfully, with a count of 0 and an empty Trigger.
    if (triggerCount > 0) {
      TComPtr<ITaskTrigger> trigger;
      if (FAILED(item->GetTrigger(0, trigger.Out())) || FAILED(trigger->GetTrigger(&task.Trigger))) return false;
    }
    return true;
  }
};

TRealTaskScheduler realTaskScheduler;

} // namespace

ITaskSchedulerApi& RealTaskSchedulerApi() { return realTaskScheduler; }
