// Flow control: If / Else If / Else / End, While / Wend, Repeat / Until,
// For Each / Next, Break, Continue, GoTo Label, Return from Include Script.
// The script is a flat list of lines; where a scan for the end or the start
// of a block stops is looked up in the script index, resolved once per script
// (the script check guarantees balanced blocks before the run).
#include <algorithm>
#include <cwctype>
#include <limits>

#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptIndex.h"
#include "script/ScriptRoutines.h"

namespace {

constexpr const wchar_t* kForEachPhase = L"For Each Action";

constexpr const wchar_t* kWhile = L"While";
constexpr const wchar_t* kWend = L"Wend";
constexpr const wchar_t* kRepeat = L"Repeat";
constexpr const wchar_t* kUntil = L"Until";
constexpr const wchar_t* kForEach = L"For Each";
constexpr const wchar_t* kNext = L"Next";

const wchar_t* CloserOf(const std::wstring& opener) {
  if (opener == kWhile) return kWend;
  if (opener == kRepeat) return kUntil;
  return kNext;
}

class EFlowError : public EEngineError {
public:
  using EEngineError::EEngineError;
};

[[noreturn]] void RanPastEnd(const wchar_t* target) {
  throw EFlowError(std::wstring(L"No matching \"") + target + L"\" line was found.");
}

// Index of the closing line TARGET that matches the loop around FROM: a scan
// forward that passes over nested loops whole and over the closers of other
// kinds of the loops it leaves.
int FindLoopCloser(int from, const wchar_t* target) {
  TSetupScript& script = SetupScript();
  const TScriptIndex& index = ScriptIndex(script);
  for (int line = index.LoopCloserFrom[static_cast<size_t>(from) + 1]; line >= 0;
       line = index.LoopCloserFrom[static_cast<size_t>(line) + 1])
    if (script.CommandNames[line] == target) return line;
  RanPastEnd(target);
}

// Index of the opening line TARGET of the loop around FROM, scanning back.
int FindLoopOpener(int from, const wchar_t* target) {
  TSetupScript& script = SetupScript();
  const TScriptIndex& index = ScriptIndex(script);
  for (int line = from > 0 ? index.LoopOpenerUpTo[static_cast<size_t>(from) - 1] : -1; line >= 0;
       line = line > 0 ? index.LoopOpenerUpTo[static_cast<size_t>(line) - 1] : -1)
    if (script.CommandNames[line] == target) return line;
  RanPastEnd(target);
}

int CurrentIndex(const TFlow& flow) { return flow.Position - 1; }

// The flow continues after line INDEX.
void ContinueAfter(TFlow& flow, int index) { flow.Position = index + 1; }
// Line INDEX runs next.
void RunNext(TFlow& flow, int index) { flow.Position = index; }

// A name is in ForEachState once at most: the innermost entries are looked at first.
TForEachEntry* FindForEach(TFlow& flow, const std::wstring& name) {
  if (!flow.ForEachNames.count(UpperCase(name))) return nullptr;
  for (auto it = flow.ForEachState.rbegin(); it != flow.ForEachState.rend(); ++it)
    if (SameText(it->Name, name)) return &*it;
  return nullptr;
}

void AddForEach(TFlow& flow, TForEachEntry entry) {
  flow.ForEachNames.insert(UpperCase(entry.Name));
  flow.ForEachState.push_back(std::move(entry));
}

void DropForEach(TFlow& flow, const std::wstring& name) {
  if (!flow.ForEachNames.erase(UpperCase(name))) return;
  for (auto it = flow.ForEachState.end(); it != flow.ForEachState.begin();) {
    --it;
    if (SameText(it->Name, name)) {
      flow.ForEachState.erase(it);
      return;
    }
  }
}

TLoopEntry PopLoop(TFlow& flow) {
  if (flow.LoopStack.empty()) throw EFlowError(L"\"" + flow.CurrentCommand + L"\" is not inside a loop.");
  TLoopEntry entry = flow.LoopStack.back();
  flow.LoopStack.pop_back();
  return entry;
}

const TLoopEntry& InnermostLoop(TFlow& flow) {
  if (flow.LoopStack.empty()) throw EFlowError(L"\"" + flow.CurrentCommand + L"\" is not inside a loop.");
  return flow.LoopStack.back();
}

void PushLoop(TFlow& flow, const wchar_t* name) {
  flow.LoopStack.push_back({name, CurrentIndex(flow), flow.IfDepth});
}

// A plain decimal number within 64 bits ("010" is one, "0x10" and "1e3" are not).
bool ReadInt64(const std::wstring& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    unsigned digit = text[i] - L'0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ConditionOfLine(const TCall& call) {
  if (call.Run.Interpreter.CurrentLanguage.empty())
    return EvaluateLineCondition(call.ParamView(1), call.ParamView(2), call.ParamView(3), call.ParamView(4));
  std::wstring variable = LocalizedParam(call.Param(1), call.LineKey(), 1);
  std::wstring value = LocalizedParam(call.Param(3), call.LineKey(), 2);
  return EvaluateLineCondition(variable, call.ParamView(2), value, call.ParamView(4));
}

void LeaveForEach(TFlow& flow, const std::wstring& name) {
  DropForEach(flow, name);
  DeleteVariable(name);
}

// A jump leaves every If and Wizard Loop it was in.
void LeaveBlocks(TFlow& flow) {
  flow.IfDepth = 0;
  flow.SkipToElse = flow.SkipToEnd = flow.EndPending = flow.ElseIfFromSkip = false;
  flow.InWizardLoop = flow.JustLeftWizardLoop = false;
  flow.WizardDirection = 0;
}

// Index of the line that closes the loop opened at OPENLINE.
int LoopEnd(const TLoopEntry& loop) { return FindLoopCloser(loop.OpenLine, CloserOf(loop.Name)); }

} // namespace

