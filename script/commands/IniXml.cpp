// INI and XML commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Get INI File Settings", nullptr, {Required(1)}},
    {L"Get XML File Settings", nullptr, {Required(1)}},
    {L"Evaluate XPath Query", nullptr, {Required(3)}},
    {L"Edit XML File"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
