/*
 * Brings the interpreter from a loaded script to the point where its first line can run.
 * RunPreamble drives it: reset the state, check the script, clear the variables, bootstrap, reset
 * again while carrying over what the bootstrap read, then define the predefined variables, look
 * for an installed revision, settle the language and apply the overrides. The steps share the
 * interpreter state, the script, the component model and the variable store. Their order matters,
 * because later steps read variables and revision codes that earlier ones set.
 */
#include "script/Preamble.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "dialogs/LanguageWindow.h"
#include "foundation/RunContext.h"
#include "foundation/SupportFolder.h"
#include "script/RunControl.h"
#include "foundation/ExitCodes.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Handles.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/SystemLibrary.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "script/ComponentModel.h"
#include "script/InterpreterState.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/ParallelTasks.h"
#include "script/InstalledProducts.h"
#include "foundation/PathUtils.h"
#include "script/ScriptCheck.h"
#include "script/ScriptIndex.h"
#include "script/ScriptRoutines.h"
#include "script/SingleInstance.h"
#include "script/WebMedia.h"
#include "foundation/Registry.h"
#include "system/MsiApi.h"
#include "system/SetupLog.h"
#include "system/SystemQueries.h"

namespace {

// The variables re-read before every line. Their writes are counted by the
// store, so the loop re-reads them only when one of them changed.
const std::vector<std::wstring> kSteeringNames = {
    L"LOGGED", L"SILENT", L"TITLE", L"QUILLOGO", L"OVERRIDECACHE", L"DATESEPARATOR", L"TIMESEPARATOR",
    L"DATEFORMAT", L"TIMEFORMAT", L"DATE", L"TIME", L"LANGUAGE", L"ALLUSERS", L"REVISIONCODE",
    L"UNINSTALLLINK", L"ENGINECACHE", L"QUIL_IsCancelled", L"ABORT"};

constexpr const wchar_t* kPhasePreInitialization = L"Pre-Initialization";
constexpr const wchar_t* kEngineVersion = L"35.00";
constexpr const wchar_t* kLastLoadedSentinel = L"ZILCH";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kResumeKeys[] = {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\",
                                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\"};
// Characters 2 to 9 of the product code name the resume value.
constexpr size_t kResumeNameStart = 1;
constexpr size_t kResumeNameLength = 8;
constexpr size_t kTextBuffer = 128;

std::wstring ExePath() { return RunContext().ExeDir + RunContext().SetupName + L".exe"; }

std::wstring ModuleFileName() {
  std::wstring path = OwnModulePath();
  return path.empty() ? ExePath() : path;
}

// Keeps the closing separator, so a file name can be appended directly: "C:\a\setup.exe" gives
// "C:\a\". A bare file name gives an empty text.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A folder of that name does not count as a file.
bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring LocaleString(LCTYPE type) {
  wchar_t buffer[kTextBuffer] = {};
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, kTextBuffer);
  // The returned length includes the closing null, so 1 means an empty setting and 0 a failed
  // call; both give an empty text and leave the fallback to the caller.
  return n > 1 ? std::wstring(buffer, n - 1) : std::wstring();
}

void DefineThreadVariables() {
  TVariableManager& store = Variables();
  // Read once, so both tick variables start from the same moment.
  std::wstring tick = std::to_wstring(GetTickCount());
  store.Define(L"QUIL_thProgress", L"0");
  store.Define(L"QUIL_thMax", L"100");
  store.Define(L"QUIL_thMin", L"0");
  store.Define(L"QUIL_thProgressText", L"");
  store.Define(L"QUIL_thFinished", L"FALSE");
  store.Define(L"QUIL_thCancelled", L"FALSE");
  store.Define(L"QUIL_IsCancelled", L"FALSE");
  store.Define(L"QUIL_LastDelegateTick", tick);
  store.Define(L"QUIL_LastActiveTick", tick);
}

bool IsVisualStyleActive() {
  using IsAppThemedFn = BOOL(WINAPI*)();
  auto isThemed = SystemProc<IsAppThemedFn>(L"uxtheme.dll", "IsAppThemed");
  return isThemed && isThemed();
}

// Before Windows Vista (6.0) the answer is FALSE without asking; from there on either composition
// or an active visual style is enough for TRUE.
std::wstring GlassValue() {
  if (!OsVersionAtLeast(6, 0)) return L"FALSE";
  if (IsGlassCompositionEnabled()) return L"TRUE";
  return IsVisualStyleActive() ? L"TRUE" : L"FALSE";
}

std::wstring ReadUninstallString(HKEY root, const std::wstring& title) {
  std::wstring value;
  if (!RegistryProbe().ReadText(root, kUninstallKey + title, L"UninstallString", KEY_READ, value)) return {};
  return value;
}

// A patch finds the installed revision from the uninstall entry's folder.
void DetectPatch(const std::wstring& msiPath) {
  // Swaps the last four characters for ".msp": "C:\a\setup.msi" looks for "C:\a\setup.msp". A path
  // of four characters or fewer has no patch.
  std::wstring patch = msiPath.size() > 4 ? msiPath.substr(0, msiPath.size() - 4) + L".msp" : L"";
  if (patch.empty() || !FileExists(patch)) return;
  TSetupScript& script = SetupScript();
  // RevisionCode is borrowed while the installed state is loaded and put back at the end;
  // InstalledRevisionCode keeps the finding for later steps.
  std::wstring saved = script.RevisionCode;
  script.RevisionCode.clear();
  std::wstring title = GetVariable(L"TITLE");
  std::wstring command = ReadUninstallString(HKEY_CURRENT_USER, title);
  // The user's own entry wins over the machine's.
  if (command.empty()) command = ReadUninstallString(HKEY_LOCAL_MACHINE, title);
  // The first erase removes the opening quote, the second cuts from the closing quote on. The text
  // "C:\Cache\R1\setup.exe" /x, with quotes around the path, leaves C:\Cache\R1\setup.exe, whose
  // folder without its last backslash ends in R1, the installed revision.
  size_t quote = command.find(L'"');
  if (quote != std::wstring::npos) command.erase(quote, 1);
  quote = command.find(L'"');
  if (quote != std::wstring::npos) command.erase(quote);
  std::wstring folder = FolderOf(command);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  script.InstalledRevisionCode = FileNameOf(folder);
  script.RevisionCode = script.InstalledRevisionCode;
  // An uninstall entry that names no usable folder leaves nothing to read.
  if (IsSafeFileNamePart(script.InstalledRevisionCode)) {
    // The revision is a folder name taken from the registry, so it goes into a path only after the
    // check above; an empty answer means there is no cache to read.
    std::wstring cache = CacheFolderOf(GetEngineCacheRoot(UseAllUsersCacheRoot(msiPath)), script.InstalledRevisionCode);
    if (!cache.empty()) {
      LoadInstalledState(cache + RunContext().SetupName + L".dat");
      // Follows the load, so the predefined component is defined on top of whatever the state file
      // brought.
      Components().Define(kPredefinedComponent, L"", true);
    }
  }
  script.RevisionCode = saved;
}

void RemoveResumeValues() {
  std::wstring productCode = SetupScript().ProductCode;
  // Nine characters are the least that hold the name: "{0A1B2C3D-...}" gives "0A1B2C3D". A shorter
  // code has no resume value to remove.
  if (productCode.size() < kResumeNameStart + kResumeNameLength) return;
  std::wstring name = productCode.substr(kResumeNameStart, kResumeNameLength);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const wchar_t* path : kResumeKeys) {
      // "Reboot and Resume" writes these without a view flag; failures do not matter.
      DWORD code = 0;
      DeleteRegistryValueInView(root, path, name, 0, code);
    }
  }
}

