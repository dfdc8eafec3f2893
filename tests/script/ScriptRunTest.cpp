// The run object: every accessor answers from the bound run, and a run bound
// for a while leaves the process's own untouched.
#include <gtest/gtest.h>

#include <functional>

#include "script/ScriptRun.h"
#include "fakes/FreshRun.h"

namespace {

using TBoundRun = TFreshRun<TScriptRun, BindScriptRun>;

// Compares addresses, not contents: two separate objects with equal values would pass a comparison
// by value, while equal addresses prove that the accessor hands out the run's own part.
TEST(ScriptRun, EveryAccessorAnswersFromTheBoundRun) {
  struct Case {
    const char* Name;
    const void* Answer;
    const void* Part;
  };
  // Must come before the table, because the accessors are called while the rows are being built.
  // Built earlier, the rows would hold the addresses of whichever run was bound then.
  TBoundRun bound;
  TScriptRun& run = *bound;
  const Case cases[] = {
      {"RunContext", &RunContext(), &run.Foundation.Context},
      {"Variables", &Variables(), &run.Foundation.Variables},
      {"OperationQueues", &OperationQueues(), &run.Foundation.Queues},
      {"OpRecords", &OpRecords(), &run.Foundation.Queues.OpRecords},
      {"MsiInstanceState", &MsiInstanceState(), &run.Foundation.Queues.MsiInstance},
      {"RegistryRunState", &RegistryRunState(), &run.Foundation.Registry},
      {"MessageContext", &MessageContext(), &run.Foundation.Messages},
      {"DownloadState", &DownloadState(), &run.System.Downloads},
      {"GameExplorerState", &GameExplorerState(), &run.System.GameExplorer},
      {"NativeEngine", &NativeEngine(), &run.Native.Engine},
      {"NativeUndoLog", &NativeUndoLog(), &run.Native.UndoLog},
      {"PinLists", &PinLists(), &run.Native.Pins},
      {"DialogHost", &DialogHost(), &run.Dialogs.Host},
      {"DialogSettings", &DialogSettings(), &run.Dialogs.Settings},
      {"MoviePanelSettings", &MoviePanelSettings(), &run.Dialogs.MoviePanel},
      {"SetupScript", &SetupScript(), &run.Script},
      {"Interpreter", &Interpreter(), &run.Interpreter},
      {"Components", &Components(), &run.Components},
      {"WebMedia", &WebMedia(), &run.WebMedia},
      {"CompressChoices", &CompressChoices(), &run.CompressChoices},
      {"InstallOperationRecords", &InstallOperationRecords(), &run.InstallOperations},
      {"CommandMemory", &CommandMemory(), &run.CommandMemory},
      {"SingleInstanceHold", &SingleInstanceHold(), &run.SingleInstance},
      {"AbandonedWorkers", &AbandonedWorkers(), &run.AbandonedWorkers},
      {"NativeEngineCalls", &NativeEngineCalls(), &run.Seams.NativeStandInCalls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Answer, c.Part);
  }
}

TEST(ScriptRun, ABoundRunLeavesTheProcesssOwnUntouched) {
  SetVariable(L"RUNOBJECT_PROBE", L"process", L"Test");
  // Read before the other run is bound, so that the check at the end compares with what the
  // process really had, not with an assumed default.
  std::wstring bitness = GetBitnessMode();
  {
    TBoundRun bound;
    // A fresh run inherits nothing: the variable set just above is not defined in it, and its
    // bitness is the Win32 default.
    EXPECT_FALSE(IsVariableDefined(L"RUNOBJECT_PROBE"));
    EXPECT_EQ(GetBitnessMode(), kBitnessWin32);
    SetVariable(L"RUNOBJECT_PROBE", L"bound", L"Test");
    SetBitnessMode(L"x64");
    // Changes a plain field and a list as well as variables, so that a part still shared between
    // the two runs would show after the scope ends.
    Interpreter().MsiPath = L"bound.msi";
    OpRecords().push_back(L"bound");
  }
  EXPECT_EQ(GetVariable(L"RUNOBJECT_PROBE"), L"process");
  EXPECT_EQ(GetBitnessMode(), bitness);
  EXPECT_NE(Interpreter().MsiPath, L"bound.msi");
  // The process's own list may hold other records, so this asks only that the one pushed in the
  // scope is not among them.
  for (const std::wstring& record : OpRecords()) EXPECT_NE(record, L"bound");
  DeleteVariable(L"RUNOBJECT_PROBE");
}

// A seam bound while a run is bound is that run's: the run bound before
// (here the process's own) keeps its binding.
TEST(ScriptRun, SeamsAreBoundInTheBoundRun) {
  // The fakes are compared by address and their methods are not called here, so the answers are
  // just the least that compiles. They are declared outside the inner scope and so outlive the run
  // that points to them.
  struct TNoClipboard : IClipboard {
    bool ReadText(std::wstring&) override { return false; }
    bool WriteText(const std::wstring&) override { return false; }
  } clipboard;
  struct TNoProducts : IInstalledProducts {
    int NativeProductState(const std::wstring&) override { return kProductStateUnknown; }
    int MsiProductState(const std::wstring&) override { return kProductStateUnknown; }
    bool InstalledPackageCodeMatches(const std::wstring&, const std::wstring&) override { return false; }
    bool NativeLogSetComplete(const std::wstring&) override { return false; }
  } products;
  const TNativeEngineCalls calls;
  struct Case {
    const char* Name;
    // A function rather than a stored address, because each accessor is asked twice: while the run
    // with the fakes is bound, and again after it is gone.
    std::function<const void*()> Answer;
    const void* Fake;
  };
  const Case cases[] = {
      {"Clipboard", [] { return static_cast<const void*>(&Clipboard()); }, &clipboard},
      {"InstalledProducts", [] { return static_cast<const void*>(&InstalledProducts()); }, &products},
      {"NativeEngineCalls", [] { return static_cast<const void*>(&NativeEngineCalls()); }, &calls},
  };
  {
    // The run has to be bound before the seams. In the other order the fakes would be bound in the
    // process's own run, and the last loop would still find them there.
    TBoundRun bound;
    BindClipboard(&clipboard);
    BindInstalledProducts(&products);
    BindNativeEngineCalls(&calls);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(c.Answer(), c.Fake);
    }
  }
  // With the scope left, the earlier run is bound again and must answer with something other than
  // the fakes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(c.Answer(), c.Fake);
  }
}

} // namespace
