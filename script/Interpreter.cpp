/*
 * Runs a setup script line by line until the lines end, the line callback refuses one or an
 * exception arrives. RunSetupScript runs the preamble, then RunMainLoop, whose turns pump messages
 * when due, apply changed steering variables, run pending skip scans, track include levels, choose
 * a line and pass it to a plug-in or to DispatchCommand. TFlow holds the position and open blocks,
 * which command bodies change through their call; TSteeringCache holds what was last applied.
 * NormalEnd or RuntimeError closes the run, except that TRunEnd passes through and a refused line
 * only gets the cleanup.
 */
#include "script/Interpreter.h"

#include <windows.h>

#include "foundation/RunContext.h"
#include "foundation/ExitCodes.h"
#include "script/RunControl.h"
#include "foundation/Application.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Taskbar.h"
#include "foundation/Utf8Text.h"
#include "foundation/UserDialogs.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "dialogs/DialogHost.h"
#include "dialogs/DialogManager.h"
#include "script/CommandCall.h"
#include "script/PluginCommand.h"
#include "script/Preamble.h"
#include "script/ScriptIndex.h"
#include "script/ScriptRoutines.h"
#include "script/WebMedia.h"
#include "system/SetupLog.h"
#include "system/SystemQueries.h"

namespace {

// Long runs of quick lines must not spend their time in message processing.
constexpr uint64_t kPumpIntervalMs = 314;
constexpr int kProgressScaleMax = 100;
constexpr wchar_t kEndCommand[] = L"End";
constexpr wchar_t kDisplayDialogCommand[] = L"Display Dialog";
constexpr wchar_t kWizardLoopCommand[] = L"Wizard Loop";
// DATE and TIME are refreshed at least this often while no steering variable changes.
constexpr uint64_t kDateTimeRefreshMs = 50;
constexpr const wchar_t* kPhaseCancelState = L"Cancel State";
constexpr const wchar_t* kPhaseFailedCacheOverride = L"Failed Cache Override";
constexpr const wchar_t* kSourceFileLabel = L"Source File: ";
constexpr const wchar_t* kLineNumberLabel = L"Line Number: ";
constexpr const wchar_t* kPluginMissing =
    L"Unable to load plug-in library. Please rebuild your project and make sure all required plug-ins are installed.";
constexpr const wchar_t* kActionSkipped = L"Action skipped";
constexpr const wchar_t* kPhasePluginSources = L"Plug-In Source Acquisition";
constexpr const wchar_t* kDataSubfolder = L"data\\";

// The definition test makes sure that a name not yet defined is created even when its new value is
// empty.
void AssignIfChanged(const wchar_t* name, const std::wstring& value, const wchar_t* phase) {
  if (!IsVariableDefined(name) || GetVariable(name) != value) SetVariable(name, value, phase);
}

// Each setting is compared as raw text and pushed out once per change. Code that alters
// RunContext().Silent directly is therefore not overruled here until SILENT itself takes a
// different text.
void ApplyLogAndCaption(TSteeringCache& steering) {
  std::wstring logged = GetVariable(L"LOGGED");
  if (logged != steering.Logged) {
    steering.Logged = logged;
    SetLogPath(logged);
  }
  std::wstring silent = GetVariable(L"SILENT");
  if (silent != steering.Silent) {
    steering.Silent = silent;
    RunContext().Silent = TextToBool(silent);
  }
  std::wstring title = GetVariable(L"TITLE");
  if (title != steering.Title) {
    steering.Title = title;
    MessageContext().CaptionTitle = title;
  }
  std::wstring logo = GetVariable(L"QUILLOGO");
  if (logo != steering.Logo) {
    steering.Logo = logo;
    MessageContext().LogoFlag = SameText(logo, L"TRUE");
  }
}

// Proves that the requested cache folder can be made before the engine is pointed at it. A failed
// attempt empties OVERRIDECACHE and the script goes on without an override.
void ApplyOverrideCache(TInterpreter& state) {
  std::wstring value = GetVariable(L"OVERRIDECACHE");
  if (value.empty() || value == state.LastAppliedOverrideCache) return;
  std::wstring folder = value;
  // back() needs a non-empty string, which the return above guarantees. "C:\Cache" becomes
  // "C:\Cache\".
  if (folder.back() != L'\\') folder += L'\\';
  // Collects the folders made by the attempt. The cleanup at the end walks the list backwards,
  // because RemoveDirectoryW removes only empty folders and a child has to go before its parent.
  std::vector<std::wstring> created;
  bool ok = false;
  try {
    ok = ForceDirectoriesLogged(folder, created);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    SetVariableGuarded(L"OVERRIDECACHE", folder, kInjectOverrideCommand);
    BootstrapScript(true);
    // Read back instead of copied from the local folder, so the next comparison sees the variable
    // as the bootstrap left it.
    state.LastAppliedOverrideCache = GetVariable(L"OVERRIDECACHE");
  } else {
    SetVariableGuarded(L"OVERRIDECACHE", L"", kPhaseFailedCacheOverride);
    // With nothing remembered, the same folder is tried again if the script sets it once more.
    state.LastAppliedOverrideCache.clear();
  }
  // The test folders go again: the cache itself is made when something is stored in it.
  for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
}

// Leaves out the weekday and the milliseconds, so two times compare equal exactly when they fall
// in the same second.
std::array<uint16_t, 6> SecondOf(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// DATE and TIME in the script's own pictures; the process's settings stay untouched.
void ApplyDateAndTime(TSteeringCache& steering) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::wstring ds = GetVariable(L"DATESEPARATOR"), ts = GetVariable(L"TIMESEPARATOR");
  std::wstring df = GetVariable(L"DATEFORMAT"), tf = GetVariable(L"TIMEFORMAT");
  // DATE and TIME are compared as well as their inputs: when a script overwrites either of them,
  // the next refresh puts the clock's text back even within the same second.
  if (steering.DateTimeValid && SecondOf(now) == steering.LastSecond && ds == steering.DateSeparator &&
      ts == steering.TimeSeparator && df == steering.DateFormat && tf == steering.TimeFormat &&
      GetVariable(L"DATE") == steering.DateText && GetVariable(L"TIME") == steering.TimeText)
    return;
  steering.DateTimeValid = true;
  steering.LastSecond = SecondOf(now);
  steering.DateSeparator = ds;
  steering.TimeSeparator = ts;
  steering.DateFormat = df;
  steering.TimeFormat = tf;
  // Only the first character of a separator counts: "--" gives '-', and an empty value falls back
  // to the locale's own.
  wchar_t dateSep = ds.empty() ? LocaleDateSeparator() : ds[0];
  wchar_t timeSep = ts.empty() ? LocaleTimeSeparator() : ts[0];
  steering.DateText = FormatDateTimeText(df, now, dateSep, timeSep);
  steering.TimeText = FormatDateTimeText(tf, now, dateSep, timeSep);
  AssignIfChanged(L"DATE", steering.DateText, kPhaseInitialization);
  AssignIfChanged(L"TIME", steering.TimeText, kPhaseInitialization);
}

// The list is replaced only after the whole file has been read; an unreadable file returns false
// and leaves the list as it was.
bool LoadLinesFile(const std::wstring& path, THashedStringList& list) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  std::vector<std::wstring> lines;
  TUtf8Lines reader(bytes, TBrokenUtf8::Replace); // translations are hand-edited texts
  std::wstring line;
  while (reader.ReadLine(line)) lines.push_back(line);
  list.Assign(lines);
  return true;
}

