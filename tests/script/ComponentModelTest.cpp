/*
 * Tests the component model without script lines: size texts, ancestry, sizes and states, and the
 * exchange with the tree and the check list that show components. ModelOf empties the one model
 * that Components() returns and defines the given names in it, so tests that use it do not inherit
 * each other's components, and free functions such as GetRemainingSpace see the same data. Two
 * fakes take the place of the controls and keep what is put into them as plain values. Definition
 * order matters throughout, because states and node data refer to a component by its position.
 */
#include "script/ComponentModel.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "foundation/Collections.h"
#include "foundation/EngineMessages.h"
#include "foundation/VariableManager.h"

namespace {

const TSizeUnits kUnits{L"bytes", L"KB", L"MB"};

// Defines each name (selected unless it ends in "-") in order, with sizes.
TComponentModel& ModelOf(const std::vector<std::wstring>& names,
                         const std::vector<std::wstring>& sizes = {}) {
  TComponentModel& model = Components();
  // Assigning an empty model clears names, states and lists but keeps the object itself, so
  // references to the shared model stay valid.
  model = TComponentModel();
  // Sizes go in before the names, so that Define meets an existing entry; the test of the size
  // pairs relies on this when it counts the entries.
  model.SetSizePairs(sizes);
  for (const auto& name : names) {
    // "B-" defines B unselected. The check for an empty name comes first because back() must not
    // be called on an empty string.
    bool off = !name.empty() && name.back() == L'-';
    model.Define(off ? name.substr(0, name.size() - 1) : name, L"", !off);
  }
  return model;
}

// A tree that records what the filling does: each node as "path" -> (image, data).
class TRecordingTree : public IComponentTree {
public:
  // The defaults show what was never set: a level created only to hold a deeper component keeps
  // image -1 and data 0.
  struct TNodeInfo {
    std::wstring Path;
    int Image = -1;
    intptr_t Data = 0;
  };
  std::vector<TNodeInfo> nodes; // handle - 1
  int clears = 0;

  void Clear() override {
    // Counted so that a test can tell a single clearing from none or several.
    ++clears;
    nodes.clear();
  }
  TNode AddNode(TNode parent, const std::wstring& text) override {
    // The path is built from the parent's stored path, so a parent must be added before its
    // children. The slash differs from the backslash in component names: a node wrongly given the
    // text "A\B" would show up as A\B and not as A/B.
    std::wstring path = parent == kNoNode ? text : nodes[static_cast<size_t>(parent - 1)].Path + L"/" + text;
    nodes.push_back({path});
    // The size after the insertion is the new handle, so the first node is 1 and sits at index 0.
    // Nodes are only appended, and a handle therefore holds until the next Clear.
    return static_cast<TNode>(nodes.size());
  }
  void SetNodeImage(TNode node, int image) override { nodes[static_cast<size_t>(node - 1)].Image = image; }
  void SetNodeData(TNode node, intptr_t data) override { nodes[static_cast<size_t>(node - 1)].Data = data; }

  std::vector<std::wstring> Paths() const {
    std::vector<std::wstring> paths;
    for (const auto& n : nodes) paths.push_back(n.Path);
    return paths;
  }
  // The pointer leads into the vector, so it must not be used after another AddNode or Clear.
  const TNodeInfo* Find(const std::wstring& path) const {
    for (const auto& n : nodes)
      if (n.Path == path) return &n;
    return nullptr;
  }
};

// The items are public so that a test can plant the marks a user would have made and compare the
// list afterwards. Indexes are not checked; callers have to stay below Count().
class TFakeCheckList : public IComponentCheckList {
public:
  std::vector<std::pair<std::wstring, bool>> items;
  void Clear() override { items.clear(); }
  void AddItem(const std::wstring& text, bool checked) override { items.emplace_back(text, checked); }
  int Count() const override { return static_cast<int>(items.size()); }
  std::wstring ItemText(int i) const override { return items[static_cast<size_t>(i)].first; }
  bool IsChecked(int i) const override { return items[static_cast<size_t>(i)].second; }
  void SetChecked(int i, bool checked) override { items[static_cast<size_t>(i)].second = checked; }
};

} // namespace

