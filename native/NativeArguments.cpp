/*
 * Turns a script line into the flat, ordered list of texts that a native operation later reads
 * back by index. Each operation has a row in a constant table giving how many items the caller
 * supplies ready-made and which numbered parameters follow, each with the form it is converted to.
 * NativeArgumentItems finds the row by exact name and builds the list, and MarshalNativeArguments
 * joins it into one comma text. Positions carry the whole meaning, so the tables and the readers
 * of the items must change together. Variables are expanded here, while the list is built, except
 * in the parameters passed on raw.
 */
#include "native/NativeArguments.h"

#include <span>
#include <string_view>

#include "foundation/PathUtils.h"
#include "foundation/VariableManager.h"

namespace {

// How one item is made from its parameter; ItemValue has a case for each form. Two of them,
// kValueType and kIniFile, also read the parameter after the one named.
enum class TItemForm : uint8_t {
  kRaw,
  kExpanded,
  kPath,           // expanded, "\\" collapsed but for a leading one
  kBracket,        // "[" "]" become "$", then expanded
  kPermanent,      // "TRUE" when the parameter is exactly "10"
  kRootAndMachine, // "code|computer", code 4 resolved by ALLUSERS
  // A true flag in N gives "STRING", else a true flag in N+1 gives "INTEGER", else the text of N+1
  // is itself the type, such as "BINARY".
  kValueType,      // parameter N string flag, N+1 value type
  kPathBeforeBar,
  kRawBeforeBar,
  kRecurseAfterBar, // the part after the first "|", "FALSE" when empty
  kIniFile,         // parameter N as a folder with "\", then N+1 expanded
};

struct TItem {
  TItemForm Form;
  int Param;
};

// Items does not own its entries: it views one of the constant arrays below, which live as long as
// the program.
struct TOperationRow {
  std::wstring_view Command;
  size_t Prepared; // items the command's body hands over first
  std::span<const TItem> Items;
};

using F = TItemForm;

// WriteRegistryStringOp builds these same six items by hand, so a change of order or count here
// has to be made there too.
constexpr TItem kWriteRegistry[] = {{F::kPermanent, 1}, {F::kRootAndMachine, 2}, {F::kPath, 3},
                                    {F::kPath, 4},      {F::kPath, 5},           {F::kValueType, 6}};
constexpr TItem kInstallFiles[] = {{F::kPath, 3}, {F::kRaw, 4}, {F::kRaw, 5},  {F::kRaw, 6},  {F::kRaw, 7},
                                   {F::kRaw, 9},  {F::kRaw, 10}, {F::kRaw, 11}, {F::kRaw, 12}};
constexpr TItem kCreateFolder[] = {{F::kPath, 1}};
constexpr TItem kInstallAssembly[] = {{F::kPath, 3}, {F::kRaw, 2}};
constexpr TItem kInstallService[] = {{F::kPath, 2},      {F::kRaw, 7},      {F::kRaw, 8},
                                     {F::kRaw, 11},      {F::kRaw, 12},     {F::kExpanded, 13},
                                     {F::kExpanded, 14}, {F::kExpanded, 15}};
constexpr TItem kControlService[] = {{F::kPath, 2}, {F::kRaw, 3}, {F::kRaw, 5}, {F::kRaw, 4}};
constexpr TItem kConfigureService[] = {{F::kRaw, 5}, {F::kRaw, 6}, {F::kRaw, 7}, {F::kPath, 8}};
constexpr TItem kConfigureServiceFailure[] = {{F::kRaw, 5}, {F::kRaw, 6}};
constexpr TItem kDeleteFiles[] = {{F::kPath, 1}, {F::kExpanded, 2}};
constexpr TItem kSetEnvironment[] = {{F::kExpanded, 1}, {F::kExpanded, 2}, {F::kRaw, 3},
                                     {F::kRaw, 4},      {F::kRaw, 5},      {F::kRaw, 6}};
// The mode, parameter 3, goes last because the operation reads it at index 4, after file, section,
// key and value.
constexpr TItem kEditIniFile[] = {{F::kIniFile, 1}, {F::kExpanded, 4}, {F::kExpanded, 5}, {F::kExpanded, 6},
                                  {F::kExpanded, 3}};
constexpr TItem kCreateOdbcDsn[] = {{F::kExpanded, 1}, {F::kExpanded, 2}, {F::kRaw, 3}, {F::kBracket, 4}};
// Parameters 5 and 6 come before 4: the copy flag is read at index 3, the recurse flag at 4 and
// the new name at 5.
constexpr TItem kCopyMoveLocalFiles[] = {{F::kPath, 1}, {F::kExpanded, 2},       {F::kPath, 3},
                                         {F::kRaw, 5},  {F::kRecurseAfterBar, 6}, {F::kPath, 4}};
constexpr TItem kCreateShortcut[] = {{F::kPathBeforeBar, 7}, {F::kRawBeforeBar, 8}, {F::kRawBeforeBar, 9}};
constexpr TItem kCreateFileType[] = {{F::kRaw, 6}, {F::kRaw, 7}};
constexpr TItem kInstallOdbcDriver[] = {{F::kExpanded, 1}, {F::kPath, 4}, {F::kBracket, 6}};

// The prepared count shifts the row's own items. Create File Type has 10 prepared items, so
// parameters 6 and 7 land at indexes 10 and 11, where the operation reads its extensions and
// verbs.
constexpr TOperationRow kRows[] = {
    {kOpWriteRegistry, 0, kWriteRegistry},
    {kOpInstallFiles, 1, kInstallFiles},
    {kOpCreateFolder, 0, kCreateFolder},
    {kOpInstallAssembly, 1, kInstallAssembly},
    {kOpInstallService, 6, kInstallService},
    {kOpControlService, 1, kControlService},
    {kOpConfigureService, 1, kConfigureService},
    {kOpConfigureServiceFailure, 3, kConfigureServiceFailure},
    {kOpDeleteFiles, 0, kDeleteFiles},
    {kOpSetEnvironment, 0, kSetEnvironment},
    {kOpEditIniFile, 0, kEditIniFile},
    {kOpCreateOdbcDsn, 0, kCreateOdbcDsn},
    {kOpCopyMoveLocalFiles, 0, kCopyMoveLocalFiles},
    {kOpCreateShortcut, 6, kCreateShortcut},
    {kOpCreateFileType, 10, kCreateFileType},
    {kOpInstallOdbcDriver, 1, kInstallOdbcDriver},
};

// Without a bar, find gives npos and the whole text is returned.
std::wstring BeforeBar(const std::wstring& text) { return text.substr(0, text.find(L'|')); }

// Splits at the first bar only: "a|b|c" gives "b|c".
std::wstring AfterBar(const std::wstring& text) {
  size_t bar = text.find(L'|');
  return bar == std::wstring::npos ? std::wstring() : text.substr(bar + 1);
}

// Code "4" means the machine or the user, as ALLUSERS says.
std::wstring RootAndMachine(const std::wstring& text) {
  std::wstring code = BeforeBar(text);
  // NativeRootOfCode knows only "0" to "3", so a "4" left as it is would give no root and the
  // write would fail.
  if (code == L"4") code = TextToBool(GetVariable(L"ALLUSERS")) ? L"2" : L"1";
  return code + L"|" + AfterBar(text);
}

std::wstring ItemValue(const TItem& item, const TLineParamFetch& param) {
  switch (item.Form) {
  case F::kRaw:
    return param(item.Param);
  case F::kExpanded:
    return ExpandVariables(param(item.Param));
  case F::kPath:
    return ExpandPathVariables(param(item.Param));
  case F::kBracket:
    return BracketExpand(param(item.Param));
  case F::kPermanent:
    return BoolToText(param(item.Param) == L"10");
  case F::kRootAndMachine:
    return RootAndMachine(param(item.Param));
  case F::kValueType:
    if (TextToBool(param(item.Param))) return L"STRING";
    if (TextToBool(param(item.Param + 1))) return L"INTEGER";
    return param(item.Param + 1);
  case F::kPathBeforeBar:
    return ExpandPathVariables(BeforeBar(param(item.Param)));
  case F::kRawBeforeBar:
    return BeforeBar(param(item.Param));
  case F::kRecurseAfterBar: {
    std::wstring recurse = AfterBar(param(item.Param));
    // Covers both a missing bar and nothing after it.
    return recurse.empty() ? std::wstring(L"FALSE") : recurse;
  }
  case F::kIniFile:
    return AddTrailingBackslash(ExpandPathVariables(param(item.Param))) + ExpandVariables(param(item.Param + 1));
  }
  return {};
}

} // namespace

