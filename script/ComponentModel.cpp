/*
 * Keeps the script's components: names, states and descriptions in parallel lists under one index,
 * beside the lists of deleted, invisible and fixed names. Sizes live apart, in a flat list of name
 * and size pairs with its own index by upper-cased name, so a size can be known before its
 * component is defined. The parallel lists may be shorter than the names: writers grow them, and
 * readers take a missing entry as not selected or empty. On top of the model stand the space sums
 * and their texts, and the functions that show components in dialog controls and read the ticks
 * back.
 */
#include "script/ComponentModel.h"

#include <windows.h>

#include <optional>

#include "foundation/Collections.h"
#include "foundation/EngineMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Utf8Text.h"
#include "foundation/VariableManager.h"
#include "script/ScriptRoutines.h"

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1024 * kKilobyte;
constexpr int64_t kGigabyte = 1024 * kMegabyte;
constexpr size_t kDigitGroup = 3;
constexpr int kSeparatorBuffer = 8;
constexpr const wchar_t* kTrueText = L"TRUE";
constexpr const wchar_t* kFalseText = L"FALSE";

const wchar_t* StateText(bool selected) { return selected ? kTrueText : kFalseText; }

// The name and each ancestor in turn, nearest first; FN returns true to stop.
template <typename Fn> bool AnyInLineage(const std::wstring& name, Fn fn) {
  // "A\B\C" is tried as "A\B\C", "A\B" and "A". The loop ends because ComponentParent returns a
  // shorter name each time and an empty one for a top level.
  for (std::wstring level = name; !level.empty(); level = ComponentParent(level))
    if (fn(level)) return true;
  return false;
}

// The first level of a name ("App\Docs" -> "App").
std::wstring FirstLevel(const std::wstring& name) { return name.substr(0, name.find(L'\\')); }

std::wstring ThousandsSeparator() {
  wchar_t buffer[kSeparatorBuffer] = {};
  int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, kSeparatorBuffer);
  // The returned count includes the closing null, so 2 means one character. 0 (failure) and 1 (an
  // empty separator) both fall back to the comma.
  return n > 1 ? std::wstring(buffer, n - 1) : std::wstring(L",");
}

} // namespace

// ---- size pairs -------------------------------------------------------------------

void TComponentModel::SetSizePairs(std::vector<std::wstring> pairs) {
  sizePairs_ = std::move(pairs);
  sizeIndex_.clear();
  // Names sit at even positions, each size right after its name. The index holds the name's
  // position, and for a repeated name the first pair counts.
  for (size_t i = 0; i < sizePairs_.size(); i += 2)
    sizeIndex_.emplace(UpperCase(sizePairs_[i]), static_cast<int>(i));
}

void TComponentModel::AppendSizePair(const std::wstring& name, const std::wstring& size) {
  // An odd list (a damaged file) would put this name at a size position.
  if (sizePairs_.size() % 2) sizePairs_.emplace_back();
  // Taken before the two pushes: in a list of 4 entries the new name lands at 4 and its size at 5.
  // A name already indexed would keep its old position, which is why Define looks it up first.
  sizeIndex_.emplace(UpperCase(name), static_cast<int>(sizePairs_.size()));
  sizePairs_.push_back(name);
  sizePairs_.push_back(size);
}

// Position of the name in the pair list, not of its size, and unrelated to the component's index
// in Names; -1 when not listed.
int TComponentModel::SizeEntry(const std::wstring& name) const {
  auto it = sizeIndex_.find(UpperCase(name));
  return it == sizeIndex_.end() ? -1 : it->second;
}

// ENTRY must be a position SizeEntry found: -1 would turn into 0 here and overwrite the first
// name.
void TComponentModel::SetSizeAt(int entry, const std::wstring& size) {
  size_t at = static_cast<size_t>(entry) + 1;
  // An odd list lacks its last size: with 3 entries and ENTRY 2 the size belongs at 3, so the list
  // grows to 4.
  if (at >= sizePairs_.size()) sizePairs_.resize(at + 1);
  sizePairs_[at] = size;
}

