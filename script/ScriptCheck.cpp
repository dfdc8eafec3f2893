#include "script/ScriptCheck.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "script/CommandRegistry.h"
#include "script/ConditionEvaluator.h"
#include "script/ScriptIndex.h"
#include "foundation/ParallelTasks.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/ScriptRoutines.h"

namespace {

// Names that count as defined before any line runs: the engine sets them
// itself, from the command line or from an earlier run.
constexpr const wchar_t* kPredeclaredNames[] = {
    L"CHARSET_OVERRIDE", L"QUIL_TIMEOUT", L"GPOPATH", L"SETUPPATH", L"NATIVE_ENGINE", L"NATIVE_OLDLOG",
    L"NATIVE_LOGGING", L"NATIVE_ROLLBACK", L"NATIVE_HARDLINK", L"NATIVE_ERROR", L"NATIVE_OVERWRITE",
    L"NATIVE_OVERWRITE_OLDER", L"NATIVE_OVERRIDE_PERMISSIONS", L"NATIVE_OVERRIDE_NON_RESTORABLE_PERMISSIONS",
    L"NATIVE_PROGRESS", L"DELAYUNTIL_APPLYCHANGES", L"QUIL_COMPRESSCACHE", L"QUIL_DISABLEROLLBACK",
    L"QUIL_DISABLEVISTARESTARTMANAGER", L"IISHOST", L"OVERRIDECACHE", L"QUILLOGO", L"TIME", L"DATE",
    L"DATESEPARATOR", L"TIMESEPARATOR", L"DATEFORMAT", L"TIMEFORMAT", L"NEWINSTANCE", L"SELECTED",
    L"WINDOWHANDLE", L"EXEDIR", L"EXEFILE", L"UNINSTALLLINK", L"ENGINECACHE", L"COPYWEBLOCK", L"ABORT", L"SILENT",
    L"LOGGED", L"CMDLINE", L"REBOOTNOW", L"SFXPATH", L"SFXFILE", L"LASTERROR", L"PROGRESSMODE",
    L"CUSTOM_TASKBAR_PROGRESS_ENABLED", L"CUSTOM_TASKBAR_PROGRESS_PERCENT", L"CUSTOM_TASKBAR_PROGRESS_MAX",
    L"PROGRESSTEXT", L"PROGRESS", L"LICENSE", L"USERNAME", L"USERCOMPANY", L"REBOOTCOMPUTER", L"RUNAPP", L"WIZARD",
    L"FX", L"FXGROUND", L"FXTIME", L"VERSION", L"TARGETDIR", L"STARTMENU", L"ADVERTISE", L"ALLUSERS", L"COMPLETE",
    L"MINIMUM", L"PERSONALIZED", L"GLASS", L"MODIFY", L"REPAIR", L"REMOVE", L"DATADIR", L"PRODUCTCODE",
    L"REVISIONCODE", L"ROOTDIR", L"MAINTENANCE", L"NEWLINE", L"NEEDSUPGRADE", L"RECOMMENDEDUPGRADE", L"TITLE",
    L"COMPANY", L"TEMPDIR", L"SUPPORTDIR", L"MSIFILE", L"LANGUAGE", L"ABORTONERROR", L"ABORTEDONERROR", L"SAVEDATA",
    L"QK_VERSION"};

// Marks a "Set Variable" name for the state file; the flag follows it.
constexpr std::wstring_view kPersistMarker = L"$QUIL$QUIL$";
constexpr std::wstring_view kPersistFlag = L"TRUE";
// Operator of the conditions that only asks whether a name is defined.
constexpr std::wstring_view kOperatorDefined = L"5";

// The name before the persist marker when PARAM marks it persisted.
std::optional<std::wstring_view> PersistedNameIn(std::wstring_view param) {
  size_t marker = param.find(kPersistMarker);
  if (marker == std::wstring_view::npos || param.substr(marker + kPersistMarker.size()) != kPersistFlag) return {};
  return param.substr(0, marker);
}

// Below this many lines a second thread costs more than it saves.
constexpr int kLinesWorthAThread = 1 << 16;

// What the check reads of a line whose name matches no command: nothing.
constexpr TCommandDescriptor kUnknownCommand{};

// The variable a parameter names at run time: a $NAME$ reference names NAME.
std::wstring VariableNameOf(const std::wstring& param) {
  std::wstring name = StripVariableDollars(param);
  return UpperCase(name.empty() ? param : name);
}

const std::wstring kCompilationPhaseText = kCompilationPhase;

// Every name the check defines is empty: defining one again changes nothing.
void DeclareName(const std::wstring& name) {
  if (!IsVariableDefined(name)) SetVariable(name, L"", kCompilationPhaseText);
}

// The name inside "$NAME$"; empty when TEXT is not one whole reference.
std::wstring_view ReferencedName(std::wstring_view text) {
  if (text.size() < 2 || text.front() != L'$' || text.back() != L'$') return {};
  if (text.find(L'$', 1) != text.size() - 1) return {};
  return text.substr(1, text.size() - 2);
}

// Names the store was seen to hold, exactly as the script writes them: a
// name met again skips the store's lock and its case-free hashing. Only a
// deletion can make an entry wrong.
class TKnownNames {
public:
  bool Contains(std::wstring_view name) const { return !name.empty() && slots_[Slot(name)] == name; }
  void Add(std::wstring_view name) { slots_[Slot(name)] = name; }
  void Clear() { slots_.fill({}); }

private:
  // A cache, not a set: a name that hashes to a taken slot replaces it.
  static constexpr size_t kSlots = 256;
  // FNV-1a over the units: names are short, and a library hash costs a call per look-up.
  static size_t Slot(std::wstring_view name) {
    uint32_t hash = 2166136261u;
    for (wchar_t c : name) hash = (hash ^ static_cast<uint32_t>(c)) * 16777619u;
    return hash % kSlots;
  }
  std::array<std::wstring_view, kSlots> slots_{};
};

// Only the marker as the authoring side writes it, in capitals.
std::wstring ReplaceNewlineMarkers(std::wstring text) {
  constexpr std::wstring_view kMarker = L"$NEWLINE$";
  for (size_t at = text.find(kMarker); at != std::wstring::npos; at = text.find(kMarker, at + 2))
    text.replace(at, kMarker.size(), L"\r\n");
  return text;
}

// A step that passes carries no message: the check adds it once, at its end
// (a message per line would cost a heap allocation per line).
TScriptCheckResult Passed() { return {kScriptCheckPassed, {}}; }
TScriptCheckResult Failed(int line, std::wstring message) { return {line, std::move(message)}; }
bool IsFailure(const TScriptCheckResult& result) { return result.Line != kScriptCheckPassed; }

class TScriptChecker {
public:
  explicit TScriptChecker(TSetupScript& script) : script_(script) {}