std::wstring BracketExpand(const std::wstring& text) {
  std::wstring dollars = text;
  // "[DIR]" becomes "$DIR$". Unpaired brackets are turned as well, so no literal bracket of the
  // input reaches the expansion.
  for (wchar_t& c : dollars)
    if (c == L'[' || c == L']') c = L'$';
  return ExpandVariables(dollars);
}

std::vector<std::wstring> NativeArgumentItems(const std::wstring& command, const TLineParamFetch& param,
                                              const std::vector<std::wstring>& prepared) {
  for (const TOperationRow& row : kRows) {
    if (row.Command != command) continue;
    std::vector<std::wstring> items;
    // Missing prepared items are filled with empty texts and surplus ones dropped, so the
    // parameters keep their indexes whatever the caller passed.
    for (size_t i = 0; i < row.Prepared; ++i) items.push_back(i < prepared.size() ? prepared[i] : std::wstring());
    for (const TItem& item : row.Items) items.push_back(ItemValue(item, param));
    return items;
  }
  return {};
}

std::wstring MarshalNativeArguments(const std::wstring& command, const TLineParamFetch& param,
                                    const std::vector<std::wstring>& prepared) {
  std::vector<std::wstring> items = NativeArgumentItems(command, param, prepared);
  // Only a name without a row gives an empty text here; a known operation has at least one item,
  // even if that item is empty.
  return items.empty() ? std::wstring() : ListToCommaText(items);
}
