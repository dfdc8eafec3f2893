/*
 * Runs one Windows Installer package (install, advertise, remove or patch) on a worker thread and
 * turns the outcome into a result code and an error text. RunMsiPackage starts the worker and
 * waits. The worker's Execute shortens the folders, writes a properties file for the package,
 * adjusts the package itself, registers the two message callbacks and makes the installer call.
 * Those callbacks feed progress, message boxes and the user's cancel back through the worker's own
 * fields. The functions outside the unnamed namespace, RunMsiPackage aside, hold the decisions:
 * command line, properties text, message rules, progress arithmetic and final result.
 */
#include "system/MsiPackageRun.h"

#include <aclapi.h>

#include <algorithm>
#include <memory>

#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/Taskbar.h"
#include "foundation/UserDialogs.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "foundation/Workers.h"
#include "system/MsiApi.h"
#include "system/MsiDatabase.h"
#include "system/SetupLog.h"

namespace {

// The installer's own names (searched upper-cased); such variables stay out of the properties file.
constexpr const wchar_t* kStandardMsiProperties[] = {
    L"MSIFASTINSTALL", L"MSIINSTALLPERUSER", L"MSIDISABLEEEUI", L"MSIUNINSTALLSUPERSEDEDCOMPONENTS",
    L"MSIRESTARTMANAGERCONTROL", L"MSIARPSETTINGSIDENTIFIER", L"MsiLogging", L"MsiLogFileLocation",
    L"MsiSystemRebootPending", L"MsiRunningElevated", L"MsiRestartManagerSessionKey", L"MSIDISABLERMRESTART",
    L"MSIRMSHUTDOWN", L"MSIUSEREALADMINDETECTION", L"MinorUpdateTargetRTM", L"MSIDISABLELUAPATCHING",
    L"MSIENFORCEUPGRADECOMPONENTRULES", L"MSIPATCHREMOVE", L"MsiPatchRemovalList", L"MsiUISourceResOnly",
    L"MsiUIHideCancel", L"MsiUIProgressOnly", L"ACTION", L"ALLUSERS", L"ARPAUTHORIZEDCDFPREFIX", L"ARPCOMMENTS",
    L"ARPCONTACT", L"ARPINSTALLLOCATION", L"ARPNOMODIFY", L"ARPNOREMOVE", L"ARPNOREPAIR", L"ARPPRODUCTICON",
    L"ARPREADME", L"ARPSIZE", L"ARPSYSTEMCOMPONENT", L"ARPURLINFOABOUT", L"ARPURLUPDATEINFO",
    L"AVAILABLEFREEREG", L"CCP_DRIVE", L"DEFAULTUIFONT", L"DISABLEADVTSHORTCUTS", L"DISABLEMEDIA",
    L"DISABLEROLLBACK", L"EXECUTEACTION", L"EXECUTEMODE", L"FASTOEM", L"INSTALLLEVEL", L"LIMITUI", L"LOGACTION",
    L"MEDIAPACKAGEPATH", L"MSINODISABLEMEDIA", L"PRIMARYFOLDER", L"PRIVILEGED", L"PROMPTROLLBACKCOST", L"REBOOT",
    L"REBOOTPROMPT", L"ROOTDRIVE", L"SEQUENCE", L"SHORTFILENAMES", L"TRANSFORMS", L"TRANSFORMSATSOURCE",
    L"TRANSFORMSSECURE", L"DATE", L"TIME", L"ADDDEFAULT", L"ADDLOCAL", L"ADDSOURCE", L"ADVERTISE", L"COMPADDLOCAL",
    L"COMPADDSOURCE", L"FILEADDDEFAULT", L"FILEADDLOCAL", L"FILEADDSOURCE", L"PATCH", L"REINSTALL",
    L"REINSTALLMODE", L"REMOVE", L"ALPHA", L"BORDERSIDE", L"BORDERTOP", L"CAPTIONHEIGHT", L"COLORBITS", L"INTEL",
    L"INTEL64", L"MSIAMD64", L"PHYSICALMEMORY", L"SCREENX", L"SCREENY", L"TEXTHEIGHT", L"VIRTUALMEMORY",
    L"AFTERREBOOT", L"COSTINGCOMPLETE", L"INSTALLED", L"MSICHECKCRCS", L"MSIUIHIDECANCEL", L"MSIUIPROGRESSONLY",
    L"MSIUISOURCERESONLY", L"NOCOMPANYNAME", L"NOUSERNAME", L"OUTOFDISKSPACE", L"OUTOFNORBDISKSPACE",
    L"PRESELECTED", L"PRIMARYVOLUMEPATH", L"PRIMARYVOLUMESPACEAVAILABLE", L"PRIMARYVOLUMESPACEREMAINING",
    L"PRIMARYVOLUMESPACEREQUIRED", L"PRODUCTLANGUAGE", L"REPLACEINUSEFILES", L"RESUME", L"ROLLBACKDISABLED",
    L"UILEVEL", L"UPDATESTARTED", L"UPGRADINGPRODUCTCODE", L"VERSIONMSI", L"ADMINPROPERTIES", L"COMPANYNAME",
    L"LOGONUSER", L"MSIHIDDENPROPERTIES", L"PIDKEY", L"PRODUCTID", L"USERLANGUAGEID", L"USERNAME", L"USERSID",
    L"ADMINTOOLSFOLDER", L"APPDATAFOLDER", L"COMMONAPPDATAFOLDER", L"COMMONFILES64FOLDER", L"COMMONFILESFOLDER",
    L"DESKTOPFOLDER", L"FAVORITESFOLDER", L"FONTSFOLDER", L"LOCALAPPDATAFOLDER", L"MYPICTURESFOLDER",
    L"PERSONALFOLDER", L"PROGRAMFILES64FOLDER", L"PROGRAMFILESFOLDER", L"PROGRAMMENUFOLDER", L"SENDTOFOLDER",
    L"STARTMENUFOLDER", L"STARTUPFOLDER", L"SYSTEM16FOLDER", L"SYSTEM64FOLDER", L"SYSTEMFOLDER", L"TEMPFOLDER",
    L"TEMPLATEFOLDER", L"WINDOWSFOLDER", L"WINDOWSVOLUME", L"PATCHNEWPACKAGECODE", L"PATCHNEWSUMMARYCOMMENTS",
    L"PATCHNEWSUMMARYSUBJECT", L"ARPHELPLINK", L"ARPHELPTELEPHONE", L"DISKPROMPT", L"ISADMINPACKAGE", L"LEFTUNI",
    L"MANUFACTURER", L"MediaSourceDir", L"MSIINSTANCEGUID", L"MSINEWINSTANCE", L"PIDTEMPLATE", L"PRODUCTCODE",
    L"PRODUCTNAME", L"PRODUCTSTATE", L"PRODUCTVERSION", L"UPGRADECODE", L"ADMINUSER", L"COMPUTERNAME",
    L"MSINTPRODUCTTYPE", L"MSINTSUITEBACKOFFICE", L"MSINTSUITEDATACENTER", L"MSINTSUITEENTERPRISE",
    L"MSINTSUITESMALLBUSINESS", L"MSINTSUITESMALLBUSINESSRESTRICTED", L"MSINTSUITEWEBSERVER",
    L"MSINTSUITEPERSONAL", L"MSINETASSEMBLYSUPPORT", L"MSIWIN32ASSEMBLYSUPPORT", L"OLEADVTSUPPORT",
    L"REDIRECTEDDLLSUPORT", L"REMOTEADMINTS", L"SERVICEPACKLEVEL", L"SERVICEPACKLEVELMINOR", L"SHAREDWINDOWS",
    L"SHELLADVTSUPPORT", L"SYSTEMLANGUAGEID", L"TERMINALSERVER", L"TTCSUPPORT", L"VERSION9X", L"VERSIONDATABASE",
    L"VERSIONNT", L"VERSIONNT64", L"WINDOWSBUILD", L"ORIGINALDATABASE", L"SourceDir", L"SRCDIR", L"",
    L"CLEANUPUNINSTALLROLLBACK", L"CLIENTPROCESSID", L"CLIENTUILEVEL", L"CURRENTDIRECTORY", L"DATABASE",
    L"SUPPORTDIR", L"PACKAGECODE", L"PACKAGECODECHANGING", L"SOURCEDIRPRODUCT"};

constexpr const wchar_t* kProgressTitle = L"Windows Installer";
constexpr const wchar_t* kRecordEnd = L"$ex";
// Folder under the engine cache whose presence tells Execute that the product was advertised
// earlier.
constexpr const wchar_t* kAdvertisedFolder = L"__ad";
constexpr const wchar_t* kTempPackagesKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\TempPackages";
constexpr int kPercentRange = 100;
// Characters offered to the installer when OnRecord has a record formatted. A longer text makes
// the call fail, and the box then lists the record's fields alone.
constexpr size_t kFormatBuffer = 26100;
// Every message kind but the files-in-use one; the second adds Restart Manager's questions.
constexpr DWORD kMessageFilterNoRestartManager = 0x7FDF;
constexpr DWORD kMessageFilter = 0x1B007FFF;
// Every kind of log line from fatal exits through extra debugging output, files-in-use excepted.
constexpr DWORD kLogMode = 0x3FDF;
// Append is required because WriteLogHeader puts its own lines into the same log before the
// installer opens it; without it the header would be lost.
constexpr DWORD kLogAppendAndFlush = INSTALLLOGATTRIBUTES_APPEND | INSTALLLOGATTRIBUTES_FLUSHEACHLINE;
// A message type carries its kind in the top byte and message box style bits below. For example
// 0x03000004 splits into kind 3, a user message, and style 4, MB_YESNO.
constexpr UINT kMessageKindShift = 24;
constexpr UINT kStyleBits = 0x00FFFFFF;
// INSTALLMESSAGE_RMFILESINUSE after the shift, ready to be compared with a kind.
constexpr UINT kRestartManagerFilesInUse = 0x19;

// A decimal integer and nothing else.
bool ParseInt64(const std::wstring& text, int64_t& value) {
  // wcstoll skips leading blanks and stops at the first foreign character, so both ends are
  // checked below: "12" passes, while " 12", "12a" and an empty text fail. The value is written
  // even when the result is false, so callers must test the result first.
  wchar_t* end = nullptr;
  value = std::wcstoll(text.c_str(), &end, 10);
  return !text.empty() && end && *end == L'\0' && !iswspace(text[0]);
}

// Looks a name up in a flat list of name, value, name, value. The first match wins, a name without
// a value at the end is ignored, and a missing name gives an empty text, which callers can't tell
// from an empty value.
std::wstring ValueOf(const std::vector<std::wstring>& pairs, const std::wstring& name) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (SameText(pairs[i], name)) return pairs[i + 1];
  return {};
}

