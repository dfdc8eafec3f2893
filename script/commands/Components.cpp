// Component (feature) commands and feature selections.
// Their bodies are not part of this build: the dispatcher reports them as
// not available.
#include "script/CommandRegistry.h"

namespace {

constexpr TCommandDescriptor kCommands[] = {
    {L"Define Component"},
    {L"Delete Component"},
    {L"Set Component State"},
    {L"Get Component State", nullptr, {Required(2)}},
    {L"Set Component Choice"},
    {L"Set Component Visibility"},
    {L"Set Component Space"},
    {L"Get Component Space", nullptr, {Required(2)}},
    {L"Save Feature Selections"},
    {L"Load Feature Selections"},
};

const TCommandFamily kFamily(kCommands);

} // namespace
