// File and folder query commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Is File Locked", nullptr, {Required(2)}},
    {L"Get File Date", nullptr, {Required(2)}},
    {L"Get File Time", nullptr, {Required(2)}},
    {L"Get File Version", nullptr, {Required(2)}},
    {L"Check File Version", nullptr, {Required(1)}},
    {L"Get File Size", nullptr, {Optional(1)}, TCheckRule::kFileParam2},
    {L"Get Temporary File", nullptr, {Required(1)}},
    {L"Does File/Folder Exist", nullptr, {Required(1)}},
    {L"Get Folder Location", nullptr, {Required(1)}},
    {L"Convert Path", nullptr, {}, TCheckRule::kVariableDefined},
    {L"Extract Path", nullptr, {}, TCheckRule::kVariableDefined},
    {L"Find All Files", nullptr, {Required(4)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