  TScriptCheckResult Run() {
    index_ = &ScriptIndex(script_);
    for (int id = 0; id < script_.LineFlags.DistinctCount(); ++id) {
      const std::wstring& flag = script_.LineFlags.Distinct(static_cast<uint32_t>(id));
      disabledFlags_.push_back(flag.size() == 1 && flag[0] == L'C');
    }
    DeclarePredefined();
    TScriptCheckResult blocks = Passed(), commands = Passed();
    std::exception_ptr commandsError;
    auto declareAndCheckCommands = [&] {
      try {
        commands = DeclarePersisted();
        if (!IsFailure(commands)) commands = CheckCommands();
      } catch (...) {
        commandsError = std::current_exception();
      }
    };
    if (script_.LineCount() >= kLinesWorthAThread) {
      // The block walk only reads the script: it goes beside the passes that
      // declare names, which keep the calling thread and the store to themselves.
      RunSideBySide({declareAndCheckCommands, [&] { blocks = CheckBlocks(); }});
    } else {
      blocks = CheckBlocks();
      if (!IsFailure(blocks)) declareAndCheckCommands();
    }
    // Failures in the order of the passes; a failure that comes before the
    // commands leaves the store as if they had never run.
    if (IsFailure(blocks)) {
      DeclarePredefined();
      return blocks;
    }
    TScriptCheckResult labels = CollectLabels();
    if (IsFailure(labels)) {
      DeclarePredefined();
      return labels;
    }
    if (commandsError) std::rethrow_exception(commandsError);
    if (IsFailure(commands)) return commands;
    // Found on the way through the blocks, reported in its turn.
    if (IsFailure(wizardLoopFailure_)) return wizardLoopFailure_;
    return {kScriptCheckPassed, kScriptCompiled};
  }

private:
  enum TBlockKind { kIf, kWhile, kRepeat, kForEach, kBlockKinds };

