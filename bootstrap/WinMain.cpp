#include <windows.h>

#include "bootstrap/StandIns.h"
#include "bootstrap/ProcessFolders.h"
#include "bootstrap/Startup.h"
#include "foundation/DllHardening.h"
#include "system/SetupLog.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else loads a DLL or can fault.
  InitializeProcessSafety();
  InstallCrashGuard({AppendInstallLogLine, [] { RemoveSupportFolder(SupportDir); }});
  return RunEngine(GetCommandLineW());
}
