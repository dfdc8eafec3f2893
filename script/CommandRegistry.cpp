/*
 * Collects the command tables of all families and answers look-ups by exact name. Each family's
 * static object adds its table while the program starts; the first look-up then builds one index,
 * by name and in sorted order, that stays for good. A family added after that look-up would not be
 * found. The index holds pointers into the tables, so these must live as long as the program.
 */
#include "script/CommandRegistry.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Filled by the families' static objects before the first look-up; a
// function-local static so that no family depends on another file's order.
std::vector<std::span<const TCommandDescriptor>>& Families() {
  static std::vector<std::span<const TCommandDescriptor>> families;
  return families;
}

struct TCommandIndex {
  std::unordered_map<std::wstring_view, const TCommandDescriptor*> ByName;
  std::vector<const TCommandDescriptor*> Sorted;

  TCommandIndex() {
    for (auto family : Families())
      for (const TCommandDescriptor& command : family) {
        // With a name registered twice, emplace keeps the first descriptor for look-ups, while the
        // sorted list holds both.
        ByName.emplace(command.Name, &command);
        Sorted.push_back(&command);
      }
    // Stable, so descriptors with equal names stay in the order they were registered.
    std::stable_sort(Sorted.begin(), Sorted.end(),
                     [](const TCommandDescriptor* a, const TCommandDescriptor* b) { return a->Name < b->Name; });
  }
};

const TCommandIndex& Index() {
  static const TCommandIndex index;
  return index;
}

} // namespace

void DoNothing(const TCall&) {}

// Keeps only a view of the table, not a copy.
TCommandFamily::TCommandFamily(std::span<const TCommandDescriptor> commands) { Families().push_back(commands); }

const TCommandDescriptor* FindCommand(std::wstring_view name) {
  const auto& byName = Index().ByName;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

const std::vector<const TCommandDescriptor*>& AllCommands() { return Index().Sorted; }
