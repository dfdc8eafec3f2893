#include "script/ScriptCheck.h"

#include <array>
#include <string_view>
#include <vector>

#include "script/ConditionEvaluator.h"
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

struct TResultParam {
  const wchar_t* Command;
  int Param;
  bool Optional;
};

// Parameters that name the variable a command answers into.
constexpr TResultParam kResultParams[] = {
    {L"Get Folder Location", 1, false}, {L"Get INI File Settings", 1, false}, {L"Get XML File Settings", 1, false},
    {L"Check File Version", 1, false}, {L"Get System Settings", 1, false}, {L"Get OS or SP Level", 1, false},
    {L"Read Registry", 1, false}, {L"Check Registry", 1, false}, {L"Find All Registry", 1, false},
    {L"Find All Computers", 1, false}, {L"Does File/Folder Exist", 1, false}, {L"Set Variable", 1, false},
    {L"Localization Variable", 1, false}, {L"Get Temporary File", 1, false}, {L"Generate System ID", 1, false},
    {L"Generate GUID", 1, false}, {L"Get Clipboard", 1, false}, {L"Get Memory Pages", 1, false},
    {L"Get IIS Property", 1, false}, {L"Get IIS Site List", 1, false}, {L"Find All Users", 1, false},
    {L"Find All Groups", 1, false}, {L"Find All Hotfixes", 1, false}, {L"Check Disk Space", 1, false},
    {L"Get String Position", 1, false}, {L"Match Regular Expression", 1, false}, {L"Format String", 1, false},
    {L"IIS Anonymous User", 1, false}, {L"Get File Size", 1, true}, {L"Apply Patch", 1, true},

    {L"Is MSI Setup Installed", 2, false}, {L"Is Native Setup Installed", 2, false},
    {L"Is Hotfix Installed", 2, false}, {L"Is File Locked", 2, false}, {L"Read from Text File", 2, false},
    {L"Evaluate Expression", 2, false}, {L"Prompt for Text", 2, false}, {L"Read from Binary File", 2, false},
    {L"Get File Version", 2, false}, {L"Get Environment", 2, false}, {L"Get String Length", 2, false},
    {L"Get File Date", 2, false}, {L"Get File Time", 2, false}, {L"Get IIS Site Index", 2, false},
    {L"Check Computer", 2, false}, {L"Check Process", 2, false}, {L"Get Component State", 2, false},
    {L"Get Component Space", 2, false}, {L"Run Light Mode Setup", 2, true}, {L"Terminate Process", 2, true},
    {L"Apply Changes", 2, true}, {L"Display Dialog", 2, true},

    {L"Verify Code Signature", 3, false}, {L"Evaluate XPath Query", 3, false}, {L"Browse for Folder", 3, false},
    {L"Check Service", 3, false}, {L"Extract 7Zip Archive", 3, true}, {L"Test 7Zip Archive", 3, true},
    {L"List 7Zip Archive", 3, true}, {L"Read from Text File", 3, true}, {L"Parse String", 3, true},
    {L"Register Library", 3, true},

    {L"Browse for File", 4, false}, {L"Find All Files", 4, false}, {L"Delete 7Zip Archive", 4, true},
    {L"Parse String", 4, true},

    {L"Compress 7Zip Archive", 10, true}, {L"Remote Run Program", 6, true}, {L"Run Program", 5, true},
    {L"Run Script", 6, true}, {L"Restart Applications", 5, true}, {L"Run Program As", 8, true},
    {L"MessageBox", 5, true}, {L"Task Dialog", 6, true}, {L"Task Dialog", 8, true}, {L"Task Dialog", 12, true},
    {L"Task Dialog", 15, true},
};

constexpr const wchar_t* kInstallOperationCommands[] = {
    L"Delete Files", L"Copy/Move Local Files", L"Create Folder", L"Create Shortcut", L"Advertised Shortcut",
    L"Edit INI File", L"Install Files", L"Install Assembly", L"Set Environment", L"Install Service",
    L"Install ODBC Driver", L"Create ODBC DSN", L"Control Service", L"Configure Service",
    L"Configure Service Failure", L"Write Registry", L"Create File Type", L"Advertised File Type"};

constexpr const wchar_t* kWizardLoopContent[] = {L"Display Dialog", L"Comment", L"Ignore"};

template <size_t N>
bool IsOneOf(const std::wstring& command, const wchar_t* const (&names)[N]) {
  for (const wchar_t* name : names)
    if (command == name) return true;
  return false;
}

