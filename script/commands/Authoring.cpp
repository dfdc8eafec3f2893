// Lines for the script's author: "Comment", "Ignore" and "Halt Compilation".
// None does anything when it runs; "Halt Compilation" stops the script check.
#include "script/CommandCall.h"
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Comment", DoNothing, {}, TCheckRule::kNone, TBlockRole::kNone, true},
    {L"Ignore", DoNothing, {}, TCheckRule::kNone, TBlockRole::kNone, true},
    {L"Halt Compilation", DoNothing, {}, TCheckRule::kHalt},
};

const TCommandFamily kFamily(kCommands);

} // namespace