void LoadTranslations(TInterpreter& state) {
  TSetupScript& script = SetupScript();
  const std::wstring& supportDir = RunContext().SupportDir;
  // The script may set LANGUAGE to anything: the name is checked before any file is read.
  std::wstring texts = JoinSafeFileName(supportDir, L"translations." + state.CurrentLanguage);
  std::wstring messages = JoinSafeFileName(supportDir, L"shared.translations." + state.CurrentLanguage);
  // The chain stops at the first file that cannot be read. All four are required, and a failure
  // clears CurrentLanguage at the end.
  bool ok = LoadLinesFile(supportDir + L"translations.Map", script.TranslationMap) &&
            LoadLinesFile(texts, script.TranslationText) &&
            LoadLinesFile(supportDir + L"translations.Original", script.TranslationOriginal) &&
            LoadLinesFile(supportDir + RunContext().SetupName + L".mtx", script.TranslationKeys);
  if (ok) {
    // The shared messages are optional: a missing file is no failure, but one that exists and
    // raises while loading is.
    if (GetFileAttributesW(messages.c_str()) != INVALID_FILE_ATTRIBUTES) {
      try {
        LoadLanguageFile(messages);
      } catch (const std::exception&) {
        ok = false;
      }
    }
  }
  if (!ok) state.CurrentLanguage.clear();
}

