// Windows Installer, Restart Manager and .NET commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Is MSI Setup Installed", nullptr, {Required(2)}},
    {L"Is Native Setup Installed", nullptr, {Required(2)}},
    {L"Accelerate Windows Installer"},
    {L"Restart Applications", nullptr, {Optional(5)}},
    {L"Transform Instance"},
    {L"Generate Native Images"},
    {L"Run .NET Installer Class"},
    {L"Register Assembly"},
    {L"Remove Assemblies"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