// True for a drive letter with a colon, or for a network path with both a server and something
// after it: "\\srv\s" passes, "\\srv\" and "\\srv" do not.
bool HasDrivePart(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':' && iswalpha(path[0])) return true;
  if (path.rfind(L"\\\\", 0) != 0) return false;
  size_t server = path.find(L'\\', 2);
  return server != std::wstring::npos && server > 2 && server + 1 < path.size();
}

// One record is the name, the value and an end mark, each on its own line. The mark is needed
// because a value may itself span several lines once its newlines are decoded.
void AppendRecord(std::wstring& out, const std::wstring& name, const std::wstring& value) {
  out += name + L"\r\n" + value + L"\r\n" + kRecordEnd + L"\r\n";
}

// Removes the line break and full stop that system messages end with, along with trailing blanks
// and control characters: "Access is denied.\r\n" becomes "Access is denied".
std::wstring Trimmed(std::wstring text) {
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

// On failure the path comes back unchanged and the flag is set, so the caller can quote it
// instead. The flag is overwritten on each call, so it must be used before the next one.
std::wstring ShortFormOf(const std::wstring& path, bool& failed) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetShortPathNameLong(path, buffer, MAX_PATH);
  failed = length == 0 || length >= MAX_PATH;
  return failed ? path : std::wstring(buffer, length);
}

// A file only the current user can read or change: its access list names
// the user alone and inherits nothing from the folder.
bool WriteUserOnlyFile(const std::wstring& path, const std::string& bytes) {
  std::vector<BYTE> sid = ProcessUserSid();
  if (sid.empty()) return false;
  // ACCESS_ALLOWED_ACE already counts the first DWORD of the SID, so this is slightly more than
  // needed, which InitializeAcl accepts.
  DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid.data());
  std::vector<BYTE> aclBytes(aclSize);
  PACL acl = reinterpret_cast<PACL>(aclBytes.data());
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid.data()))
    return false;
  // Deleting first and then insisting on CREATE_NEW means the bytes never go into a file that
  // already existed, with its old access list or with handles others still hold. If the old file
  // can't be deleted, the creation fails and nothing is written.
  DeleteFileW(path.c_str());
  // WRITE_DAC is requested so that the access list can be replaced through this handle. Share mode
  // 0 keeps other openers out while the file is being filled.
  TUniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file) return false;
  // Restricted before the first byte is written.
  if (SetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, acl, nullptr) != ERROR_SUCCESS)
    return false;
  DWORD written = 0;
  return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Deletes the values under the installer's TempPackages key whose name contains this product code.
