/*
 * Edits and reads an installer package through the function table of MsiApi. Small helpers open
 * the package, run SQL with bound values, walk rows or set one summary property; the public
 * functions combine them and commit once their changes are made. Handles are owned by TMsiHandle,
 * so an early return closes what was opened. The queued properties also depend on the shared
 * instance state, which supplies a new instance's codes and remembers that its component ids were
 * replaced.
 */
#include "system/MsiDatabase.h"

#include <wtypes.h>

#include <algorithm>

#include "foundation/OperationRecordQueue.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/VariableManager.h"
#include "system/MsiApi.h"

namespace {

// MsiOpenDatabaseW's persist mode as a pointer-sized value: changes go to the file directly.
const wchar_t* const kOpenDirect = reinterpret_cast<const wchar_t*>(MSIDBOPEN_DIRECT);
// The installer takes its predefined modes in place of a file name; a real string here would name
// an output file.
const wchar_t* const kOpenReadOnly = reinterpret_cast<const wchar_t*>(MSIDBOPEN_READONLY);
// The most properties one summary handle may change, which is why the setters below open a new
// handle for each property.
constexpr UINT kSummaryUpdateCount = 1;
constexpr size_t kTemplateBuffer = 260;
constexpr size_t kProductInfoBuffer = 260;
// Windows Installer 5.0, the least that runs on an ARM64 host.
constexpr int kArm64PageCount = 500;
constexpr int kWordCountCompressedElevated = 8;
constexpr const wchar_t* kQuoteMark = L"$QUOTE$";
constexpr const wchar_t* kHiddenProperties = L"MsiHiddenProperties";

// Returns an empty handle on failure, which the callers test before they go on.
TMsiHandle OpenPackage(const std::wstring& path, const wchar_t* mode) {
  TMsiHandle database;
  const TMsiApi& api = MsiApi();
  if (api.OpenDatabase && api.OpenDatabase(path.c_str(), mode, database.Put()) != ERROR_SUCCESS) database.Reset();
  return database;
}

TMsiHandle NewRecord(const std::vector<std::wstring>& values) {
  const TMsiApi& api = MsiApi();
  TMsiHandle record(api.CreateRecord ? api.CreateRecord(static_cast<UINT>(values.size())) : 0);
  if (!record) return record;
  // Record fields count from 1 for data, since field 0 holds the format text; values[0] therefore
  // fills the first question mark of a statement.
  for (size_t i = 0; i < values.size(); ++i) api.RecordSetString(record.Get(), static_cast<UINT>(i + 1), values[i].c_str());
  return record;
}

// Runs one statement with its values bound as parameters; TRUE when it executed.
bool RunStatement(MSIHANDLE database, const std::wstring& sql, const std::vector<std::wstring>& params) {
  const TMsiApi& api = MsiApi();
  TMsiHandle view;
  if (api.DatabaseOpenView(database, sql.c_str(), view.Put()) != ERROR_SUCCESS) return false;
  TMsiHandle record = params.empty() ? TMsiHandle() : NewRecord(params);
  // The values travel in the record and not in the SQL text, so quotes in them cannot break the
  // statement. With no values the empty handle is passed, which the installer takes as no record.
  bool ok = api.ViewExecute(view.Get(), record.Get()) == ERROR_SUCCESS;
  api.ViewClose(view.Get());
  return ok;
}

void Commit(MSIHANDLE database) { MsiApi().DatabaseCommit(database); }

// Calls EDIT for every row of a one-column query and writes the row back.
template <typename Edit>
void ModifyRows(MSIHANDLE database, const wchar_t* sql, Edit edit) {
  const TMsiApi& api = MsiApi();
  TMsiHandle view;
  if (api.DatabaseOpenView(database, sql, view.Put()) != ERROR_SUCCESS) return;
  if (api.ViewExecute(view.Get(), 0) == ERROR_SUCCESS) {
    for (;;) {
      TMsiHandle row;
      if (api.ViewFetch(view.Get(), row.Put()) != ERROR_SUCCESS) break; // ERROR_NO_MORE_ITEMS or a failure
      // EDIT changes only the fetched record; the update below carries it into the table. It must
      // be the record this view fetched, and the edited column must not be a primary key, which
      // the installer will not update.
      edit(row.Get());
      api.ViewModify(view.Get(), MSIMODIFY_UPDATE, row.Get());
    }
  }
  api.ViewClose(view.Get());
}

TMsiHandle OpenSummary(MSIHANDLE database) {
  TMsiHandle summary;
  const TMsiApi& api = MsiApi();
  if (api.GetSummaryInformation(database, nullptr, kSummaryUpdateCount, summary.Put()) != ERROR_SUCCESS)
    summary.Reset();
  return summary;
}

// Persist hands the property to the database; the caller still has to commit the database to store
// it in the file.
void SetSummaryText(MSIHANDLE database, unsigned index, const std::wstring& text) {
  TMsiHandle summary = OpenSummary(database);
  if (!summary) return;
  MsiApi().SummaryInfoSetProperty(summary.Get(), index, VT_LPSTR, 0, nullptr, text.c_str());
  MsiApi().SummaryInfoPersist(summary.Get());
}

void SetSummaryInteger(MSIHANDLE database, unsigned index, int value) {
  TMsiHandle summary = OpenSummary(database);
  if (!summary) return;
  MsiApi().SummaryInfoSetProperty(summary.Get(), index, VT_I4, value, nullptr, nullptr);
  MsiApi().SummaryInfoPersist(summary.Get());
}

// The search resumes behind the inserted text, so a replacement containing FROM is not replaced
// again: "it's" becomes "it$QUOTE$s", and the next search starts at 2 + 7 = 9. FROM must not be
// empty, or the loop would not end.
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The platform a bitness mode asks for.
std::wstring WantedPlatform(const std::wstring& mode, bool arm64Host) {
  if (mode == L"Win32") return L"Intel";
  if (mode == L"ia64") return L"Intel64";
  if (mode == L"x64") return arm64Host ? L"Arm64" : L"x64";
  return {};
}

// The value of a Property row; empty when there is none.
std::wstring PropertyValue(MSIHANDLE database, const std::wstring& name) {
  const TMsiApi& api = MsiApi();
  TMsiHandle view;
  if (api.DatabaseOpenView(database, L"SELECT `Value` FROM `Property` WHERE `Property`=?", view.Put()) != ERROR_SUCCESS)
    return {};
  TMsiHandle key = NewRecord({name});
  TMsiHandle row;
  std::wstring value;
  if (api.ViewExecute(view.Get(), key.Get()) == ERROR_SUCCESS && api.ViewFetch(view.Get(), row.Put()) == ERROR_SUCCESS)
    value = MsiRecordText(row.Get(), 1);
  api.ViewClose(view.Get());
  return value;
}

// Extends the list the package already has: "A;B" and the name C give "A;B;C". The insert covers a
// package without the row, the update one that has it.
void HideProperties(MSIHANDLE database, const std::vector<std::wstring>& names) {
  std::wstring list = PropertyValue(database, kHiddenProperties);
  for (const auto& name : names) list += (list.empty() ? L"" : L";") + name;
  RunStatement(database, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {kHiddenProperties, list});
  RunStatement(database, L"UPDATE `Property` SET `Value`=? WHERE `Property`=?", {list, kHiddenProperties});
}

} // namespace

