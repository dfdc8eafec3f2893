/*
 * Carries out two operations, picked by command name in ExecuteOdbcOperation, whose arguments
 * arrive as a list read by position. One copies a driver's file group and registers the driver at
 * the first file that is in place; the other adds a data source through the ODBC installer or, for
 * a 32-bit engine in another bitness mode, by nested registry writes. Undo records are made before
 * the change they cover and dropped again when a failed change is passed over or refused with
 * nothing to undo. A false result ends the operation, while a failure the user chose to ignore
 * still gives true.
 */
#include "native/OdbcOperations.h"

#include <cwctype>

#include "foundation/Bitness.h"
#include "foundation/EngineMessages.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "native/NativeArguments.h"
#include "native/NativeOperations.h"
#include "native/NativeWorker.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"
#include "system/OdbcInstaller.h"

namespace {

constexpr const wchar_t* kOperationIndent = L"        < ";
constexpr const wchar_t* kLineEnd = L" >";
constexpr const wchar_t* kNewlineMarker = L"$NEWLINE$";
constexpr const wchar_t* kSecretMask = L"********";
constexpr const wchar_t* kDataSourcesKey = L"SOFTWARE\\ODBC\\ODBC.INI\\";
constexpr const wchar_t* kDataSourceListKey = L"SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr const wchar_t* kInstalledText = L"Installed";
constexpr int64_t kWeightDataSource = 5120;
// The installer's message buffer: 511 characters and the terminator.
constexpr WORD kInstallerMessageChars = 512;
// The first installer error record.
constexpr WORD kFirstInstallerError = 1;

// An argument missing at the end of the list reads as empty text, so the operations can take any
// position without checking the count first.
std::wstring Item(const std::vector<std::wstring>& items, size_t i) { return i < items.size() ? items[i] : L""; }

std::wstring NameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// One character in gives one character out, so a position found in the upper-case copy also holds
// in the original text. SplitNameValueLines and MaskSecretAttributes rely on that.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

void Log(const std::wstring& text) { NativeLog(kOperationIndent + text + kLineEnd); }

// The driver's registration: the key (its default value made and taken away
// again), the usage count, the attributes and the two library paths.
DWORD RegisterDriver(const std::wstring& driver, DWORD count, const std::wstring& attributes,
                     const std::wstring& driverFile, const std::wstring& setupFile, bool& countWritten) {
  std::wstring key = kOdbcInstKey + driver;
  DWORD code = 0;
  // The registry helpers may fail and leave the code at 0. Since 0 means success to the caller,
  // such a failure is turned into ERROR_GEN_FAILURE here and below.
  if (!WriteRegistryString(HKEY_LOCAL_MACHINE, key, L"", L"", code, L"") ||
      !DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, L"", L"", code))
    return code ? code : ERROR_GEN_FAILURE;
  if (!WriteRegistryDWord(HKEY_LOCAL_MACHINE, key, L"UsageCount", L"", code, count)) return code ? code : ERROR_GEN_FAILURE;
  // Set as soon as the count is stored, so that a failure in a later write still tells the caller
  // there is a count to take back.
  countWritten = true;
  for (const auto& [name, value] : SplitNameValueLines(attributes))
    if (!WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, L"", code, value)) return code ? code : ERROR_GEN_FAILURE;
  // An empty setup path writes no Setup value. The driver's name enters the list of installed
  // drivers last, once its own key is complete.
  if (!WriteRegistryString(HKEY_LOCAL_MACHINE, key, L"Driver", L"", code, driverFile) ||
      (!setupFile.empty() && !WriteRegistryString(HKEY_LOCAL_MACHINE, key, L"Setup", L"", code, setupFile)) ||
      !WriteRegistryString(HKEY_LOCAL_MACHINE, kOdbcDriversKey, driver, L"", code, kInstalledText))
    return code ? code : ERROR_GEN_FAILURE;
  return 0;
}