// Sets the property "A" plus header id to FALSE for each line that has a header, and records the
// same pair through AddParLine.
void SwitchPackageOperationsOff() {
  TSetupScript& script = SetupScript();
  // Must be reset on both ways out, which is why the catch block clears it before passing the
  // exception on.
  script.HeaderCheckSuspended = true;
  try {
    // Only lines listed with a header can have one: walk the header pairs in line order.
    std::vector<int> lines;
    // Pairs of header id and line number: odd entries hold the line, and unusable numbers are
    // passed over.
    for (int i = 1; i < script.CommandHeaders.Count(); i += 2) {
      int32_t line = 0;
      if (TryStrToInt(script.CommandHeaders[i], line) && line >= 0 && line < script.LineCount())
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    // Needs the sorted order to bring equal lines together; a line listed twice would otherwise be
    // recorded twice.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (int line : lines) {
      std::wstring id = CommandHeaderOfLine(script.CommandNames, line);
      if (id.empty()) continue;
      SetMsiProperty(L"A" + id, L"FALSE");
      // Name and value are two records, added in this order; leaving one out would shift the
      // pairing of all that follow.
      AddParLine(L"A" + id);
      AddParLine(L"FALSE");
    }
  } catch (...) {
    script.HeaderCheckSuspended = false;
    throw;
  }
  script.HeaderCheckSuspended = false;
}