// ---- queries ------------------------------------------------------------------------

bool TComponentModel::IsHidden(const std::wstring& name) const {
  // Hiding "App" therefore hides "App\Docs" too, without the child being listed itself.
  return AnyInLineage(name, [this](const std::wstring& level) { return IsInvisible(level); });
}

bool TComponentModel::IsChoiceFixed(const std::wstring& name) const {
  return AnyInLineage(name, [this](const std::wstring& level) { return HasFixedChoice(level); });
}

// Deletion only masks the stored state, which is still there when Define brings the component
// back.
bool TComponentModel::GetState(const std::wstring& name) const {
  int index = ComponentIndex(name);
  if (index < 0 || IsDeleted(name) || static_cast<size_t>(index) >= States.size()) return false;
  return TextToBool(States[static_cast<size_t>(index)]);
}

std::wstring TComponentModel::GetDescription(const std::wstring& name) const {
  int index = ComponentIndex(name);
  if (index < 0 || static_cast<size_t>(index) >= Descriptions.size()) return {};
  return Descriptions[static_cast<size_t>(index)];
}

// An unlisted name counts as 0, but a listed one whose text is no integer throws, and that also
// ends the sums and texts built on this method.
int64_t TComponentModel::GetSize(const std::wstring& name) const {
  int entry = SizeEntry(name);
  if (entry < 0) return 0;
  size_t at = static_cast<size_t>(entry) + 1;
  std::wstring text = at < sizePairs_.size() ? sizePairs_[at] : std::wstring();
  std::optional<int64_t> size = ParseScriptInteger(text, 64);
  if (!size) throw EConvertError("'" + WideToUtf8Lenient(text) + "' is not a valid integer value");
  return *size;
}

// Each selected component adds only its own size; parents do not include their children. The
// result is negative when more is installed than selected: 500 + 300 with InstalledTotal 1000
// gives -200.
int64_t TComponentModel::GetRequiredSpace() const {
  int64_t total = 0;
  for (int i = 0; i < Names.Count(); ++i) {
    const std::wstring& name = Names[i];
    if (static_cast<size_t>(i) < States.size() && TextToBool(States[static_cast<size_t>(i)]) && !IsDeleted(name))
      total += GetSize(name);
  }
  return total - InstalledTotal;
}

// ---- changes ------------------------------------------------------------------------

void TComponentModel::Define(const std::wstring& name, const std::wstring& description, bool selected) {
  int index = ComponentIndex(name);
  // A size already listed is kept; only an unlisted name starts at 0.
  if (SizeEntry(name) < 0) AppendSizePair(name, L"0");
  if (index >= 0) {
    // Defining a known name again lifts its deletion and replaces its description, but adds no
    // second entry.
    int deleted = Deleted.IndexOf(name);
    if (deleted >= 0) Deleted.Delete(deleted);
    size_t at = static_cast<size_t>(index);
    if (Descriptions.size() <= at) Descriptions.resize(at + 1);
    Descriptions[at] = description;
    if (States.size() <= at) States.resize(at + 1);
    // A state once set stays: defining a deleted component brings its choice back.
    if (States[at].empty()) States[at] = StateText(selected);
    return;
  }
  Names.Add(name);
  size_t at = static_cast<size_t>(Names.Count() - 1);
  if (Descriptions.size() <= at) Descriptions.resize(at + 1);
  Descriptions[at] = description;
  // Padding makes AT a valid insert position. The insert moves any states already stored from
  // there on up by one.
  if (States.size() < at) States.resize(at);
  States.insert(States.begin() + static_cast<std::ptrdiff_t>(at), StateText(selected));
}

void TComponentModel::SetState(const std::wstring& name, bool selected) {
  int index = ComponentIndex(name);
  if (index >= 0) SetStateAt(index, selected);
}