void ReplaceComponentIds(const std::wstring& packagePath) {
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  ModifyRows(database.Get(), L"SELECT `ComponentId` FROM `Component`", [](MSIHANDLE row) {
    // The installer demands upper-case letters in a component's GUID. ComponentId is not the
    // table's key, so the row can be updated in place.
    MsiApi().RecordSetString(row, 1, UpperCase(NewGuidText()).c_str());
  });
  Commit(database.Get());
}

void ApplyQueuedMsiProperties(const std::wstring& packagePath, const std::vector<std::wstring>& secrets) {
  TMsiInstanceState& instance = MsiInstanceState();
  if (instance.NewInstance && !instance.ComponentIdsReplaced) {
    // Set before the work, so a later call does not give the components new ids again, whatever
    // became of this attempt.
    instance.ComponentIdsReplaced = true;
    ReplaceComponentIds(packagePath);
  }
  if (QueuedMsiProperties().empty()) return;
  std::vector<std::pair<std::wstring, std::wstring>> queue = TakeQueuedMsiProperties();
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  std::vector<std::wstring> hidden;
  for (size_t i = 0; i < queue.size(); ++i) {
    // The new instance's codes go in once, just before the last queued entry: with three entries,
    // at i = 2. They overwrite a ProductCode queued earlier, while one queued last overwrites
    // them.
    if (i + 1 == queue.size() && instance.NewInstance) {
      SetSummaryText(database.Get(), kSummaryRevisionNumber, instance.RevisionCode);
      RunStatement(database.Get(), L"UPDATE `Property` SET `Value`=? WHERE `Property`=?",
                   {instance.ProductCode, L"ProductCode"});
      instance.TransformedPackage = packagePath;
    }
    std::wstring value = ReplaceAll(DecodeNewlines(queue[i].second), L"'", kQuoteMark);
    const std::wstring& name = queue[i].first;
    // The insert fails for a row that exists; the update then sets it, so the last value wins.
    RunStatement(database.Get(), L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {name, value});
    RunStatement(database.Get(), L"UPDATE `Property` SET `Value`=? WHERE `Property`=?", {value, name});
    if (std::find(secrets.begin(), secrets.end(), name) != secrets.end()) hidden.push_back(name);
  }
  // Runs after the loop, so a list that the queue itself set for MsiHiddenProperties is extended
  // and not overwritten.
  if (!hidden.empty()) HideProperties(database.Get(), hidden);
  Commit(database.Get());
}

