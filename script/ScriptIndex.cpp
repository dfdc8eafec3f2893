#include "script/ScriptIndex.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "foundation/ParallelTasks.h"
#include "foundation/StringUtils.h"
#include "script/ScriptRoutines.h"

namespace {

constexpr std::wstring_view kIgnoreCommand = L"Ignore";
// Below this many lines a second thread costs more than it saves.
constexpr int kLinesWorthAThread = 1 << 16;
constexpr std::wstring_view kElseCommand = L"Else";
constexpr std::wstring_view kElseIfCommand = L"Else If";

enum class TBracket : uint8_t { kNone, kOpener, kCloser, kBranch };

// Pairs each opener with the closer that brings the depth back to where it
// was, as a scan counting depth finds them: FORWARD[opener] = closer and
// BACK[closer] = opener, -1 for one left unpaired; other entries untouched.
void PairBrackets(const std::vector<TBracket>& brackets, std::vector<int32_t>& forward, std::vector<int32_t>& back) {
  std::vector<int32_t> open;
  for (int32_t line = 0; line < static_cast<int32_t>(brackets.size()); ++line) {
    if (brackets[line] == TBracket::kOpener) {
      forward[line] = -1;
      open.push_back(line);
    } else if (brackets[line] == TBracket::kCloser) {
      back[line] = -1;
      if (!open.empty()) {
        forward[open.back()] = line;
        back[line] = open.back();
        open.pop_back();
      }
    }
  }
}

// STOPS[p] for p from the end down: the first line at or after p that is a
// closer (or, with branches, a branch line) outside every block opened on the
// way. STOPS holds the pairs of PairBrackets on entry.
void ForwardStops(const std::vector<TBracket>& brackets, std::vector<int32_t>& stops, bool branches) {
  int32_t lines = static_cast<int32_t>(brackets.size());
  stops[lines] = -1;
  for (int32_t p = lines - 1; p >= 0; --p) {
    switch (brackets[p]) {
    case TBracket::kCloser: stops[p] = p; break;
    case TBracket::kBranch: stops[p] = branches ? p : stops[p + 1]; break;
    case TBracket::kOpener: stops[p] = stops[p] >= 0 ? stops[stops[p] + 1] : -1; break;
    case TBracket::kNone: stops[p] = stops[p + 1]; break;
    }
  }
}

// STOPS[p] for p from the start up: the first line at or before p that is an
// opener outside every block closed on the way (scanning backwards).
void BackwardStops(const std::vector<TBracket>& brackets, std::vector<int32_t>& stops) {
  int32_t lines = static_cast<int32_t>(brackets.size());
  stops[lines] = -1;
  for (int32_t p = 0; p < lines; ++p) {
    int32_t before = p > 0 ? stops[p - 1] : -1;
    switch (brackets[p]) {
    case TBracket::kOpener: stops[p] = p; break;
    case TBracket::kCloser: stops[p] = stops[p] >= 0 ? (stops[p] > 0 ? stops[stops[p] - 1] : -1) : -1; break;
    case TBracket::kBranch:
    case TBracket::kNone: stops[p] = before; break;
    }
  }
}

// What each distinct command name and include marker is, and where the flow
// scans from every line stop.
void ResolveCommandsAndBlocks(TSetupScript& script, TScriptIndex& index) {
  const int lines = script.LineCount();
  index.Commands.resize(static_cast<size_t>(script.CommandNames.DistinctCount()));
  // The script's few distinct names are looked for among the plug-in names, not the other way round:
  // a long plug-in list then costs no table of its own.
  std::unordered_map<std::wstring_view, uint32_t> distinct;
  for (uint32_t id = 0; id < index.Commands.size(); ++id) {
    const std::wstring& name = script.CommandNames.Distinct(id);
    TCommandFacts& facts = index.Commands[id];
    facts.Command = FindCommand(name);
    facts.Ignored = name == kIgnoreCommand;
    facts.Branch = name == kElseCommand || name == kElseIfCommand;
    distinct.emplace(name, id);
  }
  script.PluginCommands.ForEach([&](int, std::wstring_view plugin) {
    auto found = distinct.find(plugin);
    if (found != distinct.end()) index.Commands[found->second].Plugin = true;
  });

  index.Includes.resize(static_cast<size_t>(script.IncludeMarkers.DistinctCount()));
  for (uint32_t id = 0; id < index.Includes.size(); ++id) {
    const std::wstring& marker = script.IncludeMarkers.Distinct(id);
    size_t star = marker.find(L'*');
    TIncludeFacts& facts = index.Includes[id];
    facts.ResultName = star == std::wstring::npos ? marker : marker.substr(0, star);
    std::optional<int32_t> depth = StarRefNumber(marker);
    facts.Damaged = !depth;
    facts.Depth = depth.value_or(0);
  }

  // Loops: While, Repeat and For Each open; Wend, Until and Next close, any kind any other.
  std::vector<TBracket> loops(static_cast<size_t>(lines), TBracket::kNone);
  std::vector<TBracket> ifs(static_cast<size_t>(lines), TBracket::kNone);
  for (int line = 0; line < lines; ++line) {
    if (script.IsLineDisabled(line)) continue;
    const TCommandFacts& facts = index.CommandOf(script, line);
    if (facts.Branch) ifs[line] = TBracket::kBranch;
    if (!facts.Command) continue;
    switch (facts.Command->Block) {
    case TBlockRole::kOpensWhile:
    case TBlockRole::kOpensRepeat:
    case TBlockRole::kOpensForEach: loops[line] = TBracket::kOpener; break;
    case TBlockRole::kClosesWhile:
    case TBlockRole::kClosesRepeat:
    case TBlockRole::kClosesForEach: loops[line] = TBracket::kCloser; break;
    case TBlockRole::kOpensIf:
    case TBlockRole::kOpensWizardLoop: ifs[line] = TBracket::kOpener; break;
    case TBlockRole::kClosesIf: ifs[line] = TBracket::kCloser; break;
    default: break;
    }
  }
  const size_t positions = static_cast<size_t>(lines) + 1;
  index.LoopCloserFrom.assign(positions, -1);
  index.LoopOpenerUpTo.assign(positions, -1);
  PairBrackets(loops, index.LoopCloserFrom, index.LoopOpenerUpTo);
  ForwardStops(loops, index.LoopCloserFrom, false);
  BackwardStops(loops, index.LoopOpenerUpTo);

  index.IfEndFrom.assign(positions, -1);
  std::vector<int32_t> unused(positions, -1);
  PairBrackets(ifs, index.IfEndFrom, unused);
  index.IfBranchEndFrom = index.IfEndFrom;
  ForwardStops(ifs, index.IfEndFrom, false);
  ForwardStops(ifs, index.IfBranchEndFrom, true);
}

void BuildIndex(TSetupScript& script, TScriptIndex& index) {
  const int lines = script.LineCount();
  const TParameterStore* store = script.ParameterStores.empty() ? nullptr : script.ParameterStores[0].get();
  index.Lines = lines;
  index.Keys = script.LineKeys.Count();
  index.Stores = script.ParameterStores.size();
  index.Store = store;
  index.StoreItems = store ? store->Count() : -1;
  index.PluginCommands = static_cast<size_t>(script.PluginCommands.Count());

  // The parameter positions take the longest and need nothing else of the
  // index: on a long script they are found beside the rest.
  const std::vector<std::function<void()>> parts{
      [&] {
        // Keys beyond the lines (damaged data) are never asked for.
        if (index.Stores == 1 && store && script.LineKeys.Count() >= lines) {
          index.ParamStart = store->KeyPositions(script.LineKeys);
          index.ParamStart.resize(static_cast<size_t>(lines));
        }
      },
      [&] { ResolveCommandsAndBlocks(script, index); }};
  if (lines >= kLinesWorthAThread) {
    RunSideBySide(parts);
  } else {
    for (const auto& part : parts) part();
  }

  // Disabled lines too: a GoTo may land on a disabled label.
  for (int line = 0; line < lines; ++line) {
    const TCommandFacts& facts = index.CommandOf(script, line);
    if (!facts.Command || facts.Command->Check != TCheckRule::kLabel) continue;
    std::wstring_view name = IndexedLineParam(script, index, line, 1);
    // Without positions the name is found among several stores: the table keeps a copy.
    bool first = index.ParamStart.empty() ? index.Labels.AddCopy(std::wstring(name), line) : index.Labels.Add(name, line);
    if (!first && index.FirstRepeatedLabel < 0) index.FirstRepeatedLabel = line;
  }
  // The check and every jump of the run ask for these: looked up once here.
  for (int line = 0; line < lines; ++line) {
    const TCommandFacts& facts = index.CommandOf(script, line);
    if (!facts.Command || facts.Command->Check != TCheckRule::kLabelDefined) continue;
    if (index.GoToTargets.empty()) index.GoToTargets.assign(static_cast<size_t>(lines), -1);
    index.GoToTargets[static_cast<size_t>(line)] = index.Labels.Find(IndexedLineParam(script, index, line, 1));
  }
}

uint32_t LabelHash(std::wstring_view name) {
  uint64_t hash = HashIgnoreCase(name);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

constexpr size_t kFirstLabelSlots = 16;

} // namespace

bool TLabelTable::Add(std::wstring_view name, int line) {
  // At most half full: probe runs stay short.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<TSlot> old;
    old.swap(slots_);
    slots_.resize(std::max(kFirstLabelSlots, old.size() * 2));
    const size_t mask = slots_.size() - 1;
    for (const TSlot& slot : old) {
      if (slot.Line < 0) continue;
      size_t i = slot.Hash & mask;
      while (slots_[i].Line >= 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  const uint32_t hash = LabelHash(name);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.Line < 0) {
      slot = {name, hash, line};
      ++used_;
      return true;
    }
    if (slot.Hash == hash && SameTextView(slot.Name, name)) return false;
  }
}

int TLabelTable::Find(std::wstring_view name) const {
  if (slots_.empty()) return -1;
  const uint32_t hash = LabelHash(name);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots_[i];
    if (slot.Line < 0) return -1;
    if (slot.Hash == hash && SameTextView(slot.Name, name)) return slot.Line;
  }
}

const TScriptIndex& RebuildScriptIndex(TSetupScript& script) {
  auto index = std::make_shared<TScriptIndex>();
  BuildIndex(script, *index);
  script.Index = std::move(index);
  return *script.Index;
}

std::wstring_view LineParamView(TSetupScript& script, int line, int n) {
  return IndexedLineParam(script, ScriptIndex(script), line, n);
}

std::wstring LineParam(TSetupScript& script, int line, int n) { return std::wstring(LineParamView(script, line, n)); }
