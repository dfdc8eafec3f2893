#include <windows.h>

#include "foundation/SupportFolder.h"
#include "foundation/RunContext.h"
#include "bootstrap/BootstrapRun.h"
#include "bootstrap/Startup.h"
#include "foundation/DllHardening.h"
#include "system/SetupLog.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else loads a DLL or can fault.
  InitializeProcessSafety();
  // The one run of this process. It is never freed: the crash guard and the
  // clean-up at exit may still read it after RunEngine returns.
  BindBootstrapRun(new TBootstrapRun());
  InstallCrashGuard({AppendInstallLogLine, [] { RemoveSupportFolder(RunContext().SupportDir); }});
  return RunEngine(GetCommandLineW());
}
