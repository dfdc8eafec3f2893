// Scheduled-task commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Schedule Task"},
    {L"Delete Scheduled Task"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
