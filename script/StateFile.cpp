/*
 * Carries component lists, settings and variables between runs in a line-based text file. Loading
 * parses the bytes into a TStateFileContent, then puts that into the component model and the
 * variables; saving gathers the current values and either writes the whole text or keeps the head
 * of the existing file and renews its pairs. Lines have no labels, so their order is the format:
 * the parser, the full writer and the rewrite loop must change together.
 */
#include "script/StateFile.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "script/ComponentModel.h"
#include "script/InterpreterState.h"
#include "script/EngineCache.h"
#include "script/ScriptCheck.h"
#include "system/SetupLog.h"

namespace {

constexpr const wchar_t* kListEnd = L"$";
constexpr int kListCount = 6;
constexpr const wchar_t* kPhaseLoadComponents = L"LoadComponents";
constexpr const wchar_t* kOverrideCacheName = L"OVERRIDECACHE";
constexpr const wchar_t* kNativeEngineName = L"NATIVE_ENGINE";
// The writer puts these two pairs right after the bitness pair.
constexpr int kPairsAfterBitness = 2;
constexpr const wchar_t* kRefusedLog = L"      State file refused: ";
constexpr const wchar_t* kNotWrittenLog = L"      State file not written: ";
constexpr const wchar_t* kLineEnd = L"\r\n";
// Lines of the settings block after the lists: TARGETDIR, ALLUSERS, STARTMENU, reserved.
constexpr int kSettingLines = 4;

// The text is built in UTF-16 and converted once: leniently, as a value that
// is not UTF-16 (a lone surrogate) must still cost exactly one line.
void AppendLine(std::wstring& out, const std::wstring& line) {
  out += line;
  out += kLineEnd;
}

// Both halves are encoded, so a pair takes exactly two lines; the parser tells names from values
// by position alone.
void AppendPair(std::wstring& out, const std::wstring& name, const std::wstring& value) {
  AppendLine(out, EncodeStateLine(name));
  AppendLine(out, EncodeStateLine(value));
}

void AppendPairs(std::wstring& out, const TStateFileSettings& settings) {
  for (const auto& [name, value] : settings.Persisted) AppendPair(out, name, value);
  // The next three pairs must stay in this order: ApplyPairs recognises the two engine settings by
  // their place after the bitness pair, not by their names.
  AppendPair(out, kBitnessPairName, settings.Bitness);
  AppendPair(out, kOverrideCacheName, settings.OverrideCache);
  AppendPair(out, kNativeEngineName, settings.NativeEngine);
  AppendPair(out, kApplyDonePairName, BoolToText(settings.ApplyChangesDone));
}

void LogLine(const wchar_t* what, const std::wstring& path, const std::wstring& why) {
  AppendInstallLogLine(what + path + L" (" + why + L")");
}

// Upper-cased names a state file may set: those the script marks persisted
// and those marked so far in this run.
std::unordered_set<std::wstring> PersistableNames() {
  std::unordered_set<std::wstring> names;
  for (const std::wstring& name : ScriptPersistedNames(SetupScript())) names.insert(UpperCase(name));
  for (const std::wstring& name : Interpreter().PersistedNames) names.insert(UpperCase(name));
  return names;
}

// Sets the variables a file is allowed to set. After the bitness pair the counter is 2, so
// OVERRIDECACHE and NATIVE_ENGINE count as settings and bring it to 0; a setting is applied only
// if its name is persistable.
void ApplyPairs(const TStateFileContent& content) {
  std::unordered_set<std::wstring> persistable = PersistableNames();
  TInterpreter& state = Interpreter();
  int settingsLeft = 0;
  for (const auto& [name, value] : content.Pairs) {
    std::wstring upper = UpperCase(name);
    if (name == kBitnessPairName) {
      SetBitnessMode(value);
      settingsLeft = kPairsAfterBitness;
      continue;
    }
    if (name == kApplyDonePairName) {
      // The comparison is exact: "true" or an empty value clears the flag.
      state.ApplyChangesDone = value == L"TRUE";
      continue;
    }
    bool setting = settingsLeft > 0;
    // Counted down before the filter below, so a skipped setting still uses up its place.
    if (setting) --settingsLeft;
    // A file could otherwise steer the engine (NATIVE_ENGINE, ABORTONERROR,
    // folders): before the first line every name may be the engine's own.
    bool scriptsOwn = state.LinesRunning && !state.NamesBeforeFirstLine.count(upper);
    // A name that is not persistable passes only as an ordinary pair, once lines are running, and
    // if it did not exist before the first line.
    if (!persistable.count(upper) && (setting || !scriptsOwn)) continue;
    if (!setting) {
      auto& names = state.PersistedNames;
      // An accepted name joins the persisted ones, so the next save writes it again. Names are
      // compared in upper case to keep one entry each.
      if (std::find(names.begin(), names.end(), upper) == names.end()) names.push_back(upper);
    }
    SetVariable(name, value, kPhaseLoadComponents);
  }
}

// Appends, so the model's lists must be empty beforehand for names and states to line up. A file
// cut short may bring fewer states than names.
void ApplyFull(TComponentModel& model, const TStateFileContent& content, bool skipSizes) {
  for (const auto& name : content.Names) model.Names.Add(name);
  model.States.insert(model.States.end(), content.States.begin(), content.States.end());
  for (const auto& name : content.Deleted) model.Deleted.Add(name);
  for (const auto& name : content.Invisible) model.Invisible.Add(name);
  for (const auto& name : content.FixedChoice) model.FixedChoice.Add(name);
  if (!skipSizes) {
    std::vector<std::wstring> sizes = model.SizePairs();
    sizes.insert(sizes.end(), content.SizePairs.begin(), content.SizePairs.end());
    model.SetSizePairs(std::move(sizes));
  }
}

// Needs one state per name, since States is indexed by the position of the name; the caller checks
// Complete() first. Components the model does not know are skipped.
void ApplyMerge(TComponentModel& model, const TStateFileContent& content) {
  for (size_t i = 0; i < content.Names.size(); ++i) {
    int index = model.ComponentIndex(content.Names[i]);
    if (index < 0) continue;
    size_t at = static_cast<size_t>(index);
    // Example: index 3 with two states present grows the list to four, leaving entry 2 empty.
    if (model.States.size() <= at) model.States.resize(at + 1);
    model.States[at] = content.States[i];
  }
  model.Deleted.Assign(content.Deleted);
  model.Invisible.Assign(content.Invisible);
  model.FixedChoice.Assign(content.FixedChoice);
}

void AssignSettings(const TStateFileContent& content) {
  SetVariable(L"TARGETDIR", content.TargetDir, kPhaseLoadComponents);
  SetVariable(L"ALLUSERS", content.AllUsers, kPhaseLoadComponents);
  SetVariable(L"STARTMENU", content.StartMenu, kPhaseLoadComponents);
}

} // namespace

