// Program, script, sleep and file compression commands.
// Only "Sleep" runs in this build; the dispatcher reports the others as not
// available.
#include <algorithm>

#include "foundation/Errors.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/ScriptRoutines.h"
#include "script/WorkerWait.h"

namespace {

constexpr const wchar_t* kRunProgramPhase = L"Cancel at Run-Program Time";

// Sleeps in its own thread so the wizard stays alive, and wakes at once on a cancel.
class TSleepWorker : public TWorker {
public:
  explicit TSleepWorker(DWORD milliseconds) : milliseconds_(milliseconds) {}
  ~TSleepWorker() override {
    RequestCancel();
    try {
      WaitFor();
    } catch (...) {
    }
  }

protected:
  void Execute() override { SleepOrCancel(milliseconds_); }

private:
  DWORD milliseconds_;
};

int32_t IntegerParam(int n) {
  std::wstring text = ExpandVariables(CurrentParam(n));
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EEngineError(L"'" + text + L"' is not a valid integer value");
  return value;
}

void CmdSleep(TInterpreter&) {
  // A negative time would be an endless wait.
  TSleepWorker worker(static_cast<DWORD>(std::max<int32_t>(IntegerParam(1), 0)));
  RunCommandWorker(worker, TWatchdogKind::kKillAtOnce, kRunProgramPhase);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Run Program", nullptr, {Optional(5)}},
    {L"Run Program As", nullptr, {Optional(8)}},
    {L"Run Light Mode Setup", nullptr, {Optional(2)}},
    {L"Run Script", nullptr, {Optional(6)}},
    {L"Sleep", CmdSleep},
    {L"Set File Compression", nullptr, {}, TCheckRule::kFileParam1},
};

const TCommandFamily kFamily(kCommands);

} // namespace