// Execute calls it before anything else; an empty code returns at once, since it would match every
// name.
void ClearTempPackages(const std::wstring& productCode) {
  if (productCode.empty()) return;
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTempPackagesKey, 0, KEY_READ | KEY_SET_VALUE, &raw) != ERROR_SUCCESS) return;
  TUniqueKey key(raw);
  std::wstring code = UpperCase(productCode);
  // Names are collected first and deleted afterwards, because deleting during the enumeration
  // would shift the indexes and skip entries.
  std::vector<std::wstring> doomed;
  for (DWORD i = 0;; ++i) {
    wchar_t name[1024];
    DWORD size = ARRAYSIZE(name);
    if (RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring(name, size).find(code) != std::wstring::npos) doomed.emplace_back(name, size);
  }
  for (const auto& name : doomed) RegDeleteValueW(key.Get(), name.c_str());
}

bool ReadKeyText(HKEY key, const wchar_t* name, std::wstring& text) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // Registry text need not be stored with a terminator, so one spare character is reserved.
  // Whatever terminators did come with it are stripped below, which lets callers append to the
  // text.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  text = buffer;
  return true;
}

void WriteKeyText(HKEY key, const std::wstring& name, const std::wstring& text, DWORD type) {
  RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A key that is absent or can't be opened for writing gives an empty handle, and callers use that
// as the test for skipping the key.
TUniqueKey OpenForChange(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE, &raw) != ERROR_SUCCESS) return TUniqueKey();
  return TUniqueKey(raw);
}