// The variable a parameter names at run time: a $NAME$ reference names NAME.
std::wstring VariableNameOf(const std::wstring& param) {
  std::wstring name = StripVariableDollars(param);
  return UpperCase(name.empty() ? param : name);
}

void Declare(const std::wstring& param) { SetVariable(VariableNameOf(param), L"", kCompilationPhase); }

// "Set Variable" assigns the name before the persist marker, whatever its flag.
std::wstring SetVariableTarget(const std::wstring& param) {
  size_t marker = param.find(kPersistMarker);
  return marker == std::wstring::npos ? param : param.substr(0, marker);
}

// Only the marker as the authoring side writes it, in capitals.
std::wstring ReplaceNewlineMarkers(std::wstring text) {
  constexpr std::wstring_view kMarker = L"$NEWLINE$";
  for (size_t at = text.find(kMarker); at != std::wstring::npos; at = text.find(kMarker, at + 2))
    text.replace(at, kMarker.size(), L"\r\n");
  return text;
}

TScriptCheckResult Passed() { return {kScriptCheckPassed, kScriptCompiled}; }
TScriptCheckResult Failed(int line, std::wstring message) { return {line, std::move(message)}; }
bool IsFailure(const TScriptCheckResult& result) { return result.Line != kScriptCheckPassed; }

// Index of NAME among the even (name) entries of Labels; -1 when absent.
int LabelIndex(const THashedStringList& labels, const std::wstring& name) {
  for (int at = labels.IndexOf(name); at >= 0; at = labels.IndexOfFrom(name, at + 1))
    if (at % 2 == 0) return at;
  return -1;
}

class TScriptChecker {
public:
  explicit TScriptChecker(TSetupScript& script) : script_(script) {}

  TScriptCheckResult Run() {
    DeclarePredefined();
    for (auto pass : {&TScriptChecker::CheckBlocks, &TScriptChecker::CollectLabels,
                      &TScriptChecker::DeclarePersisted, &TScriptChecker::CheckCommands,
                      &TScriptChecker::CheckWizardLoops}) {
      TScriptCheckResult result = (this->*pass)();
      if (IsFailure(result)) return result;
    }
    return Passed();
  }

private:
  enum TBlockKind { kIf, kWhile, kRepeat, kForEach, kBlockKinds };

  struct TOpenBlock {
    std::array<int, kBlockKinds> Depths; // depth of every kind when the block opened
    bool WizardLoop;
    std::wstring ForEachName;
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

  std::wstring Param(int line, int n) const {
    return ScriptLineParam(script_.ParameterStores, script_.LineKeys.At(line), n);
  }

  void DeclarePredefined() {
    ClearVariables();
    for (const wchar_t* name : kPredeclaredNames) SetVariable(name, L"", kCompilationPhase);
  }

  // Balanced, properly nested blocks: the run's skip scans depend on it.
  TScriptCheckResult CheckBlocks() {
    std::array<std::vector<TOpenBlock>, kBlockKinds> open;
    std::array<int, kBlockKinds> opened{}, closed{};
    auto depths = [&] {
      std::array<int, kBlockKinds> d{};
      for (int k = 0; k < kBlockKinds; ++k) d[k] = static_cast<int>(open[k].size());
      return d;
    };
    auto openBlock = [&](TBlockKind kind, bool wizardLoop, std::wstring forEachName) {
      open[kind].push_back({depths(), wizardLoop, std::move(forEachName)});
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
      if (script_.IsLineDisabled(line)) continue;
      const std::wstring& command = script_.CommandNames[line];
      const wchar_t* failure = nullptr;
      if (command == L"If") {
        openBlock(kIf, false, {});
      } else if (command == L"Wizard Loop") {
        openBlock(kIf, true, {});
      } else if (command == L"End") {
        failure = closeBlock(kIf);
      } else if (command == L"Break" || command == L"Continue") {
        if (open[kWhile].empty() && open[kRepeat].empty() && open[kForEach].empty())
          return Failed(line, command + kOutsideLoopSuffix);
      } else if (command == L"While") {
        openBlock(kWhile, false, {});
      } else if (command == L"Wend") {
        failure = closeBlock(kWhile);
      } else if (command == L"Repeat") {
        openBlock(kRepeat, false, {});
      } else if (command == L"Until") {
        failure = closeBlock(kRepeat);
      } else if (command == L"For Each") {
        std::wstring name = VariableNameOf(Param(line, 1));
        for (const TOpenBlock& outer : open[kForEach])
          if (outer.ForEachName == name) return Failed(line, kForEachVariableReused);
        openBlock(kForEach, false, name);
      } else if (command == L"Next") {
        failure = closeBlock(kForEach);
      }
      if (failure) return Failed(line, failure);
    }

    for (int k = 0; k < kBlockKinds; ++k) {
      if (opened[k] > closed[k]) return Failed(kScriptCheckFinalCountsLine, kBlockMessages[k].Insufficient);
      if (opened[k] < closed[k]) return Failed(kScriptCheckFinalCountsLine, kBlockMessages[k].TooMany);
    }
    return Passed();
  }

