#pragma once
// What the whole-script check and the run look up per line, resolved once
// per script: where each line's parameters lie in the store, what each
// command name is, where a skip or a loop scan from any line stops and which
// line a label names. Every look-up then costs the same however long the
// script is and however deep its blocks nest.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "script/CommandRegistry.h"
#include "script/SetupScript.h"

// Per distinct command name of the script.
struct TCommandFacts {
  const TCommandDescriptor* Command = nullptr; // nullptr: the name matches no command
  bool Plugin = false;                         // listed among the script's plug-in commands
  bool Ignored = false;                        // "Ignore": the run passes over it
  bool Branch = false;                         // "Else" or "Else If"
};

// Per distinct include marker ("NAME*DEPTH").
struct TIncludeFacts {
  int Depth = 0;
  std::wstring ResultName;
  bool Damaged = false; // not "NAME*number": the run cannot tell where an include ends
};

// Label names and the line of the first "Label" line of each, compared
// without regard to case. A name added as a view stays in the parameter
// store, which lives as long as the index made from it.
class TLabelTable {
public:
  TLabelTable() = default;
  TLabelTable(const TLabelTable&) = delete;
  TLabelTable& operator=(const TLabelTable&) = delete;

  // Keeps the first line of a name that comes again; FALSE for such a name.
  bool Add(std::wstring_view name, int line);
  bool AddCopy(std::wstring name, int line) {
    owned_.push_back(std::move(name));
    return Add(owned_.back(), line);
  }
  // Line of the first label named NAME, -1 when there is none.
  int Find(std::wstring_view name) const;

private:
  struct TSlot {
    std::wstring_view Name;
    uint32_t Hash = 0;
    int32_t Line = -1; // -1: empty
  };
  std::vector<TSlot> slots_;
  size_t used_ = 0;
  std::deque<std::wstring> owned_; // never moves its texts
};

struct TScriptIndex {
  // What it was built from: other lines, stores or plug-in names make it stale.
  int Lines = -1;
  int Keys = -1;
  size_t Stores = 0;
  const TParameterStore* Store = nullptr;
  int StoreItems = -1;
  size_t PluginCommands = 0;

  // Per line: position of its key in the one store; empty with several stores.
  std::vector<int32_t> ParamStart;
  std::vector<TCommandFacts> Commands; // by CommandNames id
  std::vector<TIncludeFacts> Includes; // by IncludeMarkers id

  // Per position 0..Lines, what the flow scans starting there stop at (-1:
  // the scan runs off the script). The scans skip disabled lines and pass
  // over whole nested blocks; a closer or branch line that no opener in the
  // way claims stops them.
  std::vector<int32_t> LoopCloserFrom;   // the first such loop closer at or after
  std::vector<int32_t> LoopOpenerUpTo;   // the first such loop opener at or before
  std::vector<int32_t> IfEndFrom;        // the first such End at or after
  std::vector<int32_t> IfBranchEndFrom;  // the first such End, Else or Else If at or after

  // Every "Label" line's name, disabled ones too.
  TLabelTable Labels;
  // The first "Label" line whose name an earlier one has, -1 when none.
  int FirstRepeatedLabel = -1;
  // Per line, when the script jumps at all: where the label named by a
  // "GoTo Label" line lies (-1: nowhere); -1 on the other lines.
  std::vector<int32_t> GoToTargets;

  const TCommandFacts& CommandOf(const TSetupScript& script, int line) const {
    return Commands[script.CommandNames.IdAt(line)];
  }
  // Raises on a damaged marker rather than skipping or misplacing lines.
  const TIncludeFacts& IncludeOf(const TSetupScript& script, int line) const {
    const TIncludeFacts& facts = Includes[script.IncludeMarkers.IdAt(line)];
    if (facts.Damaged) throw EScriptError(L"The include marker \"" + script.IncludeMarkers.At(line) + L"\" is damaged");
    return facts;
  }
};

// Builds the index of SCRIPT anew.
const TScriptIndex& RebuildScriptIndex(TSetupScript& script);
// The index of SCRIPT, built now when it has none or one made for other lines.
// Asked for at every line the run passes and every parameter it reads: the
// test that it is current stays inline.
inline const TScriptIndex& ScriptIndex(TSetupScript& script) {
  const TScriptIndex* index = script.Index.get();
  const TParameterStore* store = script.ParameterStores.empty() ? nullptr : script.ParameterStores[0].get();
  if (index && index->Lines == script.LineCount() && index->Keys == script.LineKeys.Count() &&
      index->Stores == script.ParameterStores.size() && index->Store == store &&
      index->StoreItems == (store ? store->Count() : -1) &&
      index->PluginCommands == static_cast<size_t>(script.PluginCommands.Count()))
    return *index;
  return RebuildScriptIndex(script);
}

// Parameter N of line LINE through INDEX, which must be current for SCRIPT:
// as ScriptLineParamView finds it by the line's key.
inline std::wstring_view IndexedLineParam(const TSetupScript& script, const TScriptIndex& index, int line, int n) {
  if (index.ParamStart.empty() || line < 0 || line >= index.Lines)
    return ScriptLineParamView(script.ParameterStores, script.LineKeys.At(line), n);
  int start = index.ParamStart[static_cast<size_t>(line)];
  if (start < 0 || n < 0) return {};
  return index.Store->At(start + n);
}

// Parameter N of line LINE (N = 0 gives its key), as ScriptLineParam finds it
// by the line's key; empty for a line outside the script.
std::wstring LineParam(TSetupScript& script, int line, int n);
// The same as a view into the store, valid while the store lives.
std::wstring_view LineParamView(TSetupScript& script, int line, int n);
