#pragma once
// The system layer's part of a run: the bindings of its platform seams, the
// setup log, what the run secured, pinned, found and started, and the
// downloader's and the Game Explorer helper's state. The script's part of the
// run (script/ScriptRun.h) holds it; the modules' accessors (SetupLogState(),
// NetAccounts(), BindNetAccounts(), ...) answer from the bound run.
#include <atomic>

#include "foundation/Seam.h"
#include "system/Accounts.h"
#include "system/ArchiveLibrary.h"
#include "system/DACLUtils.h"
#include "system/DirectorySearch.h"
#include "system/DotNet.h"
#include "system/ExtractRoutes.h"
#include "system/FileCompression.h"
#include "system/FileSearch.h"
#include "system/GameExplorer.h"
#include "system/IisAdministration.h"
#include "system/MsiApi.h"
#include "system/NetShares.h"
#include "system/OdbcInstaller.h"
#include "system/ProcessActions.h"
#include "system/RestartManager.h"
#include "system/SecureFolders.h"
#include "system/SetupLog.h"
#include "system/ShortcutPins.h"
#include "system/SystemRestore.h"
#include "system/TaskScheduler.h"
#include "system/UpdateSearch.h"
#include "system/WebDownload.h"
#include "system/Wmi.h"

// Each seam starts bound to its production implementation.
struct TSystemSeams {
  TSeam<INetAccounts> NetAccounts{RealNetAccounts()};
  TSeam<ISecurityApi> SecurityApi{RealSecurityApi()};
  TSeam<IDirectorySearch> DirectorySearch{RealDirectorySearch()};
  TSeam<IAssemblyCacheProvider> AssemblyCache{RealAssemblyCacheProvider()};
  TSeam<IFrameworkTools> FrameworkTools{RealFrameworkTools()};
  TSeam<IVolumeControl> VolumeControl{RealVolumeControl()};
  TSeam<IGameExplorerHelper> GameExplorerHelper{RealGameExplorerHelper()};
  TSeam<IIisNamespace> IisNamespace{RealIisNamespace()};
  TSeam<INetShares> NetShares{RealNetShares()};
  TSeam<IOdbcInstaller> OdbcInstaller{RealOdbcInstaller()};
  TSeam<IProcessActions> ProcessActions{RealProcessActions()};
  TSeam<IRestartManagerApi> RestartManager{RealRestartManagerApi()};
  TSeam<IFolderSecurityApi> FolderSecurity{RealFolderSecurityApi()};
  TSeam<IShellPinning> ShellPinning{RealShellPinning()};
  TSeam<IShortcutLinkStore> ShortcutLinks{RealShortcutLinkStore()};
  TSeam<IRestorePointApi> RestorePoints{RealRestorePointApi()};
  TSeam<ITaskSchedulerApi> TaskScheduler{RealTaskSchedulerApi()};
  TSeam<IUpdateSearch> UpdateSearch{RealUpdateSearch()};
  TSeam<IWmiQuery> WmiQuery{RealWmiQuery()};
  // Null: the table loaded from msi.dll.
  std::atomic<const TMsiApi*> MsiApi{nullptr};
};

struct TSystemRun {
  TSystemSeams Seams;
  TSetupLogState SetupLog;
  TSecuredFolders SecuredFolders;
  TPinnedThisRun Pinned;
  TDotNetFolders DotNetFolders;
  TBaseBoardMemo BaseBoard;
  std::atomic<DWORD> RestoreLastStatus{ERROR_SUCCESS};
  std::atomic<int> SearchMarquee{0};
  TArchiveRunBinding Archive;
  TExtractEnvironment Extract = DefaultExtractEnvironment();
  TLiveHelpers LiveHelpers;
  TIisState Iis;
  TDownloadState Downloads;
  TInternetSettingsBackup InternetSettings;
  TGameExplorerState GameExplorer;
};

// The bound run's part; without one (unit tests) the process's own.
TSystemRun& SystemRun();
// Binds RUN, which outlives the binding (nullptr: the process's own again);
// returns the run bound before (nullptr: the process's own).
// Bound before any worker starts: the accessors read the binding unlocked.
TSystemRun* BindSystemRun(TSystemRun* run);
