#pragma once
// The state file (feature-selection file): UTF-8 lines, CR LF, that keep a
// run's component lists, the target settings, the persisted variables and a
// few engine settings for a later maintenance run. Six lists end with "$";
// then TARGETDIR, ALLUSERS, STARTMENU, a reserved line, and name/value pairs.
#include <string>
#include <utility>
#include <vector>

class TComponentModel;

inline constexpr const wchar_t* kBitnessPairName = L"QUIL64WOW";
inline constexpr const wchar_t* kApplyDonePairName = L"ANAPPLYINSTALLWASCALLED";
// Stands for a line break inside a value kept on one line.
inline constexpr const wchar_t* kNewlineMarker = L"$NEWLINE$";

// A state file as read.
struct TStateFileContent {
  std::vector<std::wstring> Names, States, Deleted, Invisible, FixedChoice, SizePairs;
  int ListsRead = 0; // lists ended by their "$" line
  bool HasSettings = false; // TARGETDIR, ALLUSERS, STARTMENU and the reserved line were there
  std::wstring TargetDir, AllUsers, StartMenu;
  std::vector<std::pair<std::wstring, std::wstring>> Pairs;
  bool OddPair = false; // a name without its value at the end
  std::wstring Fault;   // why the text stopped being readable; empty when it was read to its end

  // Every part there and one state per name.
  bool Complete() const;
};

// Reads what the bytes hold, up to the first line that is not UTF-8.
TStateFileContent ParseStateFile(const std::string& bytes);

// What follows the lists when a state file is written.
struct TStateFileSettings {
  std::wstring TargetDir, AllUsers, StartMenu;
  std::vector<std::pair<std::wstring, std::wstring>> Persisted;
  std::wstring Bitness, OverrideCache, NativeEngine;
  bool ApplyChangesDone = false;
};
// From the current variables, persisted names and engine state.
TStateFileSettings CurrentStateFileSettings();

// Line breaks (CR LF, and a lone CR or LF) as "$NEWLINE$".
std::wstring EncodeStateLine(const std::wstring& value);
// The whole file, UTF-8 without byte-order mark.
std::string StateFileText(const TComponentModel& model, const TStateFileSettings& settings);

// Full read (MERGE false: appended to the model's lists, which the caller
// cleared) or merge read (the states of the components the file names and
// the three lists replaced; a damaged or short file is refused, logged, and
// changes nothing). Variables are taken only for names the script persists.
// False when nothing was read.
bool LoadFeatureSelections(const std::wstring& path, bool merge, bool skipSizes);

// Full write (FULL true) or rewrite (FULL false: only when the file exists;
// its lists and settings stay, the pairs are brought up to date). Either way
// the file is replaced atomically; a failure keeps the old file and is logged.
bool SaveFeatureSelections(const std::wstring& path, bool full);
