// Bitness, System Restore and library registration commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Set 64 Bit Mode"},
    {L"System Restore", nullptr, {TResultParam{3, TResultNeed::kWhenFirstParamTrue}}},
    {L"Register Library", nullptr, {Optional(3)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
