// Registry query commands and update search commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Delete Registry"},
    {L"Find All Registry", nullptr, {Required(1)}},
    {L"Read Registry", nullptr, {Required(1, TResultForm::kBeforeBar)}},
    {L"Check Registry", nullptr, {Required(1, TResultForm::kBeforeBar)}},
    {L"Is Hotfix Installed", nullptr, {Required(2)}},
    {L"Find All Hotfixes", nullptr, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
