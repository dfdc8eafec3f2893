// "Delete Registry", "Find All Registry", "Read Registry", "Check Registry",
// "Is Hotfix Installed" and "Find All Hotfixes".
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Handles.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/WorkerWait.h"
#include "system/RegistryPermissions.h"
#include "system/SetupLog.h"
#include "system/UpdateSearch.h"

namespace {

// Separates the items when several names or strings are joined into one variable, both for Find
// All Registry and for REG_MULTI_SZ data.
const std::wstring kNewlineMarker = L"$NEWLINE$";
const std::wstring kDefaultValueName = L"(Default)";
// This and the next four texts are stored in place of data by Check Registry, while Read Registry
// turns them into empty text. A new marker must also be added to IsMarker, or Read Registry would
// pass it on as a value.
const std::wstring kNoComputer = L"NO$COMPUTER";
const std::wstring kNoKey = L"NO$KEY";
const std::wstring kNoValue = L"NO$VALUE";
const std::wstring kReadError = L"READ$ERROR";
const std::wstring kUnknownType = L"UNKNOWN$TYPE";
const std::wstring kHotfixCancelText = L"Cancel at Find-Hotfixes Time";
// KEY_READ | KEY_WRITE without the right to create links: what deleting a value needs.
constexpr REGSAM kDeleteAccess = 0x2001F;
// EnumNames starts with this size and grows fourfold: 256, 1024, 4096, then 16384, the limit.
constexpr DWORD kNameBufferChars = 256;
constexpr DWORD kMaxNameChars = 16384; // the longest legal value name and its NUL

// The position in the table is the number scripts use, so the order must not change: "2" is
// HKEY_LOCAL_MACHINE. Text that is no number, or one outside 0 to 4, gives an empty optional.
std::optional<HKEY> RootFromNumber(const std::wstring& text) {
  static const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                               HKEY_CURRENT_CONFIG};
  int32_t number = -1;
  if (!TryStrToInt(text, number) || number < 0 || number >= static_cast<int32_t>(std::size(roots))) return {};
  return roots[number];
}

bool AcceptsComputer(HKEY root) { return root == HKEY_LOCAL_MACHINE || root == HKEY_USERS; }

std::wstring ComputerName(const std::wstring& text) {
  std::wstring computer = ExpandVariables(text);
  // "PC1" becomes "\\PC1" and a name that already has the prefix stays as it is. Empty text stays
  // empty, which TConnectedRoot takes as the local registry.
  if (!computer.empty() && computer.rfind(L"\\\\", 0) != 0) computer = L"\\\\" + computer;
  return computer;
}

// The local root or the same root of another computer's registry.
class TConnectedRoot {
public:
  TConnectedRoot(HKEY root, const std::wstring& computer) : root_(root) {
    if (!computer.empty()) status_ = RegConnectRegistryW(computer.c_str(), root, remote_.Out());
  }
  bool Ok() const { return status_ == ERROR_SUCCESS; }
  // Check Ok() first: after a failed connection there is no remote handle, and this would hand out
  // the local root, so a query or deletion meant for another computer would hit this one.
  HKEY Get() const { return remote_ ? remote_.Get() : root_; }

private:
  HKEY root_;
  TUniqueKey remote_;
  LSTATUS status_ = ERROR_SUCCESS;
};

// The result variable and the computer of "NAME|computer".
struct TQueryTarget {
  std::wstring ResultParam;
  // Empty when the script gave no valid root number; test it before use.
  std::optional<HKEY> Root;
  std::wstring Computer;
  std::wstring KeyPath;
};

TQueryTarget QueryTarget(const TCall& call) {
  TQueryTarget target;
  std::wstring computer;
  SplitAtSeparator(call.Param(1), L"|", target.ResultParam, computer);
  const std::wstring rootText = call.Param(2);
  target.Root = RootFromNumber(rootText);
  // For any other root the computer part is ignored and the local registry is read: "RESULT|PC1"
  // with root "1" reads HKEY_CURRENT_USER here.
  if ((rootText == L"2" || rootText == L"3") && target.Root && AcceptsComputer(*target.Root))
    target.Computer = ComputerName(computer);
  target.KeyPath = ExpandPathVariables(call.Param(3));
  return target;
}

std::wstring JoinNames(const std::vector<std::wstring>& names, const std::wstring& separator) {
  std::wstring text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += separator;
    text += names[i];
  }
  return text;
}

