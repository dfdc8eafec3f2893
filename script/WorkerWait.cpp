#include "script/WorkerWait.h"

#include "script/Interpreter.h"
#include "system/SetupLog.h"

bool RunCommandWorker(TWorker& worker, TWatchdogKind watchdog, const std::wstring& phase) {
  TWorkerWait wait;
  wait.Watchdog = watchdog;
  wait.PhaseText = phase;
  wait.Log = [](const std::wstring& line) { AppendInstallLogLine(line); };
  switch (RunWorkerAndWait(worker, wait)) {
  case TWaitOutcome::kFinished: return true;
  case TWaitOutcome::kCancelled: return false;
  case TWaitOutcome::kAbort: break;
  }
  throw TNormalEnd{};
}
