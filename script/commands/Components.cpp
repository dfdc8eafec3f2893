// Component (feature) commands and feature selections. None reports a
// failure: what it cannot do, it skips.
#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "script/CommandRegistry.h"
#include "script/ComponentModel.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/StateFile.h"

namespace {

constexpr int kNameEntry = 1;
constexpr int kDescriptionEntry = 2;
constexpr unsigned kSizeBits = 64;

// A parameter, translated when a language is loaded, then expanded.
std::wstring LocalizedExpanded(TInterpreter& state, int n, int entry) {
  std::wstring text = CurrentParam(n);
  if (!state.CurrentLanguage.empty()) text = LocalizedParam(text, CurrentLineKey(), entry);
  return ExpandVariables(text);
}

std::wstring ComponentName(TInterpreter& state) { return LocalizedExpanded(state, 1, kNameEntry); }

bool TruthParam(int n) { return TextToBool(ExpandVariables(CurrentParam(n))); }

// File-system redirection off for the GUI thread while a selection file is read or written.
class TRedirectionOff {
public:
  TRedirectionOff() { DisableFsRedirection(false); }
  ~TRedirectionOff() { RevertFsRedirection(false); }
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

void CmdDefineComponent(TInterpreter& state) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(state);
  std::wstring description = LocalizedExpanded(state, 3, kDescriptionEntry);
  if (!state.CurrentLanguage.empty()) {
    // The translated component keeps the size the script data gave the original name.
    std::wstring original = ExpandVariables(CurrentParam(1));
    int64_t size = model.GetSize(original);
    if (size != 0) model.AppendSizePair(name, std::to_wstring(size));
  }
  model.Define(name, description, TruthParam(2));
}

void CmdDeleteComponent(TInterpreter& state) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(state);
  if (model.ComponentExists(name) && !model.IsDeleted(name)) model.Deleted.Add(name);
}

void CmdSetComponentState(TInterpreter& state) { Components().SetState(ComponentName(state), TruthParam(2)); }

void CmdGetComponentState(TInterpreter& state) {
  bool selected = Components().GetState(ComponentName(state));
  SetResultVariable(CurrentParam(2), BoolToText(selected));
}

// Free: the name's first entry leaves LIST; not free: an existing component joins it once.
void SetListed(THashedStringList& list, const std::wstring& name, bool remove) {
  int entry = list.IndexOf(name);
  if (remove) {
    if (entry >= 0) list.Delete(entry);
  } else if (entry < 0 && Components().ComponentExists(name)) {
    list.Add(name);
  }
}

void CmdSetComponentChoice(TInterpreter& state) {
  std::wstring name = ComponentName(state);
  SetListed(Components().FixedChoice, name, TruthParam(2));
}

void CmdSetComponentVisibility(TInterpreter& state) {
  std::wstring name = ComponentName(state);
  SetListed(Components().Invisible, name, TruthParam(2));
}

void CmdSetComponentSpace(TInterpreter& state) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(state);
  std::optional<int64_t> size = ParseScriptInteger(ExpandVariables(CurrentParam(2)), kSizeBits);
  if (!size || !model.ComponentExists(name)) return;
  int entry = model.SizeEntry(name);
  if (entry >= 0)
    model.SetSizeAt(entry, std::to_wstring(*size));
  else
    model.AppendSizePair(name, std::to_wstring(*size));
}

void CmdGetComponentSpace(TInterpreter& state) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(state);
  int64_t bytes = name.empty() ? model.GetRequiredSpace() : model.GetSize(name);
  SetResultVariable(CurrentParam(2), std::to_wstring(bytes));
}

void CmdSaveFeatureSelections(TInterpreter&) {
  std::wstring path = ExpandVariables(CurrentParam(1));
  TRedirectionOff redirection;
  SaveFeatureSelections(path, true);
}

void CmdLoadFeatureSelections(TInterpreter&) {
  std::wstring path = ExpandVariables(CurrentParam(1));
  TRedirectionOff redirection;
  if (IsExistingFile(path)) LoadFeatureSelections(path, true, true);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Define Component", CmdDefineComponent},
    {L"Delete Component", CmdDeleteComponent},
    {L"Set Component State", CmdSetComponentState},
    {L"Get Component State", CmdGetComponentState, {Required(2)}},
    {L"Set Component Choice", CmdSetComponentChoice},
    {L"Set Component Visibility", CmdSetComponentVisibility},
    {L"Set Component Space", CmdSetComponentSpace},
    {L"Get Component Space", CmdGetComponentSpace, {Required(2)}},
    {L"Save Feature Selections", CmdSaveFeatureSelections},
    {L"Load Feature Selections", CmdLoadFeatureSelections},
};

const TCommandFamily kFamily(kCommands);

} // namespace
