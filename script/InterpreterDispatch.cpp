#include "script/CommandCall.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"

// The dispatcher: one hashed look-up of the line's command name among the
// families' descriptors. Names are matched exactly and case-sensitively.
// "End", "Else" and "Else If" reach one body each that follows the If state.

const std::vector<std::wstring>& KnownCommandNames() {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> list;
    for (const TCommandDescriptor* command : AllCommands()) list.emplace_back(command->Name);
    return list;
  }();
  return names;
}

bool IsCommandAvailable(const std::wstring& name) {
  const TCommandDescriptor* command = FindCommand(name);
  return command && command->Body;
}

void DispatchCommand(const TCall& call, const TCommandDescriptor* command) {
  TFlow& flow = call.Flow;
  // Any line but the If/loop closers ends the grace of a just-left Wizard Loop.
  if (flow.CurrentCommand != L"End") flow.JustLeftWizardLoop = false;
  if (!command) return;
  if (!command->Body) throw ECommandNotAvailable(flow.CurrentCommand);
  command->Body(call);
}
