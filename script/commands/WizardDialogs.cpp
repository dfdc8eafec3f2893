// The wizard's dialogs: "Display Dialog", "Wizard Loop" and "Hide Dialog".
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Display Dialog", nullptr, {Optional(2)}, TCheckRule::kDialog, TBlockRole::kNone, true},
    {L"Wizard Loop", nullptr, {}, TCheckRule::kNone, TBlockRole::kOpensWizardLoop},
    {L"Hide Dialog"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