bool InstallOdbcDriver(TNativeThread& thread, const std::vector<std::wstring>& items) {
  thread.CopyProgress = true;
  TRedirectionOff redirection;
  TRegistryViewScope view;
  TNativeEngineState& engine = NativeEngine();
  std::wstring headerId = Item(items, 0), driver = Item(items, 1), folder = AddTrailingBackslash(Item(items, 2)),
               attributes = Item(items, 3);
  std::vector<std::pair<std::wstring, std::wstring>> group;
  // Without a lookup function the group stays empty, and the operation ends with true, having
  // changed nothing.
  if (engine.FileGroupOf) group = engine.FileGroupOf(headerId);
  bool registered = false;
  for (const auto& [relativeSource, setupName] : group) {
    std::wstring source = AddTrailingBackslash(engine.DataFolder) + relativeSource;
    std::wstring target = folder + NameOf(source);
    if (!thread.AddNativeProgress(target, 0)) return false;
    // The files have records of their own: a rollback between the copy and
    // the registration leaves none of them behind.
    TStepResult step = FileInstallationStep(thread, source, target, true, target);
    if (step == TStepResult::kAbort) return false;
    // A file that was neither copied nor left for the restart cannot register the driver; the next
    // file of the group gets the chance. If a.dll is passed over and b.dll is copied, b.dll
    // becomes the Driver path.
    if (step != TStepResult::kCopied && step != TStepResult::kAtRestart) continue;
    Log(target);
    if (registered) continue;
    registered = true;
    if (!thread.AddNativeProgress(driver, 0)) return false;
    // A driver without a count gets 0 + 1 = 1, one with 2 gets 3. The sum is made outside the
    // attempt, so a retry writes the same number instead of counting twice.
    DWORD count = OdbcDriverUsageCount(driver, RegistryViewFlag()).value_or(0) + 1;
    std::wstring setupFile = setupName.empty() ? std::wstring() : folder + setupName;
    // Recorded before the registry is touched, so a run cut short halfway through the registration
    // can still be rolled back. On an abort below the record stays for the same reason.
    NativeUndo().Record(undo::TDeleteOdbcDriver{driver, target, setupFile});
    bool countWritten = false, ignored = false;
    if (!thread.TryChange(
            [&] { return RegisterDriver(driver, count, attributes, target, setupFile, countWritten); },
            kOdbcInstKey + driver, ignored))
      return false;
    // Nothing counted, nothing to count down.
    if (ignored && !countWritten) NativeUndo().DropLast();
    Log(driver);
  }
  return true;
}

// The driver's registry entries for a data source, written as nested
// operations with records of their own (a 32-bit engine on 64-bit Windows).
bool CreateDataSourceInRegistry(TNativeThread& thread, const std::wstring& name, const std::wstring& driver,
                                bool system, const std::wstring& attributes) {
  std::wstring root = system ? L"2" : L"1";
  std::wstring key = kDataSourcesKey + name;
  if (!WriteRegistryStringOp(thread, root, key, false, L"", L"")) return false;
  for (const auto& [valueName, value] : SplitNameValueLines(attributes))
    if (!WriteRegistryStringOp(thread, root, key, false, value, valueName)) return false;
  // The list entry, which ties the name to its driver, is written only after the attributes are in
  // place.
  return WriteRegistryStringOp(thread, root, kDataSourceListKey, false, driver, name);
}