void TComponentModel::SetStateAt(int index, bool selected) {
  // The bound is the number of names, not of states, so a valid component with no state yet gets
  // one.
  if (index < 0 || index >= Names.Count()) return;
  size_t at = static_cast<size_t>(index);
  if (States.size() <= at) States.resize(at + 1);
  States[at] = StateText(selected);
}

// The size pairs and InstalledTotal stay, so a component defined again after this finds its listed
// size.
void TComponentModel::Clear() {
  Names.Clear();
  States.clear();
  Descriptions.clear();
  Deleted.Clear();
  Invisible.Clear();
  FixedChoice.Clear();
}

// One trailing backslash is dropped first, so "App\Docs\" and "App\Docs" both give "App". A
// top-level name gives an empty string, which ends the walk in AnyInLineage.
std::wstring ComponentParent(const std::wstring& name) {
  std::wstring parent = name;
  if (!parent.empty() && parent.back() == L'\\') parent.pop_back();
  size_t slash = parent.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  parent.resize(slash);
  return parent;
}

// ---- sizes as text ------------------------------------------------------------------

std::wstring FormatSize(int64_t bytes, const std::wstring& separator, const TSizeUnits& units) {
  const std::wstring* unit = &units.Bytes;
  int64_t value = bytes;
  // Each unit starts one step late to keep more digits: 5,242,880 bytes are at least a megabyte
  // and show as 5,120 in kilobytes. Division drops the remainder. Negative values fail both tests
  // and stay in bytes.
  if (bytes >= kGigabyte) {
    unit = &units.Megabytes;
    value = bytes / kMegabyte;
  } else if (bytes >= kMegabyte) {
    unit = &units.Kilobytes;
    value = bytes / kKilobyte;
  }
  // The magnitude as unsigned: the most negative number has no positive twin.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::wstring digits = std::to_wstring(magnitude), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever a multiple of three digits is left: in "12345" at i = 2, where
    // 5 - 2 = 3, giving "12,345".
    if (i > 0 && (digits.size() - i) % kDigitGroup == 0) grouped += separator;
    grouped += digits[i];
  }
  return (value < 0 ? L"-" : L"") + grouped + L" " + *unit;
}

std::wstring FormatSize(int64_t bytes) {
  return FormatSize(bytes, ThousandsSeparator(),
                    {EngineMessage(emBytes), EngineMessage(emKB), EngineMessage(emMB)});
}

// Returns -1 when no target folder is set.
int64_t GetTargetFreeSpace() {
  std::wstring target = ExpandVariables(GetVariable(L"TARGETDIR"));
  if (target.empty()) return -1;
  // The drive part: "C:\" or "\\server\share\".
  std::wstring root = target;
  // "C:\Apps" becomes "C:\".
  if (root.size() >= 2 && root[1] == L':') {
    root = root.substr(0, 2) + L"\\";
  } else if (root.rfind(L"\\\\", 0) == 0) {
    // In "\\server\share\dir" the search from position 2 finds the backslash after the server, and
    // the next one ends the share. With nothing after the share, the whole text is kept and closed
    // with a backslash.
    size_t share = root.find(L'\\', 2);
    size_t end = share == std::wstring::npos ? std::wstring::npos : root.find(L'\\', share + 1);
    root = (end == std::wstring::npos ? root : root.substr(0, end)) + L"\\";
  }
  return static_cast<int64_t>(GetDiskFreeSpaceOfPath(root));
}

// Negative when the selection needs more than the target has free.
int64_t GetRemainingSpace() { return GetTargetFreeSpace() - Components().GetRequiredSpace(); }
std::wstring GetRequiredSpaceText() { return FormatSize(Components().GetRequiredSpace()); }
std::wstring GetFreeSpaceText() { return FormatSize(GetTargetFreeSpace()); }
std::wstring GetRemainingSpaceText() { return FormatSize(GetRemainingSpace()); }
std::wstring GetComponentSizeText(const std::wstring& name) { return FormatSize(Components().GetSize(name)); }

