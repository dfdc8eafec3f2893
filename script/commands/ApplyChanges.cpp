// "Apply Changes" and "Apply Patch".
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Apply Changes", nullptr, {Optional(2)}},
    {L"Apply Patch", nullptr, {Optional(1)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
