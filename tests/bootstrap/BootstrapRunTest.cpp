// Bootstrap's run: its start-up windows and its script run answer while it is bound.
#include "bootstrap/BootstrapRun.h"

#include <gtest/gtest.h>

#include "fakes/FreshRun.h"

namespace {

using TBoundRun = TFreshRun<TBootstrapRun, BindBootstrapRun>;

// Addresses are compared, not contents, so an accessor that answered with an equal copy or with
// another run's part would fail.
TEST(BootstrapRun, EveryAccessorAnswersFromTheBoundRun) {
  struct Case {
    const char* Name;
    const void* Answer;
    const void* Part;
  };
  TBoundRun bound;
  TBootstrapRun& run = *bound;
  const Case cases[] = {
      {"StartupWindowsState", &StartupWindowsState(), &run.StartupWindows},
      {"ScriptRun", &ScriptRun(), &run.Script},
      {"RunContext", &RunContext(), &run.Script.Foundation.Context},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Answer, c.Part);
  }
}

// The address is taken before anything is bound. The inner block ends the binding, after which the
// accessor must return to that same object, not to a new one.
TEST(BootstrapRun, UnboundTheScriptLayerAnswersFromItsOwnRun) {
  TScriptRun* scriptRun = &ScriptRun();
  {
    TBoundRun bound;
    EXPECT_NE(&ScriptRun(), scriptRun);
  }
  EXPECT_EQ(&ScriptRun(), scriptRun);
}

} // namespace