// ---- dialog controls ----------------------------------------------------------------

void FillComponentTree(const TComponentModel& model, IComponentTree& tree) {
  tree.Clear();
  // The first child of a node by upper-cased text: key "parent|TEXT".
  std::unordered_map<std::wstring, IComponentTree::TNode> children;
  // The parent's number keeps equal texts under different parents apart, and upper-casing lets
  // levels that differ only in case share a node.
  auto key = [](IComponentTree::TNode parent, const std::wstring& text) {
    return std::to_wstring(parent) + L"|" + UpperCase(text);
  };
  for (int i = 0; i < model.Names.Count(); ++i) {
    const std::wstring& name = model.Names[i];
    if (name == kPredefinedComponent || model.IsDeleted(name) || model.IsHidden(name)) continue;
    // A first level is looked up among the roots only: a top-level component
    // stays at the top even when a nested one of its name came first.
    IComponentTree::TNode node = IComponentTree::kNoNode;
    size_t start = 0;
    for (;;) {
      size_t slash = name.find(L'\\', start);
      std::wstring level = name.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
      // For "App\Docs", "App" is looked up under the root and "Docs" under the node that gave. A
      // level seen before returns its existing node; a new one is added and remembered at once.
      auto [it, added] = children.emplace(key(node, level), IComponentTree::kNoNode);
      if (added) it->second = tree.AddNode(node, level);
      node = it->second;
      if (slash == std::wstring::npos) break;
      start = slash + 1;
    }
    size_t at = static_cast<size_t>(i);
    bool selected = at < model.States.size() && model.States[at] == kTrueText;
    // Only the node of the full name gets an image and data. A parent level made on the way stays
    // plain unless its own component is reached in the loop.
    tree.SetNodeImage(node, selected ? 1 : 0);
    // The index in Names plus one: the first component is stored as 1.
    tree.SetNodeData(node, i + 1);
  }
}

void FillComponentCheckList(const TComponentModel& model, IComponentCheckList& box) {
  box.Clear();
  for (int i = 0; i < model.Names.Count(); ++i) {
    const std::wstring& name = model.Names[i];
    // Only top-level names are listed, and these have no ancestors, so IsInvisible is enough where
    // the tree needs IsHidden.
    if (name == kPredefinedComponent || model.IsDeleted(name) || model.IsInvisible(name) ||
        name.find(L'\\') != std::wstring::npos)
      continue;
    size_t at = static_cast<size_t>(i);
    box.AddItem(name, at < model.States.size() && model.States[at] == kTrueText);
  }
}

// Passes each tick on to the component and its descendants, then sets the tick from the model
// again, because fixed choices may not have followed it. Unticking "App" while "App\Core" is fixed
// as selected and comes last leaves "App" FALSE and "App\Core" TRUE, and the item is ticked again.
void ReadComponentCheckList(TComponentModel& model, IComponentCheckList& box) {
  for (int item = 0; item < box.Count(); ++item) {
    std::wstring text = box.ItemText(item);
    bool checked = box.IsChecked(item);
    int decider = -1;
    // The item's own component and its descendants: whole first levels, so
    // "App" leaves "Application" alone.
    for (int i = 0; i < model.Names.Count(); ++i) {
      const std::wstring& name = model.Names[i];
      if (!SameText(FirstLevel(name), text)) continue;
      if (!model.IsChoiceFixed(name)) model.SetStateAt(i, checked);
      // Fixed components count as well, and the last match in the order of Names decides what the
      // box shows.
      decider = i;
    }
    size_t at = static_cast<size_t>(decider);
    // An item that matches no component keeps its tick; the test also keeps the converted -1 from
    // being used as an index.
    if (decider >= 0) box.SetChecked(item, at < model.States.size() && model.States[at] == kTrueText);
  }
}
