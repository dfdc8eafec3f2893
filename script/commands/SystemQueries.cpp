// "Check Computer", "Generate System ID", "Check Disk Space", "Find All
// Computers", "Get Environment", "Get Memory Pages" and "Set Memory Pages".
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/WorkerWait.h"
#include "system/ArchiveLibrary.h"
#include "system/DirectorySearch.h"
#include "system/HardwareId.h"
#include "system/SystemQueries.h"
#include "system/Wmi.h"

namespace {

// Unsigned 64-bit, so that the seconds from the script are multiplied without overflowing 32 bits.
constexpr uint64_t kMillisecondsPerSecond = 1000;
// The primary group number of domain controllers in Active Directory, kept as text because the
// records hold it as text.
const std::wstring kDomainControllerGroup = L"516";
// The answer of a query that fails (a drive that is not there).
const std::wstring kDiskSpaceUnknown = L"0";

// The plain assignment of this family: "$NAME$" names NAME, upper-cased.
void Assign(const TCall& call, const std::wstring& param, const std::wstring& value) {
  // When stripping the dollar signs yields nothing, the parameter itself is taken as the name, so
  // both "$RESULT$" and "RESULT" can be used.
  std::wstring name = StripVariableDollars(param);
  if (name.empty()) name = param;
  SetVariable(UpperCase(name), value, call.Phase());
}

// ---- Check Computer ----------------------------------------------------------

class TRemoteWmiCheck : public TThread {
public:
  explicit TRemoteWmiCheck(std::wstring machine) : machine_(std::move(machine)) {}
  // The wait belongs in this destructor, not only in the base class: Execute uses machine_ and
  // Reached, which are destroyed before a base destructor would run. The other workers here do the
  // same.
  ~TRemoteWmiCheck() override { WaitFor(); }
  // Starts as false and is set only by a completed test, so a connection that raises an exception
  // counts as not reached. The command reads it only after the thread has finished.
  bool Reached = false;

protected:
  void Execute() override {
    try {
      Reached = TestWmiConnection(machine_);
    } catch (...) {
    }
  }

private:
  std::wstring machine_;
};

void CmdCheckComputer(const TCall& call) {
  std::wstring computer, timeoutText;
  SplitAtSeparator(call.Param(1), L"|", computer, timeoutText);
  computer = ExpandVariables(computer);
  // The three cases map as follows: "PC1|30" waits 30000 ms, "PC1|0" waits 1 ms, and "PC1" passes
  // 0. The value 0 is kept for a missing time-out, which is why an explicit 0 becomes 1.
  int64_t timeoutSeconds = timeoutText.empty() ? 0 : DecimalParamOrRaise(timeoutText);
  // A time-out of 0 or below gives the connection no time at all.
  uint64_t timeoutMs = timeoutText.empty() ? 0 : (timeoutSeconds > 0 ? timeoutSeconds * kMillisecondsPerSecond : 1);

  auto check = std::make_unique<TRemoteWmiCheck>(computer);
  // The typed pointer is taken before ownership moves to the base-class pointer, which has no
  // Reached. It is followed only when the wait ended with kFinished; the && keeps it untouched
  // after a time-out or a cancelled wait.
  TRemoteWmiCheck* running = check.get();
  std::unique_ptr<TThread> worker = std::move(check);
  bool reached = RunWorkerAndWait(worker, timeoutMs) == TWorkerWaitEnd::kFinished && running->Reached;

  const std::wstring name = call.Param(2);
  // A variable the script has not defined yet is created empty first, so the guarded assignment
  // after it finds an existing variable.
  if (!IsVariableDefined(name)) SetVariable(UpperCase(name), L"", call.Phase());
  SetVariableGuarded(name, BoolToText(reached), call.Phase());
}

// ---- Generate System ID ------------------------------------------------------

class THardwareIdWorker : public TThread {
public:
  THardwareIdWorker(bool baseBoard, bool processor, bool bios, bool operatingSystem)
      : baseBoard_(baseBoard), processor_(processor), bios_(bios), operatingSystem_(operatingSystem) {}
  ~THardwareIdWorker() override { WaitFor(); }
  // Written by the worker thread and read by the command only once that thread has finished, so it
  // needs no lock.
  std::wstring Hash;

protected:
  // WMI failures leave the hash empty.
  void Execute() override {
    try {
      Hash = THardwareId(baseBoard_, processor_, bios_, operatingSystem_).GetHash();
    } catch (...) {
      Hash.clear();
    }
  }

private:
  bool baseBoard_, processor_, bios_, operatingSystem_;
};

// Parameters 2 to 5 choose which hardware and system parts enter the hash. Changing the choice
// changes the identifier, so scripts that compare identifiers must use the same choice each time.
void CmdGenerateSystemId(const TCall& call) {
  auto collect = std::make_unique<THardwareIdWorker>(TextToBool(call.Param(2)), TextToBool(call.Param(3)),
                                                     TextToBool(call.Param(4)), TextToBool(call.Param(5)));
  THardwareIdWorker* running = collect.get();
  std::unique_ptr<TThread> worker = std::move(collect);
  // Stays empty when the wait does not finish or the worker fails. The variable is assigned in
  // either case, so no old value survives.
  std::wstring hash;
  if (RunWorkerAndWait(worker) == TWorkerWaitEnd::kFinished) hash = running->Hash;
  Assign(call, call.Param(1), hash);
}

// ---- Check Disk Space --------------------------------------------------------

void CmdCheckDiskSpace(const TCall& call) {
  // Declared outside the block so that redirection is back to normal before the result is stored,
  // while the path expansion and the query both run with it off.
  std::wstring answer;
  {
    TGuiRedirectionOff redirection;
    const std::wstring path = ExpandPathVariables(call.Param(2));
    // Sizes are in bytes. The available figure is what the calling user may use, so with disk
    // quotas it can be lower than the free space of the drive. Parameter 3 selects the total size
    // instead.
    ULARGE_INTEGER available{}, total{}, free{};
    if (GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free))
      answer = std::to_wstring(TextToBool(call.Param(3)) ? total.QuadPart : available.QuadPart);
    else
      answer = kDiskSpaceUnknown;
  }
  call.SetResult(call.Param(1), answer);
}

