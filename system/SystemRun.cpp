/*
 * Keeps the pointer to the run currently bound and answers the system layer's accessors from it.
 * Each accessor goes through SystemRun(), which picks the bound run or, without one, a
 * process-wide fallback, and then hands out a reference to one of its fields or to the
 * implementation held by one of its seams. State and seam replacements thus belong to a run, and
 * binding another run switches all of them together. The binding has to be in place before workers
 * start, or they could work on a different run's state.
 */
#include "system/SystemRun.h"

namespace {

// Null stands for the process's own run. The atomic covers only this pointer; the fields of the
// run behind it need their own protection.
std::atomic<TSystemRun*> boundRun{nullptr};

TSystemRun& ProcessRun() {
  // Never destroyed: the exit hooks (live helpers, IIS wrappers) still reach
  // it while the process's statics are torn down.
  static TSystemRun& run = *new TSystemRun();
  return run;
}

} // namespace

TSystemRun& SystemRun() {
  // Pairs with the release half of the exchange in BindSystemRun, so a thread that sees the new
  // pointer also sees the run's fields as they were set up before binding. The pointer is read
  // afresh on every call, so two accessor calls around a rebind answer from different runs.
  TSystemRun* run = boundRun.load(std::memory_order_acquire);
  return run ? *run : ProcessRun();
}

// Swaps in one step and hands back the earlier pointer so that a caller can restore it. With
// nothing bound, binding A returns nullptr and then binding B returns A; passing A back reinstates
// it. Nothing is deleted here, so the caller keeps ownership of both runs.
TSystemRun* BindSystemRun(TSystemRun* run) { return boundRun.exchange(run, std::memory_order_acq_rel); }

// The references returned here and below point into the run bound at the time of the call. One
// kept across a rebind still refers to the earlier run and must not outlive it.
TSetupLogState& SetupLogState() { return SystemRun().SetupLog; }
TSecuredFolders& SecuredFolders() { return SystemRun().SecuredFolders; }
TPinnedThisRun& PinnedThisRun() { return SystemRun().Pinned; }
TDotNetFolders& DotNetFolders() { return SystemRun().DotNetFolders; }
TBaseBoardMemo& BaseBoardMemo() { return SystemRun().BaseBoard; }
// Starts as ERROR_SUCCESS in a new run, so SystemRestoreStatusName() gives an empty text before
// the first restore-point call.
std::atomic<DWORD>& RestoreLastStatus() { return SystemRun().RestoreLastStatus; }
std::atomic<int>& SearchMarquee() { return SystemRun().SearchMarquee; }
TArchiveRunBinding& ArchiveRunBinding() { return SystemRun().Archive; }
TExtractEnvironment& ExtractEnvironment() { return SystemRun().Extract; }
TLiveHelpers& LiveHelpers() { return SystemRun().LiveHelpers; }
TIisState& IisState() { return SystemRun().Iis; }
TDownloadState& DownloadState() { return SystemRun().Downloads; }
TInternetSettingsBackup& InternetSettingsBackup() { return SystemRun().InternetSettings; }
TGameExplorerState& GameExplorerState() { return SystemRun().GameExplorer; }
// Returns the atomic pointer itself rather than an implementation, so callers load or store it
// directly and must handle null.
std::atomic<const TMsiApi*>& MsiApiBinding() { return SystemRun().Seams.MsiApi; }

