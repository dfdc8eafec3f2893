// Commands that read or change files and folders directly.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Read from Binary File", nullptr, {Required(2)}, TCheckRule::kFileParam1},
    {L"Write to Binary File"},
    {L"Read from Text File", nullptr, {Required(2), Optional(3)}},
    {L"Write to Text File"},
    {L"Delete Files Recursive"},
    {L"Remove Directory"},
    {L"Set File Attributes", nullptr, {}, TCheckRule::kFileParam1},
    {L"Rename File/Folder"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