// ---- Find All Computers ------------------------------------------------------

std::wstring WithoutFirstDoubleBackslash(std::wstring text) {
  // Turns a server name such as "\\DC1" into "DC1", the form an LDAP path needs. Text without a
  // double backslash is returned unchanged.
  size_t at = text.find(L"\\\\");
  if (at != std::wstring::npos) text.erase(at, 2);
  return text;
}

std::wstring EnvironmentValue(const wchar_t* name) {
  // The first call returns the size including the closing null, the second the length without it:
  // for "DC1" that is 4 and then 3. If the value grows between the calls, the second result is not
  // below size and the answer is empty.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(got < size ? got : 0);
  return value;
}

std::wstring DirectoryPath(const TCall& call) {
  // With parameter 3 true, the path comes from the user's logon environment: logon server "\\DC1"
  // and domain "CORP.LOCAL" give "DC1/DC=corp,DC=local". Otherwise parameters 6 and 5 supply the
  // server and the directory path.
  if (TextToBool(call.Param(3))) {
    std::wstring domain = LowerCase(EnvironmentValue(L"USERDNSDOMAIN"));
    std::wstring components;
    // Each dot starts a new domain component. The first component gets its "DC=" when the parts
    // are joined below.
    for (wchar_t c : domain)
      if (c == L'.') components += L",DC=";
      else components += c;
    return WithoutFirstDoubleBackslash(EnvironmentValue(L"LOGONSERVER")) + L"/DC=" + components;
  }
  return WithoutFirstDoubleBackslash(ExpandPathVariables(call.Param(6))) + L"/" +
         ExpandPathVariables(call.Param(5));
}

// The path stands inside single quotes in the query, so each apostrophe in it is doubled:
// "OU=Men's Wear" becomes "OU=Men''s Wear". A single one would end the quoted name early.
std::wstring ComputerQuery(const std::wstring& path) {
  std::wstring quoted;
  for (wchar_t c : L"LDAP://" + path) {
    if (c == L'\'') quoted += L'\'';
    quoted += c;
  }
  return L"SELECT DNSHostname,primaryGroupID FROM '" + quoted + L"' WHERE objectClass='computer'";
}

class TDirectoryWorker : public TThread {
public:
  explicit TDirectoryWorker(std::wstring commandText) : commandText_(std::move(commandText)) {}
  ~TDirectoryWorker() override { WaitFor(); }
  std::vector<TComputerRecord> Records;

protected:
  // An exception ends the search quietly, leaving Records as it is at that point. The script
  // therefore cannot tell a failed search from one that found nothing.
  void Execute() override {
    try {
      DirectorySearch().Execute(commandText_, Records);
    } catch (...) {
    }
  }

private:
  std::wstring commandText_;
};

