// Install-operation commands: each switches on an operation of the setup's package.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Write Registry"},
    {L"Create File Type"},
    {L"Advertised File Type"},
    {L"Create Folder"},
    {L"Create Shortcut"},
    {L"Advertised Shortcut"},
    {L"Copy/Move Local Files"},
    {L"Delete Files", nullptr, {}, TCheckRule::kDeleteMode},
    {L"Edit INI File"},
    {L"Set Environment"},
    {L"Install Files", nullptr, {}, TCheckRule::kTargetFolder},
    {L"Install Assembly"},
    {L"Control Service"},
    {L"Configure Service"},
    {L"Configure Service Failure"},
    {L"Create ODBC DSN"},
    {L"Install ODBC Driver"},
    {L"Install Service"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
