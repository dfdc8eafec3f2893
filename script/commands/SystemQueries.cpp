// System query commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Check Computer", nullptr, {Required(2)}},
    {L"Generate System ID", nullptr, {Required(1)}},
    {L"Check Disk Space", nullptr, {Required(1)}},
    {L"Find All Computers", nullptr, {Required(1)}},
    {L"Get Environment", nullptr, {Required(2)}},
    {L"Get Memory Pages", nullptr, {Required(1)}},
    {L"Set Memory Pages"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