bool EvaluateLineCondition(std::wstring_view variable, std::wstring_view op, std::wstring_view value,
                           std::wstring_view negate) {
  bool test = false;
  if (op == L"5") {
    test = IsVariableDefined(std::wstring(variable));
  } else {
    std::wstring a = GetVariable(VariableNameOf(std::wstring(variable)));
    if (a.find(L'$') != std::wstring::npos) a = ExpandVariables(a);
    std::wstring b = ExpandVariables(value);
    int64_t ia = 0, ib = 0;
    if (op == L"6") {
      test = IsVersionNewer(a, b);
    } else if (ReadInt64(a, ia) && ReadInt64(b, ib)) {
      if (op == L"2") test = ia > ib;
      // The "contains" operators too compare two integers for equality: scripts rely on it.
      else if (op == L"0" || op == L"1" || op == L"3" || op == L"4") test = ia == ib;
    } else if (op == L"0") {
      test = a == b;
    } else if (op == L"1") {
      test = a.find(b) != std::wstring::npos;
    } else if (op == L"2") {
      test = a.compare(b) > 0;
    } else if (op == L"3") {
      test = UpperCase(a).find(UpperCase(b)) != std::wstring::npos;
    } else if (op == L"4") {
      test = SameText(a, b);
    }
  }
  return test != TextToBool(negate);
}

// ---- If ----------------------------------------------------------------------

// Moves Position past the line that ends the current branch at its own
// depth: its End, or with withElse also an Else or Else If. Nested Ifs and
// Wizard Loops are passed over whole.
void ScanToBranchEnd(TFlow& flow, bool withElse) {
  TSetupScript& script = SetupScript();
  const TScriptIndex& index = ScriptIndex(script);
  size_t from = static_cast<size_t>(std::clamp(flow.Position, 0, script.LineCount()));
  int line = withElse ? index.IfBranchEndFrom[from] : index.IfEndFrom[from];
  if (line < 0) {
    // Where the scan gave up: past the last line.
    flow.Position = script.LineCount() + 1;
    RanPastEnd(L"End");
  }
  flow.Position = line + 1;
}

void SkipToElseScan(TFlow& flow) {
  ScanToBranchEnd(flow, true);
  flow.SkipToElse = false;
  const std::wstring& name = SetupScript().CommandNames[flow.Position - 1];
  if (name == L"Else If" && !flow.SkipToEnd) {
    --flow.Position;
    --flow.IfDepth;
    flow.ElseIfFromSkip = true;
  } else if (name == L"End") {
    --flow.Position;
    flow.EndPending = true;
  }
}