// Points the installed product's source list at the folders of this run, so
// a removal finds the package where this setup keeps it.
void RepairInstallerSourceList(const std::wstring& packed, const std::wstring& msiDir, const std::wstring& dataDir,
                               const std::wstring& mediaDir) {
  if (packed.empty()) return;
  // The 9x registry has no expandable strings.
  const DWORD sourceType = IsWindowsNtFamily() ? REG_EXPAND_SZ : REG_SZ;
  // The per-user and the per-machine registration are both tried, since the product may be known
  // under either; a root without the product is passed over.
  const std::pair<HKEY, std::wstring> roots[] = {{HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Installer\\Products\\"},
                                                 {HKEY_CLASSES_ROOT, L"Installer\\Products\\"}};
  for (const auto& [root, base] : roots) {
    std::wstring product = base + packed;
    if (TUniqueKey key = OpenForChange(root, product + L"\\SourceList\\")) {
      std::wstring last;
      if (ReadKeyText(key.Get(), L"LastUsedSource", last)) {
        // The value has the form type;index;path. Everything up to the last semicolon is kept and
        // only the path is replaced: "n;1;C:\Old\" becomes "n;1;" followed by the package folder.
        // A value without a semicolon is replaced as a whole.
        size_t semicolon = last.find_last_of(L';');
        last = semicolon == std::wstring::npos ? std::wstring() : last.substr(0, semicolon + 1);
        WriteKeyText(key.Get(), L"LastUsedSource", last + msiDir, sourceType);
      }
    }
    if (TUniqueKey key = OpenForChange(root, product + L"\\SourceList\\Media\\")) {
      std::wstring media;
      if (ReadKeyText(key.Get(), L"MediaPackage", media)) WriteKeyText(key.Get(), L"MediaPackage", mediaDir, REG_SZ);
    }
    if (TUniqueKey key = OpenForChange(root, product + L"\\SourceList\\Net\\")) {
      // Network sources are values named by number. The highest is found so that new entries don't
      // overwrite existing ones: with 1 and 2 present, the package folder becomes 3 and the data
      // folder 4. Names that aren't numbers are ignored, and an empty key starts at 1.
      long highest = 0;
      for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = ARRAYSIZE(name);
        if (RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        int64_t number = 0;
        if (ParseInt64(std::wstring(name, size), number) && number > highest) highest = static_cast<long>(number);
      }
      WriteKeyText(key.Get(), std::to_wstring(highest + 1), msiDir, REG_EXPAND_SZ);
      WriteKeyText(key.Get(), std::to_wstring(highest + 2), dataDir, REG_EXPAND_SZ);
    }
  }
}

std::wstring ProcessUserName() {
  wchar_t name[256];
  DWORD size = ARRAYSIZE(name);
  std::wstring user = GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
  wchar_t domain[256];
  DWORD domainSize = GetEnvironmentVariableW(L"USERDOMAIN", domain, ARRAYSIZE(domain));
  return domainSize > 0 && domainSize < ARRAYSIZE(domain) ? std::wstring(domain) + L"\\" + user : user;
}

// The run on its worker. The installer calls the UI handlers on this thread.
class TMsiWorker : public TWorker {
public:
  explicit TMsiWorker(const TMsiRunRequest& request) : request_(request) {
    // Advertising counts as an install from here on. Execute derives removal from Install being
    // false, so without this an advertise request could be run as a removal.
    if (request_.Advertise) request_.Install = true;
  }
  ~TMsiWorker() override {
    try {
      // The thread uses the fields of this class, which are destroyed right after this body, so it
      // must have ended by then.
      WaitFor();
    } catch (...) {
      // Raised again to the waiter already.
    }
  }

  // These four are the worker's results, filled in by Execute and its helpers and read by
  // RunMsiPackage once the wait is over.
  bool Failed = false;
  bool RebootNeeded = false;
  // Set when a cancel was seen before the installer was called, so that MsiRunResult doesn't take
  // the untouched Failed flag for a success.
  bool CallSkipped = false;
  std::wstring ErrorText;

protected:
  void Execute() override;

private:
  static int WINAPI StringHandler(LPVOID context, UINT type, LPCWSTR text);
  static int WINAPI RecordHandler(LPVOID context, UINT type, MSIHANDLE record);
  int OnMessage(UINT type, const std::wstring& text);
  int OnRecord(UINT type, MSIHANDLE record);
  int ShowBox(const std::wstring& text, UINT style, TMsiTaskbarMode mode);
  UINT CallWithBusyRetry(const std::function<UINT()>& call);
  UINT RemoveThroughSession(const TMsiCommandLineInputs& line);
  void SyncShortcuts(TMsiPinMoment moment);
  void WriteLogHeader(const std::wstring& msiDir, const std::wstring& mediaDir);
  void TakeResult(UINT code);

  TMsiRunRequest request_;
  TMsiProgress progress_;
  // Text of the latest fatal or error message, used by Execute when the result code has no text of
  // its own.
  std::wstring lastInstallerMessage_;
  bool silent_ = false;
  std::wstring caption_;
};

// Sets the taskbar mode around the box and clears it afterwards. Normal mode makes neither call,
// so the display stays as it was.
int TMsiWorker::ShowBox(const std::wstring& text, UINT style, TMsiTaskbarMode mode) {
  if (mode != TMsiTaskbarMode::kNormal) SetProgressMode(true, mode == TMsiTaskbarMode::kError, false);
  int answer = UserDialogs().ShowMessageBox(request_.OwnerWindow, text, caption_, style);
  if (mode != TMsiTaskbarMode::kNormal) SetProgressMode(false, false, false);
  return answer;
}

// Handles one text message from the installer: MsiMessageRule decides, the progress state is
// updated, a box is shown if the rule asks for one, and the return value is the answer the
// installer acts on. A silent run takes the rule's prepared answer instead of asking.
int TMsiWorker::OnMessage(UINT type, const std::wstring& text) {
  UINT kind = type >> kMessageKindShift;
  TMsiMessageRule rule = MsiMessageRule(type);
  int result = rule.Result;
  if (rule.KeepsText) lastInstallerMessage_ = text;
  if (kind == (INSTALLMESSAGE_ACTIONSTART >> kMessageKindShift)) progress_.ActionStart(text);
  if (kind == (INSTALLMESSAGE_ACTIONDATA >> kMessageKindShift)) progress_.ActionData(text);
  if (kind == (INSTALLMESSAGE_PROGRESS >> kMessageKindShift)) progress_.ApplyRecord(text);
  if (rule.ShowsBox) {
    if (silent_) {
      result = rule.SilentResult;
    } else {
      std::wstring shown = rule.TitleMessage ? EngineMessage(rule.TitleMessage) + L"\r\r" + text : text;
      // Ordinary messages carry their buttons in the low bits of the type. Restart Manager's
      // question gets Yes, No and Cancel here, and RestartManagerAnswer translates the button into
      // what the installer expects.
      UINT style = rule.YesNoCancel ? MB_YESNOCANCEL : (type & kStyleBits);
      int button = ShowBox(shown, style | rule.Icon, rule.Taskbar);
      result = rule.YesNoCancel ? RestartManagerAnswer(button) : button;
    }
  }
  // The progress report is also where the user's cancel reaches the installer.
  if (Report(progress_.ActionText, progress_.Position, progress_.Total, progress_.Minimum)) result = IDCANCEL;
  return result;
}

// Handles just the two files-in-use kinds, which arrive as records so that the programs can be
// listed one by one. Other kinds return 0, meaning not handled here. A silent run answers 1, the
// value of IDOK.
int TMsiWorker::OnRecord(UINT type, MSIHANDLE record) {
  UINT kind = type >> kMessageKindShift;
  if (kind != (INSTALLMESSAGE_FILESINUSE >> kMessageKindShift) && kind != kRestartManagerFilesInUse) return 0;
  if (silent_) return 1;
  const TMsiApi& api = MsiApi();
  std::wstring text(kFormatBuffer, L'\0');
  DWORD size = static_cast<DWORD>(text.size());
  if (api.FormatRecord && api.FormatRecord(0, record, text.data(), &size) == ERROR_SUCCESS)
    text.resize(size);
  else
    text.clear();
  text += L"\r";
  UINT fields = api.RecordGetFieldCount ? api.RecordGetFieldCount(record) : 0;
  // Field 0 of a record is its format template, so the data starts at 1.
  for (UINT i = 1; i <= fields; ++i) {
    std::wstring field = MsiRecordText(record, i);
    int64_t number = 0;
    // Process ids say nothing to the user.
    if (!field.empty() && !ParseInt64(field, number)) text += L"\r" + field;
  }
  int button = ShowBox(EngineMessage(emFilesInUse) + L"\r\r" + text, MB_YESNOCANCEL | MB_ICONWARNING,
                       TMsiTaskbarMode::kPaused);
  return RestartManagerAnswer(button);
}

int WINAPI TMsiWorker::StringHandler(LPVOID context, UINT type, LPCWSTR text) {
  // An exception must not travel through the installer's own stack frames, so it ends here and the
  // message counts as not handled.
  try {
    return static_cast<TMsiWorker*>(context)->OnMessage(type, text ? text : L"");
  } catch (...) {
    return 0;
  }
}

int WINAPI TMsiWorker::RecordHandler(LPVOID context, UINT type, MSIHANDLE record) {
  try {
    return static_cast<TMsiWorker*>(context)->OnRecord(type, record);
  } catch (...) {
    return 0;
  }
}

// Repeats a call for as long as another installation holds the installer, until the waiting limit
// is used up or the user cancels. With an interval of 5000 and a limit of 12000, the checks see 0,
// 5000 and 10000 waited, giving three retries after the first call. On cancel or timeout the busy
// code is returned, and TakeResult treats it as a failure.
UINT TMsiWorker::CallWithBusyRetry(const std::function<UINT()>& call) {
  UINT code = call();
  DWORD waited = 0;
  int dots = 0;
  while (code == ERROR_INSTALL_ALREADY_RUNNING && waited < request_.BusyRetryLimitMs) {
    // Cycles through one, two and three dots, to show that the wait is alive while the bar stays
    // full.
    dots = dots % 3 + 1;
    Report(kProgressTitle + std::wstring(L" ") + std::wstring(static_cast<size_t>(dots), L'.'), kPercentRange,
           kPercentRange, 0);
    if (SleepOrCancel(request_.BusyRetryIntervalMs)) break;
    // Counting at least 1 keeps an interval of zero from looping without end. The time spent
    // inside the calls isn't counted.
    waited += std::max<DWORD>(request_.BusyRetryIntervalMs, 1);
    code = call();
  }
  return code;
}

// Removes the product by opening a session on the package, setting the properties one by one and
// running the INSTALL action. Execute takes this path on the 9x family, where no command line is
// passed.
UINT TMsiWorker::RemoveThroughSession(const TMsiCommandLineInputs& line) {
  const TMsiApi& api = MsiApi();
  if (!api.OpenPackage || !api.SetProperty || !api.DoAction) return ERROR_CALL_NOT_IMPLEMENTED;
  TMsiHandle session;
  UINT opened = api.OpenPackage(request_.PackagePath.c_str(), session.Put());
  if (opened != ERROR_SUCCESS) return opened;
  for (const auto& [name, value] : MsiSessionRemovalProperties(line))
    api.SetProperty(session.Get(), name.c_str(), value.c_str());
  SyncShortcuts(TMsiPinMoment::kBeforeCall);
  UINT code = CallWithBusyRetry([&] { return api.DoAction(session.Get(), L"INSTALL"); });
  // DoAction reports plain success even when a restart is wanted, so the session's run modes are
  // asked while the session is still open.
  if (code == ERROR_SUCCESS && api.GetMode &&
      (api.GetMode(session.Get(), MSIRUNMODE_REBOOTATEND) || api.GetMode(session.Get(), MSIRUNMODE_REBOOTNOW)))
    RebootNeeded = true;
  return code;
}

void TMsiWorker::SyncShortcuts(TMsiPinMoment moment) {
  // The callback is optional. It goes through Synchronize because this code runs on the worker
  // thread.
  if (request_.ShortcutSync) Synchronize([&] { request_.ShortcutSync(moment); });
}

void TMsiWorker::TakeResult(UINT code) {
  // RebootNeeded is left alone on plain success, because RemoveThroughSession may already have set
  // it.
  if (code == ERROR_SUCCESS) return;
  // Both codes mean the installation succeeded, so they leave Failed unset.
  if (code == ERROR_SUCCESS_REBOOT_REQUIRED || code == ERROR_SUCCESS_REBOOT_INITIATED) {
    RebootNeeded = true;
    return;
  }
  Failed = true;
  ErrorText = MsiResultText(code);
}

void TMsiWorker::WriteLogHeader(const std::wstring& msiDir, const std::wstring& mediaDir) {
  // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, so a bare file name
  // yields an empty folder and no directory is made.
  std::wstring folder = request_.LogPath.substr(0, request_.LogPath.find_last_of(L'\\') + 1);
  if (!folder.empty()) ForceDirectoriesLong(folder);
  // The secret values are blanked in a copy. request_ keeps the originals.
  std::vector<std::wstring> records = request_.OperationRecords;
  for (size_t i = 0; i + 1 < records.size(); i += 2)
    if (std::find(request_.SecretRecords.begin(), request_.SecretRecords.end(), records[i]) !=
        request_.SecretRecords.end())
      records[i + 1].clear();
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t date[64] = {}, time[64] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, ARRAYSIZE(date));
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, ARRAYSIZE(time));
  const std::wstring lines[] = {L"=== " + request_.WizardCaption + L": Applying Changes @" + date + L" " + time + L" ===",
                                L"", L"*** Variables ***", ListToCommaText(request_.Variables), L"",
                                L"*** Properties ***", ListToCommaText(records), L"", L"*** MSI Database ***",
                                request_.PackagePath, L"", L"*** GUID ***", request_.ProductCode, L"",
                                L"*** Data Directory ***", request_.DataDir, L"", L"*** Media Directory ***", mediaDir,
                                L"", L"*** MSI Directory ***", msiDir, L"", L""};
  for (const auto& line : lines) AppendInstallLogLine(line);
  if (MsiApi().EnableLog) MsiApi().EnableLog(kLogMode, request_.LogPath.c_str(), kLogAppendAndFlush);
}

