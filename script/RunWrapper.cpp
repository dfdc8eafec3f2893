#include "script/RunWrapper.h"

#include <exception>

#include "foundation/Errors.h"
#include "foundation/RunContext.h"
#include "script/Interpreter.h"
#include "script/NativeEngine.h"
#include "script/NativeEngineCalls.h"
#include "script/RunControl.h"
#include "system/SetupLog.h"

void RunScript(const std::wstring& packagePath) {
  // "Apply Changes" reaches the native engine through its table of calls.
  BindNativeEngineCalls(&RealNativeEngineCalls());
  RunSetupScript(packagePath, false);
  // Another run owns the cache; this one ends at once.
  if (RunContext().SingleInstanceFound) return;
  // What is left undone here costs space or a later run's choices, never this run's result.
  try {
    RemoveCachedSources(packagePath);
  } catch (const std::exception&) {
  }
  try {
    TidyEngineCache(packagePath);
  } catch (const std::exception& e) {
    AppendInstallLogLine(L"      Engine cache not tidied: " + ExceptionMessage(e));
  }
}