  struct TOpenBlock {
    std::array<int, kBlockKinds> Depths; // depth of every kind when the block opened
    bool WizardLoop;
  };

  struct TBlockMessages {
    const wchar_t* OutsideScope;
    const wchar_t* OutsideOwnKind;
    const wchar_t* Insufficient;
    const wchar_t* TooMany;
  };
  static constexpr TBlockMessages kBlockMessages[kBlockKinds] = {
      {kIfClosedOutsideLoop, kIfClosedOutsideIf, kInsufficientEnd, kTooManyEnd},
      {kWhileClosedOutsideScope, kWhileClosedOutsideWhile, kInsufficientWend, kTooManyWend},
      {kRepeatClosedOutsideScope, kRepeatClosedOutsideRepeat, kInsufficientUntil, kTooManyUntil},
      {kForEachClosedOutsideScope, kForEachClosedOutsideForEach, kInsufficientNext, kTooManyNext},
  };

  std::wstring Param(int line, int n) const { return std::wstring(ParamView(line, n)); }
  // Through the index it holds: the check changes no line.
  std::wstring_view ParamView(int line, int n) const { return IndexedLineParam(script_, *index_, line, n); }

  // NAME is a view into the script's texts, which outlive the check.
  bool IsDefined(std::wstring_view name) {
    if (known_.Contains(name)) return true;
    if (!IsVariableDefined(std::wstring(name))) return false;
    known_.Add(name);
    return true;
  }
  // IsVariableReference of a parameter.
  bool IsDefinedReference(std::wstring_view text, bool referencesOnly) {
    std::wstring_view name = ReferencedName(text);
    if (!name.empty()) return IsDefined(name);
    return referencesOnly || IsDefined(text);
  }
  // The store looks names up in any case: only a name it lacks is upper-cased, as VariableNameOf does.
  void Declare(std::wstring_view param) {
    std::wstring_view name = ReferencedName(param);
    std::wstring_view text = name.empty() ? param : name;
    if (!IsDefined(text)) SetVariable(UpperCase(std::wstring(text)), L"", kCompilationPhaseText);
  }

  // IsLineDisabled, decided once per distinct flag.
  bool Disabled(int line) const {
    return line < script_.LineFlags.Count() && disabledFlags_[script_.LineFlags.IdAt(line)];
  }

  const TCommandDescriptor& Command(int line) const {
    const TCommandDescriptor* command = index_->CommandOf(script_, line).Command;
    return command ? *command : kUnknownCommand;
  }

  void DeclarePredefined() {
    ClearVariables();
    for (const wchar_t* name : kPredeclaredNames) SetVariable(name, L"", kCompilationPhaseText);
  }