// CurrentLanguage is the language in effect, LastLoadedLanguage the name last tried. If LANGUAGE
// changes to "de" and a required file is missing, LoadTranslations clears CurrentLanguage and the
// last line here writes the empty text back to LANGUAGE, so the script can see that the language
// was not accepted.
void ApplyLanguage(TInterpreter& state) {
  std::wstring language = GetVariable(L"LANGUAGE");
  if (language == state.CurrentLanguage && language == state.LastLoadedLanguage) return;
  state.CurrentLanguage = language;
  if (!language.empty() && language != state.LastLoadedLanguage) {
    // Noted before loading, because LoadTranslations reports failure through CurrentLanguage
    // alone.
    state.LastLoadedLanguage = language;
    LoadTranslations(state);
  }
  AssignIfChanged(L"LANGUAGE", state.CurrentLanguage, kPhaseInitialization);
}

void ApplyCacheLinks(TSteeringCache& steering) {
  // The links depend on these inputs and, in the revision-cache build mode,
  // on the registry, which is read again whenever the loop steers afresh.
  std::wstring inputs = GetVariable(L"ALLUSERS") + L"|" + GetVariable(L"REVISIONCODE") + L"|" +
                        GetVariable(L"OVERRIDECACHE") + L"|" + GetVariable(L"TITLE") + L"|" +
                        GetVariable(L"UNINSTALLLINK") + L"|" + GetVariable(L"ENGINECACHE");
  // In the revision-cache mode equal inputs prove nothing, since the registry may have changed, so
  // the links are worked out on every call.
  if (inputs == steering.CacheInputs && SetupScript().BuildMode != kBuildModeRevisionCache) return;
  std::wstring link, cache;
  EngineCacheLinks(link, cache);
  AssignIfChanged(L"UNINSTALLLINK", link, kPhaseInitialization);
  AssignIfChanged(L"ENGINECACHE", cache, kPhaseInitialization);
  // Built anew with the resulting link and cache. The string from the top still holds the old
  // UNINSTALLLINK and ENGINECACHE, so keeping it would make the next comparison fail whenever
  // either has just changed.
  steering.CacheInputs = GetVariable(L"ALLUSERS") + L"|" + GetVariable(L"REVISIONCODE") + L"|" +
                         GetVariable(L"OVERRIDECACHE") + L"|" + GetVariable(L"TITLE") + L"|" + link + L"|" + cache;
}

// ABORT follows QUIL_IsCancelled in both directions: a script that sets ABORT itself finds it
// overwritten at the next steering.
void ApplyCancelState() {
  bool cancelled = TextToBool(GetVariable(L"QUIL_IsCancelled"));
  std::wstring abort = cancelled ? L"TRUE" : L"FALSE";
  if (GetVariable(L"ABORT") != abort) SetVariableGuarded(L"ABORT", abort, kPhaseCancelState);
}

