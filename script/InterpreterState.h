#pragma once
// The interpreter's state for one run: the flow of its lines and the facts
// about the whole run. Below the main loop, so that the modules the loop calls
// can reach the run state without it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/Errors.h"
#include "script/SetupScript.h"

// One open loop: its kind ("While", "Repeat", "For Each"), the line index of
// its opening line and the If depth when it was entered (restored when the
// loop is left or restarted from inside an If).
struct TLoopEntry {
  std::wstring Name;
  int OpenLine = 0;
  int IfDepth = 0;
};

struct TForEachEntry {
  std::wstring Name;
  std::wstring List;
  std::wstring Separator;
};

// The caller's flow state saved while an include script runs.
struct TIncludeFrame {
  std::vector<TLoopEntry> LoopStack;
  std::vector<TForEachEntry> ForEachState;
  int IfDepth = 0;
  bool SkipToEnd = false, SkipToElse = false, EndPending = false, InWizardLoop = false, JustLeftWizardLoop = false;
};

// Called with the 1-based number of each line before it runs; FALSE ends the run.
using TLineCallback = std::function<bool(int)>;

// Values of the steering variables as last applied, so a line whose
// variables did not change costs a few comparisons only. "\x1" is a value
// no variable holds: the first line applies them all.
struct TSteeringCache {
  std::wstring Logged = L"\x1";
  std::wstring Silent = L"\x1";
  std::wstring Title = L"\x1";
  std::wstring Logo = L"\x1";
  std::wstring DateSeparator, TimeSeparator, DateFormat, TimeFormat, DateText, TimeText;
  // Local time of the last DATE and TIME refresh: year, month, day, hour, minute, second.
  std::array<uint16_t, 6> LastSecond{};
  bool DateTimeValid = false;
  std::wstring CacheInputs;
  uint64_t Watched = UINT64_MAX;
  uint64_t DateTimeTick = 0;
};

inline constexpr int kDefaultWebTimeoutSeconds = 10;

// Where the main loop stands and the blocks open around that line. A jump
// or the start of a run assigns a fresh one where it must forget them all.
struct TFlow {
  // 1-based number of the line last executed; the next line is index Position.
  int Position = 0;
  std::wstring CurrentCommand;

  int IfDepth = 0;
  bool SkipToElse = false;
  bool SkipToEnd = false;
  bool EndPending = false;
  // The skip scan stopped at an "Else If": that line is evaluated, not skipped.
  bool ElseIfFromSkip = false;

  bool InWizardLoop = false;
  int WizardDirection = 0;
  bool JustLeftWizardLoop = false;

  int IncludeDepth = 0;
  std::wstring IncludeResultName = L"0";

  std::vector<TLoopEntry> LoopStack;
  std::vector<TForEachEntry> ForEachState;
  // Upper-cased names of ForEachState's entries (an entry is added only under
  // a name it does not hold yet): a loop's entry is found at any depth
  // without a scan. RestoreForEachNames rebuilds it after ForEachState is replaced.
  std::unordered_set<std::wstring> ForEachNames;
  std::vector<TIncludeFrame> IncludeStack;

  void RestoreForEachNames();
};

// The interpreter's state for one run: its flow and the facts about the whole
// run; PrepareInterpreter (script/Preamble.h) starts it afresh.
struct TInterpreter {
  TFlow Flow;

  // The dialog to unbind before the next one is bound, and the one shown last.
  std::wstring BoundDialog;
  std::wstring LastShownDialog;

  uint64_t LastPumpTick = 0;
  std::wstring LastProgressText;
  int64_t LastProgress = -1;

  std::wstring CurrentLanguage;
  std::wstring LastLoadedLanguage = L"ZILCH";
  std::wstring LastAppliedOverrideCache;
  std::wstring MsiPath;
  bool DeferredExtraction = false;
  bool ExitCodeSetByScript = false;
  bool ApplyChangesDone = false;
  bool ProductRemoved = false;

  TLineCallback LineCallback;

  // Variables the state file keeps (persisted by "Set Variable").
  std::vector<std::wstring> PersistedNames;
  // Upper-cased names defined before the first line (the engine's own and the
  // command line's); a state file read while the lines run sets those only
  // where the script persists them.
  std::unordered_set<std::wstring> NamesBeforeFirstLine;
  bool LinesRunning = false;
  // Shortcut records of the earlier installation (the cache's ".lnk" file).
  std::vector<std::wstring> InstalledShortcuts;

  TSteeringCache Steering;
  // Timeout of the web-media downloader, as QUIL_TIMEOUT last set it.
  int WebTimeoutSeconds = kDefaultWebTimeoutSeconds;
};

// The bound run's interpreter (it is not re-entrant).
TInterpreter& Interpreter();

// Phase of the per-run steering that happens before the first line.
inline constexpr const wchar_t* kPhaseInitialization = L"Initialization";

// A body ends the run normally by throwing this (caught by the main loop).
struct TNormalEnd {};

// Raised for a command that this build recognises but cannot run.
class ECommandNotAvailable : public EEngineError {
public:
  explicit ECommandNotAvailable(const std::wstring& command);
};

// The variable name a parameter gives: inside "$...$", or the text itself.
std::wstring VariableNameOf(const std::wstring& param);

// Timeout of the web-media downloader in seconds, as QUIL_TIMEOUT last set it.
inline int WebMediaTimeoutSeconds() { return Interpreter().WebTimeoutSeconds; }