  // Balanced, properly nested blocks: the run's skip scans depend on it. The
  // wizard-loop rule, which only reads the lines too, comes along.
  TScriptCheckResult CheckBlocks() {
    std::array<std::vector<TOpenBlock>, kBlockKinds> open;
    // The names of the open For Each loops, looked up at any depth without a scan.
    std::unordered_set<std::wstring> openForEachNames;
    // The loop variable of each open For Each, innermost last: kept apart so that an If costs no text.
    std::vector<std::wstring> forEachNames;
    std::array<int, kBlockKinds> opened{}, closed{};
    auto depths = [&] {
      std::array<int, kBlockKinds> d{};
      for (int k = 0; k < kBlockKinds; ++k) d[k] = static_cast<int>(open[k].size());
      return d;
    };
    auto openBlock = [&](TBlockKind kind, bool wizardLoop) {
      open[kind].push_back({depths(), wizardLoop});
      ++opened[kind];
    };
    // Null when the closing line fits, else the message.
    auto closeBlock = [&](TBlockKind kind) -> const wchar_t* {
      if (open[kind].empty()) return kBlockMessages[kind].OutsideOwnKind;
      const TOpenBlock& block = open[kind].back();
      // The wizard loop is set per block so that an If closed later is still tested.
      if (!block.WizardLoop) {
        auto now = depths();
        for (int k = 0; k < kBlockKinds; ++k)
          if (k != kind && now[k] != block.Depths[k]) return kBlockMessages[kind].OutsideScope;
      }
      open[kind].pop_back();
      ++closed[kind];
      return nullptr;
    };

    for (int line = 0; line < script_.LineCount(); ++line) {
      if (Disabled(line)) continue;
      const TCommandDescriptor& command = Command(line);
      CheckWizardLoopLine(line, command);
      const wchar_t* failure = nullptr;
      switch (command.Block) {
      case TBlockRole::kNone: break;
      case TBlockRole::kOpensIf: openBlock(kIf, false); break;
      case TBlockRole::kOpensWizardLoop: openBlock(kIf, true); break;
      case TBlockRole::kClosesIf: failure = closeBlock(kIf); break;
      case TBlockRole::kOpensWhile: openBlock(kWhile, false); break;
      case TBlockRole::kClosesWhile: failure = closeBlock(kWhile); break;
      case TBlockRole::kOpensRepeat: openBlock(kRepeat, false); break;
      case TBlockRole::kClosesRepeat: failure = closeBlock(kRepeat); break;
      case TBlockRole::kOpensForEach: {
        std::wstring name = VariableNameOf(Param(line, 1));
        if (!openForEachNames.insert(name).second) return Failed(line, kForEachVariableReused);
        openBlock(kForEach, false);
        forEachNames.push_back(std::move(name));
        break;
      }
      case TBlockRole::kClosesForEach: {
        failure = closeBlock(kForEach);
        if (!failure) {
          openForEachNames.erase(forEachNames.back());
          forEachNames.pop_back();
        }
        break;
      }
      case TBlockRole::kLeavesLoop:
        if (open[kWhile].empty() && open[kRepeat].empty() && open[kForEach].empty())
          return Failed(line, std::wstring(command.Name) + kOutsideLoopSuffix);
        break;
      case TBlockRole::kCount: break;
      }
      if (failure) return Failed(line, failure);
    }

    for (int k = 0; k < kBlockKinds; ++k) {
      if (opened[k] > closed[k]) return Failed(kScriptCheckFinalCountsLine, kBlockMessages[k].Insufficient);
      if (opened[k] < closed[k]) return Failed(kScriptCheckFinalCountsLine, kBlockMessages[k].TooMany);
    }
    return Passed();
  }

  // The index holds the label table (disabled lines too: a GoTo may jump to
  // a disabled label) and the first label that repeats an earlier name.
  TScriptCheckResult CollectLabels() {
    const int repeated = index_->FirstRepeatedLabel;
    if (repeated < 0) return Passed();
    return Failed(repeated, kLabelRedefinedPrefix + Param(repeated, 1));
  }

  // Persisted variables may come back from an earlier run's state file.
  TScriptCheckResult DeclarePersisted() {
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (Disabled(line) || Command(line).Check != TCheckRule::kPersistedName) continue;
      if (auto name = PersistedNameIn(ParamView(line, 1))) DeclareName(VariableNameOf(std::wstring(*name)));
    }
    return Passed();
  }