void CmdFindAllComputers(const TCall& call) {
  const bool withControllers = TextToBool(call.Param(2));
  // The query text is complete before the thread starts, so variables and environment are read on
  // the calling thread only.
  auto search = std::make_unique<TDirectoryWorker>(ComputerQuery(DirectoryPath(call)));
  TDirectoryWorker* running = search.get();
  std::unique_ptr<TThread> worker = std::move(search);
  std::wstring names;
  if (RunWorkerAndWait(worker) == TWorkerWaitEnd::kFinished) {
    for (const TComputerRecord& record : running->Records) {
      // Domain controllers are left out unless parameter 2 asks for them.
      if (!withControllers && record.PrimaryGroupId == kDomainControllerGroup) continue;
      // The separator goes in front of every name but the first, giving "PC1|PC2" without a
      // trailing "|". An empty result means no computers, or a search that did not finish.
      if (!names.empty()) names += L'|';
      names += record.DnsHostName;
    }
  }
  Assign(call, call.Param(1), names);
}

// ---- Get Environment ---------------------------------------------------------

void CmdGetEnvironment(const TCall& call) {
  std::wstring value;
  {
    TGuiRedirectionOff redirection;
    const std::wstring name = ExpandVariables(call.Param(1));
    // An empty name asks for the whole environment block. Any other name is wrapped in percent
    // signs and expanded, so the script passes it without them.
    if (name.empty())
      GetEnvironmentBlockText(value);
    else
      ExpandEnvironmentText(L"%" + name + L"%", value);
  }
  Assign(call, call.Param(2), value);
}

// ---- memory pages ------------------------------------------------------------

struct TPagesAnswer {
  int32_t Code;
  const wchar_t* Text;
};

// Maps the library's return codes to the words scripts compare against, so changing a word here
// breaks existing scripts.
const TPagesAnswer kPagesAnswers[] = {
    {-2, L"POLICYERROR"}, {-1, L"ERROR"}, {0, L"LARGE"}, {1, L"SMALL"}, {2, L"PENDINGREBOOT_LARGE"},
    {3, L"PENDINGREBOOT_SMALL"},
};

void CmdGetMemoryPages(const TCall& call) {
  // Remains the answer when the library returns a code that is not in the table, such as 7.
  // Failing to load the library or find the function gives "ERROR" instead, the same word as code
  // -1.
  std::wstring answer = L"UNKNOWNERROR";
  try {
    TLockMemoryFn check = ArchiveExports().CheckLockMemoryPrivilege;
    if (!check) throw EArchiveLibrary("no CheckLockMemoryPrivilege");
    const int32_t code = check();
    for (const auto& row : kPagesAnswers)
      if (row.Code == code) answer = row.Text;
  } catch (const std::exception&) {
    answer = L"ERROR";
  }
  Assign(call, call.Param(1), answer);
}

// The outcome is not stored in any variable. A script that needs to know the state has to run "Get
// Memory Pages" afterwards.
void CmdSetMemoryPages(const TCall& call) {
  try {
    const TArchiveExports& exports = ArchiveExports();
    // Exactly "TRUE": a "true" in another case adds, as scripts have always had it.
    TLockMemoryFn change =
        call.Param(1) == L"TRUE" ? exports.DeleteLockMemoryPrivilege : exports.AddLockMemoryPrivilege;
    // The function may be absent from a library that did load; the command then does nothing.
    if (change) change();
  } catch (const std::exception&) {
    // Without the library there is nothing to change; the script goes on.
  }
}

// Required(n) gives the position of the parameter that names the result variable, so it must
// change together with the handler. "Set Memory Pages" has none because it returns no result.
constexpr TCommandDescriptor kCommands[] = {
    {L"Check Computer", CmdCheckComputer, {Required(2)}},
    {L"Generate System ID", CmdGenerateSystemId, {Required(1)}},
    {L"Check Disk Space", CmdCheckDiskSpace, {Required(1)}},
    {L"Find All Computers", CmdFindAllComputers, {Required(1)}},
    {L"Get Environment", CmdGetEnvironment, {Required(2)}},
    {L"Get Memory Pages", CmdGetMemoryPages, {Required(1)}},
    {L"Set Memory Pages", CmdSetMemoryPages},
};

const TCommandFamily kFamily(kCommands);

} // namespace