// The language name is the file's extension: "translations.German" gives "German". Map and
// Original are not languages and are left out. Without a matching file the list is empty, and
// SettleLanguage then leaves LANGUAGE empty.
std::vector<std::wstring> ListLanguages() {
  const std::wstring& supportDir = RunContext().SupportDir;
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  TUniqueFind find(FindFirstFileW((supportDir + L"translations.*").c_str(), &data));
  if (!find) return names;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::wstring file = data.cFileName;
    std::wstring path = supportDir + file;
    if (SameText(path, supportDir + L"translations.Map") || SameText(path, supportDir + L"translations.Original"))
      continue;
    if (path.find(L"shared") != std::wstring::npos) continue;
    size_t dot = file.find_last_of(L'.');
    names.push_back(dot == std::wstring::npos ? std::wstring() : file.substr(dot + 1));
  } while (FindNextFileW(find.Get(), &data));
  // The order NTFS lists them in, whatever the file system.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    // Compares in upper case, so case does not affect the order. SettleLanguage uses positions in
    // this list as the rows of its window.
    return UpperCase(a) < UpperCase(b);
  });
  return names;
}

// Asks the system for the English name of the resolved language and falls back to the engine's own
// lookup when it has none.
std::wstring PreferredLanguageName() {
  uint32_t lcid = ResolveLanguageId(MessageContext().LocalizationPrecedence);
  std::wstring name = LanguageSystem().LocaleEnglishLanguage(lcid);
  return name.empty() ? LcidToLanguageName(lcid) : name;
}

// In revision cache mode the language is stored under the installed revision, which DetectPatch
// may set, so this has to run after it.
std::wstring ReadCachedLanguage() {
  const TSetupScript& script = SetupScript();
  std::wstring revision =
      script.BuildMode == kBuildModeRevisionCache ? script.InstalledRevisionCode : script.RevisionCode;
  // No uninstall entry, no installed revision: nothing was cached.
  if (revision.empty()) return {};
  std::wstring path =
      JoinSafeFileName(GetEngineCacheRoot(IsAdminUser()), revision, L"\\") + RunContext().SetupName + L".lan";
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return {};
  // A damaged name matches no language, as a missing one would.
  TUtf8Lines reader(bytes, TBrokenUtf8::Replace);
  std::wstring line;
  // Only the first line counts; an unreadable or empty file gives an empty name, and the caller
  // keeps the default language.
  return reader.ReadLine(line) ? line : std::wstring();
}

