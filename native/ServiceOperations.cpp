/*
 * Carries out the script's service operations: it installs, controls and reconfigures Windows
 * services, and stops and deletes one on request. ExecuteServiceOperation picks the handler by
 * command; the handler reads its settings from the item list by position, reports progress and
 * makes its changes through the thread's TryChange, which hands back whether to go on and whether
 * a failure was passed over. The changes go through ServiceManager(), for which
 * TRealServiceManager holds the Windows calls. Installing and reconfiguring put an undo record
 * into NativeUndo() before the change and drop it again when the failure is passed over.
 * EncodeServiceConfig2 and DecodeServiceConfig2 turn a configuration into the text items of such a
 * record and back.
 */
#include "native/ServiceOperations.h"

#include <cerrno>
#include <cwchar>

#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/NativeOperations.h"
#include "native/NativeWorker.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"

namespace {

// Indent and line end enclose each line that Log writes, so "Spooler, x" appears as "        <
// Spooler, x >".
constexpr const wchar_t* kOperationIndent = L"        < ";
constexpr const wchar_t* kLineEnd = L" >";
// The trailing backslash is part of the constant because the service name is appended directly.
constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr const wchar_t* kMachineRootCode = L"2";
// BuildServiceDependencies replaces this marker with "~", so "[$NULL$]" and "[~]" both end up as
// the same separator.
constexpr const wchar_t* kNullMarker = L"$NULL$";
constexpr const wchar_t* kItemSeparator = L"[~]";
// The separator of the script's lists of privileges and dependencies.
constexpr wchar_t kListSeparatorChar = L'~';
// Windows Vista: the first version with the optional service configurations.
constexpr DWORD kConfig2MajorVersion = 6;
// The SID type the script's "2" stands for: restricted.
constexpr DWORD kScriptSidTypeRestricted = 2;

// An index past the end gives an empty text, so a script line with fewer items is valid and each
// handler must give a sensible meaning to an empty item.
std::wstring Item(const std::vector<std::wstring>& items, size_t i) { return i < items.size() ? items[i] : L""; }

// Reads the whole text as decimal or gives 0: "20" is 20, while "20x" and an empty text are 0. A
// caller cannot tell a bad number from a real zero, so 0 must be an acceptable value wherever this
// is used.
DWORD ToNumber(const std::wstring& text) {
  wchar_t* end = nullptr;
  unsigned long value = wcstoul(text.c_str(), &end, 10);
  return text.empty() || (end && *end) ? 0 : static_cast<DWORD>(value);
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text, so a replacement that contains FROM is not
  // replaced again. FROM must not be empty, or the search would match at every position without
  // end.
  for (size_t at = 0; (at = text.find(from, at)) != std::wstring::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::wstring> SplitOn(const std::wstring& text, const std::wstring& separator) {
  // Gives one part more than there are separators, empty parts included: "a[~][~]b" gives "a", ""
  // and "b", and an empty text gives one empty part. Callers that want no empty entries must skip
  // them.
  std::vector<std::wstring> parts;
  for (size_t start = 0;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return parts;
    start = at + separator.size();
  }
}

// The part behind the last backslash; a path without one is returned whole, and a path that ends
// in one gives an empty name.
std::wstring NameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Items between commas; an item in double quotes may hold commas ("" is a
// quote). Blanks belong to the items: an action's name has them.
std::vector<std::wstring> SplitCommas(const std::wstring& text) {
  // For example a,"b, ""c""", gives three items: a, then b, "c" with its comma and quotes kept,
  // then an empty one. Quotes may open in the middle of an item, and one that is not closed runs
  // to the end of the text.
  std::vector<std::wstring> items;
  if (text.empty()) return items;
  std::wstring item;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (quoted) {
      if (c != L'"') {
        item += c;
      } else if (i + 1 < text.size() && text[i + 1] == L'"') {
        item += c;
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == L'"') {
      quoted = true;
    } else if (c == L',') {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no comma behind it, so it is added here; after a trailing comma it is empty.
  // Only an empty text gives no items.
  items.push_back(item);
  return items;
}

// A version that cannot be read counts as too old, so the optional configurations are then not
// touched.
bool IsVistaOrLater() {
  bool nt = false;
  DWORD major = 0, minor = 0, servicePack = 0;
  return GetOsVersionInfo(nt, major, minor, servicePack) && nt && major >= kConfig2MajorVersion;
}

// ---- the real service manager ---------------------------------------------------

DWORD LastError() {
  // Zero means success throughout IServiceManager, so a failed call that left no error code must
  // still give a nonzero one.
  DWORD code = GetLastError();
  return code ? code : ERROR_GEN_FAILURE;
}

// CreateServiceW treats null as "not given": a null account means LocalSystem and a null password
// means none. An empty item from the script therefore becomes null instead of an empty string.
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// The Windows side of IServiceManager. It keeps no handles or state between calls: each method
// opens the service manager and, except for Create, the service by name, and returns 0 or a
// Windows error code.
class TRealServiceManager : public IServiceManager {
public:
  DWORD Create(const TServiceCreate& s) override {
    TUniqueService manager;
    if (DWORD code = OpenManager(manager)) return code;
    // The dependencies are a list with zeros inside, ended by an extra zero. Only the pointer is
    // passed on, so the list must already have that form, as BuildServiceDependencies gives it.
    TUniqueService service(CreateServiceW(manager.Get(), s.Name.c_str(), OrNull(s.DisplayName), SERVICE_ALL_ACCESS,
                                          s.Type, s.StartType, s.ErrorControl, s.BinaryPath.c_str(),
                                          OrNull(s.LoadOrderGroup), nullptr, OrNull(s.Dependencies),
                                          OrNull(s.Account), OrNull(s.Password)));
    return service ? 0 : LastError();
  }

  DWORD Start(const std::wstring& name, const std::wstring& argument) override {
    return WithService(name, [&](SC_HANDLE service) -> DWORD {
      const wchar_t* arguments[] = {argument.c_str()};
      return StartServiceW(service, 1, arguments) ? 0 : LastError();
    });
  }

  DWORD Stop(const std::wstring& name) override {
    return WithService(name, [](SC_HANDLE service) -> DWORD {
      SERVICE_STATUS status{};
      // Success means that the service took the request, not that it has stopped. A caller that
      // needs it stopped must poll afterwards, as WaitWhilePending does.
      return ControlService(service, SERVICE_CONTROL_STOP, &status) ? 0 : LastError();
    });
  }

  DWORD QueryState(const std::wstring& name, DWORD& state) override {
    return WithService(name, [&](SC_HANDLE service) -> DWORD {
      SERVICE_STATUS status{};
      if (!QueryServiceStatus(service, &status)) return LastError();
      state = status.dwCurrentState;
      return 0;
    });
  }

  DWORD SetStartType(const std::wstring& name, DWORD startType) override {
    return WithService(name, [&](SC_HANDLE service) -> DWORD {
      // SERVICE_NO_CHANGE and the null pointers leave the other settings as they are; only the
      // start type is replaced.
      return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr)
                 ? 0
                 : LastError();
    });
  }

  DWORD Delete(const std::wstring& name) override {
    return WithService(name, [](SC_HANDLE service) -> DWORD {
      // A service already marked goes away once it has stopped and its last handle is closed, so a
      // second delete has nothing left to do and counts as success.
      if (DeleteService(service) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE) return 0;
      return LastError();
    });
  }

  DWORD QueryConfig2(const std::wstring& name, TServiceConfig2& config) override {
    return WithService(name, [&](SC_HANDLE service) -> DWORD {
      DWORD needed = 0;
      // The first call has no buffer and is expected to fail, but it reports the size needed. When
      // no size comes back, the failure is a real one and its code is returned.
      QueryServiceConfig2W(service, config.Level, nullptr, 0, &needed);
      if (needed == 0) return LastError();
      std::vector<BYTE> buffer(needed);
      if (!QueryServiceConfig2W(service, config.Level, buffer.data(), needed, &needed)) return LastError();
      return ReadConfig2(buffer.data(), config);
    });
  }

  DWORD ChangeConfig2(const std::wstring& name, const TServiceConfig2& config) override {
    return WithService(name, [&](SC_HANDLE service) -> DWORD {
      switch (config.Level) {
      case SERVICE_CONFIG_FAILURE_ACTIONS: {
        std::vector<SC_ACTION> actions;
        for (const TFailureAction& a : config.Actions)
          actions.push_back({static_cast<SC_ACTION_TYPE>(a.Type), a.Delay});
        // The structure below points into these two strings and into the action list, so they must
        // live until Change has returned. An absent value becomes a null pointer, which leaves the
        // service's text alone, while an empty string deletes it.
        std::wstring reboot = config.RebootMessage.value_or(L""), command = config.Command.value_or(L"");
        SERVICE_FAILURE_ACTIONSW info{};
        info.dwResetPeriod = config.ResetPeriod;
        info.lpRebootMsg = config.RebootMessage ? reboot.data() : nullptr;
        info.lpCommand = config.Command ? command.data() : nullptr;
        info.cActions = static_cast<DWORD>(actions.size());
        info.lpsaActions = actions.empty() ? nullptr : actions.data();
        return Change(service, config.Level, &info);
      }
      case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: {
        SERVICE_DELAYED_AUTO_START_INFO info{config.Number != 0};
        return Change(service, config.Level, &info);
      }
      case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: {
        SERVICE_FAILURE_ACTIONS_FLAG info{config.Number != 0};
        return Change(service, config.Level, &info);
      }
      case SERVICE_CONFIG_SERVICE_SID_INFO: {
        SERVICE_SID_INFO info{config.Number};
        return Change(service, config.Level, &info);
      }
      case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
        // Privileges holds the names with single zeros between them. One zero is added here and
        // the string's own terminator is the second, which gives the double ending Windows needs:
        // A, 0, B becomes A, 0, B, 0, 0.
        std::wstring list = config.Privileges;
        list.push_back(L'\0');
        SERVICE_REQUIRED_PRIVILEGES_INFOW info{list.data()};
        return Change(service, config.Level, &info);
      }
      case SERVICE_CONFIG_PRESHUTDOWN_INFO: {
        SERVICE_PRESHUTDOWN_INFO info{config.Number};
        return Change(service, config.Level, &info);
      }
      // A level handled here needs a matching case in ReadConfig2 and in DecodeServiceConfig2, or
      // its old value could not be read or restored.
      default:
        return ERROR_INVALID_LEVEL;
      }
    });
  }

private:
  static DWORD OpenManager(TUniqueService& manager) {
    manager = TUniqueService(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return manager ? 0 : LastError();
  }

  // Opens the manager and the named service and hands the handle to CALL, whose result is
  // returned. When either cannot be opened, CALL does not run and the error code is returned. The
  // handle is valid only during CALL, so it must not be kept.
  template <typename Call>
  static DWORD WithService(const std::wstring& name, Call call) {
    TUniqueService manager;
    if (DWORD code = OpenManager(manager)) return code;
    TUniqueService service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return LastError();
    return call(service.Get());
  }

  static DWORD Change(SC_HANDLE service, DWORD level, void* info) {
    return ChangeServiceConfig2W(service, level, info) ? 0 : LastError();
  }

  static std::wstring Text(const wchar_t* text) { return text ? text : L""; }

  // Copies the settings out of the raw buffer. The structures hold pointers into that same buffer,
  // which is gone after the query, so texts and lists are copied and no pointer is kept. The level
  // must be set by the caller; it decides how the bytes are read.
  static DWORD ReadConfig2(const BYTE* data, TServiceConfig2& config) {
    switch (config.Level) {
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      auto* info = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(data);
      config.ResetPeriod = info->dwResetPeriod;
      // A null text is read as an empty one, so after a query both optional values are set.
      // Written back, they then delete a text that the service did not have before.
      config.RebootMessage = Text(info->lpRebootMsg);
      config.Command = Text(info->lpCommand);
      config.Actions.clear();
      for (DWORD i = 0; i < info->cActions && info->lpsaActions; ++i)
        config.Actions.push_back({static_cast<DWORD>(info->lpsaActions[i].Type), info->lpsaActions[i].Delay});
      return 0;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
      config.Number = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(data)->fDelayedAutostart ? 1 : 0;
      return 0;
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
      config.Number = reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(data)->fFailureActionsOnNonCrashFailures ? 1 : 0;
      return 0;
    case SERVICE_CONFIG_SERVICE_SID_INFO:
      config.Number = reinterpret_cast<const SERVICE_SID_INFO*>(data)->dwServiceSidType;
      return 0;
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
      const wchar_t* list = reinterpret_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOW*>(data)->pmszRequiredPrivileges;
      config.Privileges.clear();
      // Steps from one zero-ended name to the next until the empty name that closes the list. The
      // names are joined with single zeros and no ending zero, the form ChangeConfig2 expects.
      for (const wchar_t* p = list; p && *p; p += wcslen(p) + 1) {
        if (!config.Privileges.empty()) config.Privileges.push_back(L'\0');
        config.Privileges += p;
      }
      return 0;
    }
    case SERVICE_CONFIG_PRESHUTDOWN_INFO:
      config.Number = reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(data)->dwPreshutdownTimeout;
      return 0;
    default:
      return ERROR_INVALID_LEVEL;
    }
  }
};

TRealServiceManager realServiceManager;

// Polls the service while it is in PENDING; 0 once it left that state,
// ERROR_SERVICE_REQUEST_TIMEOUT when the limit is reached first,
// ERROR_CANCELLED when PAUSE gives up.
DWORD WaitWhilePending(const std::wstring& name, DWORD pending, const std::function<bool(DWORD)>& pause) {
  const TServiceWaitLimits& limits = ServiceWaitLimits();
  // The state is read once more than there are pauses: with MaxPolls 3 it is queried up to four
  // times, with three pauses between. A service that has already left the pending state returns at
  // once, without a pause.
  for (DWORD polls = 0;; ++polls) {
    DWORD state = 0;
    if (DWORD code = ServiceManager().QueryState(name, state)) return code;
    if (state != pending) return 0;
    if (polls >= limits.MaxPolls) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (!pause(limits.PollMs)) return ERROR_CANCELLED;
  }
}

// The returned function holds a reference to the thread, so it must not outlive it.
std::function<bool(DWORD)> PauseOf(TNativeThread& thread) {
  return [&thread](DWORD ms) { return thread.Pause(ms); };
}

// Gives true so that a handler can end with "return Log(...)" and report that the run may go on.
bool Log(const std::wstring& text) {
  NativeLog(kOperationIndent + text + kLineEnd);
  return true;
}

// ---- Install Service -----------------------------------------------------------------

bool InstallService(TNativeThread& thread, const std::vector<std::wstring>& items) {
  // Places the program files first, then creates the service, then writes its description. The
  // order matters: the service needs its program in place, and the description belongs under the
  // registry key that creating the service makes.
  thread.CopyProgress = true;
  TRedirectionOff redirection;
  TRegistryViewScope view;
  TNativeEngineState& engine = NativeEngine();
  std::wstring headerId = Item(items, 0), name = Item(items, 1), displayName = Item(items, 2),
               description = Item(items, 3), targetFolder = Item(items, 6), arguments = Item(items, 13);
  std::vector<std::pair<std::wstring, std::wstring>> group;
  // FileGroupOf may be unset. The group then stays empty, no program is found, and the check after
  // the loop ends the operation before a service is created.
  if (engine.FileGroupOf) group = engine.FileGroupOf(headerId);
  std::wstring binary;
  bool copied = false;
  for (const auto& pair : group) {
    std::wstring source = AddTrailingBackslash(engine.DataFolder) + pair.first;
    std::wstring target = AddTrailingBackslash(targetFolder) + NameOf(source);
    if (!thread.AddNativeProgress(target, 0)) return false;
    TStepResult step = FileInstallationStep(thread, source, target, true, target);
    if (step == TStepResult::kAbort) return false;
    // A program that is not in place would give a service that cannot start.
    copied = step != TStepResult::kFailedIgnored;
    binary = target;
  }
  if (binary.empty() || !copied) {
    Log(name + L": not created, its program was not copied");
    return false;
  }

  TServiceCreate service;
  service.Name = name;
  service.DisplayName = displayName;
  // The path is quoted because it may contain blanks; without quotes Windows could take a part of
  // it as the program. With arguments "-auto" the result is "C:\My App\svc.exe" -auto, with the
  // quotes around the path only.
  service.BinaryPath = L"\"" + binary + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  service.LoadOrderGroup = Item(items, 4);
  service.Dependencies = BuildServiceDependencies(Item(items, 5));
  // Only "0" gives the service a process of its own; any other text, also a missing item, means a
  // shared process.
  service.Type = Item(items, 7) == L"0" ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS;
  if (TextToBool(Item(items, 8))) service.Type |= SERVICE_INTERACTIVE_PROCESS;
  std::wstring start = Item(items, 9), errorControl = Item(items, 10);
  // "0" starts with the system and "1" on demand; anything else, also a missing item, gives a
  // disabled service.
  service.StartType = start == L"0" ? SERVICE_AUTO_START : start == L"1" ? SERVICE_DEMAND_START : SERVICE_DISABLED;
  service.ErrorControl = errorControl == L"0"   ? SERVICE_ERROR_IGNORE
                         : errorControl == L"1" ? SERVICE_ERROR_NORMAL
                                                : SERVICE_ERROR_SEVERE;
  service.Account = Item(items, 11);
  service.Password = Item(items, 12);

  // This text goes to the progress, the error question and the log. The account and the password
  // are left out of it and should stay out.
  std::wstring subject = name + L", " + displayName + L", " + description;
  if (!thread.AddNativeProgress(subject, 0)) return false;
  // Recorded before the service is created, so a run that ends right after the creation still has
  // the undo on record. When the failure is passed over there is no new service to remove, and the
  // record is dropped again.
  NativeUndo().Record(undo::TDeleteService{name});
  bool ignored = false;
  if (!thread.TryChange([&] { return ServiceManager().Create(service); }, subject, ignored)) return false;
  if (ignored) {
    NativeUndo().DropLast();
    return Log(name + L": not created");
  }
  // The description is stored as the value "Description" under the service's own key. An empty one
  // writes nothing.
  if (!description.empty() &&
      !WriteRegistryStringOp(thread, kMachineRootCode, kServicesKey + name, false, description, L"Description"))
    return false;
  return Log(subject);
}

// ---- Control Service -------------------------------------------------------------------

enum class TControlAction : uint8_t { kStart, kStop, kStopAndDelete, kRefused };
// Must equal the number of entries in kByRemainder, since the remainder is used as its index.
constexpr unsigned long kControlActions = 3;

// The action number modulo three (5 stops and deletes); what is no number is refused.
TControlAction ControlActionOf(const std::wstring& text) {
  // wcstoul would accept leading blanks and a sign, so only plain digits are let through; "-1", "
  // 2" and "2x" are refused.
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return TControlAction::kRefused;
  errno = 0;
  unsigned long number = wcstoul(text.c_str(), nullptr, 10);
  // A number too large comes back as the largest value, 4294967295, whose remainder by three is 0.
  // Without this check it would start the service.
  if (errno == ERANGE) return TControlAction::kRefused;
  static constexpr TControlAction kByRemainder[] = {TControlAction::kStart, TControlAction::kStop,
                                                    TControlAction::kStopAndDelete};
  // 3 gives remainder 0 and starts, 4 gives 1 and stops, 5 gives 2 and stops and deletes.
  return kByRemainder[number % kControlActions];
}

// Starts or stops the service, then sets its start type if asked, and last deletes it if asked. A
// refused action changes nothing, is logged and still returns true, so the run goes on.
bool ControlServiceOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRedirectionOff redirection;
  TRegistryViewScope view;
  std::wstring name = Item(items, 0), argument = Item(items, 1);
  bool wait = TextToBool(Item(items, 3));
  DWORD startCode = ToNumber(Item(items, 4));
  std::wstring subject = name + L", " + argument;
  if (!thread.AddNativeProgress(subject, 0)) return false;
  TControlAction action = ControlActionOf(Item(items, 2));
  // A typo is not guessed at, least of all towards a delete.
  if (action == TControlAction::kRefused) return Log(name + L": action \"" + Item(items, 2) + L"\" refused");
  IServiceManager& manager = ServiceManager();
  bool ignored = false;
  if (action == TControlAction::kStart) {
    if (!thread.TryChange(
            [&]() -> DWORD {
              DWORD code = manager.Start(name, argument);
              // A service that already runs is what was asked for, so this is no error. If the
              // change is repeated after the wait ran out, Start may report the same, and the wait
              // then simply goes on.
              if (code && code != ERROR_SERVICE_ALREADY_RUNNING) return code;
              return wait ? WaitWhilePending(name, SERVICE_START_PENDING, PauseOf(thread)) : 0;
            },
            subject, ignored))
      return false;
  } else {
    if (!thread.TryChange(
            [&]() -> DWORD {
              DWORD code = manager.Stop(name);
              // A service that is not running needs no stop, so this code counts as success.
              if (code && code != ERROR_SERVICE_NOT_ACTIVE) return code;
              return wait ? WaitWhilePending(name, SERVICE_STOP_PENDING, PauseOf(thread)) : 0;
            },
            subject, ignored))
      return false;
  }
  bool stepDone = !ignored;
  // 10 means automatic and 20 on demand; any other number from 10 up, such as 30, disables the
  // service. Below 10 the start type is left alone, which covers a missing item and a text that is
  // no number, since both read as 0.
  if (startCode >= 10) {
    DWORD startType = startCode == 10 ? SERVICE_AUTO_START : startCode == 20 ? SERVICE_DEMAND_START : SERVICE_DISABLED;
    if (!thread.TryChange([&] { return manager.SetStartType(name, startType); }, subject, ignored)) return false;
    stepDone = !ignored;
  }
  if (action == TControlAction::kStopAndDelete && stepDone &&
      !thread.TryChange([&] { return manager.Delete(name); }, subject, ignored))
    return false;
  return Log(subject);
}

// ---- Configure Service and Configure Service Failure --------------------------------------

// Reads the configuration the change replaces and records its restore, then
// makes the change.
bool ChangeRecorded(TNativeThread& thread, const std::wstring& name, const TServiceConfig2& wanted,
                    const std::wstring& subject) {
  IServiceManager& manager = ServiceManager();
  TServiceConfig2 old;
  // The old configuration is read at the same level as the wanted one; the level also decides how
  // it is encoded for the undo record.
  old.Level = wanted.Level;
  bool ignored = false;
  if (!thread.TryChange([&] { return manager.QueryConfig2(name, old); }, subject, ignored)) return false;
  // Without the old configuration there is no way back: the change is not made.
  if (ignored) return true;
  // The old settings are stored before the change, since they cannot be read back afterwards. If
  // the change fails and is passed over, the old settings still apply and the record is dropped.
  NativeUndo().Record(undo::TRestoreServiceConfig{name, EncodeServiceConfig2(old)});
  if (!thread.TryChange([&] { return manager.ChangeConfig2(name, wanted); }, subject, ignored)) return false;
  if (ignored) NativeUndo().DropLast();
  return true;
}

bool ConfigureServiceOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  // On older systems the operation ends here with false, before any progress, query or undo
  // record.
  if (!IsVistaOrLater()) return false;
  std::wstring name = Item(items, 0), setting = Item(items, 1), value = Item(items, 2), second = Item(items, 3),
               text = Item(items, 4);
  if (!thread.AddNativeProgress(name + L"...", 0)) return false;
  TServiceConfig2 wanted;
  // A value that is no number reads as 0, which switches the two on/off settings below off.
  DWORD number = ToNumber(value);
  if (setting == L"0") {
    wanted.Level = SERVICE_CONFIG_DELAYED_AUTO_START_INFO;
    wanted.Number = number != 0;
  } else if (setting == L"1") {
    wanted.Level = SERVICE_CONFIG_FAILURE_ACTIONS_FLAG;
    wanted.Number = number != 0;
  } else if (setting == L"2") {
    wanted.Level = SERVICE_CONFIG_SERVICE_SID_INFO;
    // Windows uses 3 for the restricted type, not 2, so the script's 2 is translated. 0 (none) and
    // 1 (unrestricted) are the same in both and pass through.
    wanted.Number = number == kScriptSidTypeRestricted ? SERVICE_SID_TYPE_RESTRICTED : number;
  } else if (setting == L"3") {
    wanted.Level = SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO;
    // The list comes from the text item, not from the value: "A[~]B" becomes A, zero, B, and
    // ChangeConfig2 adds the ending.
    wanted.Privileges = ReplaceAll(text, kItemSeparator, std::wstring(1, L'\0'));
  } else if (setting == L"4") {
    wanted.Level = SERVICE_CONFIG_PRESHUTDOWN_INFO;
    wanted.Number = ToNumber(second);
  } else {
    return Log(name + L": setting \"" + setting + L"\" unknown, nothing changed");
  }
  if (!ChangeRecorded(thread, name, wanted, name + L", " + text)) return false;
  return Log(name + L", " + setting + L", " + value + L", " + second + L", " + text);
}

// Three cases: an empty item gives no value and leaves the service's text alone, "[~]" gives an
// empty text and deletes it, and anything else replaces it.
std::optional<std::wstring> FailureText(const std::wstring& item) {
  if (item.empty()) return std::nullopt;
  if (item == kItemSeparator) return std::wstring();
  return item;
}

bool ConfigureServiceFailureOperation(TNativeThread& thread, const std::vector<std::wstring>& items) {
  if (!IsVistaOrLater()) return false;
  std::wstring name = Item(items, 0), reboot = Item(items, 1), command = ExpandPathVariables(Item(items, 2)),
               reset = Item(items, 3), actions = Item(items, 4);
  if (!thread.AddNativeProgress(name + L"...", 0)) return false;
  TServiceConfig2 wanted;
  wanted.Level = SERVICE_CONFIG_FAILURE_ACTIONS;
  // The reset period is in seconds, while the delays inside the actions are in milliseconds.
  wanted.ResetPeriod = ToNumber(reset);
  wanted.RebootMessage = FailureText(reboot);
  // The variables were expanded before this test, so a command whose variables expand to nothing
  // counts as empty and leaves the old command alone.
  wanted.Command = FailureText(command);
  wanted.Actions = ParseFailureActions(actions);
  if (!ChangeRecorded(thread, name, wanted, name + L", " + actions)) return false;
  return Log(name + L", " + actions + L", " + reboot + L", " + command + L", " + reset);
}

struct TActionName {
  const wchar_t* Name;
  DWORD Type;
};
// Texts as they appear in the script, compared without regard to case. ParseFailureActions needs
// the whole text to match, blanks included.
constexpr TActionName kActionNames[] = {
    {L"Take no action", SC_ACTION_NONE},
    {L"Restart the service", SC_ACTION_RESTART},
    {L"Restart the computer", SC_ACTION_REBOOT},
    {L"Run a program", SC_ACTION_RUN_COMMAND},
};

} // namespace

IServiceManager& RealServiceManager() { return realServiceManager; }

std::wstring BuildServiceDependencies(const std::wstring& text) {
  // Turns the script's list into the form CreateServiceW takes. "RpcSs[$NULL$]+TDI" first becomes
  // "RpcSs[~]+TDI", then splits into the service RpcSs and the group +TDI, and ends as RpcSs, 0,
  // +TDI, 0, 0.
  std::wstring expanded = ReplaceAll(text, kNullMarker, std::wstring(1, kListSeparatorChar));
  std::vector<std::wstring> services, groups;
  for (const std::wstring& item : SplitOn(expanded, kItemSeparator)) {
    if (item.empty()) continue;
    // Windows tells a load order group from a service by a leading plus. The first plus is taken
    // out wherever it stands in the item and put in front.
    size_t plus = item.find(L'+');
    if (plus == std::wstring::npos)
      services.push_back(item);
    else
      groups.push_back(L"+" + std::wstring(item).erase(plus, 1));
  }
  // No entries must give an empty string and not a lone zero, so that OrNull passes null and the
  // service gets no dependencies.
  if (services.empty() && groups.empty()) return {};
  std::wstring list;
  for (const auto* part : {&services, &groups})
    for (const std::wstring& entry : *part) list += entry + std::wstring(1, L'\0');
  list.push_back(L'\0');
  return list;
}

std::vector<TFailureAction> ParseFailureActions(const std::wstring& text) {
  std::vector<std::wstring> texts = SplitCommas(text);
  std::vector<TFailureAction> actions;
  // Three items make one action: the first is not used, the second names the action and the third
  // is the delay. Items left over at the end are dropped, so seven items give two actions. A name
  // not in the table leaves the type at its default.
  for (size_t i = 0; i + 3 <= texts.size(); i += 3) {
    TFailureAction action;
    for (const TActionName& known : kActionNames)
      if (_wcsicmp(texts[i + 1].c_str(), known.Name) == 0) action.Type = known.Type;
    action.Delay = ToNumber(texts[i + 2]);
    actions.push_back(action);
  }
  return actions;
}

std::vector<std::wstring> EncodeServiceConfig2(const TServiceConfig2& config) {
  // The level comes first, so that the decoder knows how to read the rest. A reset period of
  // 86400, no texts and one restart after 60000 ms become "2", "86400", "", "", "1", "60000". This
  // layout is stored in undo records, so both functions must change together.
  std::vector<std::wstring> items{std::to_wstring(config.Level)};
  switch (config.Level) {
  case SERVICE_CONFIG_FAILURE_ACTIONS:
    items.push_back(std::to_wstring(config.ResetPeriod));
    items.push_back(config.RebootMessage.value_or(L""));
    items.push_back(config.Command.value_or(L""));
    for (const TFailureAction& action : config.Actions) {
      items.push_back(std::to_wstring(action.Type));
      items.push_back(std::to_wstring(action.Delay));
    }
    break;
  case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO:
    // The zeros between the names become "[~]", so the whole list fits into one text item;
    // decoding reverses this.
    items.push_back(ReplaceAll(config.Privileges, std::wstring(1, L'\0'), kItemSeparator));
    break;
  default:
    items.push_back(std::to_wstring(config.Number));
    break;
  }
  return items;
}

bool DecodeServiceConfig2(const std::vector<std::wstring>& items, TServiceConfig2& config) {
  // Even the shortest form has a level and one value. Once past this test CONFIG is cleared, so a
  // later false leaves it changed and the caller must not use it.
  if (items.size() < 2) return false;
  config = TServiceConfig2();
  config.Level = ToNumber(items[0]);
  switch (config.Level) {
  case SERVICE_CONFIG_FAILURE_ACTIONS:
    // Four fixed items come first, then pairs of type and delay. Six items hold one action; five
    // would leave a type without its delay and are refused.
    if (items.size() < 4 || (items.size() - 4) % 2) return false;
    config.ResetPeriod = ToNumber(items[1]);
    // A restore writes both texts, so an empty one deletes what the change set.
    config.RebootMessage = items[2];
    config.Command = items[3];
    for (size_t i = 4; i + 1 < items.size(); i += 2) config.Actions.push_back({ToNumber(items[i]), ToNumber(items[i + 1])});
    return true;
  case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO:
    config.Privileges = ReplaceAll(items[1], kItemSeparator, std::wstring(1, L'\0'));
    return true;
  case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
  case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
  case SERVICE_CONFIG_SERVICE_SID_INFO:
  case SERVICE_CONFIG_PRESHUTDOWN_INFO:
    config.Number = ToNumber(items[1]);
    return true;
  // The encoder writes a number for a level it does not know, but such a record is refused here,
  // so nothing is restored from it.
  default:
    return false;
  }
}

// Can be repeated without harm: a service that is already gone gives 0, both at the first query
// and at the delete. Other query and delete errors are returned to the caller.
DWORD StopAndDeleteService(const std::wstring& name, const std::function<bool(DWORD)>& pause) {
  IServiceManager& manager = ServiceManager();
  DWORD state = 0;
  DWORD code = manager.QueryState(name, state);
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) return 0;
  if (code) return code;
  if (state != SERVICE_STOPPED) {
    code = manager.Stop(name);
    // The service may have stopped by itself since the query, or may be in a state in which it
    // takes no requests. Neither prevents the delete, so both go on to it.
    if (code && code != ERROR_SERVICE_NOT_ACTIVE && code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return code;
    // A service still running when deleted stays behind, marked, until it stops.
    WaitWhilePending(name, SERVICE_STOP_PENDING, pause);
  }
  // The result of the wait is not looked at: the delete is tried even when the service did not
  // stop in time or PAUSE gave up.
  code = manager.Delete(name);
  return code == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : code;
}

// Must list the same commands as ExecuteServiceOperation. A command added to only one of them
// would be claimed and then fail, or not be recognised at all.
bool IsServiceOperation(const std::wstring& command) {
  return command == kOpInstallService || command == kOpControlService || command == kOpConfigureService ||
         command == kOpConfigureServiceFailure;
}

// False can mean an unknown command as well as an operation that ended early, so a caller that
// must tell them apart asks IsServiceOperation first.
bool ExecuteServiceOperation(TNativeThread& thread, const std::wstring& command,
                             const std::vector<std::wstring>& items) {
  if (command == kOpInstallService) return InstallService(thread, items);
  if (command == kOpControlService) return ControlServiceOperation(thread, items);
  if (command == kOpConfigureService) return ConfigureServiceOperation(thread, items);
  if (command == kOpConfigureServiceFailure) return ConfigureServiceFailureOperation(thread, items);
  return false;
}