void SetPackagePlatform(const std::wstring& packagePath, const std::wstring& bitnessMode) {
  SetPackagePlatform(packagePath, bitnessMode, IsArm64Host(false));
}

void SetPackagePlatform(const std::wstring& packagePath, const std::wstring& bitnessMode, bool arm64Host) {
  const TMsiApi& api = MsiApi();
  // True only when the package already names the wanted platform; the components are then left
  // untouched.
  bool keep = false;
  {
    TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
    if (!database) return;
    TMsiHandle summary = OpenSummary(database.Get());
    if (!summary) return;
    std::wstring text(kTemplateBuffer, L'\0');
    DWORD size = static_cast<DWORD>(text.size());
    UINT type = 0;
    INT number = 0;
    FILETIME time{};
    if (api.SummaryInfoGetProperty(summary.Get(), kSummaryTemplate, &type, &number, &time, text.data(), &size) ==
        ERROR_SUCCESS)
      text.resize(size);
    else
      text.clear();
    // The template has the form platform;languages. For mode "x64" on an x64 host, "Intel;1033"
    // splits into "Intel" and "1033" and is written back as "x64;1033".
    size_t semicolon = text.find(L';');
    std::wstring platform = semicolon == std::wstring::npos ? text : text.substr(0, semicolon);
    std::wstring languages = semicolon == std::wstring::npos ? text : text.substr(semicolon + 1);
    std::wstring wanted = WantedPlatform(bitnessMode, arm64Host);
    if (!wanted.empty()) {
      keep = platform == wanted;
      platform = wanted;
    }
    api.SummaryInfoSetProperty(summary.Get(), kSummaryTemplate, VT_LPSTR, 0, nullptr, (platform + L";" + languages).c_str());
    api.SummaryInfoPersist(summary.Get());
    // This handle has used up its single update, so the page count below goes through a new one.
    // It is closed before the commit and the next open.
    summary.Reset();
    Commit(database.Get());
    if (arm64Host) {
      SetSummaryInteger(database.Get(), kSummaryPageCount, kArm64PageCount);
      Commit(database.Get());
    }
  }
  // The block above has closed its handles by now, so the package is not open twice when it is
  // opened for the components.
  if (keep) return;
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  bool win32 = bitnessMode == L"Win32";
  ModifyRows(database.Get(), L"SELECT `Attributes` FROM `Component`", [win32](MSIHANDLE row) {
    int attributes = MsiApi().RecordGetInteger(row, 1);
    // An empty column reads as the null marker, whose set bit would otherwise be written back as
    // an attribute.
    if (attributes == static_cast<int>(MSI_NULL_INTEGER)) attributes = 0;
    bool marked = attributes & kComponentKeep32Bit;
    // The engine's marker is read first and then removed, so it does not stay in the package. In
    // mode "x64", 0x008 becomes 0x108, but 0x208 becomes 0x008; in mode "Win32", 0x108 becomes
    // 0x008.
    attributes &= ~kComponentKeep32Bit;
    if (win32 || marked)
      attributes &= ~kComponent64Bit;
    else
      attributes |= kComponent64Bit;
    MsiApi().RecordSetInteger(row, 1, attributes);
  });
  Commit(database.Get());
}

