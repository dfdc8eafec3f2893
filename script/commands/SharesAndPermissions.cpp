// Media Center, Games Explorer, share and permission commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Create Media Center"},
    {L"Delete Media Center"},
    {L"Create Games Explorer"},
    {L"Delete Games Explorer"},
    {L"Create Share"},
    {L"Delete Share"},
    {L"Set Access Control"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