bool TStateFileContent::Complete() const {
  return Fault.empty() && ListsRead == kListCount && HasSettings && !OddPair && States.size() == Names.size();
}

TStateFileContent ParseStateFile(const std::string& bytes) {
  TStateFileContent content;
  // The array order is the order of the lists in the file; ListsRead doubles as the index of the
  // list being filled.
  std::vector<std::wstring>* lists[kListCount] = {&content.Names,     &content.States,      &content.Deleted,
                                                  &content.Invisible, &content.FixedChoice, &content.SizePairs};
  TUtf8Lines reader(bytes, TBrokenUtf8::Refuse);
  std::wstring line;
  auto next = [&]() {
    // A decoding error is turned into an end of input, so the loops below need one test; Fault
    // keeps the two cases apart.
    try {
      return reader.ReadLine(line);
    } catch (const EUtf8Error& e) {
      content.Fault = e.Message();
      return false;
    }
  };
  while (content.ListsRead < kListCount && next()) {
    if (line == kListEnd)
      ++content.ListsRead;
    else
      lists[content.ListsRead]->push_back(line);
  }
  if (content.ListsRead < kListCount) return content;
  // The null entry consumes the reserved line without storing it. Settings read before a premature
  // end stay filled in, but HasSettings remains false.
  std::wstring* settings[] = {&content.TargetDir, &content.AllUsers, &content.StartMenu, nullptr};
  for (std::wstring* setting : settings) {
    if (!next()) return content;
    if (setting) *setting = line;
  }
  content.HasSettings = true;
  while (next()) {
    // The name is copied because the next read overwrites the shared line buffer.
    std::wstring name = line;
    if (!next()) {
      // A value lost to a decoding error is reported through Fault, not as an odd pair.
      content.OddPair = content.Fault.empty();
      break;
    }
    content.Pairs.emplace_back(std::move(name), line);
  }
  return content;
}

TStateFileSettings CurrentStateFileSettings() {
  TStateFileSettings settings;
  settings.TargetDir = GetVariable(L"TARGETDIR");
  settings.AllUsers = GetVariable(L"ALLUSERS");
  settings.StartMenu = GetVariable(L"STARTMENU");
  for (const std::wstring& name : Interpreter().PersistedNames) settings.Persisted.emplace_back(name, GetVariable(name));
  settings.Bitness = GetBitnessMode();
  settings.OverrideCache = GetVariable(kOverrideCacheName);
  settings.NativeEngine = GetVariable(kNativeEngineName);
  settings.ApplyChangesDone = Interpreter().ApplyChangesDone;
  return settings;
}

