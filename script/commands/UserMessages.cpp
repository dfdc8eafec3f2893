// Commands that talk to the user outside the wizard dialogs.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Prompt for Text", nullptr, {Required(2)}},
    {L"Browse for Folder", nullptr, {Required(3)}},
    {L"Browse for File", nullptr, {Required(4)}},
    {L"MessageBox", nullptr, {Optional(5)}},
    {L"Task Dialog", nullptr, {Optional(6), Optional(8), Optional(12), Optional(15)}},
    {L"MessageBalloon"},
    {L"System Tray"},
    {L"Play Sound"},
    {L"Refresh Shell"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
