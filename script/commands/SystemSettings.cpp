// System settings and Windows version commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Get System Settings", nullptr, {Required(1)}},
    {L"Get OS or SP Level", nullptr, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