// Subkey or value names in the registry's order; false when enumeration fails.
bool EnumNames(HKEY key, bool subkeys, std::vector<std::wstring>& names) {
  std::wstring name(kNameBufferChars, L'\0');
  // The index moves on only after a name was stored, so a name that did not fit is asked for again
  // with the larger buffer.
  for (DWORD index = 0;;) {
    // The call overwrites the length with that of the name it returned, so it must be set back to
    // the full buffer size in each round.
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = subkeys ? RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                             : RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    if (status == ERROR_MORE_DATA && name.size() < kMaxNameChars) {
      name.resize(std::min<size_t>(name.size() * 4, kMaxNameChars));
      continue;
    }
    // Names found so far stay in the vector; both callers discard them when the result is false.
    if (status != ERROR_SUCCESS) return false;
    names.emplace_back(name.data(), length);
    ++index;
  }
}

void CmdFindAllRegistry(const TCall& call) {
  TRegistryViewSelected view;
  TQueryTarget target = QueryTarget(call);
  std::wstring result;
  if (target.Root) {
    TConnectedRoot base(*target.Root, target.Computer);
    TUniqueKey key;
    if (base.Ok() && RegOpenKeyExW(base.Get(), target.KeyPath.c_str(), 0, RegistryViewFlag() | KEY_READ, key.Out()) ==
                         ERROR_SUCCESS) {
      // True lists the subkeys, false the value names. An unnamed default value is shown as
      // "(Default)", since an empty item would be invisible in the joined list.
      const bool subkeys = TextToBool(call.Param(4));
      std::vector<std::wstring> names;
      if (EnumNames(key.Get(), subkeys, names)) {
        if (!subkeys)
          for (auto& name : names)
            if (name.empty()) name = kDefaultValueName;
        result = JoinNames(names, kNewlineMarker);
      }
    }
  }
  // An invalid root, an unreachable computer, a key that cannot be opened and a failed enumeration
  // all store empty text, the same as a key with nothing in it.
  call.SetResult(target.ResultParam, result);
}

// Two upper-case digits for each byte and no separator: the bytes 10 and 255 give "0AFF".
std::wstring HexText(const BYTE* data, size_t size) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// The items of REG_MULTI_SZ data up to the first empty one.
std::wstring MultiStringText(const std::wstring& data) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find(L'\0', start);
    // Data without its closing NUL still yields its last item. For "a", NUL, "b", NUL, NUL the
    // items are "a" and "b": the third search starts on a NUL, so end equals start and the loop
    // stops.
    if (end == std::wstring::npos) end = data.size();
    if (end == start) break;
    items.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return JoinNames(items, kNewlineMarker);
}

std::wstring ValueText(DWORD type, const std::vector<BYTE>& data) {
  const size_t chars = data.size() / sizeof(wchar_t);
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
  switch (type) {
  case REG_SZ:
  case REG_EXPAND_SZ: {
    // Registry strings need not end in a NUL, so the text is built from the byte count and then
    // cut at the first NUL, if there is one.
    std::wstring value(text, chars);
    return value.substr(0, value.find(L'\0'));
  }
  case REG_DWORD: {
    if (data.size() < sizeof(DWORD)) return kReadError;
    // The number is read as signed, so 0xFFFFFFFF is stored as "-1" and not as 4294967295.
    int32_t number = 0;
    memcpy(&number, data.data(), sizeof(number));
    return std::to_wstring(number);
  }
  case REG_BINARY:
    return HexText(data.data(), data.size());
  case REG_MULTI_SZ:
    return MultiStringText(std::wstring(text, chars));
  default:
    // Types without a case above, such as REG_QWORD, end here.
    return kUnknownType;
  }
}

std::wstring ReadValueText(const TQueryTarget& target, const std::wstring& valueName) {
  // The marker tells which step failed: an invalid root counts as a missing key, and so does a key
  // that exists but refuses read access.
  if (!target.Root) return kNoKey;
  TConnectedRoot base(*target.Root, target.Computer);
  if (!base.Ok()) return kNoComputer;
  TUniqueKey key;
  if (RegOpenKeyExW(base.Get(), target.KeyPath.c_str(), 0, RegistryViewFlag() | KEY_READ, key.Out()) != ERROR_SUCCESS)
    return kNoKey;
  DWORD type = 0, size = 0;
  // Called without a buffer, this only fetches the size. A missing value is told apart from other
  // failures here.
  LSTATUS status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return kNoValue;
  if (status != ERROR_SUCCESS) return kReadError;
  std::vector<BYTE> data;
  // The value may grow between the calls: read again with the new size.
  do {
    // On ERROR_MORE_DATA the call has put the size now needed into size, so the next round
    // allocates enough.
    data.assign(size, 0);
    status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, data.data(), &size);
  } while (status == ERROR_MORE_DATA);
  if (status != ERROR_SUCCESS) return kReadError;
  // The value may also have shrunk since its size was asked; without this, zero bytes from the
  // buffer would be taken as data.
  data.resize(size);
  return ValueText(type, data);
}