// CR LF becomes one marker, other breaks one each: "a", CR LF, "b", LF, CR, "c" gives
// "a$NEWLINE$b$NEWLINE$$NEWLINE$c".
std::wstring EncodeStateLine(const std::wstring& value) {
  if (value.find_first_of(L"\r\n") == std::wstring::npos) return value;
  std::wstring out;
  for (size_t i = 0; i < value.size(); ++i) {
    wchar_t c = value[i];
    if (c == L'\r' || c == L'\n') {
      out += kNewlineMarker;
      if (c == L'\r' && i + 1 < value.size() && value[i + 1] == L'\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string StateFileText(const TComponentModel& model, const TStateFileSettings& settings) {
  std::wstring out;
  auto list = [&out](const std::vector<std::wstring>& items) {
    for (const auto& item : items) AppendLine(out, EncodeStateLine(item));
    AppendLine(out, kListEnd);
  };
  list(model.Names.Items());
  // Padded or cut to the number of names, as Complete() demands: three names with one state write
  // two blank state lines.
  std::vector<std::wstring> states(static_cast<size_t>(model.Names.Count()));
  for (size_t i = 0; i < states.size() && i < model.States.size(); ++i) states[i] = model.States[i];
  list(states);
  list(model.Deleted.Items());
  list(model.Invisible.Items());
  list(model.FixedChoice.Items());
  list(model.SizePairs());
  AppendLine(out, EncodeStateLine(settings.TargetDir));
  AppendLine(out, EncodeStateLine(settings.AllUsers));
  AppendLine(out, EncodeStateLine(settings.StartMenu));
  // The reserved line is blank but must be there, because reading and rewriting both count four
  // lines after the lists.
  AppendLine(out, L"");
  AppendPairs(out, settings);
  return WideToUtf8Lenient(out);
}

bool LoadFeatureSelections(const std::wstring& path, bool merge, bool skipSizes) {
  std::wstring file = path;
  if (!IsExistingFile(file)) {
    if (merge) return false;
    size_t slash = path.find_last_of(L"\\/");
    // The slash is kept: "C:\x\a.dat" searches "C:\x\", and a bare file name passes an empty
    // folder.
    file = FindCachedSetupInFolder(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1));
    if (file.empty()) return false;
  }
  std::string bytes;
  if (!ReadWholeFile(file, bytes)) return false;
  TStateFileContent content = ParseStateFile(bytes);
  TComponentModel& model = Components();
  if (merge) {
    // Checked before the first change, so a refused merge leaves variables and model as they were.
    if (!content.Complete()) {
      LogLine(kRefusedLog, file, content.Fault.empty() ? L"incomplete" : content.Fault);
      return false;
    }
    // Settings go first, so an accepted pair of the same name has the last word.
    AssignSettings(content);
    ApplyPairs(content);
    ApplyMerge(model, content);
    return true;
  }
  // A full read takes what could be read; the caller compares names and states.
  ApplyFull(model, content, skipSizes);
  // Pairs follow the settings in the file, so without complete settings there are none to apply.
  if (content.HasSettings) {
    AssignSettings(content);
    ApplyPairs(content);
  }
  return true;
}

bool SaveFeatureSelections(const std::wstring& path, bool full) {
  TStateFileSettings settings = CurrentStateFileSettings();
  std::string text;
  if (full) {
    text = StateFileText(Components(), settings);
  } else {
    if (!IsExistingFile(path)) return false;
    std::string old;
    if (!ReadWholeFile(path, old)) {
      LogLine(kNotWrittenLog, path, L"unreadable");
      return false;
    }
    // The earlier lists and settings stay as written, byte for byte.
    size_t at = 0;
    int lists = 0, settingLines = 0;
    // Copies up to the sixth "$" line and the four lines after it; the old pairs are left behind
    // and written anew below. Working on bytes keeps text that is not valid UTF-8.
    while (at < old.size() && settingLines < kSettingLines) {
      size_t end = old.find('\n', at);
      end = end == std::string::npos ? old.size() : end + 1;
      std::string_view line(old.data() + at, end - at);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      // A byte-order mark would keep a "$" on the very first line from being recognised, and the
      // output has none.
      if (at == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      text.append(line);
      text += "\r\n";
      if (lists < kListCount) {
        if (line == "$") ++lists;
      } else {
        ++settingLines;
      }
      at = end;
    }
    // Nothing has been written yet, so the earlier file stays as it is.
    if (settingLines < kSettingLines) {
      LogLine(kNotWrittenLog, path, L"the earlier file is incomplete");
      return false;
    }
    std::wstring pairs;
    AppendPairs(pairs, settings);
    text += WideToUtf8Lenient(pairs);
  }
  DWORD error = 0;
  if (!ReplaceFileContents(path, text, error)) {
    LogLine(kNotWrittenLog, path, L"error " + std::to_wstring(error));
    return false;
  }
  return true;
}
