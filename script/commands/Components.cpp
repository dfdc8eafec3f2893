// Component (feature) commands and feature selections. None reports a
// failure: what it cannot do, it skips.
#include "foundation/FileUtils.h"
#include "foundation/Registry.h"
#include "foundation/VariableManager.h"
#include "script/CommandCall.h"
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
std::wstring LocalizedExpanded(const TCall& call, int n, int entry) {
  // Translation works on the raw parameter and expansion follows, so variables named inside a
  // translated text are expanded too.
  std::wstring text = call.Param(n);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) text = LocalizedParam(text, call.LineKey(), entry);
  return ExpandVariables(text);
}

// The handlers below take the component name from here, so a lookup uses the same translated and
// expanded form under which CmdDefineComponent stores the component.
std::wstring ComponentName(const TCall& call) { return LocalizedExpanded(call, 1, kNameEntry); }

// File-system redirection off for the GUI thread while a selection file is read or written.
class TRedirectionOff {
public:
  // The destructor undoes this call on every way out of the scope. A copied guard would undo it
  // twice, which is why copying is deleted.
  TRedirectionOff() { DisableFsRedirection(false); }
  ~TRedirectionOff() { RevertFsRedirection(false); }
  TRedirectionOff(const TRedirectionOff&) = delete;
  TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

void CmdDefineComponent(const TCall& call) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(call);
  std::wstring description = LocalizedExpanded(call, 3, kDescriptionEntry);
  if (!call.Run.Interpreter.CurrentLanguage.empty()) {
    // The translated component keeps the size the script data gave the original name.
    std::wstring original = ExpandVariables(call.Param(1));
    // The size is looked up under the untranslated name, expanded but not localized. A size of 0
    // adds no pair.
    int64_t size = model.GetSize(original);
    if (size != 0) model.AppendSizePair(name, std::to_wstring(size));
  }
  model.Define(name, description, call.Truth(2));
}

void CmdDeleteComponent(const TCall& call) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(call);
  // Deleting only records the name in Deleted; the component itself stays in the model. Unknown
  // names are ignored, and a name already deleted is not added again.
  if (model.ComponentExists(name) && !model.IsDeleted(name)) model.Deleted.Add(name);
}

void CmdSetComponentState(const TCall& call) { Components().SetState(ComponentName(call), call.Truth(2)); }

void CmdGetComponentState(const TCall& call) {
  bool selected = Components().GetState(ComponentName(call));
  call.SetResult(call.Param(2), BoolToText(selected));
}

// Free: the name's first entry leaves LIST; not free: an existing component joins it once.
void SetListed(THashedStringList& list, const std::wstring& name, bool remove) {
  // A negative index means the name is not in the list. Repeating a command is harmless: a second
  // add finds the entry, and a second removal finds none.
  int entry = list.IndexOf(name);
  if (remove) {
    if (entry >= 0) list.Delete(entry);
  } else if (entry < 0 && Components().ComponentExists(name)) {
    list.Add(name);
  }
}

void CmdSetComponentChoice(const TCall& call) {
  std::wstring name = ComponentName(call);
  // FixedChoice lists the components whose choice is locked, so a true parameter takes the name
  // out and a false one puts it in.
  SetListed(Components().FixedChoice, name, call.Truth(2));
}

void CmdSetComponentVisibility(const TCall& call) {
  std::wstring name = ComponentName(call);
  // The list holds hidden components, so the sense is turned round: true, meaning visible, removes
  // the name.
  SetListed(Components().Invisible, name, call.Truth(2));
}

void CmdSetComponentSpace(const TCall& call) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(call);
  // Text that does not parse as an integer, or a component that does not exist, leaves the
  // recorded size as it was. Parsing with 64 bits lets sizes above 4 GB through.
  std::optional<int64_t> size = ParseScriptInteger(ExpandVariables(call.Param(2)), kSizeBits);
  if (!size || !model.ComponentExists(name)) return;
  // An existing entry is overwritten in place, so setting the space twice, say 100 and then 250,
  // leaves one entry with 250 and not two competing ones.
  int entry = model.SizeEntry(name);
  if (entry >= 0)
    model.SetSizeAt(entry, std::to_wstring(*size));
  else
    model.AppendSizePair(name, std::to_wstring(*size));
}

void CmdGetComponentSpace(const TCall& call) {
  TComponentModel& model = Components();
  std::wstring name = ComponentName(call);
  // An empty name, tested after translation and expansion, asks for the space required in total
  // and not for that of one component.
  int64_t bytes = name.empty() ? model.GetRequiredSpace() : model.GetSize(name);
  call.SetResult(call.Param(2), std::to_wstring(bytes));
}

void CmdSaveFeatureSelections(const TCall& call) {
  std::wstring path = ExpandVariables(call.Param(1));
  // The guard lives until the handler returns, so it covers the whole of the save.
  TRedirectionOff redirection;
  SaveFeatureSelections(path, true);
}

void CmdLoadFeatureSelections(const TCall& call) {
  std::wstring path = ExpandVariables(call.Param(1));
  TRedirectionOff redirection;
  // A selection file that is not there leaves the current selections untouched. The test runs
  // under the guard too, so that it looks at the same path the load will open.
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
