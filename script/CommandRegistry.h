#pragma once
// One descriptor per script command, kept in one table per command family
// (script/commands/*.cpp). The dispatcher and the whole-script check both
// read these descriptors, so a command is described in one place.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class TCall;
using TCommandBody = void (*)(const TCall&);

// When a result parameter must be given.
enum class TResultNeed : uint8_t {
  kRequired,
  kOptional,
  // Required, and assigned at all, only when parameter 1 is true.
  kWhenFirstParamTrue,
};

// How the parameter text names its variable.
enum class TResultForm : uint8_t {
  kWhole,
  kBeforeBar,           // "NAME|rest"
  kBeforePersistMarker, // "NAME$QUIL$QUIL$TRUE"
};

// A parameter that names a variable the command assigns.
struct TResultParam {
  uint8_t Position = 0; // 1-based; 0 ends the list
  TResultNeed Need = TResultNeed::kRequired;
  TResultForm Form = TResultForm::kWhole;
};

constexpr TResultParam Required(uint8_t position, TResultForm form = TResultForm::kWhole) {
  return {position, TResultNeed::kRequired, form};
}
constexpr TResultParam Optional(uint8_t position) { return {position, TResultNeed::kOptional, TResultForm::kWhole}; }

// Enough for the command with the most results ("Task Dialog").
inline constexpr size_t kMaxResultParams = 4;
using TResultParams = std::array<TResultParam, kMaxResultParams>;

// The whole-script check's rule for a command, beyond its result parameters.
enum class TCheckRule : uint8_t {
  kNone,
  kCondition,           // parameter 1 names a defined variable, parameter 3 no undefined reference
  kForEachVariable,     // parameter 1 is a new variable that lives until the loop's Next
  kEndsForEachVariable, // the innermost loop variable ends here
  kVariableDefined,     // parameter 1 names a defined variable
  kExpression,          // parameter 1 is a well-formed expression
  kLabel,               // parameter 1 is a label name, unique over the script
  kLabelDefined,        // parameter 1 names a label of the script
  kPersistedName,       // parameter 1 may mark its variable as kept from an earlier run
  kWebMediaBlock,       // legal block name with a download URL
  kFileParam1,          // parameter 1 names a file or folder
  kFileParam2,          // parameter 2 names a file or folder
  kDialog,              // a dialog name and an optional defined condition variable
  kIncludeResult,       // the include marker's result variable is assigned
  kHalt,                // fails the check
  kResultUnlessInPlace, // parameter 4 is required unless operation 3 works in place
  kOneOfTwoResults,     // parameter 3 or parameter 4 is given
  kDeleteMode,          // parameter 3 or parameter 4 is true
  kTargetFolder,        // parameter 3 names the target folder
  kCount
};

// What a line does to the block structure.
enum class TBlockRole : uint8_t {
  kNone,
  kOpensIf,
  kOpensWizardLoop, // counts as an If opening
  kClosesIf,
  kOpensWhile,
  kClosesWhile,
  kOpensRepeat,
  kClosesRepeat,
  kOpensForEach,
  kClosesForEach,
  kLeavesLoop, // only inside a loop
  kCount
};

struct TCommandDescriptor {
  std::wstring_view Name; // matched exactly and case-sensitively
  TCommandBody Body = nullptr; // nullptr: recognised, but not part of this build
  TResultParams Results{};
  TCheckRule Check = TCheckRule::kNone;
  TBlockRole Block = TBlockRole::kNone;
  bool AllowedInWizardLoop = false;
};

// Body of the lines that do nothing when they run.
void DoNothing(const TCall& call);

// A family registers its table when its file is linked in (CMake links the
// families whole). Define one at namespace scope per family file.
class TCommandFamily {
public:
  explicit TCommandFamily(std::span<const TCommandDescriptor> commands);
};

// The descriptor of a command name; nullptr for a name that matches nothing.
const TCommandDescriptor* FindCommand(std::wstring_view name);
// Every descriptor of every family, sorted by name.
const std::vector<const TCommandDescriptor*>& AllCommands();
