// Process, service and reboot commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Check Process", nullptr, {Required(2)}},
    {L"Terminate Process", nullptr, {Optional(2)}},
    {L"Terminate Program"},
    {L"Remote Run Program", nullptr, {Optional(6)}},
    {L"Check Service", nullptr, {Required(3)}},
    {L"Reboot Computer"},
    {L"Reboot and Resume"},
    {L"Reboot and Login"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