bool IsMarker(const std::wstring& text) {
  return text == kReadError || text == kNoKey || text == kNoValue || text == kUnknownType || text == kNoComputer;
}

void ReadRegistryCommand(const TCall& call, bool keepMarkers) {
  TRegistryViewSelected view;
  TQueryTarget target = QueryTarget(call);
  std::wstring value = ReadValueText(target, ExpandPathVariables(call.Param(4)));
  if (!keepMarkers && IsMarker(value)) value.clear();
  call.SetResult(target.ResultParam, value);
}

void CmdReadRegistry(const TCall& call) { ReadRegistryCommand(call, false); }
void CmdCheckRegistry(const TCall& call) { ReadRegistryCommand(call, true); }

// ---- Delete Registry ---------------------------------------------------------

void ReportDeleteRefused(const TCall& call, const std::wstring& text) {
  // A refusal goes both to the install log and to LASTERROR, so the script can test for it.
  AppendInstallLogLine(call.Flow.CurrentCommand + L": " + text);
  SetVariable(L"LASTERROR", text, call.Phase());
}

// Each subkey first, deepest first, all in the view of the access mask.
LSTATUS DeleteKeyTree(HKEY base, const std::wstring& path, REGSAM view) {
  {
    // The key is open only inside this block, so its handle is closed before the key itself is
    // deleted below.
    TUniqueKey key;
    LSTATUS status = RegOpenKeyExW(base, path.c_str(), 0, view | KEY_READ, key.Out());
    if (status != ERROR_SUCCESS) return status;
    // All names are collected before the first deletion, because deleting subkeys during an
    // enumeration by index would shift the rest and skip some.
    std::vector<std::wstring> subkeys;
    if (!EnumNames(key.Get(), true, subkeys)) return ERROR_CANTREAD;
    for (const auto& subkey : subkeys) {
      status = DeleteKeyTree(base, path + L"\\" + subkey, view);
      // The first failure stops the whole run; subkeys deleted before it stay deleted.
      if (status != ERROR_SUCCESS) return status;
    }
  }
  // RegDeleteKeyExW refuses a key that still has subkeys, hence the recursion first: for A\B\C the
  // order is C, B, A.
  return RegDeleteKeyExW(base, path.c_str(), view, 0);
}

// "\Software\X\" becomes "Software\X", and a path of backslashes alone becomes empty.
// CmdDeleteRegistry relies on the latter to recognise that a path means the root itself.
std::wstring TrimmedKeyPath(const std::wstring& path) {
  size_t first = path.find_first_not_of(L'\\');
  if (first == std::wstring::npos) return {};
  return path.substr(first, path.find_last_not_of(L'\\') - first + 1);
}

void CmdDeleteRegistry(const TCall& call) {
  TRegistryViewSelected view;
  std::wstring rootText, computer;
  // Here the text before the bar is the root number, not a result variable as in QueryTarget.
  SplitAtSeparator(call.Param(1), L"|", rootText, computer);
  const std::optional<HKEY> root = RootFromNumber(rootText);
  const std::wstring keyPath = TrimmedKeyPath(ExpandPathVariables(call.Param(2)));
  const std::wstring valueName = ExpandPathVariables(call.Param(3));
  const bool wholeKey = TextToBool(call.Param(4));
  if (!root) {
    ReportDeleteRefused(call, L"no registry root numbered \"" + rootText + L"\"; nothing deleted");
    return;
  }
  // An empty path would make DeleteKeyTree work through everything below the root. Deleting a
  // single value directly under a root is still allowed.
  if (wholeKey && keyPath.empty()) {
    ReportDeleteRefused(call, L"a registry root is never deleted");
    return;
  }
  TConnectedRoot base(*root, AcceptsComputer(*root) ? ComputerName(computer) : L"");
  if (!base.Ok()) return;
  // Read once, so that the permission change, the opening and the deletion all work on the same
  // registry view.
  const REGSAM viewFlag = RegistryViewFlag();
  // Must come before the deletions, which need the access it gives. The key's permissions are put
  // back by the Restore calls below wherever the key can still exist.
  TRegistryKeyOverride permissions(base.Get(), keyPath, viewFlag);
  if (wholeKey) {
    // A key that is gone needs no permissions back; one that is still there does.
    if (DeleteKeyTree(base.Get(), keyPath, viewFlag) != ERROR_SUCCESS) permissions.Restore();
    return;
  }
  {
    // The block closes the key before its permissions are restored.
    TUniqueKey key;
    if (RegOpenKeyExW(base.Get(), keyPath.c_str(), 0, viewFlag | kDeleteAccess, key.Out()) == ERROR_SUCCESS)
      RegDeleteValueW(key.Get(), valueName.c_str());
  }
  permissions.Restore();
}

