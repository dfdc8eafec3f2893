// IIS commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Get IIS Site List", nullptr, {Required(1)}},
    {L"Get IIS Site Index", nullptr, {Required(2)}},
    {L"Get IIS Property", nullptr, {Required(1)}},
    {L"Set IIS Property"},
    {L"Create IIS Site"},
    {L"Create Virtual Folder"},
    {L"Delete IIS Site"},
    {L"Delete Virtual Folder"},
    {L"Control IIS Site"},
    {L"IIS Anonymous User", nullptr, {Required(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