  // The per-line rules answer FALSE after keeping their failure here: a
  // result object per line cost more than most rules themselves.
  bool LineFails(int line, std::wstring message) {
    lineFailure_ = {line, std::move(message)};
    return false;
  }

  TScriptCheckResult CheckCommands() {
    forEachNames_.clear();
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (Disabled(line)) continue;
      if (!CheckResultVariables(line) || !CheckCommandRule(line)) return std::move(lineFailure_);
    }
    return Passed();
  }

  static std::wstring_view ResultName(std::wstring_view param, TResultForm form) {
    switch (form) {
    case TResultForm::kBeforeBar: return param.substr(0, param.find(L'|'));
    // "Set Variable" assigns the name before the persist marker, whatever its flag.
    case TResultForm::kBeforePersistMarker: return param.substr(0, param.find(kPersistMarker));
    case TResultForm::kWhole: break;
    }
    return param;
  }

  bool CheckResultVariables(int line) {
    for (const TResultParam& result : Command(line).Results) {
      if (result.Position == 0) break;
      if (result.Need == TResultNeed::kWhenFirstParamTrue && !TextToBool(Param(line, 1))) continue;
      std::wstring_view name = ResultName(ParamView(line, result.Position), result.Form);
      if (name.empty()) {
        if (result.Need == TResultNeed::kOptional) continue;
        return LineFails(line, kVariableRequired);
      }
      Declare(name);
    }
    return true;
  }

  bool CheckCommandRule(int line) {
    auto mustBeDefined = [&](int n) {
      std::wstring_view param = ParamView(line, n);
      return IsDefinedReference(param, false) || LineFails(line, kVariableNotDefinedPrefix + std::wstring(param));
    };
    auto required = [&](int n, const wchar_t* message) {
      return !ParamView(line, n).empty() || LineFails(line, message);
    };

    switch (Command(line).Check) {
    case TCheckRule::kCondition: {
      std::wstring_view variable = ParamView(line, 1);
      if (variable.empty()) return LineFails(line, kVariableRequired);
      if (ParamView(line, 2) == kOperatorDefined) return true;
      std::wstring_view value = ParamView(line, 3);
      if (!IsDefinedReference(value, true)) return LineFails(line, kVariableNotDefinedPrefix + std::wstring(value));
      if (!IsDefinedReference(variable, false))
        return LineFails(line, kVariableNotDefinedPrefix + std::wstring(variable));
      return true;
    }
    case TCheckRule::kForEachVariable: {
      std::wstring param = Param(line, 1);
      if (param.empty()) return LineFails(line, kVariableRequired);
      std::wstring name = VariableNameOf(param);
      if (IsVariableDefined(name)) return LineFails(line, kForEachVariablePredefined);
      SetVariable(name, L"", kCompilationPhaseText);
      forEachNames_.push_back(name);
      return true;
    }
    case TCheckRule::kEndsForEachVariable:
      // The loop variable exists only inside its loop.
      if (!forEachNames_.empty()) {
        DeleteVariable(forEachNames_.back());
        forEachNames_.pop_back();
        known_.Clear();
      }
      return true;
    case TCheckRule::kVariableDefined: return mustBeDefined(1);
    case TCheckRule::kExpression:
      // A number beyond 64 bits makes the evaluator answer "ERROR", so it is reported here
      // as a malformed expression instead of ending the check with an exception.
      return IsConditionWellFormed(Param(line, 1)) || LineFails(line, kExpressionSyntaxError);
    case TCheckRule::kLabelDefined: {
      if (index_->GoToTargets[static_cast<size_t>(line)] >= 0) return true;
      return LineFails(line, kLabelUndefinedPrefix + Param(line, 1));
    }
    case TCheckRule::kWebMediaBlock: {
      std::wstring name = Param(line, 1);
      if (!name.empty() && Param(line, 2).empty()) return LineFails(line, kWebMediaBlockNeedsUrl);
      return IsLegalFileName(name) || LineFails(line, kWebMediaBlockIllegalName);
    }
    case TCheckRule::kFileParam1: return required(1, kFileOrFolderRequired);
    case TCheckRule::kFileParam2: return required(2, kFileOrFolderRequired);
    case TCheckRule::kDialog:
      if (Param(line, 1).empty()) return LineFails(line, kDialogNameRequired);
      return Param(line, 4).empty() || mustBeDefined(4);
    case TCheckRule::kIncludeResult: {
      std::wstring_view marker = script_.IncludeMarkers.At(line);
      std::wstring_view resultName = marker.substr(0, marker.find(L'*'));
      // "0" marks a line of the main script: no caller receives a result.
      if (!resultName.empty() && resultName != L"0") Declare(resultName);
      return true;
    }
    case TCheckRule::kHalt: {
      std::wstring reason = Param(line, 1);
      if (reason.empty()) return LineFails(line, kHaltCompilation);
      return LineFails(line, std::wstring(kHaltCompilation) + L": " + ReplaceNewlineMarkers(reason));
    }
    case TCheckRule::kResultUnlessInPlace: {
      // Operations 13 and 14 answer in place and need no result variable.
      std::wstring operation = Param(line, 3);
      bool inPlace = operation == L"13" || operation == L"14";
      return !Param(line, 4).empty() || inPlace || LineFails(line, kVariableRequired);
    }
    case TCheckRule::kOneOfTwoResults:
      return !Param(line, 3).empty() || !Param(line, 4).empty() || LineFails(line, kVariableRequired);
    case TCheckRule::kDeleteMode:
      return TextToBool(Param(line, 3)) || TextToBool(Param(line, 4)) || LineFails(line, kDeleteModeRequired);
    case TCheckRule::kTargetFolder: return required(3, kTargetFolderRequired);
    case TCheckRule::kNone:
    case TCheckRule::kLabel:
    case TCheckRule::kPersistedName:
    case TCheckRule::kCount: break;
    }
    return true;
  }

  // Keeps the first failure only.
  void CheckWizardLoopLine(int line, const TCommandDescriptor& command) {
    if (IsFailure(wizardLoopFailure_)) return;
    if (!insideWizardLoop_) {
      insideWizardLoop_ = command.Block == TBlockRole::kOpensWizardLoop;
    } else if (command.Block == TBlockRole::kClosesIf) {
      insideWizardLoop_ = false;
    } else if (!command.AllowedInWizardLoop) {
      wizardLoopFailure_ = Failed(line, kWizardLoopStatements);
    }
  }

  TSetupScript& script_;
  const TScriptIndex* index_ = nullptr;
  std::vector<std::wstring> forEachNames_;
  TKnownNames known_;
  std::vector<bool> disabledFlags_; // by LineFlags id
  bool insideWizardLoop_ = false;
  TScriptCheckResult wizardLoopFailure_ = Passed();
  TScriptCheckResult lineFailure_ = Passed();
};

} // namespace

std::vector<std::wstring> ScriptPersistedNames(TSetupScript& script) {
  std::vector<std::wstring> names;
  // Decided once per distinct command name.
  std::vector<int8_t> persists(static_cast<size_t>(script.CommandNames.DistinctCount()), -1);
  for (int line = 0; line < script.LineCount(); ++line) {
    if (script.IsLineDisabled(line)) continue;
    int8_t& decided = persists[script.CommandNames.IdAt(line)];
    if (decided < 0) {
      const TCommandDescriptor* command = FindCommand(script.CommandNames[line]);
      decided = command && command->Check == TCheckRule::kPersistedName;
    }
    if (!decided) continue;
    if (auto name = PersistedNameIn(LineParamView(script, line, 1))) names.push_back(VariableNameOf(std::wstring(*name)));
  }
  return names;
}

TScriptCheckResult CompileSetupScript(TSetupScript& script) { return TScriptChecker(script).Run(); }
