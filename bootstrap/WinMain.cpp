#include <windows.h>

#include "foundation/SupportFolder.h"
#include "foundation/RunContext.h"
#include "bootstrap/Startup.h"
#include "foundation/DllHardening.h"
#include "system/SetupLog.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else loads a DLL or can fault.
  InitializeProcessSafety();
  InstallCrashGuard({AppendInstallLogLine, [] { RemoveSupportFolder(RunContext().SupportDir); }});
  return RunEngine(GetCommandLineW());
}