void TMsiWorker::Execute() {
  const TMsiApi& api = MsiApi();
  // The steps below depend on their order: folders are created before they are shortened, the
  // package is edited before the installer opens it, and the callbacks are set before the call
  // that triggers them.
  ClearTempPackages(request_.ProductCode);
  std::wstring packageFolder = request_.PackagePath.substr(0, request_.PackagePath.find_last_of(L'\\') + 1);
  bool shortFailed = false;
  std::wstring msiDir = ShortFormOf(packageFolder, shortFailed);
  // A short path normally has no spaces and can go on the command line bare. If shortening failed
  // or a space is left, the value needs quotes.
  bool msiDirQuoted = shortFailed || msiDir.find(L' ') != std::wstring::npos;
  bool sourcesQuoted = false;
  std::wstring dataDir = request_.DataDir, setupSourceDir = request_.SetupSourceDir;
  // An msp package takes its files from the setup source folder. For the others the data folder is
  // created now, because a short name exists only for a folder that is there.
  if (!SameText(ExtractExtNoDot(request_.PackagePath), L"msp")) {
    if (!dataDir.empty()) ForceDirectoriesLong(dataDir);
  } else if (!setupSourceDir.empty() && IsExistingFolder(setupSourceDir)) {
    setupSourceDir = ShortFormOf(setupSourceDir, shortFailed);
    sourcesQuoted = shortFailed || setupSourceDir.find(L' ') != std::wstring::npos;
  }
  if (!dataDir.empty() && IsExistingFolder(dataDir)) {
    dataDir = ShortFormOf(dataDir, shortFailed);
    // Joined with the earlier value, because one flag covers both folders. shortFailed was just
    // overwritten by the call above, so it must be read here.
    sourcesQuoted = sourcesQuoted || shortFailed || dataDir.find(L' ') != std::wstring::npos;
  }
  // Taken after the shortening, so that the media folder is spelled the same way as the data
  // folder.
  std::wstring mediaDir = MsiMediaDirOf(dataDir);

  Report(kProgressTitle, 0, kPercentRange, 0);
  TMsiPropertiesInputs file;
  file.IsPatch = request_.IsPatch;
  file.Removal = !request_.Install && !request_.IsPatch;
  file.DataDir = dataDir;
  file.SetupSourceDir = setupSourceDir;
  file.MediaDir = mediaDir;
  file.OperationRecords = request_.OperationRecords;
  file.SecretRecords = request_.SecretRecords;
  file.Variables = request_.Variables;
  // Must be known before the callbacks are registered, since they consult it to decide whether a
  // box may appear. The caption is likewise needed by the first box.
  silent_ = UpperCase(ValueOf(request_.Variables, L"SILENT")) == L"TRUE";
  caption_ = ValueOf(request_.Variables, L"TITLE");
  std::wstring propertiesFile = EngineTempFolder() + request_.ProductCode;
  // The file may hold what the user typed: it never outlives the run.
  struct TRemove {
    std::wstring Path;
    ~TRemove() { DeleteFileW(Path.c_str()); }
  } removeProperties{propertiesFile};
  // The guard above is already in place, so the file is deleted after a failed write and on the
  // early return for a cancel as well.
  WriteUserOnlyFile(propertiesFile, BuildMsiPropertiesFile(file));

  Report(kProgressTitle, kPercentRange / 2, kPercentRange, 0);
  // A patch package is left as it is; the other kinds have properties, platform and word count set
  // in the package file before it is opened.
  if (!request_.IsPatch) {
    ApplyQueuedMsiProperties(request_.PackagePath, request_.SecretRecords);
    SetPackagePlatform(request_.PackagePath, request_.BitnessMode);
    SetPackageWordCount(request_.PackagePath);
  }
  Report(kProgressTitle, kPercentRange, kPercentRange, 0);
  // Asked before the call, which may change the answer. It decides between a reinstall and a first
  // install in BuildMsiCommandLine.
  bool productInstalled = MsiProductState(request_.ProductCode) == INSTALLSTATE_DEFAULT;

  // The last point at which a cancel prevents the run entirely: nothing has been logged, no source
  // list changed and the installer not yet called. Later cancels reach it through the callbacks.
  if (CancelRequested()) {
    CallSkipped = true;
    return;
  }
  if (!request_.LogPath.empty()) WriteLogHeader(msiDir, mediaDir);
  // With the installer's own interface off, its messages are left to the callbacks registered
  // below, which receive this worker as their context.
  if (api.SetInternalUI) api.SetInternalUI(static_cast<INSTALLUILEVEL>(INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY), nullptr);
  bool noRestartManager = GetVariable(L"QUIL_DISABLE_VISTA_RESTART_MANAGER") == L"TRUE";
  DWORD filter = noRestartManager ? kMessageFilterNoRestartManager : kMessageFilter;
  if (api.SetExternalUIRecord) api.SetExternalUIRecord(&RecordHandler, filter, this, nullptr);
  if (api.SetExternalUI) api.SetExternalUI(&StringHandler, filter, this);
  // A removal may need the package again, so the registered sources are corrected before the call.
  if (!request_.Install && !request_.IsPatch)
    RepairInstallerSourceList(request_.PackedProductCode, msiDir, dataDir, mediaDir);

  TMsiCommandLineInputs line;
  line.Kind = request_.IsPatch ? TMsiRunKind::kPatch : request_.Install ? TMsiRunKind::kInstall : TMsiRunKind::kRemove;
  // This comparison needs "TRUE" in capitals, unlike the SILENT one above, which accepts any case.
  line.AllUsers = ValueOf(request_.Variables, L"ALLUSERS") == L"TRUE";
  line.DisableRollback = GetVariable(L"QUIL_DISABLE_ROLLBACK") == L"TRUE";
  line.DisableRestartManager = noRestartManager;
  line.SourcesQuoted = sourcesQuoted;
  line.MsiDirQuoted = msiDirQuoted;
  line.ProductInstalled = productInstalled;
  line.Advertise = request_.Advertise;
  line.AdvertisedBefore =
      !request_.EngineCacheFolder.empty() && IsExistingFolder(AddTrailingBackslash(request_.EngineCacheFolder) + kAdvertisedFolder);
  line.PatchSourcesQuoted = sourcesQuoted;
  line.DataDir = dataDir;
  line.MsiDir = msiDir;
  line.MediaDir = mediaDir;
  line.SetupSourceDir = setupSourceDir;
  line.InstallLocation = request_.InstallLocation;
  std::wstring commandLine = BuildMsiCommandLine(line);

  // Stays in force if the needed installer function is unavailable, so a call that was not made is
  // reported as a failure.
  UINT code = ERROR_INSTALL_FAILURE;
  if (request_.IsPatch) {
    if (api.SourceListAddSource) {
      // A null user addresses the per-machine registration; the second call adds the same folder
      // for the current account. Both results are ignored, as the product may be registered under
      // just one of them.
      api.SourceListAddSource(request_.ProductCode.c_str(), nullptr, 0, setupSourceDir.c_str());
      api.SourceListAddSource(request_.ProductCode.c_str(), ProcessUserName().c_str(), 0, setupSourceDir.c_str());
    }
    SyncShortcuts(TMsiPinMoment::kBeforeCall);
    if (api.ApplyPatch)
      code = api.ApplyPatch(request_.PackagePath.c_str(), nullptr, INSTALLTYPE_DEFAULT, commandLine.c_str());
  } else if (line.Kind == TMsiRunKind::kRemove && !IsWindowsNtFamily()) {
    // No shortcut sync here: RemoveThroughSession does its own once the session is open and its
    // properties are set.
    code = RemoveThroughSession(line);
  } else {
    SyncShortcuts(TMsiPinMoment::kBeforeCall);
    if (api.InstallProduct)
      code = CallWithBusyRetry([&] { return api.InstallProduct(request_.PackagePath.c_str(), commandLine.c_str()); });
  }
  TMsiPinMoment after{};
  if (MsiPinMomentAfter(line.Kind, code, after)) SyncShortcuts(after);
  TakeResult(code);
  // The texts are tried from the most specific to the most general: the system's text for the
  // code, the installer's last error message, then a general failure message.
  if (Failed && ErrorText.empty()) ErrorText = lastInstallerMessage_;
  if (Failed && ErrorText.empty()) ErrorText = EngineMessage(emGeneralSetupFailure);
  // Drops a final full stop only when it is the sole one: "Setup failed." loses it, while "Error
  // 5. Try again." keeps both.
  size_t dot = ErrorText.find(L'.');
  if (dot != std::wstring::npos && dot + 1 == ErrorText.size()) ErrorText.pop_back();
}