// ---- update search -----------------------------------------------------------

class THotfixSearch : public TThread {
public:
  // With a text the thread checks for that one update and sets Found; without one it fills Titles
  // with the missing updates.
  explicit THotfixSearch(std::optional<std::wstring> titleText) : titleText_(std::move(titleText)) {}
  // The wait must be in this destructor: in a base class it would come only after titleText_ and
  // Titles were destroyed, while Execute might still be using them.
  ~THotfixSearch() override { WaitFor(); }
  // Found and Titles have no lock, so read them only once RunHotfixSearch has returned true.
  bool Found = false;
  std::vector<std::wstring> Titles;

protected:
  // Nothing may escape: the destructor joins, and a search that failed
  // reads as "not installed" or an empty list anyway.
  void Execute() override {
    try {
      if (titleText_)
        Found = IsUpdateInstalled(*titleText_);
      else
        Titles = ListMissingUpdates();
    } catch (...) {
    }
  }

private:
  std::optional<std::wstring> titleText_;
};

bool NeedsQuotes(const std::wstring& item) {
  for (wchar_t c : item)
    if (c <= L' ' || c == L'"' || c == L'|') return true;
  return false;
}

// Quotes inside a quoted item are doubled: the items a, b c and d"e give a|"b c"|"d""e". Quoting
// an item that contains a bar keeps it from being split there.
std::wstring DelimitedText(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += L'|';
    if (!NeedsQuotes(items[i])) {
      text += items[i];
      continue;
    }
    text += L'"';
    for (wchar_t c : items[i]) {
      if (c == L'"') text += L'"';
      text += c;
    }
    text += L'"';
  }
  return text;
}

// Runs the search on a worker; false when the user cancelled the wait.
bool RunHotfixSearch(std::unique_ptr<TThread>& worker) {
  if (RunWorkerAndWait(worker) == TWorkerWaitEnd::kFinished) return true;
  HandleCancelledWait(kHotfixCancelText);
  return false;
}

void CmdIsHotfixInstalled(const TCall& call) {
  std::unique_ptr<TThread> worker = std::make_unique<THotfixSearch>(ExpandPathVariables(call.Param(1)));
  // The order matters: Found is looked at only after a finished wait. A cancelled search therefore
  // stores false, just like an update that is not installed.
  bool found = RunHotfixSearch(worker) && static_cast<THotfixSearch&>(*worker).Found;
  call.SetResult(call.Param(2), BoolToText(found));
}

void CmdFindAllHotfixes(const TCall& call) {
  std::unique_ptr<TThread> worker = std::make_unique<THotfixSearch>(std::nullopt);
  std::wstring list;
  // A cancelled or failed search leaves an empty list, which the script cannot tell from a
  // computer that lacks no updates.
  if (RunHotfixSearch(worker)) list = DelimitedText(static_cast<THotfixSearch&>(*worker).Titles);
  call.SetResult(call.Param(1), list);
}

// The kBeforeBar entries belong to the commands whose first parameter is "NAME|computer", where
// only the part before the bar is the result variable.
constexpr TCommandDescriptor kCommands[] = {
    {L"Delete Registry", CmdDeleteRegistry},
    {L"Find All Registry", CmdFindAllRegistry, {Required(1, TResultForm::kBeforeBar)}},
    {L"Read Registry", CmdReadRegistry, {Required(1, TResultForm::kBeforeBar)}},
    {L"Check Registry", CmdCheckRegistry, {Required(1, TResultForm::kBeforeBar)}},
    {L"Is Hotfix Installed", CmdIsHotfixInstalled, {Required(2)}},
    {L"Find All Hotfixes", CmdFindAllHotfixes, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
