// The component model seen through the dialogs' feature source: node parents
// by position, the component index in the node data, check marks back.
#include "script/DialogFeatures.h"

#include <gtest/gtest.h>

#include "fakes/FreshRun.h"
#include "script/ComponentModel.h"
#include "script/ScriptRun.h"

namespace {

TEST(ScriptFeatureSource, NodesNameTheirParentsAndComponents) {
  TFreshRun<TScriptRun, BindScriptRun> run;
  TComponentModel& model = Components();
  model.Define(L"App", L"The application", true);
  model.Define(L"App\\Docs", L"", false);
  model.Define(L"Tools", L"", false);
  std::vector<TFeatureNode> nodes = ScriptFeatureSource().TreeNodes();
  ASSERT_EQ(nodes.size(), 3u);
  // The parent is an index into the returned nodes, with -1 for the top level: Docs names 0, the
  // place of App. Data counts components from 1, which gives Docs 2.
  struct Case {
    std::wstring text;
    int parent, image;
    intptr_t data;
  } cases[] = {{L"App", -1, 1, 1}, {L"Docs", 0, 0, 2}, {L"Tools", -1, 0, 3}};
  for (size_t n = 0; n < nodes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(nodes[n].Text, cases[n].text);
    EXPECT_EQ(nodes[n].Parent, cases[n].parent);
    EXPECT_EQ(nodes[n].Image, cases[n].image);
    EXPECT_EQ(nodes[n].Data, cases[n].data);
  }
  EXPECT_EQ(ScriptFeatureSource().Description(L"App"), L"The application");

  // Both marks are the reverse of the defined states, so each assertion below needs a real change
  // in the model.
  std::vector<TFeatureItem> marks = ScriptFeatureSource().ReadCheckList({{L"App", false}, {L"Tools", true}});
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_FALSE(model.GetState(L"App"));
  EXPECT_TRUE(model.GetState(L"Tools"));
  // This index counts from 0, unlike the node data: App is 0 here and 1 there.
  ScriptFeatureSource().SetComponentSelected(0, true);
  EXPECT_TRUE(model.GetState(L"App"));
}

} // namespace