void SetPackageWordCount(const std::wstring& packagePath) {
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  SetSummaryInteger(database.Get(), kSummaryWordCount, kWordCountCompressedElevated);
  Commit(database.Get());
}

void UpdateMsiShortcutNames(const std::wstring& packagePath, const std::vector<std::wstring>& triples) {
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  // Takes whole triples only: of seven entries, the last is ignored. The rows are matched by
  // directory, so all shortcuts in one directory get the same name and description.
  for (size_t i = 0; i + 2 < triples.size(); i += 3) {
    RunStatement(database.Get(), L"UPDATE `Shortcut` SET `Name`=? WHERE `Directory_`=?", {triples[i + 1], triples[i]});
    RunStatement(database.Get(), L"UPDATE `Shortcut` SET `Description`=? WHERE `Directory_`=?",
                 {triples[i + 2], triples[i]});
  }
  Commit(database.Get());
}

void UpdateMsiProgIds(const std::wstring& packagePath, const std::vector<std::wstring>& triples) {
  TMsiHandle database = OpenPackage(packagePath, kOpenDirect);
  if (!database) return;
  for (size_t i = 0; i + 2 < triples.size(); i += 3) {
    // Must come before the rename, because it finds the row by its old ProgId.
    RunStatement(database.Get(), L"UPDATE `ProgId` SET `Description`=? WHERE `ProgId`=?", {triples[i + 2], triples[i]});
    // The installer refuses an UPDATE of a primary key: the row is read, deleted and inserted renamed.
    const TMsiApi& api = MsiApi();
    TMsiHandle view;
    // All columns are selected, since the inserted row is this very record and has to carry the
    // other fields along.
    if (api.DatabaseOpenView(database.Get(), L"SELECT * FROM `ProgId` WHERE `ProgId`=?", view.Put()) != ERROR_SUCCESS)
      continue;
    TMsiHandle key = NewRecord({triples[i]});
    TMsiHandle row;
    // The insert happens only after a successful delete. The old row is thus gone before the new
    // one appears, and a triple whose two names are equal meets no duplicate key.
    if (api.ViewExecute(view.Get(), key.Get()) == ERROR_SUCCESS && api.ViewFetch(view.Get(), row.Put()) == ERROR_SUCCESS &&
        api.ViewModify(view.Get(), MSIMODIFY_DELETE, row.Get()) == ERROR_SUCCESS) {
      api.RecordSetString(row.Get(), 1, triples[i + 1].c_str());
      api.ViewModify(view.Get(), MSIMODIFY_INSERT, row.Get());
    }
    api.ViewClose(view.Get());
  }
  Commit(database.Get());
}