void SkipToEndScan(TFlow& flow) {
  ScanToBranchEnd(flow, false);
  flow.SkipToEnd = false;
  --flow.Position;
  flow.EndPending = true;
}

void CmdConditional(const TCall& call) {
  TFlow& flow = call.Flow;
  const std::wstring& command = flow.CurrentCommand;
  if (command == L"Else If" && !flow.ElseIfFromSkip) {
    // Reached by running a taken branch: the chain is done, like at "Else".
    flow.SkipToEnd = true;
    return;
  }
  flow.ElseIfFromSkip = false;
  bool holds = ConditionOfLine(call);
  if (command == L"If" || command == L"Else If") {
    // Every If counts while its block is open; the "End" that closes it counts down.
    ++flow.IfDepth;
    if (!holds) flow.SkipToElse = true;
  } else if (command == kWhile) {
    if (holds)
      PushLoop(flow, kWhile);
    else
      ContinueAfter(flow, FindLoopCloser(CurrentIndex(flow), kWend));
  } else if (command == kUntil) {
    // Repeat ... Until loops until the condition holds.
    TLoopEntry loop = PopLoop(flow);
    flow.IfDepth = loop.IfDepth;
    if (!holds) RunNext(flow, FindLoopOpener(CurrentIndex(flow), kRepeat));
  }
}

void CmdElse(const TCall& call) { call.Flow.SkipToEnd = true; }

void CmdEnd(const TCall& call) {
  TFlow& flow = call.Flow;
  if (flow.EndPending) {
    --flow.IfDepth;
    flow.EndPending = false;
  } else if (flow.IfDepth > 0 && !flow.JustLeftWizardLoop) {
    --flow.IfDepth;
  } else {
    flow.JustLeftWizardLoop = false;
  }
}

// ---- loops -------------------------------------------------------------------

void CmdWend(const TCall& call) {
  TFlow& flow = call.Flow;
  TLoopEntry loop = PopLoop(flow);
  flow.IfDepth = loop.IfDepth;
  RunNext(flow, FindLoopOpener(CurrentIndex(flow), kWhile));
}

void CmdRepeat(const TCall& call) { PushLoop(call.Flow, kRepeat); }

void CmdForEach(const TCall& call) {
  TFlow& flow = call.Flow;
  std::wstring name = VariableNameOf(call.Param(1));
  TForEachEntry* entry = FindForEach(flow, name);
  if (!entry) {
    PushLoop(flow, kForEach);
    AddForEach(flow, {name, ExpandVariables(call.Param(3)), ExpandVariables(call.Param(2))});
    entry = &flow.ForEachState.back();
  }
  std::wstring list = entry->List;
  const std::wstring separator = entry->Separator;
  std::wstring item;
  if (!separator.empty()) {
    while (list.compare(0, separator.size(), separator) == 0) list.erase(0, separator.size());
  }
  size_t at = separator.empty() ? std::wstring::npos : list.find(separator);
  if (at != std::wstring::npos) {
    item = list.substr(0, at);
    list.erase(0, at + separator.size());
  } else {
    item = list;
    list = separator;
  }
  entry->List = list;
  if (!item.empty()) {
    SetVariableGuarded(name, item, kForEachPhase);
    return;
  }
  ContinueAfter(flow, FindLoopCloser(CurrentIndex(flow), kNext));
  if (!flow.LoopStack.empty() && flow.LoopStack.back().Name == kForEach) {
    flow.IfDepth = flow.LoopStack.back().IfDepth;
    flow.LoopStack.pop_back();
  }
  LeaveForEach(flow, name);
}

void CmdNext(const TCall& call) { RunNext(call.Flow, FindLoopOpener(CurrentIndex(call.Flow), kForEach)); }

void CmdBreak(const TCall& call) {
  TFlow& flow = call.Flow;
  TLoopEntry loop = InnermostLoop(flow);
  ContinueAfter(flow, FindLoopCloser(CurrentIndex(flow), CloserOf(loop.Name)));
  if (loop.Name == kForEach) {
    int open = loop.OpenLine;
    std::wstring name = VariableNameOf(LineParam(SetupScript(), open, 1));
    LeaveForEach(flow, name);
  }
  flow.LoopStack.pop_back();
  flow.IfDepth = loop.IfDepth;
}