// Makes the folder of a file current for a scope.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const std::wstring& file) {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD length = GetCurrentDirectoryW(ARRAYSIZE(buffer), buffer);
    // If the current folder can't be read or doesn't fit, saved_ stays empty and the destructor
    // leaves the folder alone. The current folder belongs to the whole process, so other threads
    // see the change too.
    saved_.assign(buffer, length < ARRAYSIZE(buffer) ? length : 0);
    size_t slash = file.find_last_of(L'\\');
    if (slash != std::wstring::npos) SetCurrentDirectoryW(file.substr(0, slash + 1).c_str());
  }
  ~TCurrentFolder() {
    if (!saved_.empty()) SetCurrentDirectoryW(saved_.c_str());
  }

private:
  std::wstring saved_;
};

} // namespace

// ---- the pure parts --------------------------------------------------------------------

bool IsStandardMsiProperty(const std::wstring& name) {
  // The list mixes spellings such as SourceDir and SRCDIR, so both sides are upper-cased before
  // they are compared.
  std::wstring upper = UpperCase(name);
  return std::any_of(std::begin(kStandardMsiProperties), std::end(kStandardMsiProperties),
                     [&](const wchar_t* known) { return UpperCase(known) == upper; });
}

std::array<int64_t, 4> ParseMsiProgressFields(const std::wstring& text) {
  // Reads up to four "n: value" groups from the left: "1: 2 2: 25" gives {2, 25, 0, 0}. Groups are
  // stored by position, not by their label, and parsing stops at the first malformed one, leaving
  // the remaining fields zero.
  std::array<int64_t, 4> fields{};
  size_t at = 0;
  for (size_t field = 0; field < fields.size(); ++field) {
    if (at + 2 >= text.size() || text[at] < L'1' || text[at] > L'4' || text[at + 1] != L':' || text[at + 2] != L' ')
      break;
    at += 3;
    int64_t value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') value = value * 10 + (text[at++] - L'0');
    fields[field] = value;
    ++at; // the character that ends the number
  }
  return fields;
}