bool InstalledPackageCodeMatches(const std::wstring& productCode, const std::wstring& packageCode) {
  std::wstring installed;
  const TMsiApi& api = MsiApi();
  if (api.GetProductInfo) {
    std::wstring buffer(kProductInfoBuffer, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    // The size goes in as the buffer's room and comes back as the length without the null. When
    // the query fails, the installed code stays empty and equals only an empty PACKAGECODE.
    if (api.GetProductInfo(productCode.c_str(), INSTALLPROPERTY_PACKAGECODE, buffer.data(), &size) == ERROR_SUCCESS) {
      buffer.resize(size);
      installed = buffer;
    }
  }
  return LowerCase(installed) == LowerCase(packageCode);
}

int MsiProductState(const std::wstring& productCode) {
  // An empty code is answered here without asking the installer, with the same state as when the
  // function is lacking.
  if (productCode.empty()) return INSTALLSTATE_UNKNOWN;
  const TMsiApi& api = MsiApi();
  if (!api.QueryProductState) return INSTALLSTATE_UNKNOWN;
  return api.QueryProductState(productCode.c_str());
}

std::wstring ReadSummaryText(const std::wstring& packagePath, unsigned index) {
  TMsiHandle database = OpenPackage(packagePath, kOpenReadOnly);
  if (!database) return {};
  TMsiHandle summary;
  // An update count of 0 opens the summary for reading only, in keeping with the read-only
  // database.
  if (MsiApi().GetSummaryInformation(database.Get(), nullptr, 0, summary.Put()) != ERROR_SUCCESS) return {};
  std::wstring text(kTemplateBuffer, L'\0');
  DWORD size = static_cast<DWORD>(text.size());
  UINT type = 0;
  INT number = 0;
  FILETIME time{};
  // Text that does not fit the fixed buffer, more than 259 characters and the null, makes the call
  // fail and reads as empty.
  if (MsiApi().SummaryInfoGetProperty(summary.Get(), index, &type, &number, &time, text.data(), &size) != ERROR_SUCCESS)
    return {};
  text.resize(size);
  return text;
}

// Returns -1 when the package or the property cannot be read, so a stored -1 looks the same as a
// failure.
int ReadSummaryInteger(const std::wstring& packagePath, unsigned index) {
  TMsiHandle database = OpenPackage(packagePath, kOpenReadOnly);
  if (!database) return -1;
  TMsiHandle summary;
  if (MsiApi().GetSummaryInformation(database.Get(), nullptr, 0, summary.Put()) != ERROR_SUCCESS) return -1;
  UINT type = 0;
  INT number = -1;
  FILETIME time{};
  DWORD size = 0;
  if (MsiApi().SummaryInfoGetProperty(summary.Get(), index, &type, &number, &time, nullptr, &size) != ERROR_SUCCESS)
    return -1;
  return number;
}

std::vector<std::wstring> ReadPackageColumn(const std::wstring& packagePath, const std::wstring& query) {
  std::vector<std::wstring> values;
  TMsiHandle database = OpenPackage(packagePath, kOpenReadOnly);
  if (!database) return values;
  const TMsiApi& api = MsiApi();
  TMsiHandle view;
  if (api.DatabaseOpenView(database.Get(), query.c_str(), view.Put()) != ERROR_SUCCESS) return values;
  if (api.ViewExecute(view.Get(), 0) == ERROR_SUCCESS) {
    TMsiHandle row;
    // Put closes the previous row before the next fetch fills the handle. A failed fetch ends the
    // loop like the end of the rows does, and the values read so far are returned.
    while (api.ViewFetch(view.Get(), row.Put()) == ERROR_SUCCESS) {
      // Integer columns come back as their decimal text.
      values.push_back(MsiRecordText(row.Get(), 1));
    }
  }
  api.ViewClose(view.Get());
  return values;
}
