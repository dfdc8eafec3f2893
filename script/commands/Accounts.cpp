// User and group commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Create Group"},
    {L"Delete Group"},
    {L"Create User"},
    {L"Delete User"},
    {L"Add to Group"},
    {L"Remove From Group"},
    {L"Convert SID", nullptr, {}, TCheckRule::kVariableDefined},
    {L"Find All Users", nullptr, {Required(1)}},
    {L"Find All Groups", nullptr, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
