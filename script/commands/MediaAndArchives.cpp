// Web media, download engine, 7-Zip archive and code-signature commands.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Web Media Block", nullptr, {}, TCheckRule::kWebMediaBlock},
    {L"Use Download Engine"},
    {L"Extract 7Zip Archive", nullptr, {Optional(3)}},
    {L"Test 7Zip Archive", nullptr, {Optional(3)}},
    {L"Compress 7Zip Archive", nullptr, {Optional(10)}},
    {L"Delete 7Zip Archive", nullptr, {Optional(4)}},
    {L"List 7Zip Archive", nullptr, {Optional(3)}},
    {L"Verify Code Signature", nullptr, {Required(3)}},
};

const TCommandFamily kFamily(kCommands);

} // namespace