TEST(ComponentModel, FormatSize) {
  // The unit changes only at 1048576 bytes and at 1073741824 bytes, so 1048575 is still written in
  // bytes. Division cuts off the rest: 1234567 / 1024 is 1205.6 and becomes 1.205 KB, where the
  // point is the group separator and no decimal point. Negative numbers stay in bytes whatever
  // their magnitude, and INT64_MIN is included because it has no positive counterpart in 64 bits.
  struct Case {
    const char* name;
    int64_t bytes;
    std::wstring separator;
    std::wstring expected;
  } cases[] = {
      {"zero", 0, L",", L"0 bytes"},
      {"negative", -1, L",", L"-1 bytes"},
      {"below a group", 999, L",", L"999 bytes"},
      {"one group", 1000, L",", L"1,000 bytes"},
      {"last byte count", 1048575, L",", L"1,048,575 bytes"},
      {"first kilobyte count", 1048576, L",", L"1,024 KB"},
      {"truncates kilobytes", 1048576 + 1023, L",", L"1,024 KB"},
      {"last kilobyte count", 1073741823, L",", L"1,048,575 KB"},
      {"first megabyte count", 1073741824, L",", L"1,024 MB"},
      {"large negative stays in bytes", -5000000000LL, L",", L"-5,000,000,000 bytes"},
      {"most negative number", INT64_MIN, L",", L"-9,223,372,036,854,775,808 bytes"},
      {"largest number", INT64_MAX, L",", L"8,796,093,022,207 MB"},
      {"other separator", 1234567, L".", L"1.205 KB"},
      {"no separator", 1234, L"", L"1234 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatSize(c.bytes, c.separator, kUnits), c.expected);
  }
}

TEST(ComponentModel, ParentAndAncestry) {
  struct ParentCase {
    std::wstring name, parent;
  } parents[] = {
      {L"A\\B\\C", L"A\\B"}, {L"A", L""}, {L"A\\B\\", L"A"}, {L"\\A", L""}, {L"", L""},
  };
  for (const auto& c : parents) {
    // Copying character by character into a narrow string is enough for the trace because these
    // names are plain ASCII.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(ComponentParent(c.name), c.parent);
  }

  TComponentModel& model = ModelOf({L"App", L"App\\Docs", L"App\\Docs\\Samples", L"Application", L"Other"});
  // Added in another case than the defined App, so the expectations hold only if the lookup
  // ignores case.
  model.Invisible.Add(L"app");
  model.FixedChoice.Add(L"App\\Docs");
  struct Case {
    const char* name;
    std::wstring component;
    bool hidden, fixed;
  } cases[] = {
      {"itself, any case", L"APP", true, false},
      {"child of an invisible parent", L"App\\Docs", true, true},
      {"grandchild", L"App\\Docs\\Samples", true, true},
      {"same prefix is no ancestor", L"Application", false, false},
      {"unrelated", L"Other", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both questions also take in the ancestors: App\Docs\Samples is hidden through App and fixed
    // through App\Docs. Whole levels are compared, so Application is no child of App.
    EXPECT_EQ(model.IsHidden(c.component), c.hidden);
    EXPECT_EQ(model.IsChoiceFixed(c.component), c.fixed);
  }
  // IsInvisible asks about the name itself only. App\Docs is hidden by its parent but was never
  // put in the list.
  EXPECT_TRUE(model.IsInvisible(L"App"));
  EXPECT_FALSE(model.IsInvisible(L"App\\Docs"));
}

TEST(ComponentModel, SizesMatchOnlyNamePositions) {
  // "2048" is the size of App and the name of another component: looking it
  // up as a name must not take App's size entry for it.
  TComponentModel& model = ModelOf({L"App", L"2048"}, {L"App", L"2048", L"2048", L"5"});
  struct Case {
    const char* name;
    std::wstring component;
    int64_t size;
  } cases[] = {
      {"named like a number", L"2048", 5},
      {"named like it", L"App", 2048},
      {"any case", L"app", 2048},
      {"no entry", L"Missing", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.GetSize(c.component), c.size);
  }
  // Four entries are the two pairs given to ModelOf, each a name followed by its size.
  EXPECT_EQ(model.SizePairs().size(), 4u) << "defining a sized component adds no second entry";

  // The text is accepted as it is. It is converted when the size is asked for, so that is where a
  // bad number raises the error.
  model.AppendSizePair(L"Bad", L"12x");
  EXPECT_THROW(model.GetSize(L"Bad"), EConvertError);
}

TEST(ComponentModel, RequiredSpaceCountsSelectedUndeletedLessInstalled) {
  TComponentModel& model = ModelOf({L"A", L"B-", L"C"}, {L"A", L"100", L"B", L"20", L"C", L"3"});
  // A and C count with 100 + 3; B is not selected and its 20 stays out.
  EXPECT_EQ(model.GetRequiredSpace(), 103);
  model.Deleted.Add(L"c");
  EXPECT_EQ(model.GetRequiredSpace(), 100);
  model.InstalledTotal = 150;
  // C is still deleted, so this is 100 - 150.
  EXPECT_EQ(model.GetRequiredSpace(), -50);
  EXPECT_FALSE(model.GetState(L"C")) << "a deleted component is not selected";
  EXPECT_FALSE(model.GetState(L"Missing"));
}

TEST(ComponentModel, DefiningADeletedComponentBringsItBackWithItsState) {
  TComponentModel& model = ModelOf({L"A-"}, {L"A", L"7"});
  model.Deleted.Add(L"A");
  // The second definition differs in case, description and state. It lifts the deletion and
  // replaces the description, but it leaves the state alone and adds neither a name nor a size
  // entry.
  model.Define(L"a", L"again", true);
  EXPECT_FALSE(model.IsDeleted(L"A"));
  EXPECT_EQ(model.States, (std::vector<std::wstring>{L"FALSE"})) << "a state once set stays";
  EXPECT_EQ(model.GetDescription(L"A"), L"again");
  EXPECT_EQ(model.SizePairs(), (std::vector<std::wstring>{L"A", L"7"}));
  EXPECT_EQ(model.Names.Count(), 1);
}

TEST(ComponentModel, FillTree) {
  struct Case {
    const char* name;
    std::vector<std::wstring> components; // "-" at the end: not selected
    std::vector<std::wstring> invisible, deleted;
    std::vector<std::wstring> paths;
    // Image 1 means selected and 0 unselected. Data is the component's position counted from 1,
    // and left-out components count too, so Shown as the fifth name has 5. With an empty map only
    // the paths are compared.
    std::map<std::wstring, std::pair<int, intptr_t>> marks; // path -> (image, data)
  } cases[] = {
      {"levels made on the way keep data 0",
       {L"A\\B\\C"},
       {},
       {},
       {L"A", L"A/B", L"A/B/C"},
       {{L"A", {-1, 0}}, {L"A/B", {-1, 0}}, {L"A/B/C", {1, 1}}}},
      {"a later component takes its level's node",
       {L"A\\B", L"A-"},
       {},
       {},
       {L"A", L"A/B"},
       {{L"A", {0, 2}}, {L"A/B", {1, 1}}}},
      {"a top-level component after a nested one of its name stays at the top",
       {L"A\\X", L"X", L"X\\Y"},
       {},
       {},
       {L"A", L"A/X", L"X", L"X/Y"},
       {{L"A/X", {1, 1}}, {L"X", {1, 2}}, {L"X/Y", {1, 3}}}},
      {"levels compare without case",
       {L"App", L"APP\\Docs"},
       {},
       {},
       {L"App", L"App/Docs"},
       {}},
      {"predefined, deleted, invisible and hidden ones are left out",
       {kPredefinedComponent, L"Gone", L"Hidden", L"Hidden\\Child", L"Shown"},
       {L"Hidden"},
       {L"Gone"},
       {L"Shown"},
       {{L"Shown", {1, 5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponentModel& model = ModelOf(c.components);
    for (const auto& name : c.invisible) model.Invisible.Add(name);
    for (const auto& name : c.deleted) model.Deleted.Add(name);
    TRecordingTree tree;
    // A node from before the filling must be gone afterwards.
    tree.AddNode(IComponentTree::kNoNode, L"left over");
    // With A\B defined before A, the node A is first made as a bare level. When A itself comes, as
    // second component and unselected, it takes over that node with image 0 and data 2. X after
    // A\X must get a top-level node of its own, so a matching text alone does not identify a node.
    FillComponentTree(model, tree);
    EXPECT_EQ(tree.clears, 1);
    EXPECT_EQ(tree.Paths(), c.paths);
    for (const auto& [path, mark] : c.marks) {
      const auto* node = tree.Find(path);
      // Stops the test before the missing node is dereferenced below.
      ASSERT_NE(node, nullptr) << std::string(path.begin(), path.end());
      EXPECT_EQ(node->Image, mark.first) << std::string(path.begin(), path.end());
      EXPECT_EQ(node->Data, mark.second) << std::string(path.begin(), path.end());
    }
  }
}

TEST(ComponentModel, CheckListShowsVisibleTopLevelComponents) {
  TComponentModel& model = ModelOf({kPredefinedComponent, L"App", L"App\\Docs", L"Tools-", L"Gone", L"Hidden"});
  model.Deleted.Add(L"Gone");
  model.Invisible.Add(L"Hidden");
  // Index 1 is App, since the predefined component holds index 0.
  model.States[1] = L"true"; // as a state file may hold it: only "TRUE" checks
  TFakeCheckList box;
  box.AddItem(L"left over", true);
  FillComponentCheckList(model, box);
  EXPECT_EQ(box.items, (std::vector<std::pair<std::wstring, bool>>{{L"App", false}, {L"Tools", false}}));
}

TEST(ComponentModel, ReadCheckList) {
  struct Case {
    const char* name;
    std::vector<std::wstring> components;
    std::vector<std::wstring> fixed;
    // The single row of the check list as the user left it; the states below are what the model
    // must hold after reading it, in definition order.
    std::pair<std::wstring, bool> item;
    std::vector<std::wstring> states;
    bool checkedAfter;
  } cases[] = {
      {"an item selects its component and descendants, whole names only",
       {L"App-", L"App\\Docs-", L"Application-"},
       {},
       {L"App", true},
       {L"TRUE", L"TRUE", L"FALSE"},
       true},
      {"unchecking clears them",
       {L"App", L"App\\Docs", L"Application"},
       {},
       {L"app", false},
       {L"FALSE", L"FALSE", L"TRUE"},
       false},
      {"a fixed choice undoes the user's change",
       {L"App"},
       {L"App"},
       {L"App", false},
       {L"TRUE"},
       true},
      {"the last matching component decides the mark",
       {L"App-", L"App\\Locked-"},
       {L"App\\Locked"},
       {L"App", true},
       {L"TRUE", L"FALSE"},
       false},
      {"an item without component stays as it is",
       {L"Other-"},
       {},
       {L"App", true},
       {L"FALSE"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponentModel& model = ModelOf(c.components);
    for (const auto& name : c.fixed) model.FixedChoice.Add(name);
    TFakeCheckList box;
    box.items = {c.item};
    // Reading also writes marks back. In the row with App\Locked, checking App sets App to TRUE,
    // but the fixed child keeps FALSE, and as the last component matching the item it turns the
    // mark off again.
    ReadComponentCheckList(model, box);
    EXPECT_EQ(model.States, c.states);
    EXPECT_EQ(box.items[0].second, c.checkedAfter);
  }
}

TEST(ComponentModel, SpaceOnTheTargetDrive) {
  // Variables live outside the model, so ModelOf does not reset them.
  ClearVariables();
  ModelOf({L"A"}, {L"A", L"100"});
  struct Case {
    const char* name;
    std::wstring target;
    bool known;
  } cases[] = {
      {"no target folder", L"", false},
      {"a folder on C:", L"C:\\Program Files\\Demo\\", true},
      {"through a variable", L"$ROOT$Demo\\", true},
  };
  // Has to exist before the row whose target folder starts with $ROOT$.
  SetVariable(L"ROOT", L"C:\\", L"Test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable(L"TARGETDIR", c.target, L"Test");
    int64_t free = GetTargetFreeSpace();
    if (c.known) {
      EXPECT_GE(free, 0) << "known, even on a full disk";
      // The host's disk is shared with other processes: compare only between
      // two equal readings, so the free space did not move in between.
      bool compared = false;
      // A try counts only if the free space reads the same before and after GetRemainingSpace. The
      // 100 subtracted below is the size of A, the only selected component.
      for (int attempt = 0; attempt < 200 && !compared; ++attempt) {
        int64_t before = GetTargetFreeSpace();
        int64_t remaining = GetRemainingSpace();
        if (GetTargetFreeSpace() != before) continue;
        EXPECT_EQ(remaining, before - 100);
        compared = true;
      }
      // Without this check, 200 discarded tries would pass with nothing compared.
      EXPECT_TRUE(compared) << "the free space never held still between two readings";
    } else {
      EXPECT_EQ(free, -1);
      // An unknown free space is the number -1 and goes through the same subtraction: -1 - 100 =
      // -101.
      EXPECT_EQ(GetRemainingSpace(), -101);
      EXPECT_EQ(GetFreeSpaceText(), L"-1 " + EngineMessage(emBytes));
    }
  }
  EXPECT_EQ(GetRequiredSpaceText(), L"100 " + EngineMessage(emBytes));
}