// Compares the include depth of the coming line with that of the line before. Position has not
// been advanced yet, so it serves here as the zero-based index of the next line; at LineCount()
// there is no such line and nothing changes.
void IncludeBookkeeping(TFlow& flow, const TSetupScript& script, const TScriptIndex& index) {
  if (flow.Position >= script.LineCount()) return;
  const TIncludeFacts& include = index.IncludeOf(script, flow.Position);
  int depth = include.Depth;
  if (flow.IncludeResultName != include.ResultName) flow.IncludeResultName = include.ResultName;
  if (depth > flow.IncludeDepth) {
    TIncludeFrame frame;
    // The state is copied and not reset: included lines begin with the caller's loops and If
    // depth, and what they change in these fields is dropped when the frame is restored.
    frame.LoopStack = flow.LoopStack;
    frame.ForEachState = flow.ForEachState;
    frame.IfDepth = flow.IfDepth;
    frame.SkipToEnd = flow.SkipToEnd;
    frame.SkipToElse = flow.SkipToElse;
    frame.EndPending = flow.EndPending;
    frame.InWizardLoop = flow.InWizardLoop;
    frame.JustLeftWizardLoop = flow.JustLeftWizardLoop;
    flow.IncludeStack.push_back(std::move(frame));
  } else if (depth < flow.IncludeDepth && !flow.IncludeStack.empty()) {
    // A jump across include levels may leave fewer frames than levels: never pop an empty stack.
    TIncludeFrame& frame = flow.IncludeStack.back();
    flow.LoopStack = std::move(frame.LoopStack);
    flow.ForEachState = std::move(frame.ForEachState);
    flow.RestoreForEachNames();
    flow.IfDepth = frame.IfDepth;
    flow.SkipToEnd = frame.SkipToEnd;
    flow.SkipToElse = frame.SkipToElse;
    flow.EndPending = frame.EndPending;
    flow.InWizardLoop = frame.InWizardLoop;
    flow.JustLeftWizardLoop = frame.JustLeftWizardLoop;
    // The frame above is a reference into this stack, so the pop has to follow the last read from
    // it.
    flow.IncludeStack.pop_back();
  }
  flow.IncludeDepth = depth;
}

bool IsPassedOver(const TSetupScript& script, const TScriptIndex& index, int line) {
  return script.IsLineDisabled(line) || index.CommandOf(script, line).Ignored;
}

// The line must be a valid index, which callers check first. Names match exactly, including case.
bool IsEnabledLine(const TSetupScript& script, const TScriptIndex& index, int line, const wchar_t* name) {
  return !IsPassedOver(script, index, line) && script.CommandNames[line] == name;
}

// Leaves the Wizard Loop at its "End", which runs next and does nothing.
void LeaveWizardLoop(TFlow& flow, const TSetupScript& script, const TScriptIndex& index, int from) {
  int line = from;
  while (line < script.LineCount() && !IsEnabledLine(script, index, line, kEndCommand)) ++line;
  flow.InWizardLoop = false;
  flow.JustLeftWizardLoop = true;
  // Position counts from 1, so this selects the "End" itself: found at index 9, it gives Position
  // 10 and the main loop runs index 9 in the same turn. If no "End" follows, line equals
  // LineCount() and Position lies beyond the script, which stops the main loop.
  flow.Position = line + 1;
}

// The next line inside a Wizard Loop: the dialog line in the user's
// direction; the loop is left by Cancel, by Next past the last dialog and by
// Back past the first.
void WizardAdvance(TFlow& flow, const TSetupScript& script, const TScriptIndex& index) {
  // Position still names the line executed last, usually a dialog, so its index is one lower.
  int current = flow.Position - 1;
  if (flow.WizardDirection == 0) {
    LeaveWizardLoop(flow, script, index, current + 1);
    return;
  }
  // The direction is also the step. With the loop opened at index 4 and dialogs at 5 and 7, going
  // on from 5 with +1 checks 6, stops at 7 and sets Position to 8. Going back from 5 with -1 meets
  // the opening line at 4 and leaves the loop.
  for (int line = current + flow.WizardDirection; line >= 0 && line < script.LineCount();
       line += flow.WizardDirection) {
    if (IsEnabledLine(script, index, line, kDisplayDialogCommand)) {
      flow.Position = line + 1;
      return;
    }
    if (IsEnabledLine(script, index, line, kEndCommand)) {
      LeaveWizardLoop(flow, script, index, line);
      return;
    }
    if (IsEnabledLine(script, index, line, kWizardLoopCommand)) {
      LeaveWizardLoop(flow, script, index, line + 1);
      return;
    }
  }
  // A loop without its "End" (the check refuses such scripts): the run ends.
  flow.InWizardLoop = false;
  flow.Position = script.LineCount() + 1;
}

