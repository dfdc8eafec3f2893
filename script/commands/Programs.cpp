// Program, script, sleep and file compression commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Run Program", nullptr, {Optional(5)}},
    {L"Run Program As", nullptr, {Optional(8)}},
    {L"Run Light Mode Setup", nullptr, {Optional(2)}},
    {L"Run Script", nullptr, {Optional(6)}},
    {L"Sleep"},
    {L"Set File Compression", nullptr, {}, TCheckRule::kFileParam1},
};

const TCommandFamily kFamily(kCommands);

} // namespace
