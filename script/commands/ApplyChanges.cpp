// "Apply Changes" and "Apply Patch": the setup's transaction. The package
// runs (or the native engine replays its work), then the engine keeps a copy
// of itself in its cache and registers the product for Programs and
// Features, or on removal takes cache and registration away again.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>

#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/Handles.h"
#include "foundation/OperationRecordQueue.h"
#include "foundation/PathUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/UserDialogs.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "system/ArchiveLibrary.h"
#include "system/MsiDatabase.h"
#include "system/MsiPackageRun.h"
#include "system/ShortcutPins.h"
#include "system/SecureFolders.h"
#include "system/SetupLog.h"
#include "system/SoftwareTags.h"
#include "native/Spooler.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/NativeEngineCalls.h"
#include "script/ParFile.h"
#include "script/RunControl.h"
#include "script/ScriptRoutines.h"
#include "script/SetupScript.h"
#include "script/StateFile.h"
#include "script/WebMedia.h"

namespace {

// Both commands go through RunApply, which reads the parameters into a TApply, checks that the
// sources can be found, runs the work through RunMsiPackage or RunNative and stores a result word
// for the script. Only a successful run that is not a patch reaches the cache: install and
// advertise secure the folder, fill it and then register it, while a removal empties it and then
// unregisters. That order matters, because registration must name an engine file that is already
// in place. Failures reach the script through LASTERROR and the result variable.
constexpr const wchar_t* kApplyChangesPhase = L"Apply Changes Action";
constexpr const wchar_t* kApplyPatchPhase = L"Apply Patch Action";
constexpr const wchar_t* kForeignLogPhase = L"Native Foreign Log Processor";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kAdvertisedFolder = L"__ad";
constexpr const wchar_t* kRemoveArguments = L" REMOVE=TRUE MODIFY=FALSE";
constexpr const wchar_t* kFormExtension = L".dfm";
constexpr const wchar_t* kSplashName = L"setup.bmp";
constexpr const wchar_t* kNativeLogSuffixes[] = {L".native.elements.log", L".native.data.log",
                                                 L".native.weight.log", L".native.bitness.log"};
constexpr const wchar_t* kSavedNativeSwitches[] = {L"NATIVE_ERROR", L"NATIVE_OVERWRITE", L"NATIVE_OVERWRITE_OLDER",
                                                   L"NATIVE_OVERRIDE_PERMISSIONS",
                                                   L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS"};
constexpr const wchar_t* kResultTexts[] = {L"ERROR", L"CANCEL", L"COMPLETE", L"REBOOT"};
// The archive library's answer for a memory-lock privilege that needs a restart first.
constexpr int32_t kLockPendingRestart = -4;
// A cache folder still in use is moved aside to the first free "~" + n.
constexpr int kMaxAsideNames = 1000;

// What one run was asked to do, filled in at the top of RunApply and only read after that.
// Advertise is derived: it is set when neither Install nor Remove is, and for a patch all three
// stay false. An empty ResultName means that the script wants no result.
struct TApply {
  bool Patch = false;
  bool Native = false;
  bool Install = false;
  bool Remove = false;
  bool Advertise = false;
  std::wstring ResultName;
  std::wstring Phase;
};

bool AllUsers() { return TextToBool(GetVariable(L"ALLUSERS")); }
HKEY RegistrationRoot() { return AllUsers() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
std::wstring OwnFileName() { return RunContext().SetupName + L".exe"; }

// Windows Installer registers a package in the view of its platform: one
// made 32-bit (bitness mode Win32) in the 32-bit view. The engine's entry
// under the product code goes where the package's own is.
REGSAM PackageRegistryView() {
  constexpr bool kSixtyFourBitEngine = sizeof(void*) == 8;
  // A 32-bit engine on 32-bit Windows has a single registry view, so no view flag is given.
  // Otherwise a flag is named outright, so the entry's place does not depend on the engine's own
  // bitness.
  if (!kSixtyFourBitEngine && !IsWow64(false)) return 0;
  return GetBitnessMode() == kBitnessWin32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

std::vector<REGSAM> RegistryViews() {
  // Zero stands for the one view of 32-bit Windows; listing both flags there would visit the same
  // key twice.
  if (PackageRegistryView() == 0) return {0};
  return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
}

std::wstring EngineEntryCommand(const std::wstring& exe) { return L"\"" + exe + L"\""; }

std::wstring EngineCacheFolder() {
  std::wstring link, cache;
  EngineCacheLinks(link, cache);
  return cache;
}

// The sources are there, or the run may go on without them, or the user shows where they are.
bool SourcesAvailable(const TApply& apply) {
  TSetupScript& script = SetupScript();
  TRunContext& run = RunContext();
  std::wstring installed = run.SourceFolderOverride.empty() ? InstalledSetupFolder() : run.SourceFolderOverride;
  // Only a revision-cache build looks at the installed folder. When that folder lacks the source
  // file but the data folder has it, the data folder takes its place, so the test below passes for
  // either.
  if (script.BuildMode == kBuildModeRevisionCache && !HoldsSourceFile(installed) && HoldsSourceFile(run.DataDir))
    installed = run.DataDir;
  bool present = script.BuildMode == kBuildModeRevisionCache ? HoldsSourceFile(installed) : HoldsSourceFile(run.DataDir);
  if (present) return true;
  // Missing sources matter only to a patch or to an install in maintenance mode. A first install,
  // a removal or an advertisement goes on without them and leaves any complaint to the run itself.
  if (!apply.Patch && (!TextToBool(GetVariable(L"MAINTENANCE")) || !apply.Install)) return true;
  if (script.BuildMode == kBuildModeWebDownload) return true;
  for (;;) {
    // A silent run has nobody to ask, so it fails here. Otherwise the dialog comes back until a
    // folder fits or the user cancels it.
    if (run.Silent) return false;
    std::wstring folder;
    if (!UserDialogs().BrowseForFolder(EngineMessage(emLocateOriginalSources), run.ExeDir, folder)) return false;
    folder = AddTrailingBackslash(folder);
    for (const std::wstring& candidate : {folder, folder + L"data\\"}) {
      if (!HoldsSourceFile(candidate)) continue;
      // The engine reads the run context and the script reads DATADIR, so both must get the folder
      // that was found.
      run.DataDir = candidate;
      SetVariable(L"DATADIR", candidate, apply.Phase);
      return true;
    }
  }
}

// The settings "Create Shortcut" recorded, then the pin-list step of MOMENT.
// The package makes the shortcuts, so the settings go on again once it installed.
void SyncPackageShortcuts(TMsiPinMoment moment) {
  const TPinLists& lists = PinLists();
  // After a failed removal the recorded settings are left alone and only the pins are put back.
  if (moment != TMsiPinMoment::kAfterFailedRemoval) {
    DWORD major = 0, minor = 0;
    ShellPinning().WindowsVersion(major, minor);
    auto since = [&](DWORD ma, DWORD mi) { return major > ma || (major == ma && minor >= mi); };
    if (since(6, 2))
      for (const auto& link : lists.NoStartPin) SetShortcutNoPinOnInstall(link);
    if (since(6, 1))
      for (const auto& link : lists.PreventPinning) SetShortcutPreventPinning(link);
    for (const auto& link : lists.RunAsAdmin) SetShortcutRunAsAdmin(link);
    if (since(6, 1) && !since(6, 2))
      for (const auto& link : lists.ExcludeFromNew) SetShortcutExcludeFromShowInNewInstall(link);
    // AppIds is a flat list of shortcut and ID in turn. The bound i + 1 drops an unpaired last
    // entry: five entries give the pairs 0-1 and 2-3.
    for (size_t i = 0; i + 1 < lists.AppIds.size(); i += 2) SetShortcutAppUserModelId(lists.AppIds[i], lists.AppIds[i + 1]);
  }
  TPinProgress progress = [](const std::wstring& text, int position, int count) {
    ReportProgress(text, position, count, 0);
    Application::ProcessMessages();
  };
  switch (moment) {
  // The earlier pins are handed over before the call and again if a removal fails, so a product
  // that stays keeps its pins. The new pins are handed over only after success.
  case TMsiPinMoment::kBeforeCall: PinListSync(false, lists.EarlierPins, {}, progress); break;
  case TMsiPinMoment::kAfterSuccess: PinListSync(true, {}, lists.NewPins, progress); break;
  case TMsiPinMoment::kAfterFailedRemoval: PinListSync(true, {}, lists.EarlierPins, progress); break;
  }
}

TMsiRunRequest PackageRequest(const TApply& apply, const std::wstring& packagePath, const std::wstring& workFile) {
  const TSetupScript& script = SetupScript();
  TMsiRunRequest request;
  request.IsPatch = apply.Patch;
  request.Install = apply.Install;
  request.Advertise = apply.Advertise;
  request.PackagePath = packagePath;
  request.WorkFile = workFile;
  Variables().ListPairs(request.Variables);
  request.OperationRecords = OpRecords();
  // The records hold their line breaks in encoded form; the package run gets them decoded. The
  // .par file in the cache is written from OpRecords() instead, not from this request.
  for (auto& value : request.OperationRecords) value = DecodeNewlines(value);
  request.SecretRecords = AccountPasswordRecords();
  request.ProductCode = script.ProductCode;
  request.PackedProductCode = PackGuid(script.ProductCode);
  request.InstallLocation = ExpandPathVariables(GetVariable(L"TARGETDIR"));
  request.DataDir = RunContext().DataDir;
  // A patch takes its source folder from DataDir, which SourcesAvailable may just have changed to
  // the user's choice. The other runs use the folder of the engine's executable.
  request.SetupSourceDir = apply.Patch ? RunContext().DataDir : RunContext().ExeDir;
  request.EngineCacheFolder = EngineCacheFolder();
  request.BitnessMode = GetBitnessMode();
  request.LogPath = GetLogPath();
  request.WizardCaption = GetWizardCaption();
  request.OwnerWindow = WizardWindow();
  // Passed as a callback, because the pin steps have to happen around the package call, at moments
  // that only the run knows.
  request.ShortcutSync = SyncPackageShortcuts;
  return request;
}

bool ExplicitNativeLog() {
  // Empty and FALSE both mean that the script named no log. Other text counts as one, and RunApply
  // uses it as the base path of the log files.
  std::wstring logging = GetVariable(L"NATIVE_LOGGING");
  return !logging.empty() && !SameText(logging, L"FALSE");
}

int RunNative(const TApply& apply, std::wstring& errorText) {
  const TNativeEngineCalls& engine = NativeEngineCalls();
  int result = kMsiRunSucceeded;
  if (apply.Remove) {
    // Logs that do not read whole are not replayed: nothing is changed, and
    // the cache with the saved old contents stays for a later try.
    errorText = engine.NativeLogDamage ? engine.NativeLogDamage() : std::wstring();
    if (!errorText.empty()) return kMsiRunFailed;
  }
  // A removal driven by a log the script named leaves the pins alone.
  if (!(apply.Remove && ExplicitNativeLog())) engine.SpoolNativeCommand(L"UNPIN");
  if (apply.Remove)
    result = engine.SpoolNativeCommand(L"UNINSTALL") ? engine.NativeResult() : kMsiRunCancelled;
  else if (apply.Install && TextToBool(GetVariable(L"DELAYUNTIL_APPLYCHANGES")))
    result = engine.RunDelayedNativeInstall() ? engine.NativeResult() : kMsiRunCancelled;
  errorText = engine.NativeErrorText();
  if (errorText.empty() && result == kMsiRunCancelled) errorText = EngineMessage(emSetupCancelled);
  // Only a success is turned into a reboot request, so a failure or cancel is never hidden by it.
  if (result == kMsiRunSucceeded && engine.NativeRebootNeeded()) result = kMsiRunRebootNeeded;
  // The exchange reads and clears the flag in one step, so one change of file associations is
  // announced to the shell once.
  if (RunContext().AssociationsChanged.exchange(false)) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return result;
}

std::wstring FolderOf(const std::wstring& path) {
  // The trailing backslash is kept: D:\logs\app gives D:\logs\. A name without a backslash gives
  // an empty text, which callers must not take for a folder.
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Deletes the engine's own undo logs at a base path; anything else in their folder stays.
void DeleteNativeLogs(const std::wstring& base) {
  if (base.empty()) return;
  for (const wchar_t* suffix : kNativeLogSuffixes) DeleteFileW((base + suffix).c_str());
}

void StoreResult(const TCall& call, const TApply& apply, int result) {
  if (apply.ResultName.empty()) return;
  // The texts stand in the order of the run codes, with ERROR for kMsiRunFailed at index 0. The
  // clamp keeps an unexpected code inside the table, so a new code needs both a new text and a new
  // upper bound.
  std::wstring text = kResultTexts[std::clamp(result, kMsiRunFailed, kMsiRunRebootNeeded) + 1];
  if (result == kMsiRunRebootNeeded) SetVariableGuarded(L"REBOOTCOMPUTER", L"TRUE", apply.Phase);
  // A privilege that needs a restart makes only a successful run ask for one.
  if (result == kMsiRunSucceeded) {
    try {
      TLockMemoryFn check = ArchiveExports().CheckLockMemoryPrivilege;
      // The library may lack this export, so the pointer is tested before the call. Only the
      // pending-restart answer changes COMPLETE to REBOOT; other answers leave the text as it is.
      if (check && check() == kLockPendingRestart) text = L"REBOOT";
    } catch (const std::exception&) {
      // Without the archive library there is no such privilege to wait for.
    }
  }
  call.SetResult(apply.ResultName, text);
}

bool CopyIntoCache(const std::wstring& source, const std::wstring& target) {
  // A read-only or hidden file left by an earlier run would make the overwrite fail, so its
  // attributes are reset first. If there is no such file yet, this call fails without effect.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  return CopyFileForCache(source, target, false);
}

void WriteUtf8File(const std::wstring& path, const std::wstring& text) {
  DWORD error = 0;
  // The error is dropped: the files written this way do not stop the setup when they fail.
  ReplaceFileContents(path, WideToUtf8Lenient(text), error);
}

std::wstring LinesText(const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const auto& line : lines) text += line + L"\r\n";
  return text;
}

// The cache a later run maintains or removes the product from (made and
// secured already). FALSE when the engine itself could not be copied there:
// nothing may point at it then.
bool FillCache(const TApply& apply, const std::wstring& cache, std::wstring& failure) {
  TInterpreter& state = Interpreter();
  const TRunContext& run = RunContext();
  SetNtfsCompression(StripTrailingBackslash(cache), TextToBool(GetVariable(L"QUIL_COMPRESS_INSTALLER_CACHE")));
  const TSetupScript& script = SetupScript();
  // An empty file named after the product code marks the cache of a web-download build. EmptyCache
  // deletes the same name.
  if (script.BuildMode == kBuildModeWebDownload) WriteUtf8File(cache + script.ProductCode, L"");
  std::wstring base = run.SetupName;
  if (!CopyIntoCache(OwnModulePath(), cache + OwnFileName())) {
    // The error code has to be read directly after the failed copy, before another system call can
    // replace it.
    failure = SystemErrorMessage(GetLastError());
    return false;
  }
  // The setup's own parts: a cache without them cannot remove the product later.
  for (const std::wstring& name : {base + L".res", std::wstring(kArchiveLibraryName)}) {
    std::wstring source = run.ExeDir + name;
    // A part that is not beside the executable is skipped, but one that is there and cannot be
    // copied fails the whole cache.
    if (IsExistingFile(source) && !CopyIntoCache(source, cache + name)) {
      failure = SystemErrorMessage(GetLastError());
      return false;
    }
  }
  // A package transformed for this instance comes before the one beside the executable, so the
  // cached copy matches what was installed. Its copy, like that of the splash image, is not
  // checked.
  std::wstring package = MsiInstanceState().TransformedPackage;
  if (package.empty()) package = run.ExeDir + base + L".msi";
  if (IsExistingFile(package)) CopyIntoCache(package, cache + base + L".msi");
  if (IsExistingFile(run.ExeDir + kSplashName)) CopyIntoCache(run.ExeDir + kSplashName, cache + kSplashName);

  SaveFeatureSelections(cache + base + L".dat", true);
  DWORD error = 0;
  ReplaceFileContents(cache + base + L".par", ParFileText(OpRecords(), AccountPasswordRecords()), error);
  WriteUtf8File(cache + base + L".lnk", LinesText(ShortcutRecords()));
  if (apply.Native) {
    NativeEngineCalls().SpoolNativeCommand(L"PIN");
    NativeEngineCalls().WritePendingUndoEntries();
  }
  // Without a chosen language the file is deleted, or one left by an earlier run would set the
  // language of later ones.
  if (!state.CurrentLanguage.empty())
    WriteUtf8File(cache + base + L".lan", state.CurrentLanguage + L"\r\n");
  else
    DeleteFileW((cache + base + L".lan").c_str());
  // Set only once the cache is filled; the early returns above leave both flags as they were.
  state.ApplyChangesDone = true;
  state.ProductRemoved = false;
  return true;
}

void EmptyCache(const TApply& apply, const std::wstring& cache) {
  TInterpreter& state = Interpreter();
  const TNativeEngineCalls& engine = NativeEngineCalls();
  bool logsLoaded = false;
  // The undo logs are read into memory before the folder is deleted below.
  if (apply.Native && engine.NativeInstallationExists()) {
    engine.LoadNativeLogs();
    logsLoaded = true;
  }
  const TSetupScript& script = SetupScript();
  if (script.BuildMode == kBuildModeWebDownload) DeleteFileW((cache + script.ProductCode).c_str());
  std::wstring bare = StripTrailingBackslash(cache);
  if (IsExistingFolder(bare)) {
    DeleteFolderTree(cache + L"*.*", false);
    RemoveDirectoryW(bare.c_str());
  }
  if (IsExistingFolder(bare)) {
    // Something in it is in use (the running engine itself): it goes at the next restart.
    for (int n = 0; n < kMaxAsideNames; ++n) {
      // With the name ending in ~0 taken, the next try is ~1. Only the first free name gets a
      // move; when that fails, the loop ends and the check below takes over.
      std::wstring aside = bare + L"~" + std::to_wstring(n);
      if (GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      if (MoveFileW(bare.c_str(), aside.c_str())) {
        // The two files are queued before their folder, since a folder can be removed only once it
        // is empty.
        DeleteFileAtReboot(aside + L"\\" + OwnFileName());
        DeleteFileAtReboot(aside + L"\\" + kArchiveLibraryName);
        DeleteFileAtReboot(aside);
      }
      break;
    }
    // Not even moved (a setup started from inside it has it as its current
    // folder): what is left goes where it is.
    if (IsExistingFolder(bare)) DeleteTreeAtReboot(bare);
  }
  state.ProductRemoved = true;
  if (logsLoaded && (!apply.Native || ExplicitNativeLog())) engine.SaveNativeLogs();
}

TSwidTag CurrentSwidTag() {
  TSwidTag tag;
  tag.RegId = ExpandCompilerVariables(L"#SWID#");
  // An undefined compiler variable comes back as its own placeholder, which must not end up as the
  // tag's ID.
  if (tag.RegId == L"#SWID#") tag.RegId.clear();
  tag.EntitlementRequired = TextToBool(ExpandCompilerVariables(L"#SWID_ENTITLEMENT#"));
  tag.Title = ExpandVariables(L"$TITLE$");
  tag.Version = ExpandVariables(L"$VERSION$");
  tag.Company = ExpandVariables(L"$COMPANY$");
  tag.TargetFolder = AddTrailingBackslash(ExpandPathVariables(L"$TARGETDIR$"));
  tag.CommonAppDataFolder = AddTrailingBackslash(GetSpecialFolderPath(CSIDL_COMMON_APPDATA));
  return tag;
}

DWORD VersionPart(const std::wstring& version, int index) {
  size_t start = 0;
  // Each round moves start past one more dot. For 3.12.7 and index 1 it stops at 12.7, and wcstoul
  // reads 12 up to the next dot. A version with too few parts gives 0.
  for (int i = 0; i < index; ++i) {
    start = version.find(L'.', start);
    if (start == std::wstring::npos) return 0;
    ++start;
  }
  return static_cast<DWORD>(std::wcstoul(version.c_str() + start, nullptr, 10));
}

void Register(const std::wstring& cache) {
  const TSetupScript& script = SetupScript();
  HKEY root = RegistrationRoot();
  std::wstring exe = cache + OwnFileName();
  std::wstring title = GetVariable(L"TITLE");
  DWORD code = 0;
  WriteSwidTags(CurrentSwidTag());
  if (IsWindowsNtFamily()) {
    // This value goes under the product code, where the package keeps its own entry, and carries
    // no removal arguments. UnregisterEngineEntry later compares it with the same text, so both
    // must build it with EngineEntryCommand.
    std::wstring command = EngineEntryCommand(exe);
    WriteRegistryValueInView(root, kUninstallKey + script.ProductCode, L"UninstallString", PackageRegistryView(), code,
                             static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)), command.c_str(), REG_SZ);
  }
  DWORD major = VersionPart(script.Version, 0), minor = VersionPart(script.Version, 1);
  // The title becomes a key name, so the second entry is written only for a title that passes this
  // test. Unregister applies the same test before it deletes that key.
  if (IsRegistrationTitle(title)) {
    std::wstring key = kUninstallKey + title;
    const std::pair<const wchar_t*, std::wstring> texts[] = {
        {L"DisplayIcon", exe},
        {L"DisplayName", title},
        {L"UninstallString", L"\"" + exe + L"\"" + kRemoveArguments},
        {L"ModifyPath", exe},
        {L"Publisher", script.Publisher},
        {L"Contact", script.Contact},
        {L"HelpLink", script.HelpLink},
        {L"URLUpdateInfo", script.UpdateInfoUrl},
        {L"Comments", script.Comments},
        {L"DisplayVersion", script.Version},
        {L"InstallLocation", ExpandPathVariables(GetVariable(L"TARGETDIR"))},
    };
    for (const auto& [name, value] : texts) WriteRegistryString(root, key, name, L"", code, value);
    WriteRegistryDWord(root, key, L"VersionMajor", L"", code, major);
    WriteRegistryDWord(root, key, L"VersionMinor", L"", code, minor);
  }
  std::wstring ident = kIdentCacheKey + script.ProductCode;
  WriteRegistryDWord(root, ident, L"VersionMajor", L"", code, major);
  WriteRegistryDWord(root, ident, L"VersionMinor", L"", code, minor);
  // The default value of the product's key holds the cache folder, next to the version numbers.
  WriteRegistryString(root, ident, L"", L"", code, cache);
  WriteUtf8File(cache + kInstanceFileName,
                script.ProductCode + L"\r\n" + script.RevisionCode + L"\r\n" + title + L"\r\n");
}

// The entry under the product code where it names this engine, in either
// view (an earlier engine may have written it in the other), with the keys
// that this leaves empty.
void UnregisterEngineEntry(HKEY root, const std::wstring& cache) {
  std::wstring key = kUninstallKey + SetupScript().ProductCode;
  std::wstring ours = EngineEntryCommand(cache + OwnFileName());
  for (REGSAM view : RegistryViews()) {
    TUniqueKey entry;
    if (RegOpenKeyExW(root, key.c_str(), 0, view | KEY_QUERY_VALUE, entry.Out()) != ERROR_SUCCESS) continue;
    std::wstring command;
    DWORD code = 0;
    // Only an entry whose command is this engine's own is touched; another program's uninstall
    // command under the same key stays.
    bool named = ReadRegistryString(entry.Get(), L"", L"UninstallString", code, command) && SameText(command, ours);
    // The handle is closed before the key it belongs to may be deleted.
    entry.Reset();
    if (!named) continue;
    DeleteRegistryValueInView(root, key, L"UninstallString", view, code);
    DeleteEmptyRegistryKeys(root, key, view);
  }
}

void Unregister(const std::wstring& cache) {
  const TSetupScript& script = SetupScript();
  HKEY root = RegistrationRoot();
  DWORD code = 0;
  DeleteSwidTags(CurrentSwidTag());
  std::wstring title = GetVariable(L"TITLE");
  if (IsRegistrationTitle(title)) {
    DeleteRegistryKey(root, kUninstallKey + title, code, L"");
    DeleteEmptyRegistryKeys(root, kUninstallKey + title, RegistryViewFlag());
  }
  // With an empty product code the paths below would name the parent keys shared by other
  // products, so nothing may be deleted there.
  if (script.ProductCode.empty()) return;
  UnregisterEngineEntry(root, cache);
  DeleteRegistryKey(root, kIdentCacheKey + script.ProductCode, code, L"");
  DeleteEmptyRegistryKeys(root, kIdentCacheKey + script.ProductCode, RegistryViewFlag());
}

void RunApply(const TCall& call, bool patch) {
  TApply apply;
  apply.Patch = patch;
  apply.Native = TextToBool(GetVariable(L"NATIVE_ENGINE"));
  apply.Phase = patch ? kApplyPatchPhase : kApplyChangesPhase;
  apply.ResultName = patch ? call.Param(1) : call.Param(2);
  // The native engine has no patch run, so the command ends here with ERROR. The code below can
  // rely on a patch never being native.
  if (apply.Native && patch) {
    if (!apply.ResultName.empty()) call.SetResult(apply.ResultName, L"ERROR");
    return;
  }
  if (!patch) {
    apply.Install = TextToBool(call.Param(3));
    apply.Remove = TextToBool(call.Param(4));
    apply.Advertise = !apply.Install && !apply.Remove;
  }
  TInterpreter& state = call.Run.Interpreter;
  TRunContext& run = RunContext();

  // A native run has done its work earlier unless it was delayed to this command, so only then are
  // its sources needed.
  if ((!apply.Native || TextToBool(GetVariable(L"DELAYUNTIL_APPLYCHANGES"))) && !SourcesAvailable(apply)) {
    SetVariableGuarded(L"LASTERROR", EngineMessage(emOriginalSourcesNotFound), kApplyChangesPhase);
    if (!apply.ResultName.empty()) call.SetResult(apply.ResultName, L"CANCEL");
    return;
  }
  // A web-layout package finds its sources in the engine cache: the offline block goes there first.
  if (!apply.Native && SetupScript().BuildMode == kBuildModeWebDownload) FetchBlockForLine(kOfflineBlock);
  if (!apply.Native) {
    std::wstring temp = EngineTempFolder();
    // The folder goes to the package as a property and also into the parameter lines, the name
    // first and its value on the next line.
    QueueMsiProperty(L"MSINTEMP", temp);
    AddParLine(L"MSINTEMP");
    AddParLine(temp);
  }

  int result = kMsiRunFailed;
  std::wstring errorText;
  if (patch) {
    std::wstring package = state.MsiPath;
    // The patch lies beside the package under the same name: setup.msi loses its last three
    // letters and becomes setup.msp. A path with another extension is used unchanged.
    if (SameText(ExtractExtNoDot(package), L"msi")) package = package.substr(0, package.size() - 3) + L"msp";
    result = RunMsiPackage(PackageRequest(apply, package, L""), errorText);
  } else {
    if (!state.CurrentLanguage.empty()) {
      // The language has to be in place before the run starts, and so do the shortcut and ProgID
      // texts, which are written into the package file itself.
      SetMsiProperty(L"ProductLanguage", LanguageNameToLcidText(state.CurrentLanguage));
      if (!apply.Native) {
        if (!MsiShortcutTexts().empty()) UpdateMsiShortcutNames(state.MsiPath, MsiShortcutTexts());
        if (!MsiProgIdTexts().empty()) UpdateMsiProgIds(state.MsiPath, MsiProgIdTexts());
      }
    }
    if (apply.Native) {
      result = RunNative(apply, errorText);
    } else {
      std::wstring form = run.SupportDir + call.Param(1) + kFormExtension;
      result = RunMsiPackage(PackageRequest(apply, state.MsiPath, form), errorText);
    }
  }
  if (!errorText.empty()) SetVariableGuarded(L"LASTERROR", errorText, apply.Phase);

  std::array<std::wstring, std::size(kSavedNativeSwitches)> saved;
  // A patch leaves these texts empty. That does no harm, as the block that writes them back is
  // reached only by a native removal.
  if (!patch)
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = GetVariable(kSavedNativeSwitches[i]);
  StoreResult(call, apply, result);
  bool succeeded = result == kMsiRunSucceeded || result == kMsiRunRebootNeeded;

  // A removal from a log that the script named ends in this block. It concerns that log alone, so
  // this product's cache and registration stay untouched, whatever the result.
  if (apply.Native && apply.Remove && ExplicitNativeLog()) {
    if (succeeded) {
      std::wstring logging = GetVariable(L"NATIVE_LOGGING"), oldLog = GetVariable(L"NATIVE_OLDLOG");
      DeleteNativeLogs(logging);
      // The older log is deleted only if it lies in the same folder as the current one.
      if (SameText(FolderOf(oldLog), FolderOf(logging))) DeleteNativeLogs(oldLog);
      // The folder goes only when nothing but the engine's logs was in it.
      std::wstring folder = StripTrailingBackslash(FolderOf(logging));
      // RemoveDirectoryW refuses a folder that is not empty, which protects other files in it.
      if (!folder.empty()) RemoveDirectoryW(folder.c_str());
    }
    for (size_t i = 0; i < saved.size(); ++i) SetVariableGuarded(kSavedNativeSwitches[i], saved[i], kForeignLogPhase);
    return;
  }
  if (!succeeded || patch) return;

  std::wstring cache = EngineCacheFolder();
  if (cache.empty()) return;
  // StoreResult has already reported success by now, so a later cache failure must overwrite that
  // word with ERROR.
  auto fail = [&](const std::wstring& failure) {
    SetVariableGuarded(L"LASTERROR", failure, apply.Phase);
    if (!apply.ResultName.empty()) call.SetResult(apply.ResultName, L"ERROR");
  };
  if (apply.Install || apply.Advertise) {
    // Later elevated runs start the engine from an all-users cache: it is
    // ours, with its protected DACL, before anything goes into it.
    DWORD error = 0;
    if (!MakeEngineCacheFolder(cache, AllUsers(), error)) {
      fail(CacheNotSecuredText(cache, error));
      return;
    }
  }
  if (!apply.Native) {
    // The subfolder exists while the product is only advertised. A real install or a removal takes
    // it away again.
    std::wstring advertised = cache + kAdvertisedFolder;
    if (apply.Advertise) {
      ForceDirectoriesLong(advertised);
      SetNtfsCompression(advertised, TextToBool(GetVariable(L"QUIL_COMPRESS_INSTALLER_CACHE")));
    } else {
      RemoveDirectoryW(advertised.c_str());
    }
  }
  if (apply.Install || apply.Advertise) {
    std::wstring failure;
    // On failure Register is not reached, so no new uninstall entry points at an incomplete cache.
    if (!FillCache(apply, cache, failure)) {
      fail(failure);
      return;
    }
    Register(cache);
    return;
  }
  // With SAVEDATA, or MODIFY in a native run, the cache outlives the removal. The registration is
  // taken away in both cases.
  bool keepCache = SameText(GetVariable(L"SAVEDATA"), L"TRUE") || (apply.Native && SameText(GetVariable(L"MODIFY"), L"TRUE"));
  if (!keepCache) EmptyCache(apply, cache);
  Unregister(cache);
}

void ApplyChanges(const TCall& call) { RunApply(call, false); }
void ApplyPatch(const TCall& call) { RunApply(call, true); }

constexpr TCommandDescriptor kCommands[] = {
    {L"Apply Changes", ApplyChanges, {Optional(2)}},
    {L"Apply Patch", ApplyPatch, {Optional(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