// A PROGRESS that is not a whole number is ignored for the display rather
// than ending the install.
void PushProgress(TInterpreter& state) {
  // Without a shown window nothing is remembered either, so a window that appears later still gets
  // the current values.
  if (!DialogHost().ShownWindow) return;
  std::wstring text = GetVariable(L"PROGRESSTEXT");
  int32_t progress = 0;
  // Falls back to the number shown last: "abc" after 40 keeps 40.
  if (!TryStrToInt(GetVariable(L"PROGRESS"), progress)) progress = static_cast<int32_t>(state.LastProgress);
  if (text == state.LastProgressText && progress == state.LastProgress) return;
  state.LastProgressText = text;
  state.LastProgress = progress;
  ReportProgress(text, progress, kProgressScaleMax, 0);
  BindProgress(text, false, progress, kProgressScaleMax, 0);
  PumpOrWaitForThread(nullptr);
}

std::wstring SourceFileOfLine(int index) {
  std::wstring ref(SetupScript().SourceRefs.At(index));
  return GetStarRefName(ref, false);
}

int SourceLineOfLine(int index) { return GetStarRefNumber(std::wstring(SetupScript().SourceRefs.At(index))) + 1; }

// The folder that holds the setup's sources becomes the media root.
void SetMediaRoot(const std::wstring& folder) {
  RunContext().DataDir = folder;
  SetVariable(L"DATADIR", folder, kPhasePluginSources);
}

// A plug-in missing from the media root of a revision-cache setup is looked
// for where the product's sources are: the installed setup's folder, the
// source folder of the command line, the present media root when it holds
// the source file; then in the deferred offline data; then the user is asked.
// Raises when none holds it and ABORTONERROR is true.
std::wstring LocatePluginSources(const std::wstring& relative, std::wstring path) {
  TRunContext& run = RunContext();
  // Later assignments win: the present media root beats the folder from the command line, which
  // beats the installed setup's folder.
  std::wstring root = InstalledSetupFolder();
  if (!run.SourceFolderOverride.empty()) root = AddTrailingBackslash(run.SourceFolderOverride);
  if (HoldsSourceFile(run.DataDir)) root = run.DataDir;
  if (!root.empty()) {
    SetMediaRoot(root);
    path = JoinSafeRelativePath(root, relative);
  }
  if (IsExistingFile(path)) return path;
  // Deferred extraction and a silent run ask nobody: both count as a cancel.
  if (Interpreter().DeferredExtraction) {
    // The path is returned without a test for the file; RunPluginCommand makes that test itself.
    if (ExtractDeferredOfflineData(false)) return path;
  } else if (!run.Silent) {
    // A folder without the source file opens the dialog again; only a good choice or a cancel ends
    // the loop. Picking "D:\Setup" tries "D:\Setup\" first and then "D:\Setup\data\".
    for (;;) {
      std::wstring folder;
      SetProgressMode(true, false, false);
      bool chosen = UserDialogs().BrowseForFolder(EngineMessage(emLocateOriginalSources), run.ExeDir, folder);
      SetProgressMode(false, false, false);
      if (!chosen) break;
      folder = AddTrailingBackslash(folder);
      for (const std::wstring& candidate : {folder, folder + kDataSubfolder}) {
        if (!HoldsSourceFile(candidate)) continue;
        SetMediaRoot(candidate);
        return JoinSafeRelativePath(candidate, relative);
      }
    }
  }
  // Without ABORTONERROR the path comes back although no file is there, and the caller then
  // reports the plug-in and skips the line.
  if (TextToBool(GetVariable(L"ABORTONERROR"))) throw EEngineError(EngineMessage(emOriginalSourcesNotFound));
  return path;
}

