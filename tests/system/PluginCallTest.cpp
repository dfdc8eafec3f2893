/*
 * Runs small plug-in DLLs from the test program's own folder through CallPlugin and compares the
 * text it returns. The first test covers which export answers and what comes back when a call
 * fails or has nothing to say. The second calls the two progress callbacks directly, then lets a
 * plug-in report until it is told to stop. Its callbacks read their cancel from the shared
 * variables, so it clears and sets those first.
 */
#include "system/PluginCall.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "fakes/TestProcess.h"

#include <string>

#include "foundation/VariableManager.h"

namespace {

std::wstring TestFolder() { return FolderOf(ThisExePath()); }

std::wstring Plugin(const wchar_t* kind) { return TestFolder() + L"vek_plugin_" + kind + L".dll"; }

TEST(PluginCall, ExportsAreTriedWideFirstAndTheResultIsCommaText) {
  // The two non-ASCII letters show which conversion ran: in the ANSI case the first survives and
  // the second comes back as a question mark.
  const std::wstring variables = L"A,caf\u00E9\u4E2D,B,2";
  struct Case {
    const char* name;
    std::wstring dll;
    std::wstring expected;
  } cases[] = {
      {"both exports: the wide one answers", Plugin(L"both"), L"PLUGIN_EXPORT,wide,PLUGIN_PARAM,\"the parameter\""},
      // The ANSI plug-in gets the variables in the system code page: what it cannot hold arrives replaced.
      {"ANSI export only", Plugin(L"ansi"),
       L"PLUGIN_EXPORT,ansi,PLUGIN_PARAM,\"the parameter\",PLUGIN_SAW,\"caf\u00E9?\""},
      {"a failing wide export returns nothing", Plugin(L"failing"), L""},
      {"a wide export with nothing to say leaves the variables and is not run again", Plugin(L"emptywide"),
       variables},
      {"a DLL that cannot be loaded leaves the variables", TestFolder() + L"vek_no_such_plugin.dll", variables},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPluginCall call;
    call.DllPath = c.dll;
    call.Variables = variables;
    call.Parameter = L"\"the parameter\"";
    EXPECT_EQ(CallPlugin(call), c.expected);
  }
}

TEST(PluginCall, ProgressCallbackAnswersTheCancel) {
  ClearVariables();
  SetVariable(L"QUIL_thCancelled", L"FALSE", L"Test");
  EXPECT_EQ(PluginProgressCallback(5, L"step"), 1);
  EXPECT_EQ(GetVariable(L"PROGRESSTEXT"), L"step");
  EXPECT_EQ(PluginProgressCallbackAnsi(6, "caf\xE9"), 1);
  EXPECT_EQ(GetVariable(L"PROGRESSTEXT"), L"caf\u00E9");
  SetVariable(L"QUIL_thCancelled", L"TRUE", L"Test");
  // 1 means go on and 0 means stop; the stop is repeated for as long as the variable stays TRUE.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PluginProgressCallback(7, L"step"), 0);
  EXPECT_EQ(PluginProgressCallbackAnsi(7, "step"), 0);

  // A plug-in that reports until told to stop sees the caller's cancel too.
  SetVariable(L"QUIL_thCancelled", L"FALSE", L"Test");
  TPluginCall call;
  call.DllPath = Plugin(L"progress");
  int asked = 0;
  // Answers false twice and true on the third call. The variable is FALSE here, so the stop can
  // only come from this function, and a final count of 3 shows that nothing asked again after it.
  call.Cancelled = [&asked] { return ++asked >= 3; };
  EXPECT_EQ(CallPlugin(call), L"CANCEL_SEEN,TRUE");
  EXPECT_EQ(asked, 3);
}

} // namespace
