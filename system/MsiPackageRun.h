#pragma once
// The run of the setup's Windows Installer package: a worker prepares the
// package, writes the properties file its custom actions read, builds the
// installer command line, turns the installer's messages into boxes and its
// progress records into the engine's progress, retries while another
// installation runs, and maps the result.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- what the run is given -------------------------------------------------------

// When the shortcut settings and pins of the run are brought up to date: before
// the installer call (the earlier installation's pins go), after an install or
// patch that succeeded (the new pins come), after a removal that failed (the
// product stays, so its pins come back).
enum class TMsiPinMoment : uint8_t { kBeforeCall, kAfterSuccess, kAfterFailedRemoval };

struct TMsiRunRequest {
  bool IsPatch = false;
  // TRUE: install, repair or change; FALSE: remove.
  bool Install = true;
  // Advertise only (forces Install).
  bool Advertise = false;
  std::wstring PackagePath;
  // Its folder is current while the package runs; empty: the current folder stays.
  std::wstring WorkFile;
  // The script variables and the operation records, names and values alternating.
  std::vector<std::wstring> Variables;
  std::vector<std::wstring> OperationRecords;
  // Operation records that carry an account password: written empty.
  std::vector<std::wstring> SecretRecords;
  std::wstring ProductCode;
  // The product code in the installer's packed form (its registry keys).
  std::wstring PackedProductCode;
  std::wstring InstallLocation;
  std::wstring DataDir;
  std::wstring SetupSourceDir;
  // The product's engine cache folder: an earlier advertising run left "__ad" there.
  std::wstring EngineCacheFolder;
  std::wstring BitnessMode = L"Win32";
  // The setup log; empty: none.
  std::wstring LogPath;
  std::wstring WizardCaption;
  HWND OwnerWindow = nullptr;
  // While another installation runs the call is repeated, for a bounded time.
  DWORD BusyRetryIntervalMs = 3141;
  DWORD BusyRetryLimitMs = 10 * 60 * 1000;
  // Runs on the GUI thread (the shell's pinning wants it); empty: nothing to do.
  std::function<void(TMsiPinMoment)> ShortcutSync;
};

// -1 failed, 0 cancelled, 1 success, 2 success with a restart needed.
inline constexpr int kMsiRunFailed = -1;
inline constexpr int kMsiRunCancelled = 0;
inline constexpr int kMsiRunSucceeded = 1;
inline constexpr int kMsiRunRebootNeeded = 2;

// Runs the package on a worker while the GUI thread keeps pumping.
int RunMsiPackage(const TMsiRunRequest& request, std::wstring& errorText);

// ---- the parts of the run, each on its own ----------------------------------------

// A name the installer itself defines: such variables are not handed to the package.
bool IsStandardMsiProperty(const std::wstring& name);

// Fields of a progress record ("1: 0 2: 1000 3: 0 4: 1 ").
std::array<int64_t, 4> ParseMsiProgressFields(const std::wstring& text);

struct TMsiProgress {
  std::wstring ActionText;
  int64_t Position = 0;
  int64_t Total = 0;
  int64_t Minimum = 0;
  int32_t Step = 0;
  int32_t Direction = 1;
  void ApplyRecord(const std::wstring& text);
  void ActionStart(const std::wstring& text);
  void ActionData(const std::wstring& text);
};

// What an installer message does: a box (titled by an engine message, or the
// text alone) or nothing, and the answers without a box.
enum class TMsiTaskbarMode : uint8_t { kNormal, kError, kPaused };
struct TMsiMessageRule {
  bool ShowsBox = false;
  int TitleMessage = 0; // engine message line; 0: the text alone
  UINT Icon = 0;
  TMsiTaskbarMode Taskbar = TMsiTaskbarMode::kNormal;
  int SilentResult = 1;
  int Result = 1; // the answer when no box is shown
  bool KeepsText = false; // the text becomes the run's error text
  bool YesNoCancel = false; // Restart Manager's question: its own answers
};
TMsiMessageRule MsiMessageRule(UINT messageType);
// Yes closes the applications (1), No ignores them (5), Cancel stops (2).
int RestartManagerAnswer(int button);

// A value put into the command line in double quotes, inner quotes doubled.
std::wstring QuoteMsiValue(const std::wstring& value);

enum class TMsiRunKind : uint8_t { kInstall, kRemove, kPatch };
struct TMsiCommandLineInputs {
  TMsiRunKind Kind = TMsiRunKind::kInstall;
  bool AllUsers = false;
  bool DisableRollback = false;
  bool DisableRestartManager = false;
  bool SourcesQuoted = false;
  bool MsiDirQuoted = false;
  bool ProductInstalled = false;
  bool Advertise = false;
  bool AdvertisedBefore = false;
  // A patch: its source values are quoted (Windows 5.x: when the folder holds a blank).
  bool PatchSourcesQuoted = false;
  std::wstring DataDir, MsiDir, MediaDir, SetupSourceDir, InstallLocation;
};
std::wstring BuildMsiCommandLine(const TMsiCommandLineInputs& inputs);
// A removal where the installer takes no command line (the 9x family): the
// properties set on the opened package instead, in their order. A property
// takes its value verbatim, so nothing is quoted.
std::vector<std::pair<std::wstring, std::wstring>> MsiSessionRemovalProperties(const TMsiCommandLineInputs& inputs);
// The pin step after the installer call answered CODE; FALSE: none.
bool MsiPinMomentAfter(TMsiRunKind kind, UINT code, TMsiPinMoment& moment);

// The file the package's custom actions read: name, value, "$ex", each
// record's value free to span lines; UTF-8 with CR LF.
struct TMsiPropertiesInputs {
  bool IsPatch = false;
  bool Removal = false;
  std::wstring DataDir, SetupSourceDir, MediaDir;
  std::vector<std::wstring> OperationRecords;
  std::vector<std::wstring> SecretRecords;
  std::vector<std::wstring> Variables;
};
std::string BuildMsiPropertiesFile(const TMsiPropertiesInputs& inputs);

// The folder above the data folder, without its drive: C:\Setups\App\data\ gives \Setups\App\.
std::wstring MsiMediaDirOf(const std::wstring& dataDir);
// The system's text for an installer result, without trailing blanks, control characters and periods.
std::wstring MsiResultText(UINT code);
// The result of the run from its flags.
int MsiRunResult(bool cancelled, bool callSkipped, bool failed, bool rebootNeeded);