// Field 0 selects the kind of record: 0 starts a new bar, 1 sets the step per action data message,
// 2 moves the position and 3 enlarges the total. Empty text is ignored, because its fields would
// all be zero and look like a reset.
void TMsiProgress::ApplyRecord(const std::wstring& text) {
  if (text.empty()) return;
  std::array<int64_t, 4> f = ParseMsiProgressFields(text);
  switch (f[0]) {
  case 0:
    Minimum = 0;
    // A total of zero keeps the previous one, so the bar doesn't lose its range.
    if (f[1] != 0) Total = f[1] < 0 ? -f[1] : f[1];
    Position = 0;
    Step = 0;
    if (f[2] == 0) Direction = 1;
    if (f[2] == 1) Direction = -1;
    break;
  case 1:
    if (f[2] == 0) Step = 0;
    // From now on each ActionData call advances the position by this much: "1: 1 2: 500 3: 1"
    // makes every data message count 500. A third field of 0 switches that off, and progress then
    // comes from kind 2 records.
    if (f[2] == 1) Step = static_cast<int32_t>(f[1]);
    break;
  case 2: Position += Direction * f[1]; break;
  case 3: Total += f[1] < 0 ? -f[1] : f[1]; break;
  default: break;
  }
}

void TMsiProgress::ActionStart(const std::wstring& text) {
  size_t dot = text.find(L'.');
  // Keeps the description after the first full stop and blank: "Action 9:00:00: CopyFiles. Copying
  // new files" becomes "Copying new files". The min matters when the stop is the last character,
  // where substr would otherwise throw for starting past the end.
  ActionText = dot == std::wstring::npos ? text : text.substr(std::min(text.size(), dot + 2));
}

void TMsiProgress::ActionData(const std::wstring& text) {
  ActionText = text;
  Position += Step;
}

// The table behind OnMessage: whether a kind shows a box, with which heading, icon and taskbar
// mode, and what is answered. The braces are positional, so their order must follow the fields of
// TMsiMessageRule. Fatal exits and errors also keep their text for the final error message.
TMsiMessageRule MsiMessageRule(UINT messageType) {
  TMsiMessageRule rule;
  switch (messageType >> kMessageKindShift) {
  case INSTALLMESSAGE_FATALEXIT >> kMessageKindShift:
    return {true, emFatalError, MB_ICONERROR, TMsiTaskbarMode::kError, 0, 0, true, false};
  case INSTALLMESSAGE_ERROR >> kMessageKindShift:
    return {true, emError, MB_ICONERROR, TMsiTaskbarMode::kNormal, 1, 0, true, false};
  case INSTALLMESSAGE_WARNING >> kMessageKindShift:
    return {true, emWarning, MB_ICONWARNING, TMsiTaskbarMode::kPaused, 1, 0, false, false};
  case INSTALLMESSAGE_USER >> kMessageKindShift:
    return {true, 0, MB_ICONQUESTION, TMsiTaskbarMode::kPaused, 1, 0, false, false};
  case INSTALLMESSAGE_FILESINUSE >> kMessageKindShift:
    return {true, emFilesInUse, MB_ICONWARNING, TMsiTaskbarMode::kPaused, 1, 0, false, false};
  // Zero leaves the search for the source to the installer, which is the answer it requires for
  // this kind. Unknown kinds below get the same.
  case INSTALLMESSAGE_RESOLVESOURCE >> kMessageKindShift: rule.Result = 0; return rule;
  case INSTALLMESSAGE_OUTOFDISKSPACE >> kMessageKindShift:
    return {true, emOutOfDiskSpace, MB_ICONERROR, TMsiTaskbarMode::kError, 1, 0, false, false};
  case kRestartManagerFilesInUse:
    return {true, emFilesInUse, MB_ICONWARNING, TMsiTaskbarMode::kPaused, 1, 0, false, true};
  case INSTALLMESSAGE_INFO >> kMessageKindShift:
  case INSTALLMESSAGE_ACTIONSTART >> kMessageKindShift:
  case INSTALLMESSAGE_ACTIONDATA >> kMessageKindShift:
  case INSTALLMESSAGE_PROGRESS >> kMessageKindShift:
  case INSTALLMESSAGE_COMMONDATA >> kMessageKindShift:
  case INSTALLMESSAGE_INITIALIZE >> kMessageKindShift:
  case INSTALLMESSAGE_TERMINATE >> kMessageKindShift:
  case INSTALLMESSAGE_SHOWDIALOG >> kMessageKindShift: return rule;
  default: rule.Result = 0; return rule;
  }
}

// Yes lets the installer close the programs, No goes on with them open. Cancel falls to the
// default, and so does a box that could not be shown.
int RestartManagerAnswer(int button) {
  switch (button) {
  case IDYES: return IDOK;
  case IDNO: return IDIGNORE;
  default: return IDCANCEL;
  }
}

// Wraps the value in quotes and doubles those inside, as installer command lines require: My "App"
// becomes "My ""App""".
std::wstring QuoteMsiValue(const std::wstring& value) {
  std::wstring quoted = L"\"";
  for (wchar_t c : value) {
    quoted += c;
    if (c == L'"') quoted += L'"';
  }
  return quoted + L"\"";
}

// Builds the property list for ApplyPatch or InstallProduct. Each piece ends with a blank, so
// optional pieces can be joined without further checks.
std::wstring BuildMsiCommandLine(const TMsiCommandLineInputs& in) {
  auto value = [](const std::wstring& text, bool quoted) { return quoted ? QuoteMsiValue(text) : text; };
  std::wstring common = in.AllUsers ? L"ALLUSERS=1 " : L"ALLUSERS=\"\" ";
  if (in.DisableRollback) common += L"DISABLEROLLBACK=1 ";
  if (in.DisableRestartManager) common += L"MSIRESTARTMANAGERCONTROL=Disable ";
  if (in.Kind == TMsiRunKind::kPatch)
    return L"ADDLOCAL=ALL " + common + L"SRCDIR=" + value(in.SetupSourceDir, in.PatchSourcesQuoted) + L" SRCDIREX=" +
           value(in.SetupSourceDir, in.PatchSourcesQuoted) + L" ";
  // The two folders form one value, joined before quoting so that a single pair of quotes encloses
  // both. It therefore needs quotes as soon as either folder does.
  std::wstring sourceList = in.DataDir + L";" + in.MsiDir;
  // REBOOT=R suppresses restarts by the installer. The need for one comes back as a result code,
  // which TakeResult records.
  std::wstring sources = L"SRCDIR=" + value(in.DataDir, in.SourcesQuoted) + L" SOURCELIST=" +
                         value(sourceList, in.SourcesQuoted || in.MsiDirQuoted) + L" MEDIAPACKAGEPATH=" +
                         value(in.MediaDir, in.SourcesQuoted) + L" REBOOT=R ";
  if (in.Kind == TMsiRunKind::kRemove) return L"REMOVE=ALL " + common + sources;
  std::wstring first;
  // A product already present is reinstalled, with v in the mode making the installer use and
  // re-cache the given package rather than its cached copy. A product that had been advertised and
  // is now really installed gets its features added instead. An absent product is advertised or
  // installed in full.
  if (in.ProductInstalled)
    first = !in.Advertise && in.AdvertisedBefore ? L"ADDLOCAL=ALL ADVERTISE=\"\" " : L"REINSTALL=ALL REINSTALLMODE=vomus ";
  else
    first = in.Advertise ? L"ADVERTISE=ALL " : L"ADDLOCAL=ALL ";
  // ARPSYSTEMCOMPONENT keeps the package out of the system's list of programs, and the following
  // flags rule out removing, changing or repairing it from there.
  return first + common + L"ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION=" +
         QuoteMsiValue(in.InstallLocation) + L" " + sources;
}

