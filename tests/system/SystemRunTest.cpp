// The system layer's part of a run: every accessor answers from the bound run,
// and a seam bound while a run is bound goes with that run.
#include <gtest/gtest.h>

#include "fakes/FreshRun.h"
#include "system/SystemRun.h"

namespace {

using TBoundRun = TFreshRun<TSystemRun, BindSystemRun>;

// Each row pairs the address an accessor answers with the address of the matching member of the
// bound run. Comparing addresses rather than values catches an accessor that reaches another run's
// part, even when both parts hold equal contents.
TEST(SystemRun, EveryAccessorAnswersFromTheBoundRun) {
  struct Case {
    const char* Name;
    // Untyped pointers let one table hold parts of unrelated types; only their identity is
    // compared.
    const void* Answer;
    const void* Part;
  };
  // The run has to be bound before the table below is built, because its initializers call the
  // accessors at once and keep the addresses they answer.
  TBoundRun bound;
  TSystemRun& run = *bound;
  const Case cases[] = {
      {"SetupLogState", &SetupLogState(), &run.SetupLog},
      {"SecuredFolders", &SecuredFolders(), &run.SecuredFolders},
      {"PinnedThisRun", &PinnedThisRun(), &run.Pinned},
      {"DotNetFolders", &DotNetFolders(), &run.DotNetFolders},
      {"BaseBoardMemo", &BaseBoardMemo(), &run.BaseBoard},
      {"RestoreLastStatus", &RestoreLastStatus(), &run.RestoreLastStatus},
      {"SearchMarquee", &SearchMarquee(), &run.SearchMarquee},
      {"ArchiveRunBinding", &ArchiveRunBinding(), &run.Archive},
      {"ExtractEnvironment", &ExtractEnvironment(), &run.Extract},
      {"LiveHelpers", &LiveHelpers(), &run.LiveHelpers},
      {"IisState", &IisState(), &run.Iis},
      {"DownloadState", &DownloadState(), &run.Downloads},
      {"InternetSettingsBackup", &InternetSettingsBackup(), &run.InternetSettings},
      {"GameExplorerState", &GameExplorerState(), &run.GameExplorer},
      {"MsiApiBinding", &MsiApiBinding(), &run.Seams.MsiApi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Answer, c.Part);
  }
}

// Stands for a replacement: the seams only keep and compare the pointer, and
// nothing is called through it.
template <typename Interface>
Interface* Token() {
  // Each Interface gets one static buffer of its own, so repeated calls answer the same address
  // and the comparisons below hold. No object is ever constructed in it, so calling a method
  // through the pointer would be undefined behaviour.
  alignas(Interface) static unsigned char storage[sizeof(Interface)];
  return reinterpret_cast<Interface*>(storage);
}

// Binds a token while a fresh run is bound: the accessor answers it there, the
// run's own seam holds it, and once that run ends the process's run answers
// its production implementation again.
template <typename Interface, auto Accessor, auto Bind, auto Real, auto Member>
void ExpectBoundInTheRunOnly(const char* name) {
  SCOPED_TRACE(name);
  {
    TBoundRun bound;
    // Before anything is bound, the accessor falls back to the production implementation.
    EXPECT_EQ(&Accessor(), &Real());
    // Bind answers nullptr here because this fresh run had no replacement yet; a token left over
    // from elsewhere would show up in this result.
    EXPECT_EQ(Bind(Token<Interface>()), nullptr);
    EXPECT_EQ(&Accessor(), Token<Interface>());
    // Member is a pointer to a data member of the seams. The parentheses are needed because a call
    // binds tighter than ".*", so without them Get would be looked up on Member itself.
    EXPECT_EQ(&((*bound).Seams.*Member).Get(), Token<Interface>());
  }
  // Nothing unbinds the token explicitly. The end of the scope above ends the bound run, and that
  // alone has to bring the production implementation back.
  EXPECT_EQ(&Accessor(), &Real());
}

// The five template arguments of a call must belong to the same seam: interface, accessor, binder,
// production accessor and the member of TSystemSeams. A member from another seam would make the
// check on the run's own seam look in the wrong place.
TEST(SystemRun, ASeamBoundInARunGoesWithTheRun) {
  ExpectBoundInTheRunOnly<INetAccounts, NetAccounts, BindNetAccounts, RealNetAccounts, &TSystemSeams::NetAccounts>(
      "NetAccounts");
  ExpectBoundInTheRunOnly<ISecurityApi, SecurityApi, BindSecurityApi, RealSecurityApi, &TSystemSeams::SecurityApi>(
      "SecurityApi");
  ExpectBoundInTheRunOnly<IDirectorySearch, DirectorySearch, BindDirectorySearch, RealDirectorySearch,
                          &TSystemSeams::DirectorySearch>("DirectorySearch");
  ExpectBoundInTheRunOnly<IAssemblyCacheProvider, AssemblyCacheProvider, BindAssemblyCacheProvider,
                          RealAssemblyCacheProvider, &TSystemSeams::AssemblyCache>("AssemblyCacheProvider");
  ExpectBoundInTheRunOnly<IFrameworkTools, FrameworkTools, BindFrameworkTools, RealFrameworkTools,
                          &TSystemSeams::FrameworkTools>("FrameworkTools");
  ExpectBoundInTheRunOnly<IVolumeControl, VolumeControl, BindVolumeControl, RealVolumeControl,
                          &TSystemSeams::VolumeControl>("VolumeControl");
  ExpectBoundInTheRunOnly<IGameExplorerHelper, GameExplorerHelper, BindGameExplorerHelper, RealGameExplorerHelper,
                          &TSystemSeams::GameExplorerHelper>("GameExplorerHelper");
  ExpectBoundInTheRunOnly<IIisNamespace, IisNamespace, BindIisNamespace, RealIisNamespace,
                          &TSystemSeams::IisNamespace>("IisNamespace");
  ExpectBoundInTheRunOnly<INetShares, NetShares, BindNetShares, RealNetShares, &TSystemSeams::NetShares>(
      "NetShares");
  ExpectBoundInTheRunOnly<IOdbcInstaller, OdbcInstaller, BindOdbcInstaller, RealOdbcInstaller,
                          &TSystemSeams::OdbcInstaller>("OdbcInstaller");
  ExpectBoundInTheRunOnly<IProcessActions, ProcessActions, BindProcessActions, RealProcessActions,
                          &TSystemSeams::ProcessActions>("ProcessActions");
  ExpectBoundInTheRunOnly<IRestartManagerApi, RestartManagerApi, BindRestartManagerApi, RealRestartManagerApi,
                          &TSystemSeams::RestartManager>("RestartManagerApi");
  ExpectBoundInTheRunOnly<IFolderSecurityApi, FolderSecurityApi, BindFolderSecurityApi, RealFolderSecurityApi,
                          &TSystemSeams::FolderSecurity>("FolderSecurityApi");
  ExpectBoundInTheRunOnly<IShellPinning, ShellPinning, BindShellPinning, RealShellPinning,
                          &TSystemSeams::ShellPinning>("ShellPinning");
  ExpectBoundInTheRunOnly<IShortcutLinkStore, ShortcutLinkStore, BindShortcutLinkStore, RealShortcutLinkStore,
                          &TSystemSeams::ShortcutLinks>("ShortcutLinkStore");
  ExpectBoundInTheRunOnly<IRestorePointApi, RestorePointApi, BindRestorePointApi, RealRestorePointApi,
                          &TSystemSeams::RestorePoints>("RestorePointApi");
  ExpectBoundInTheRunOnly<ITaskSchedulerApi, TaskSchedulerApi, BindTaskSchedulerApi, RealTaskSchedulerApi,
                          &TSystemSeams::TaskScheduler>("TaskSchedulerApi");
  ExpectBoundInTheRunOnly<IUpdateSearch, UpdateSearch, BindUpdateSearch, RealUpdateSearch,
                          &TSystemSeams::UpdateSearch>("UpdateSearch");
  ExpectBoundInTheRunOnly<IWmiQuery, WmiQuery, BindWmiQuery, RealWmiQuery, &TSystemSeams::WmiQuery>("WmiQuery");
}

// The tables a run binds (installer functions, archive exports) are the run's
// too: the process's run answers its own once the bound run ends.
TEST(SystemRun, ReplacedTablesGoWithTheRun) {
  // Both tables are declared outside the inner block so that they outlive the run that is given
  // their addresses.
  const TMsiApi msi;
  const TArchiveExports exports;
  {
    TBoundRun bound;
    EXPECT_FALSE(MsiApiReplaced());
    BindMsiApi(&msi);
    EXPECT_EQ(&MsiApi(), &msi);
    SetArchiveExports(&exports);
    EXPECT_EQ(&ArchiveExports(), &exports);
    // The count goes with the run as the tables do: 3 is answered while the run is bound, and the
    // process's run still holds 0 afterwards.
    SetArchiveProcessorCount(3);
    EXPECT_EQ(ArchiveProcessorCount(), 3u);
  }
  EXPECT_FALSE(MsiApiReplaced());
  // The stored fields are read directly here, showing that the process's run itself was left with
  // a null table and a zero count.
  EXPECT_EQ(ArchiveRunBinding().Exports.load(), nullptr);
  EXPECT_EQ(ArchiveRunBinding().ProcessorCount.load(), 0u);
}

// What one run learned or changed is not what the next run starts from.
TEST(SystemRun, ANewRunStartsFromNothing) {
  {
    // The block ends the first run before the second is made, so the two are consecutive, not
    // nested. The values set here differ from those expected of the second run; otherwise a
    // leftover would go unnoticed.
    TBoundRun first;
    SetLogPath(L"C:\\first.log");
    // Taking the first write uses it up for this run; the same call answering true in the second
    // run shows that the mark is kept per run.
    EXPECT_TRUE(TakeLogFirstWrite());
    SetIisHost(L"first-host");
    DotNetFolders().InstallRoot = L"C:\\first\\";
    RestoreLastStatus() = ERROR_DISK_FULL;
    GameExplorerState().HelperPath = L"C:\\first\\gameux.dll";
    DownloadState().MonikerSwitch = false;
    ExtractEnvironment().ChildProgram = L"C:\\first\\child.exe";
  }
  TBoundRun second;
  EXPECT_EQ(GetLogPath(), L"");
  EXPECT_TRUE(TakeLogFirstWrite());
  EXPECT_EQ(IisHost(), L"localhost");
  // This tests whether a root is set at all, which is not the same as comparing it with an empty
  // text.
  EXPECT_FALSE(DotNetFolders().InstallRoot);
  // The first run's ERROR_DISK_FULL is looked for through the status name, which is empty when no
  // failure is recorded.
  EXPECT_EQ(SystemRestoreStatusName(), L"");
  EXPECT_EQ(GameExplorerState().HelperPath, L"");
  EXPECT_TRUE(DownloadState().MonikerSwitch);
  EXPECT_EQ(ExtractEnvironment().ChildProgram, L"");
  // The first run leaves this member alone; the check is that a new run comes with it already set.
  EXPECT_TRUE(ExtractEnvironment().CancelRequested);
}

} // namespace