void CmdContinue(const TCall& call) {
  TFlow& flow = call.Flow;
  TLoopEntry loop = InnermostLoop(flow);
  RunNext(flow, FindLoopOpener(CurrentIndex(flow), loop.Name.c_str()));
  // While and Repeat push a fresh entry when their line runs again; For Each keeps its own.
  if (loop.Name != kForEach) flow.LoopStack.pop_back();
  flow.IfDepth = loop.IfDepth;
}

// ---- labels and includes -----------------------------------------------------------

void CmdGoToLabel(const TCall& call) {
  TFlow& flow = call.Flow;
  TSetupScript& script = SetupScript();
  const TScriptIndex& index = ScriptIndex(script);
  // A "GoTo Label" line of the script has its target in the index.
  const int line = CurrentIndex(flow);
  const TCommandFacts* facts = line >= 0 && line < script.LineCount() ? &index.CommandOf(script, line) : nullptr;
  int target = facts && facts->Command && facts->Command->Check == TCheckRule::kLabelDefined
                   ? index.GoToTargets[static_cast<size_t>(line)]
                   : index.Labels.Find(call.ParamView(1));
  if (target < 0) throw EFlowError(L"The label \"" + call.Param(1) + L"\" does not exist.");
  // Loops the jump leaves are closed, so reaching their first line again starts them afresh.
  while (!flow.LoopStack.empty()) {
    const TLoopEntry& loop = flow.LoopStack.back();
    if (target > loop.OpenLine && target <= LoopEnd(loop)) break;
    if (loop.Name == kForEach) {
      std::wstring name = VariableNameOf(LineParam(script, loop.OpenLine, 1));
      DropForEach(flow, name);
    }
    flow.LoopStack.pop_back();
  }
  for (auto& loop : flow.LoopStack) loop.IfDepth = 0;
  RunNext(flow, target);
  LeaveBlocks(flow);
}

void CmdReturnFromInclude(const TCall& call) {
  TFlow& flow = call.Flow;
  std::wstring result = call.Param(1);
  if (flow.IncludeResultName == L"0") return;
  TSetupScript& script = SetupScript();
  const TScriptIndex& index = ScriptIndex(script);
  auto depthOf = [&](int line) { return line < script.LineCount() ? index.IncludeOf(script, line).Depth : 0; };
  int callerDepth = depthOf(CurrentIndex(flow)) - 1;
  int next = CurrentIndex(flow) + 1;
  while (next < script.LineCount() && depthOf(next) != callerDepth) ++next;
  RunNext(flow, next);
  if (!flow.IncludeResultName.empty()) call.SetResult(flow.IncludeResultName, ExpandVariables(result));
}

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"If", CmdConditional, {}, TCheckRule::kCondition, TBlockRole::kOpensIf},
    {L"Else If", CmdConditional, {}, TCheckRule::kCondition},
    {L"Else", CmdElse},
    {L"End", CmdEnd, {}, TCheckRule::kNone, TBlockRole::kClosesIf},
    {L"While", CmdConditional, {}, TCheckRule::kCondition, TBlockRole::kOpensWhile},
    {L"Wend", CmdWend, {}, TCheckRule::kNone, TBlockRole::kClosesWhile},
    {L"Repeat", CmdRepeat, {}, TCheckRule::kNone, TBlockRole::kOpensRepeat},
    {L"Until", CmdConditional, {}, TCheckRule::kCondition, TBlockRole::kClosesRepeat},
    {L"For Each", CmdForEach, {}, TCheckRule::kForEachVariable, TBlockRole::kOpensForEach},
    {L"Next", CmdNext, {}, TCheckRule::kEndsForEachVariable, TBlockRole::kClosesForEach},
    {L"Break", CmdBreak, {}, TCheckRule::kNone, TBlockRole::kLeavesLoop},
    {L"Continue", CmdContinue, {}, TCheckRule::kNone, TBlockRole::kLeavesLoop},
    {L"GoTo Label", CmdGoToLabel, {}, TCheckRule::kLabelDefined},
    {L"Label", DoNothing, {}, TCheckRule::kLabel},
    {L"Return from Include Script", CmdReturnFromInclude, {}, TCheckRule::kIncludeResult},
};

const TCommandFamily kFamily(kCommands);

} // namespace