  // Disabled lines too: a GoTo may land on a disabled label.
  TScriptCheckResult CollectLabels() {
    script_.Labels.Clear();
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (script_.CommandNames[line] != L"Label") continue;
      std::wstring name = Param(line, 1);
      std::wstring key = UpperCase(name);
      if (LabelIndex(script_.Labels, key) >= 0) return Failed(line, kLabelRedefinedPrefix + name);
      script_.Labels.Add(key);
      script_.Labels.Add(std::to_wstring(line));
    }
    return Passed();
  }

  // Persisted variables may come back from an earlier run's state file.
  TScriptCheckResult DeclarePersisted() {
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (script_.IsLineDisabled(line) || script_.CommandNames[line] != L"Set Variable") continue;
      std::wstring param = Param(line, 1);
      size_t marker = param.find(kPersistMarker);
      if (marker == std::wstring::npos || param.compare(marker + kPersistMarker.size(), std::wstring::npos,
                                                        kPersistFlag.data(), kPersistFlag.size()) != 0)
        continue;
      std::wstring name = VariableNameOf(param.substr(0, marker));
      if (!IsVariableDefined(name)) SetVariable(name, L"", kCompilationPhase);
    }
    return Passed();
  }

  TScriptCheckResult CheckCommands() {
    forEachNames_.clear();
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (script_.IsLineDisabled(line)) continue;
      TScriptCheckResult result = CheckInstallOperation(line);
      if (!IsFailure(result)) result = CheckResultVariables(line);
      if (!IsFailure(result)) result = CheckCommandRules(line);
      if (IsFailure(result)) return result;
    }
    return Passed();
  }

  TScriptCheckResult CheckInstallOperation(int line) {
    const std::wstring& command = script_.CommandNames[line];
    if (!IsOneOf(command, kInstallOperationCommands)) return Passed();
    if (command == L"Delete Files" && !TextToBool(Param(line, 3)) && !TextToBool(Param(line, 4)))
      return Failed(line, kDeleteModeRequired);
    if (command == L"Install Files" && Param(line, 3).empty()) return Failed(line, kTargetFolderRequired);
    return Passed();
  }

  TScriptCheckResult CheckResultVariables(int line) {
    const std::wstring& command = script_.CommandNames[line];
    if (command == L"Parse String" && Param(line, 3).empty() && Param(line, 4).empty())
      return Failed(line, kVariableRequired);
    if (command == L"Mathematics") {
      std::wstring operation = Param(line, 3);
      std::wstring result = Param(line, 4);
      // Operations 13 and 14 answer in place and need no result variable.
      bool optional = operation == L"13" || operation == L"14";
      if (result.empty()) return optional ? Passed() : Failed(line, kVariableRequired);
      Declare(result);
      return Passed();
    }
    for (const TResultParam& entry : kResultParams) {
      if (command != entry.Command) continue;
      std::wstring param = Param(line, entry.Param);
      if (command == L"Read Registry" || command == L"Check Registry") param = param.substr(0, param.find(L'|'));
      if (command == L"Set Variable") param = SetVariableTarget(param);
      if (param.empty()) {
        if (entry.Optional) continue;
        return Failed(line, kVariableRequired);
      }
      Declare(param);
    }
    return Passed();
  }

  TScriptCheckResult CheckCommandRules(int line) {
    const std::wstring& command = script_.CommandNames[line];
    auto mustBeDefined = [&](int n) {
      std::wstring param = Param(line, n);
      return IsVariableReference(param, false) ? Passed() : Failed(line, kVariableNotDefinedPrefix + param);
    };
    auto required = [&](int n, const wchar_t* message) {
      return Param(line, n).empty() ? Failed(line, message) : Passed();
    };

    if (command == L"If" || command == L"Else If" || command == L"While" || command == L"Until") {
      std::wstring variable = Param(line, 1);
      if (variable.empty()) return Failed(line, kVariableRequired);
      if (Param(line, 2) == kOperatorDefined) return Passed();
      std::wstring value = Param(line, 3);
      if (!IsVariableReference(value, true)) return Failed(line, kVariableNotDefinedPrefix + value);
      if (!IsVariableReference(variable, false)) return Failed(line, kVariableNotDefinedPrefix + variable);
      return Passed();
    }
    if (command == L"For Each") {
      std::wstring param = Param(line, 1);
      if (param.empty()) return Failed(line, kVariableRequired);
      std::wstring name = VariableNameOf(param);
      if (IsVariableDefined(name)) return Failed(line, kForEachVariablePredefined);
      SetVariable(name, L"", kCompilationPhase);
      forEachNames_.push_back(name);
      return Passed();
    }
    if (command == L"Next") {
      // The loop variable exists only inside its loop.
      if (!forEachNames_.empty()) {
        DeleteVariable(forEachNames_.back());
        forEachNames_.pop_back();
      }
      return Passed();
    }
    if (command == L"Convert Path" || command == L"Convert Case" || command == L"Convert SID" ||
        command == L"Extract Path" || command == L"Replace String")
      return mustBeDefined(1);
    if (command == L"Evaluate Expression") {
      // A number beyond 64 bits makes the evaluator answer "ERROR", so it is reported here
      // as a malformed expression instead of ending the check with an exception.
      return IsConditionWellFormed(Param(line, 1)) ? Passed() : Failed(line, kExpressionSyntaxError);
    }
    if (command == L"GoTo Label") {
      std::wstring name = Param(line, 1);
      return LabelIndex(script_.Labels, UpperCase(name)) >= 0 ? Passed()
                                                               : Failed(line, kLabelUndefinedPrefix + name);
    }
    if (command == L"Web Media Block") {
      std::wstring name = Param(line, 1);
      if (!name.empty() && Param(line, 2).empty()) return Failed(line, kWebMediaBlockNeedsUrl);
      return IsLegalFileName(name) ? Passed() : Failed(line, kWebMediaBlockIllegalName);
    }
    if (command == L"Get File Size") return required(2, kFileOrFolderRequired);
    if (command == L"Read from Binary File" || command == L"Set File Attributes" ||
        command == L"Set File Compression")
      return required(1, kFileOrFolderRequired);
    if (command == L"Display Dialog") {
      if (Param(line, 1).empty()) return Failed(line, kDialogNameRequired);
      return Param(line, 4).empty() ? Passed() : mustBeDefined(4);
    }
    if (command == L"Return from Include Script") {
      std::wstring marker = script_.IncludeMarkers.At(line);
      std::wstring resultName = marker.substr(0, marker.find(L'*'));
      // "0" marks a line of the main script: no caller receives a result.
      if (!resultName.empty() && resultName != L"0") Declare(resultName);
      return Passed();
    }
    if (command == L"System Restore") {
      if (!TextToBool(Param(line, 1))) return Passed();
      std::wstring result = Param(line, 3);
      if (result.empty()) return Failed(line, kVariableRequired);
      Declare(result);
      return Passed();
    }
    if (command == L"Halt Compilation") {
      std::wstring reason = Param(line, 1);
      if (reason.empty()) return Failed(line, kHaltCompilation);
      return Failed(line, std::wstring(kHaltCompilation) + L": " + ReplaceNewlineMarkers(reason));
    }
    return Passed();
  }

  TScriptCheckResult CheckWizardLoops() {
    bool inside = false;
    for (int line = 0; line < script_.LineCount(); ++line) {
      if (script_.IsLineDisabled(line)) continue;
      const std::wstring& command = script_.CommandNames[line];
      if (!inside) {
        inside = command == L"Wizard Loop";
      } else if (command == L"End") {
        inside = false;
      } else if (!IsOneOf(command, kWizardLoopContent)) {
        return Failed(line, kWizardLoopStatements);
      }
    }
    return Passed();
  }

  TSetupScript& script_;
  std::vector<std::wstring> forEachNames_;
};

} // namespace

TScriptCheckResult CompileSetupScript(TSetupScript& script) { return TScriptChecker(script).Run(); }