// Finds the library in one of three places: the support folder when the line has no media folder,
// the fetched block in a web-download build, otherwise the media root. Only a revision-cache build
// goes on to search for a file missing there.
void RunPluginCommand(const TCall& call) {
  const TSetupScript& script = call.Run.Script;
  int index = call.Line;
  std::wstring library = call.Param(2);
  std::wstring media = script.MediaFolders.At(index);
  std::wstring path;
  if (media.empty()) {
    // Any folder part is cut off, since the library lies directly in the support folder:
    // "C:\Plug\a.dll" is looked up as "a.dll".
    size_t slash = library.find_last_of(L"\\/:");
    path = JoinSafeFileName(RunContext().SupportDir, slash == std::wstring::npos ? library : library.substr(slash + 1));
  } else if (script.BuildMode == kBuildModeWebDownload) {
    // The block lies in the engine cache once fetched.
    FetchBlockForLine(media);
    path = JoinSafeRelativePath(RunContext().DataDir, media + library);
  } else {
    path = JoinSafeRelativePath(MediaRootFolder(), media + library);
    if (script.BuildMode == kBuildModeRevisionCache && !IsExistingFile(path))
      path = LocatePluginSources(media + library, path);
  }
  // A missing library costs only this line: the script goes on, and a silent run shows no message.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!RunContext().Silent) {
      std::wstring text = std::wstring(kPluginMissing) + L"\r\r" + kActionSkipped;
      UserDialogs().ShowMessageBox(DialogHost().ShownWindow, text, GetWizardCaption(), MB_OK | MB_ICONERROR);
    }
    return;
  }
  RunPluginCall(call, path);
}

// Reports the failing line unless the run is silent, then cleans up. An exit code set by the
// script, or one that is already not normal, is kept.
void RuntimeError(TInterpreter& state, const std::wstring& message) {
  // Position is 0 when the failure comes before the first line was chosen, for instance during
  // steering; index 0 is used then instead of -1.
  int index = state.Flow.Position > 0 ? state.Flow.Position - 1 : 0;
  if (!RunContext().Silent) {
    SetProgressMode(true, true, false);
    std::wstring text = EngineMessage(emRuntimeErrorInScript) + L"\r\r" + kSourceFileLabel + SourceFileOfLine(index) +
                        L"\r" + kLineNumberLabel + std::to_wstring(SourceLineOfLine(index)) + L"\r\r" + message;
    UserDialogs().ShowMessageBox(nullptr, text, GetWizardCaption(), MB_OK | MB_ICONERROR);
    SetProgressMode(false, false, false);
  }
  // Deployment tools read only the exit code: a failed run must not report success.
  if (!state.ExitCodeSetByScript && RunContext().ExitCode == kExitNormal) RunContext().ExitCode = kExitRuntimeError;
  ExitScriptCleanup(false);
}

// The main element is closed before the cleanup, so whatever the cleanup logs falls inside
// ExitScript.
void NormalEnd(TInterpreter& state) {
  AppendInstallLogLine(L"    </quil>");
  AppendInstallLogLine(L"    <ExitScript>");
  ExitScriptCleanup(true);
  AppendInstallLogLine(L"    </ExitScript>");
  // Has to come last, as this ending raises TRunEnd, and the closing log lines would otherwise be
  // lost.
  if (IsSourceMediaRemoved()) EndAfterMediaRemoved(state.ProductRemoved, state.ApplyChangesDone);
}

} // namespace

// ---- state ------------------------------------------------------------------

// ---- the main loop -------------------------------------------------------------

