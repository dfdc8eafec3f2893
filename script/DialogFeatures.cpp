/*
 * Gives the dialogs access to the component model through IFeatureSource. The filling routines of
 * the model write to control interfaces, so two small recorders stand in for the tree and the
 * check list and hand back what was written as plain vectors. The remaining methods forward to the
 * model, which is fetched through Components() on each call rather than kept.
 */
#include "script/DialogFeatures.h"

#include "script/ComponentModel.h"

namespace {

// Records what the model's filling does, as plain nodes and items.
class TNodeRecorder : public IComponentTree {
public:
  std::vector<TFeatureNode> Nodes;
  void Clear() override { Nodes.clear(); }
  // A node's handle is its index + 1, which keeps 0 free for kNoNode. The first node gets handle
  // 1; a child added under it stores parent index 0, while a root node stores -1.
  TNode AddNode(TNode parent, const std::wstring& text) override {
    Nodes.push_back({text, static_cast<int>(parent) - 1, 0, 0});
    return static_cast<TNode>(Nodes.size());
  }
  void SetNodeImage(TNode node, int imageIndex) override { Nodes.at(static_cast<size_t>(node) - 1).Image = imageIndex; }
  void SetNodeData(TNode node, intptr_t data) override { Nodes.at(static_cast<size_t>(node) - 1).Data = data; }
};

class TItemList : public IComponentCheckList {
public:
  std::vector<TFeatureItem> Items;
  void Clear() override { Items.clear(); }
  void AddItem(const std::wstring& text, bool checked) override { Items.push_back({text, checked}); }
  int Count() const override { return static_cast<int>(Items.size()); }
  std::wstring ItemText(int index) const override { return Items.at(static_cast<size_t>(index)).Text; }
  bool IsChecked(int index) const override { return Items.at(static_cast<size_t>(index)).Checked; }
  void SetChecked(int index, bool checked) override { Items.at(static_cast<size_t>(index)).Checked = checked; }
};

class TScriptFeatures : public IFeatureSource {
public:
  std::vector<TFeatureNode> TreeNodes() override {
    TNodeRecorder tree;
    FillComponentTree(Components(), tree);
    return tree.Nodes;
  }
  std::vector<TFeatureItem> CheckListItems() override {
    TItemList list;
    FillComponentCheckList(Components(), list);
    return list.Items;
  }
  // Works on a copy of the caller's items. The model takes over the marks and may put back those
  // of fixed-choice components, so the caller has to show the returned items, not the ones it
  // passed in.
  std::vector<TFeatureItem> ReadCheckList(const std::vector<TFeatureItem>& items) override {
    TItemList list;
    list.Items = items;
    ReadComponentCheckList(Components(), list);
    return list.Items;
  }
  // The number is an index into the model's Names, one less than the Data value of the component's
  // tree node.
  void SetComponentSelected(int component, bool selected) override { Components().SetStateAt(component, selected); }
  bool IsChoiceFixed(int component) override { return Components().IsChoiceFixed(Components().Names.At(component)); }
  std::wstring Description(const std::wstring& component) override { return Components().GetDescription(component); }
  std::wstring SizeText(const std::wstring& component) override { return GetComponentSizeText(component); }
  std::wstring RequiredSpaceText() override { return GetRequiredSpaceText(); }
  std::wstring FreeSpaceText() override { return GetFreeSpaceText(); }
  std::wstring RemainingSpaceText() override { return GetRemainingSpaceText(); }
};

} // namespace

IFeatureSource& ScriptFeatureSource() {
  // Created on the first call and kept until the program ends, so the returned reference can be
  // held.
  static TScriptFeatures features;
  return features;
}