// FALSE when the user cancelled the language window.
bool SettleLanguage(TInterpreter& state, const std::wstring& msiPath) {
  TSetupScript& script = SetupScript();
  state.CurrentLanguage.clear();
  state.LastLoadedLanguage = kLastLoadedSentinel;
  SetVariable(L"LANGUAGE", L"", kPhaseInitialization);
  // Without the ".mtx" file there is nothing to choose: LANGUAGE stays empty and the run goes on.
  if (!FileExists(RunContext().SupportDir + RunContext().SetupName + L".mtx")) return true;
  std::vector<std::wstring> languages = ListLanguages();
  // Stays -1 when the script's default language is not among the files; CurrentLanguage then stays
  // empty for now.
  int defaultIndex = -1;
  for (size_t i = 0; i < languages.size(); ++i) {
    if (SameText(languages[i], script.DefaultLanguage)) {
      state.CurrentLanguage = script.DefaultLanguage;
      defaultIndex = static_cast<int>(i);
      break;
    }
  }
  if (languages.empty()) return true;
  bool maintenance = TextToBool(GetVariable(L"MAINTENANCE"));
  std::wstring patch = msiPath.size() > 4 ? msiPath.substr(0, msiPath.size() - 4) + L".msp" : L"";
  bool isPatch = !patch.empty() && FileExists(patch);
  // The window is for a first install. Maintenance and patches take the cached language instead,
  // and a script that does not offer the window keeps its default.
  if (script.OfferLanguageDialog && !maintenance && !isPatch) {
    TSetLanguage window;
    for (const auto& name : languages) window.AddLanguage(name);
    std::wstring preferred = PreferredLanguageName();
    int selected = -1;
    for (size_t i = 0; i < languages.size(); ++i) {
      if (SameText(languages[i], preferred)) {
        selected = static_cast<int>(i);
        break;
      }
    }
    // Order of choice: the user's language, the script's default, the first row. With English,
    // French, German, a Spanish user and German as default, row 2 is selected; without a listed
    // default, row 0.
    if (selected < 0) selected = defaultIndex < 0 ? 0 : defaultIndex;
    window.SetSelected(selected);
    // A silent run skips the window but still reads its selection below, so it gets the
    // preselected language. SILENT must be defined before this point.
    if (!TextToBool(GetVariable(L"SILENT"))) {
      // Any answer but OK ends the script: the cleanup runs here, and RunPreamble returns FALSE
      // with its result still TRUE.
      if (window.ShowModal() != TSetLanguage::kResultOk) {
        ExitScriptCleanup(true);
        return false;
      }
    }
    // A selection outside the list leaves the default language in force.
    int chosen = window.Selected();
    if (chosen >= 0 && chosen < static_cast<int>(languages.size())) state.CurrentLanguage = languages[chosen];
  } else if (maintenance || isPatch) {
    std::wstring cached = ReadCachedLanguage();
    if (!cached.empty()) state.CurrentLanguage = cached;
  }
  SetVariable(L"LANGUAGE", state.CurrentLanguage, kPhaseInitialization);
  return true;
}

// The list holds names and values in turn; the bound i + 1 drops a last name without a value, so
// five entries make two pairs.
void ApplyOverrides(const std::vector<std::wstring>& pairs, const wchar_t* phase) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    // Override names may come in any case; they are looked up and stored in upper case.
    std::wstring name = UpperCase(pairs[i]);
    if (IsVariableDefined(name))
      SetVariableGuarded(name, pairs[i + 1], phase);
    else
      SetVariable(name, pairs[i + 1], phase);
  }
}

} // namespace

// ---- locale pictures -----------------------------------------------------------

wchar_t LocaleDateSeparator() {
  std::wstring s = LocaleString(LOCALE_SDATE);
  return s.empty() ? L'/' : s[0];
}

wchar_t LocaleTimeSeparator() {
  std::wstring s = LocaleString(LOCALE_STIME);
  return s.empty() ? L':' : s[0];
}

// "M/d/yyyy" becomes "m/d/yyyy".
std::wstring LocaleShortDateFormat() {
  std::wstring format = LocaleString(LOCALE_SSHORTDATE);
  // Our pictures are case-free for dates: "M" and "m" both mean month there.
  for (auto& c : format)
    if (c == L'M') c = L'm';
  return format;
}

// "h:mm:ss tt" becomes "h:nn:ss am/pm" and "HH:mm:ss" becomes "hh:nn:ss". Hours lose their case,
// so only the am/pm part still marks a 12-hour picture.
std::wstring LocaleLongTimeFormat() {
  std::wstring locale = LocaleString(LOCALE_STIMEFORMAT), format;
  // Locale pictures write minutes as "m" and the day half as "tt"; ours use "n" and "am/pm".
  for (size_t i = 0; i < locale.size(); ++i) {
    wchar_t c = locale[i];
    if (c == L'm') {
      format += L'n';
    } else if (c == L'H') {
      format += L'h';
    } else if (c == L't') {
      while (i + 1 < locale.size() && locale[i + 1] == L't') ++i;
      // The loop above has swallowed the remaining "t" letters, so "t" and "tt" both give one
      // "am/pm".
      format += L"am/pm";
    } else if (c == L'\'') {
      // Literal text is quoted with apostrophes in locale pictures and with double quotes in ours.
      format += L'"';
    } else {
      format += c;
    }
  }
  return format;
}

// ---- single instance -------------------------------------------------------------

// ---- predefined variables ---------------------------------------------------------