// The removal values of BuildMsiCommandLine as separate pairs. They are set directly in the
// session, so nothing is quoted.
std::vector<std::pair<std::wstring, std::wstring>> MsiSessionRemovalProperties(const TMsiCommandLineInputs& in) {
  return {{L"ALLUSERS", in.AllUsers ? L"1" : L""},
          {L"REMOVE", L"ALL"},
          {L"SRCDIR", in.DataDir},
          {L"SOURCELIST", in.DataDir + L";" + in.MsiDir},
          {L"MEDIAPACKAGEPATH", in.MediaDir},
          {L"REBOOT", L"R"}};
}

bool MsiPinMomentAfter(TMsiRunKind kind, UINT code, TMsiPinMoment& moment) {
  // A success that asks for a restart counts as success. Shortcuts need attention after an install
  // or patch that worked and after a removal that didn't; in the other two cases the result is
  // false and the moment isn't written.
  bool succeeded = code == ERROR_SUCCESS || code == ERROR_SUCCESS_REBOOT_REQUIRED || code == ERROR_SUCCESS_REBOOT_INITIATED;
  if (kind != TMsiRunKind::kRemove && succeeded) {
    moment = TMsiPinMoment::kAfterSuccess;
    return true;
  }
  if (kind == TMsiRunKind::kRemove && !succeeded) {
    moment = TMsiPinMoment::kAfterFailedRemoval;
    return true;
  }
  return false;
}

// Writes the folder records first, then the operation records, then the variables, and converts
// the whole to UTF-8. Secret names keep their record but with an empty value.
std::string BuildMsiPropertiesFile(const TMsiPropertiesInputs& in) {
  std::wstring out;
  AppendRecord(out, L"SourceDir", in.IsPatch ? in.SetupSourceDir : in.DataDir);
  if (in.IsPatch)
    AppendRecord(out, L"SRCDIREX", in.SetupSourceDir);
  else
    AppendRecord(out, L"MEDIAPACKAGEPATH", in.MediaDir);
  for (size_t i = 0; i + 1 < in.OperationRecords.size(); i += 2) {
    const std::wstring& name = in.OperationRecords[i];
    bool secret = std::find(in.SecretRecords.begin(), in.SecretRecords.end(), name) != in.SecretRecords.end();
    std::wstring value = secret ? std::wstring() : ExpandPathVariables(DecodeNewlines(in.OperationRecords[i + 1]));
    // On removal, a full path that no longer exists is replaced by the data folder: with D:\Old
    // gone, the record gets DataDir. Values without a drive or share are left alone, since they
    // may not be paths at all.
    if (in.Removal && !value.empty() && !IsExistingFile(value) && !IsExistingFolder(value) && HasDrivePart(value))
      value = in.DataDir;
    AppendRecord(out, name, value);
  }
  for (size_t i = 0; i + 1 < in.Variables.size(); i += 2) {
    if (IsStandardMsiProperty(in.Variables[i])) continue;
    AppendRecord(out, in.Variables[i], ExpandPathVariables(in.Variables[i + 1]));
  }
  return WideToUtf8Lenient(out);
}

// Gives the parent of the data folder without its drive or share, because the media path is
// relative to the volume: "C:\Pkg\Data\" gives "\Pkg\", and "\\srv\share\a\b" gives "\a\". A
// network path with no folder below the share gives an empty text.
std::wstring MsiMediaDirOf(const std::wstring& dataDir) {
  std::wstring parent = StripTrailingBackslash(dataDir);
  size_t slash = parent.find_last_of(L'\\');
  parent = slash == std::wstring::npos ? std::wstring() : parent.substr(0, slash + 1);
  if (parent.size() >= 2 && parent[1] == L':') return parent.substr(2);
  if (parent.rfind(L"\\\\", 0) == 0) {
    size_t server = parent.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? std::wstring::npos : parent.find(L'\\', server + 1);
    return share == std::wstring::npos ? std::wstring() : parent.substr(share);
  }
  return parent;
}

std::wstring MsiResultText(UINT code) { return Trimmed(SystemErrorMessage(code)); }

int MsiRunResult(bool cancelled, bool callSkipped, bool failed, bool rebootNeeded) {
  // A cancel that came too late, after the package had finished well, is reported as a success or
  // as needing a restart, because the product is on the machine.
  if (cancelled) {
    // A package that never ran must not count as installed.
    if (failed || callSkipped) return kMsiRunCancelled;
  } else if (failed) {
    return kMsiRunFailed;
  }
  return rebootNeeded ? kMsiRunRebootNeeded : kMsiRunSucceeded;
}

int RunMsiPackage(const TMsiRunRequest& request, std::wstring& errorText) {
  // Declared before the worker and so destroyed after it: the previous folder comes back once the
  // worker's destructor has waited for the thread.
  TCurrentFolder current(request.WorkFile);
  ReportProgress(L"", -1, 0, 0);
  TMsiWorker worker(request);
  // A cancel that came before the start must reach the worker before the package call.
  if (TextToBool(GetVariable(L"QUIL_IsCancelled"))) worker.RequestCancel();
  TWorkerWait wait;
  wait.Watchdog = TWatchdogKind::kNone;
  wait.PhaseText = request.IsPatch ? L"Apply Patch Action" : L"Apply Changes Action";
  TWaitOutcome outcome = RunWorkerAndWait(worker, wait);
  errorText = worker.ErrorText;
  // CallSkipped also counts as cancelled, because the worker may notice the cancel and end
  // normally, in which case the wait reports a finished run.
  return MsiRunResult(outcome != TWaitOutcome::kFinished || worker.CallSkipped, worker.CallSkipped, worker.Failed,
                      worker.RebootNeeded);
}