void RunMainLoop(TInterpreter& state) {
  TScriptRun& run = ScriptRun();
  TSetupScript& script = run.Script;
  TSteeringCache& steering = state.Steering;
  TFlow& flow = state.Flow;
  std::vector<std::wstring> names;
  Variables().ListNames(names);
  // Taken before any line runs, so variables defined by the script's lines are not counted among
  // the earlier ones.
  state.NamesBeforeFirstLine.clear();
  for (const std::wstring& name : names) state.NamesBeforeFirstLine.insert(UpperCase(name));
  state.LinesRunning = true;
  try {
    for (;;) {
      // Read again on each turn, so the bounds follow the script if its lines change during the
      // run.
      const int count = script.LineCount();
      uint64_t now = GetTickCount64();
      bool pumped = false;
      if (now - state.LastPumpTick > kPumpIntervalMs) {
        Application::ProcessMessages();
        state.LastPumpTick = now;
        pumped = true;
      }
      // A pump forces steering even when no watched variable changed, which gives values from
      // outside the variables, such as the registry behind the cache links, a regular refresh.
      bool steer = pumped || Variables().WatchedGeneration() != steering.Watched;
      if (steer) {
        ApplyLogAndCaption(steering);
        ApplyOverrideCache(state);
      }
      // The clock moves without touching a variable, so it needs its own timer: 49 ms after the
      // last refresh nothing happens, at 50 ms it is due.
      if (steer || now - steering.DateTimeTick >= kDateTimeRefreshMs) {
        ApplyDateAndTime(steering);
        steering.DateTimeTick = now;
      }
      if (steer) {
        ApplyLanguage(state);
        // Follows ApplyOverrideCache because the links depend on the OVERRIDECACHE it accepted or
        // emptied.
        ApplyCacheLinks(steering);
      }

      // The scans come before the include bookkeeping, which must look at the line where they
      // stopped.
      if (flow.SkipToElse) SkipToElseScan(flow);
      if (flow.SkipToEnd) SkipToEndScan(flow);
      const TScriptIndex& index = ScriptIndex(script);
      IncludeBookkeeping(flow, script, index);

      if (flow.InWizardLoop) {
        WizardAdvance(flow, script, index);
      } else {
        // Turns Position into the number of the line to run and steps over passed-over lines
        // without a callback. The bound stops it at the last line even if that is disabled: with 5
        // lines, 3 to 5 disabled and Position 2, it halts at 5, and the check below ends the loop.
        ++flow.Position;
        while (flow.Position < count && IsPassedOver(script, index, flow.Position - 1)) ++flow.Position;
      }
      if (flow.Position > count) break;
      int line = flow.Position - 1;
      if (script.IsLineDisabled(line)) {
        if (flow.Position >= count) break;
        continue;
      }
      flow.CurrentCommand = script.CommandNames[line];

      if (steer) ApplyCancelState();
      // Our own writes above are not news for the next line.
      steering.Watched = Variables().WatchedGeneration();

      PushProgress(state);

      // Asked after steering but before the line has any effect. A refusal skips NormalEnd and its
      // log lines.
      if (state.LineCallback && !state.LineCallback(flow.Position)) {
        ExitScriptCleanup(true);
        return;
      }

      const TCommandFacts& command = index.CommandOf(script, line);
      const TCall call(run, flow, line);
      if (command.Plugin)
        RunPluginCommand(call);
      else
        DispatchCommand(call, command.Command);

      // A body on the last line may leave a skip pending; the loop then takes another turn so that
      // the scan still runs.
      if (flow.Position >= script.LineCount() && !flow.SkipToElse && !flow.SkipToEnd) break;
    }
  } catch (const TNormalEnd&) {
  } catch (const TRunEnd&) {
    throw; // the run is over: no runtime error, no normal end
  } catch (const std::exception& e) {
    RuntimeError(state, ExceptionMessage(e));
    return;
  } catch (...) {
    RuntimeError(state, L"Unknown error");
    return;
  }
  // Reached when the lines run out and when a body throws TNormalEnd. It stands outside the try
  // block, so an exception raised while ending goes to the caller and is not shown as a runtime
  // error.
  NormalEnd(state);
}

bool RunSetupScript(const std::wstring& msiPath, bool returnOnCheckError, TLineCallback lineCallback) {
  TInterpreter& state = Interpreter();
  state.MsiPath = msiPath;
  state.LineCallback = std::move(lineCallback);
  bool result = true;
  // When the preamble stops the run, it has put the answer for the caller into result, and no line
  // is executed.
  if (!RunPreamble(state, returnOnCheckError, result)) return result;
  RunMainLoop(state);
  // A runtime error has already been handled inside the loop and shows in the exit code, not in
  // this result.
  return true;
}