// The seams of the bound run.
INetAccounts& NetAccounts() { return SystemRun().Seams.NetAccounts.Get(); }
// A replacement goes into the seam of the run bound at this moment. Binding another run afterwards
// leaves it behind in the earlier one, so bind the run first and its replacements second; the same
// holds for the other Bind functions below.
INetAccounts* BindNetAccounts(INetAccounts* replacement) { return SystemRun().Seams.NetAccounts.Bind(replacement); }
ISecurityApi& SecurityApi() { return SystemRun().Seams.SecurityApi.Get(); }
ISecurityApi* BindSecurityApi(ISecurityApi* replacement) { return SystemRun().Seams.SecurityApi.Bind(replacement); }
IDirectorySearch& DirectorySearch() { return SystemRun().Seams.DirectorySearch.Get(); }
IDirectorySearch* BindDirectorySearch(IDirectorySearch* replacement) { return SystemRun().Seams.DirectorySearch.Bind(replacement); }
IAssemblyCacheProvider& AssemblyCacheProvider() { return SystemRun().Seams.AssemblyCache.Get(); }
IAssemblyCacheProvider* BindAssemblyCacheProvider(IAssemblyCacheProvider* replacement) { return SystemRun().Seams.AssemblyCache.Bind(replacement); }
IFrameworkTools& FrameworkTools() { return SystemRun().Seams.FrameworkTools.Get(); }
IFrameworkTools* BindFrameworkTools(IFrameworkTools* replacement) { return SystemRun().Seams.FrameworkTools.Bind(replacement); }
IVolumeControl& VolumeControl() { return SystemRun().Seams.VolumeControl.Get(); }
IVolumeControl* BindVolumeControl(IVolumeControl* replacement) { return SystemRun().Seams.VolumeControl.Bind(replacement); }
IGameExplorerHelper& GameExplorerHelper() { return SystemRun().Seams.GameExplorerHelper.Get(); }
IGameExplorerHelper* BindGameExplorerHelper(IGameExplorerHelper* replacement) { return SystemRun().Seams.GameExplorerHelper.Bind(replacement); }
IIisNamespace& IisNamespace() { return SystemRun().Seams.IisNamespace.Get(); }
IIisNamespace* BindIisNamespace(IIisNamespace* replacement) { return SystemRun().Seams.IisNamespace.Bind(replacement); }
INetShares& NetShares() { return SystemRun().Seams.NetShares.Get(); }
INetShares* BindNetShares(INetShares* replacement) { return SystemRun().Seams.NetShares.Bind(replacement); }
IOdbcInstaller& OdbcInstaller() { return SystemRun().Seams.OdbcInstaller.Get(); }
IOdbcInstaller* BindOdbcInstaller(IOdbcInstaller* replacement) { return SystemRun().Seams.OdbcInstaller.Bind(replacement); }
IProcessActions& ProcessActions() { return SystemRun().Seams.ProcessActions.Get(); }
IProcessActions* BindProcessActions(IProcessActions* replacement) { return SystemRun().Seams.ProcessActions.Bind(replacement); }
IRestartManagerApi& RestartManagerApi() { return SystemRun().Seams.RestartManager.Get(); }
IRestartManagerApi* BindRestartManagerApi(IRestartManagerApi* replacement) { return SystemRun().Seams.RestartManager.Bind(replacement); }
IFolderSecurityApi& FolderSecurityApi() { return SystemRun().Seams.FolderSecurity.Get(); }
IFolderSecurityApi* BindFolderSecurityApi(IFolderSecurityApi* replacement) { return SystemRun().Seams.FolderSecurity.Bind(replacement); }
IShellPinning& ShellPinning() { return SystemRun().Seams.ShellPinning.Get(); }
IShellPinning* BindShellPinning(IShellPinning* replacement) { return SystemRun().Seams.ShellPinning.Bind(replacement); }
IShortcutLinkStore& ShortcutLinkStore() { return SystemRun().Seams.ShortcutLinks.Get(); }
IShortcutLinkStore* BindShortcutLinkStore(IShortcutLinkStore* replacement) { return SystemRun().Seams.ShortcutLinks.Bind(replacement); }
// The restore-point functions fetch this once per operation and keep the reference, so the
// availability check and the call that follows reach the same implementation.
IRestorePointApi& RestorePointApi() { return SystemRun().Seams.RestorePoints.Get(); }
IRestorePointApi* BindRestorePointApi(IRestorePointApi* replacement) { return SystemRun().Seams.RestorePoints.Bind(replacement); }
ITaskSchedulerApi& TaskSchedulerApi() { return SystemRun().Seams.TaskScheduler.Get(); }
ITaskSchedulerApi* BindTaskSchedulerApi(ITaskSchedulerApi* replacement) { return SystemRun().Seams.TaskScheduler.Bind(replacement); }
IUpdateSearch& UpdateSearch() { return SystemRun().Seams.UpdateSearch.Get(); }
IUpdateSearch* BindUpdateSearch(IUpdateSearch* replacement) { return SystemRun().Seams.UpdateSearch.Bind(replacement); }
IWmiQuery& WmiQuery() { return SystemRun().Seams.WmiQuery.Get(); }
IWmiQuery* BindWmiQuery(IWmiQuery* replacement) { return SystemRun().Seams.WmiQuery.Bind(replacement); }