void DefinePredefinedVariables(const std::wstring& msiPath) {
  const TRunContext& run = RunContext();
  const TSetupScript& script = SetupScript();
  auto define = [](const wchar_t* name, const std::wstring& value) { SetVariable(name, value, kPhaseInitialization); };
  // Keeps a value that was set before this function runs, for example during the bootstrap; define
  // replaces it.
  auto defineIfMissing = [&](const wchar_t* name, const std::wstring& value) {
    if (!IsVariableDefined(name)) define(name, value);
  };
  std::wstring exePath = ModuleFileName();
  std::wstring exeFolder = FolderOf(exePath);
  std::wstring owner, organisation;
  GetRegisteredOwnerInfo(owner, organisation);
  // USERCOMPANY is thereby never empty: one blank stands for an unknown organisation.
  if (organisation.empty()) organisation = L" ";
  std::wstring sfxPath = run.SelfExtractorPath.empty() ? std::wstring() : FolderOf(run.SelfExtractorPath);
  std::wstring sfxFile = run.SelfExtractorPath.empty() ? std::wstring() : FileNameOf(run.SelfExtractorPath);
  std::wstring gpoPath = run.GpoPath.empty() ? std::wstring() : FolderOf(run.GpoPath);
  std::wstring dark, mica;
  QueryDarkMode(dark);
  QueryMicaAvailable(mica);
  std::wstring dateFormat = LocaleShortDateFormat(), timeFormat = LocaleLongTimeFormat();
  wchar_t dateSep = LocaleDateSeparator(), timeSep = LocaleTimeSeparator();
  // One reading serves both DATE and TIME, so they cannot fall on two sides of midnight.
  SYSTEMTIME now{};
  GetLocalTime(&now);

  define(L"QUIL_TIMEOUT", L"10");
  define(L"QUIL_COMPRESS_INSTALLER_CACHE", L"FALSE");
  define(L"QUIL_DISABLE_ROLLBACK", L"FALSE");
  define(L"QUIL_DISABLE_VISTA_RESTART_MANAGER", L"FALSE");
  define(L"CHARSET_OVERRIDE", L"");
  defineIfMissing(L"NATIVE_ENGINE", L"FALSE");
  define(L"NATIVE_LOGGING", L"");
  define(L"NATIVE_ROLLBACK", L"TRUE");
  define(L"NATIVE_HARDLINK", L"TRUE");
  define(L"NATIVE_ERROR", L"PROMPT");
  define(L"NATIVE_OVERWRITE", L"PROMPT");
  define(L"NATIVE_OVERWRITE_OLDER", L"FALSE");
  define(L"NATIVE_PROGRESS", L"0");
  define(L"DELAYUNTIL_APPLYCHANGES", L"FALSE");
  define(L"NATIVE_OVERRIDE_PERMISSIONS", L"FALSE");
  define(L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS", L"FALSE");
  define(L"IISHOST", L"localhost");
  defineIfMissing(L"OVERRIDECACHE", L"");
  define(L"QUILLOGO", L"");
  define(L"SELECTED", L"0");
  define(L"WINDOWHANDLE", L"0");
  define(L"EXEFILE", exePath);
  define(L"EXEDIR", exeFolder);
  define(L"PROGRESSTEXT", L"");
  define(L"PROGRESSMODE", L"");
  define(L"CUSTOM_TASKBAR_PROGRESS_ENABLED", L"FALSE");
  define(L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"0");
  define(L"CUSTOM_TASKBAR_PROGRESS_MAX", L"100");
  define(L"ABORT", L"FALSE");
  define(L"PROGRESS", L"0");
  define(L"LASTERROR", L"");
  define(L"LICENSE", L"FALSE");
  define(L"USERNAME", owner);
  define(L"USERCOMPANY", organisation);
  define(L"COPYWEBLOCK", L"");
  define(L"REBOOTCOMPUTER", L"FALSE");
  define(L"RUNAPP", L"TRUE");
  define(L"WIZARD", L"NEXT");
  define(L"FX", L"SLIDE");
  define(L"FXGROUND", L"BACKGROUND");
  define(L"FXTIME", L"1000");
  define(L"VERSION", script.Version);
  define(L"SILENT", BoolToText(run.Silent));
  define(L"LOGGED", GetLogPath());
  define(L"CMDLINE", run.CommandLineTailText);
  define(L"REBOOTNOW", L"OK");
  define(L"SFXPATH", sfxPath);
  define(L"SFXFILE", sfxFile);
  define(L"GPOPATH", gpoPath);
  // Holds a reference to another variable, not a folder. A group policy path goes before a
  // self-extractor path, and the program's own folder is the last resort: with only a
  // self-extractor the value is "$SFXPATH$".
  define(L"SETUPPATH", !gpoPath.empty() ? L"$GPOPATH$" : !sfxPath.empty() ? L"$SFXPATH$" : L"$EXEDIR$");
  define(L"COMPLETE", L"TRUE");
  define(L"NEWLINE", L"\r\n");
  define(L"MINIMUM", L"FALSE");
  define(L"PERSONALIZED", L"FALSE");
  define(L"MODIFY", L"TRUE");
  define(L"GLASS", L"TRUE");
  define(L"GLASS", GlassValue());
  define(L"REPAIR", L"FALSE");
  define(L"REMOVE", L"FALSE");
  define(L"ROOTDIR", exeFolder);
  define(L"TITLE", script.Title);
  define(L"COMPANY", script.Publisher);
  define(L"ADVERTISE", L"FALSE");
  // Built from the same picture and separators that DATEFORMAT and DATESEPARATOR receive below, so
  // the variables agree with each other.
  define(L"DATE", FormatDateTimeText(dateFormat, now, dateSep, timeSep));
  define(L"TIME", FormatDateTimeText(timeFormat, now, dateSep, timeSep));
  define(L"DATESEPARATOR", std::wstring(1, dateSep));
  define(L"TIMESEPARATOR", std::wstring(1, timeSep));
  define(L"DATEFORMAT", dateFormat);
  define(L"TIMEFORMAT", timeFormat);
  define(L"TEMPDIR", run.TempDir);
  define(L"ABORTONERROR", L"TRUE");
  define(L"ABORTEDONERROR", L"FALSE");
  define(L"SAVEDATA", L"FALSE");
  define(L"QK_VERSION", kEngineVersion);
  define(L"DARK", dark);
  define(L"MICA", mica);
  define(L"SUPPORTDIR", run.SupportDir);
  define(L"MSIFILE", msiPath);
}

// ---- the preamble ------------------------------------------------------------------

void PrepareInterpreter(TInterpreter& state) {
  // The callback is the only field that survives the reset; a caller that needs others, such as
  // MsiPath, must save them first and put them back.
  TLineCallback callback = std::move(state.LineCallback);
  state = TInterpreter();
  WebMedia() = TWebMediaContext();
  state.LineCallback = std::move(callback);
  // Registers the steering names with the store, so that it can count their writes.
  Variables().SetWatchedNames(kSteeringNames);
  // The label table comes with the index, made once for these lines.
  ScriptIndex(SetupScript());
}

// TRUE means the script can start. On FALSE, result tells why: with returnOnCheckError it is FALSE
// after a failed check or when another instance is found; a cancelled language window leaves it
// TRUE.
bool RunPreamble(TInterpreter& state, bool returnOnCheckError, bool& result) {
  TSetupScript& script = SetupScript();
  result = true;
  Application::Initialize();
  // Copied first, because PrepareInterpreter replaces the whole state, here and again after the
  // bootstrap.
  std::wstring msiPath = state.MsiPath;
  TLineCallback callback = state.LineCallback;
  PrepareInterpreter(state);
  state.MsiPath = msiPath;
  state.LineCallback = callback;
  AppendInstallLogLine(L"    <Variables>");
  // The size list comes with the script data; the other lists are the run's own.
  Components() = TComponentModel();
  Components().SetSizePairs(script.ComponentSizes);
  // Records and queued properties outlive the interpreter state, so leftovers of an earlier run in
  // the same process are dropped here.
  OpRecords().clear();
  ClearQueuedMsiProperties();
  SetBitnessMode(kBitnessWin32);

  std::wstring minExtract = ExpandCompilerVariables(L"#MIN_EXTRACT#");
  // Deferred only when the script asks for AUTO and the self-extractor is still on disk, since the
  // data would have to come from it later.
  state.DeferredExtraction = SameText(minExtract, L"AUTO") && !RunContext().SelfExtractorPath.empty() &&
                             FileExists(RunContext().SelfExtractorPath);

  AppendInstallLogLine(L"    </Variables>");
  AppendInstallLogLine(L"    <CompileScript>");
  TScriptCheckResult check;
  // The bootstrap asks the Windows Installer first when it may know the
  // product; loading its library takes about as long as the check of a long
  // script, so it loads beside the check. Where the installer cannot know
  // the product, a thread would cost more than the check of a short script.
  if (InstallerMayKnowProduct(script.ProductCode))
    RunSideBySide({[&] { check = CompileSetupScript(script); }, [] { MsiApi(); }});
  else
    check = CompileSetupScript(script);
  // Line is -1 when the check found nothing; any other value stops the run, either by returning to
  // the caller or by throwing the end of the run.
  if (check.Line != -1) {
    if (returnOnCheckError) {
      result = false;
      return false;
    }
    // The run ends here without another log line: take the support folder along rather than leave it behind.
    RemoveSupportFolder(RunContext().SupportDir);
    throw TRunEnd{kExitScriptCheckFailed};
  }
  AppendInstallLogLine(L"    </CompileScript>");
  // Has to come before the first definitions: after DefineThreadVariables it would wipe them.
  ClearVariables();
  Components().Clear();

  DefineThreadVariables();
  // No separator is added after the base folder, so GetProgramFilesBase must end in one. These
  // defaults are in place before the bootstrap, which may replace them.
  SetVariable(L"TARGETDIR", GetProgramFilesBase() + script.Title + L"\\", kPhasePreInitialization);
  SetVariable(L"STARTMENU", script.Title, kPhasePreInitialization);
  SetVariable(L"ALLUSERS", BoolToText(IsAdminUser()), kPhasePreInitialization);

  AppendInstallLogLine(L"    <BootStrap>");
  BootstrapScript(false);
  AppendInstallLogLine(L"    </BootStrap>");

  // What the bootstrap read from the state file outlives the reset of the flow state.
  std::vector<std::wstring> persisted = std::move(state.PersistedNames);
  // Moved out before the second reset and moved back after it; a new field that the bootstrap
  // fills needs the same treatment or it is lost.
  std::vector<std::wstring> shortcuts = std::move(state.InstalledShortcuts);
  bool applyChangesDone = state.ApplyChangesDone;
  PrepareInterpreter(state);
  state.MsiPath = msiPath;
  state.LineCallback = callback;
  state.PersistedNames = std::move(persisted);
  state.InstalledShortcuts = std::move(shortcuts);
  state.ApplyChangesDone = applyChangesDone;
  // The reset cleared this flag, so it is worked out again from the text read before the check.
  state.DeferredExtraction = SameText(minExtract, L"AUTO") && !RunContext().SelfExtractorPath.empty() &&
                             FileExists(RunContext().SelfExtractorPath);

  // The instance is claimed only when the script asks for it; a TRUE answer means another one
  // holds it, and the run stops before any predefined variable is set.
  if (SameText(ExpandCompilerVariables(L"#SINGLEINSTANCE#"), L"TRUE") && AcquireSingleInstance()) {
    RunContext().SingleInstanceFound = true;
    if (returnOnCheckError) result = false;
    return false;
  }

  AppendInstallLogLine(L"    <quil>");
  state.Flow.Position = 0;
  Components().Define(kPredefinedComponent, L"", true);
  // Comes before the next steps because DetectPatch reads TITLE and SettleLanguage reads SILENT.
  DefinePredefinedVariables(msiPath);
  DetectPatch(msiPath);
  RemoveResumeValues();
  SwitchPackageOperationsOff();
  // Runs after DetectPatch, whose installed revision can decide where the cached language is read.
  if (!SettleLanguage(state, msiPath)) return false;
  // Overrides come last, so that they act on the defaults set above. The fixed ones follow the
  // silent ones, so a name in both lists is handled last with its fixed value.
  ApplyOverrides(RunContext().SilentOverrides, kInjectOverrideCommand);
  ApplyOverrides(RunContext().FixedOverrides, kInjectOverrideCommandEx);
  state.LastPumpTick = GetTickCount64();
  state.Flow.IncludeDepth = 0;
  return true;
}