bool CreateOdbcDsn(TNativeThread& thread, const std::vector<std::wstring>& items) {
  TRegistryViewScope view;
  TRedirectionOff redirection;
  std::wstring name = Item(items, 0), driver = Item(items, 1), attributes = Item(items, 3);
  bool system = TextToBool(Item(items, 2));
  if (!thread.AddNativeProgress(name, kWeightDataSource)) return false;
  // The nested operations make their own undo records, so this path leaves before the
  // TRemoveOdbcDsn record is made.
  if (IsWow64(false) && GetBitnessMode() != kBitnessWin32)
    return CreateDataSourceInRegistry(thread, name, driver, system, attributes);
  std::wstring request = OdbcAddRequest(name, attributes);
  // Made once, outside the loop, so retries add no second record. Both ways out after a failure
  // drop it, because no data source was added.
  NativeUndo().Record(undo::TRemoveOdbcDsn{name, driver, system});
  for (;;) {
    if (CallSQLConfigDataSource(nullptr, system ? kOdbcAddSysDsn : kOdbcAddDsn, driver, request)) {
      Log(name);
      return true;
    }
    DWORD code = 0;
    std::wstring message;
    CallSQLInstallerError(kFirstInstallerError, code, message, kInstallerMessageChars);
    if (message.empty()) message = EngineMessage(emGeneralSetupFailure);
    std::wstring shown = request;
    // The NULs inside the request would cut the shown text short. As ";" they keep it whole and
    // still end an item for MaskSecretAttributes: "DSN=a", NUL, "PWD=x" is shown as
    // "DSN=a;PWD=********".
    for (wchar_t& c : shown)
      if (c == L'\0') c = L';';
    bool retry = false;
    if (thread.PromptNativeError(message + L"\r\r" + driver + L"=" + MaskSecretAttributes(shown), retry, code)) {
      NativeUndo().DropLast();
      return false;
    }
    if (!retry) {
      NativeUndo().DropLast();
      return true;
    }
  }
}

} // namespace

// "A=1$newline$B=x=y" gives the pairs A, 1 and B, x=y: the marker is found in any case, and only
// the first "=" of a line separates.
std::vector<std::pair<std::wstring, std::wstring>> SplitNameValueLines(const std::wstring& text) {
  std::wstring lines = text;
  std::wstring upper = Upper(lines);
  const std::wstring marker = kNewlineMarker;
  // Both copies get the same replacement, which keeps their positions in step for the next search.
  for (size_t at; (at = upper.find(marker)) != std::wstring::npos;) {
    lines.replace(at, marker.size(), L"\n");
    upper.replace(at, marker.size(), L"\n");
  }
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (size_t start = 0; start <= lines.size();) {
    size_t end = lines.find(L'\n', start);
    std::wstring line = lines.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // Text with CR LF line ends would otherwise leave a CR at the end of each value.
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    size_t equals = line.find(L'=');
    if (equals != std::wstring::npos && equals > 0) pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return pairs;
}

// Collects characters into an item and hands it to flush at each separator. The separators
// themselves are copied unchanged, so the layout of the text survives.
std::wstring MaskSecretAttributes(const std::wstring& text) {
  std::wstring upper = Upper(text), masked, item;
  const std::wstring marker = kNewlineMarker;
  auto flush = [&] {
    size_t equals = item.find(L'=');
    // The mask has a fixed length and so does not give away how long the value was. Items without
    // "=" pass through as they are.
    if (equals != std::wstring::npos && IsSecretValueName(item.substr(0, equals)))
      item = item.substr(0, equals + 1) + kSecretMask;
    masked += item;
    item.clear();
  };
  for (size_t i = 0; i < text.size();) {
    // The nine-character marker is tested before the single characters. The explicit length 4
    // keeps the NUL in the set, which a plain literal would lose.
    size_t separator = upper.compare(i, marker.size(), marker) == 0 ? marker.size()
                       : std::wstring(L"\r\n;\0", 4).find(text[i]) != std::wstring::npos ? 1
                                                                                         : 0;
    if (separator == 0) {
      item += text[i++];
      continue;
    }
    flush();
    masked += text.substr(i, separator);
    i += separator;
  }
  // The last item has no separator behind it, so the loop has not flushed it yet.
  flush();
  return masked;
}

bool IsOdbcOperation(const std::wstring& command) {
  return command == kOpInstallOdbcDriver || command == kOpCreateOdbcDsn;
}

// An unknown command gives false, which the dispatcher takes as a failed operation.
// IsOdbcOperation therefore has to accept exactly the commands handled here.
bool ExecuteOdbcOperation(TNativeThread& thread, const std::wstring& command, const std::vector<std::wstring>& items) {
  if (command == kOpInstallOdbcDriver) return InstallOdbcDriver(thread, items);
  if (command == kOpCreateOdbcDsn) return CreateOdbcDsn(thread, items);
  return false;
}
