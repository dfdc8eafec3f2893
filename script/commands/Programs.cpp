// Program, script, sleep and file compression commands: each start or wait
// runs on a worker so the wizard stays alive, and a cancel ends the wait.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "dialogs/DialogHost.h"
#include "foundation/Errors.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/Registry.h"
#include "foundation/RunContext.h"
#include "foundation/VariableManager.h"
#include "foundation/Workers.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/CommandMemory.h"
#include "script/CommandRegistry.h"
#include "script/Interpreter.h"
#include "script/RunControl.h"
#include "script/ScriptRoutines.h"
#include "script/WorkerWait.h"
#include "system/FileCompression.h"
#include "system/ProgramStart.h"
#include "system/ScriptControl.h"

namespace {

constexpr const wchar_t* kRunProgramPhase = L"Cancel at Run-Program Time";
constexpr const wchar_t* kRunAsPhase = L"Cancel at Run-As Time";
constexpr const wchar_t* kLightModePhase = L"Cancel at Light-Mode Time";
constexpr const wchar_t* kArchiveLibrary = L"vek.lib";
constexpr const wchar_t* kLightModeKept = L".nox";
constexpr const wchar_t* kLightModeTemp = L".to";
constexpr const wchar_t* kLightModeRunning = L".run";
constexpr const wchar_t* kScriptComplete = L"COMPLETE";
constexpr const wchar_t* kScriptException = L"EXCEPTION";
// Stored by a program command when the user cancelled its wait.
constexpr int32_t kCancelledCode = -314;
// The slice of a worker's wait for a program between looks at its messages.
constexpr DWORD kProgramWaitSliceMs = 1000;

// A worker that starts a program and may wait for it; a cancel ends the wait
// (the program keeps running).
class TProgramWorker : public TWorker {
public:
  ~TProgramWorker() override {
    RequestCancel();
    try {
      WaitFor();
    } catch (...) {
    }
  }
  int32_t ExitCode() const { return exitCode_; }

protected:
  virtual int32_t Start() = 0;
  void Execute() override {
    DisableFsRedirection(true);
    struct TRevert {
      ~TRevert() { RevertFsRedirection(true); }
    } revert;
    exitCode_ = Start();
  }
  void WaitForProgram(HANDLE process) {
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      DWORD r = WaitOrCancel(process, kProgramWaitSliceMs);
      if (r != WAIT_TIMEOUT) return;
    }
  }

private:
  int32_t exitCode_ = 0;
};

class TRunAppWorker : public TProgramWorker {
public:
  TRunAppWorker(std::wstring program, std::wstring parameters, bool shown, bool wait)
      : program_(std::move(program)), parameters_(std::move(parameters)), shown_(shown), wait_(wait) {}

protected:
  int32_t Start() override {
    std::function<void(HANDLE)> wait;
    if (wait_) wait = [this](HANDLE process) { WaitForProgram(process); };
    size_t sep = program_.find_last_of(L"\\/");
    std::wstring folder = sep == std::wstring::npos ? std::wstring() : program_.substr(0, sep + 1);
    return static_cast<int32_t>(RunProgram(program_, parameters_, folder, shown_, wait));
  }

private:
  std::wstring program_, parameters_;
  bool shown_, wait_;
};

class TRunAsWorker : public TProgramWorker {
public:
  explicit TRunAsWorker(TRunAsRequest request) : request_(std::move(request)) {}

protected:
  int32_t Start() override {
    return RunAs(request_, [this](HANDLE process) { WaitForProgram(process); });
  }

private:
  TRunAsRequest request_;
};

// The engine's current folder changed for one command; a failure to change it is ignored.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const std::wstring& folder) {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    saved_.resize(n);
    n = GetCurrentDirectoryW(n, saved_.data());
    saved_.resize(n);
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
  }
  ~TCurrentFolder() {
    if (!saved_.empty()) SetCurrentDirectoryW(saved_.c_str());
  }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
  std::wstring saved_;
};

std::wstring FolderOf(const std::wstring& path) {
  size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
}

// The worker's exit code, or -314 when the user cancelled the wait (a cancel
// with ABORTONERROR ends the script here).
int32_t RunProgramWorker(TProgramWorker& worker, const wchar_t* phase) {
  if (!RunCommandWorker(worker, TWatchdogKind::kKillAtOnce, phase)) return kCancelledCode;
  return worker.ExitCode();
}

void StoreCode(const TCall& call, const std::wstring& param, int32_t code) {
  if (!param.empty()) call.SetResult(param, std::to_wstring(code));
}

// Command-line parameters, passwords and environment lines are no paths: a
// "\\" in them (a UNC path, a pattern) stays as typed.
void CmdRunProgram(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring program = call.Path(1);
  const bool hidden = call.Truth(2);
  const std::wstring parameters = call.Expanded(3);
  const bool wait = call.Truth(4);
  int32_t code;
  {
    TCurrentFolder folder(FolderOf(program));
    TRunAppWorker worker(program, parameters, !hidden, wait);
    code = RunProgramWorker(worker, kRunProgramPhase);
  }
  StoreCode(call, call.Param(5), code);
}

void CmdRunProgramAs(const TCall& call) {
  TGuiRedirectionOff redirection;
  TRunAsRequest request;
  request.ProgramPath = call.Path(1);
  request.WorkingFolder = call.Path(2);
  request.Parameters = call.Expanded(3);
  request.ShowType = static_cast<int32_t>(call.Number(4));
  request.UserName = call.Expanded(5);
  request.Password = call.Expanded(6);
  request.Domain = call.Expanded(7);
  request.Wait = call.Truth(9);
  request.Environment = call.Expanded(10);
  int32_t code;
  {
    TCurrentFolder folder(request.WorkingFolder);
    TRunAsWorker worker(std::move(request));
    code = RunProgramWorker(worker, kRunAsPhase);
  }
  StoreCode(call, call.Param(8), code);
}

// Puts the user's data file back however the light-mode run ended: the setup
// made from it goes (moved aside first, since it may still be running) and
// the kept data returns to its name.
class TLightModeRestore {
public:
  TLightModeRestore(std::wstring dataFile, std::wstring library)
      : dataFile_(std::move(dataFile)), library_(std::move(library)) {}
  ~TLightModeRestore() {
    if (!library_.empty()) DeleteFileW(library_.c_str());
    const std::wstring kept = dataFile_ + kLightModeKept;
    if (!IsExistingFile(kept)) return;
    if (IsExistingFile(dataFile_) && !DeleteFileW(dataFile_.c_str())) {
      const std::wstring aside = dataFile_ + kLightModeRunning;
      DeleteFileW(aside.c_str());
      if (MoveFileW(dataFile_.c_str(), aside.c_str())) DeleteFileAtReboot(aside);
    }
    MoveFileW(kept.c_str(), dataFile_.c_str());
  }
  TLightModeRestore(const TLightModeRestore&) = delete;
  TLightModeRestore& operator=(const TLightModeRestore&) = delete;

private:
  std::wstring dataFile_, library_;
};

void CmdRunLightModeSetup(const TCall& call) {
  TGuiRedirectionOff redirection;
  const std::wstring dataFile = call.Path(1);
  const std::wstring result = call.Param(2);
  const std::wstring parameters = call.Expanded(3);
  const bool wait = call.Truth(4);
  if (!MakeLightModeSetup(dataFile)) {
    DeleteFileW((dataFile + kLightModeTemp).c_str());
    // A failure halfway may have moved the data aside already.
    TLightModeRestore restore(dataFile, L"");
    StoreCode(call, result, -1);
    return;
  }
  const std::wstring library = FolderOf(dataFile) + kArchiveLibrary;
  CopyFileW((ExeFolder() + kArchiveLibrary).c_str(), library.c_str(), FALSE);
  int32_t code;
  {
    TLightModeRestore restore(dataFile, library);
    TCurrentFolder folder(FolderOf(dataFile));
    TRunAppWorker worker(dataFile, parameters, true, wait);
    code = RunProgramWorker(worker, kLightModePhase);
  }
  StoreCode(call, result, code);
}

// ---- Run Script --------------------------------------------------------------

void CmdRunScript(const TCall& call) {
  TScriptStatement run;
  run.Language = call.Number(1) == 0 ? TScriptLanguage::kJScript : TScriptLanguage::kVbScript;
  const int64_t timeout = call.Number(2);
  run.TimeoutMs = timeout == 0 ? -1 : static_cast<int32_t>(timeout);
  run.SafeSubset = call.Truth(3);
  const bool silent = RunContext().Silent;
  run.AllowUi = call.Truth(4) ? true : call.Truth(5) ? !silent : false;
  if (!silent) run.Site = DialogHost().ShownWindow;
  run.Statement = ExpandAsScriptLiterals(call.Param(7), run.Language);
  const bool ran = RunScriptStatement(run);
  const std::wstring result = call.Param(6);
  if (!result.empty()) call.SetResult(result, ran ? kScriptComplete : kScriptException);
}

// ---- Sleep -------------------------------------------------------------------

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

void CmdSleep(const TCall& call) {
  // A negative time would be an endless wait.
  TSleepWorker worker(static_cast<DWORD>(std::max<int64_t>(call.Number(1), 0)));
  RunCommandWorker(worker, TWatchdogKind::kKillAtOnce, kRunProgramPhase);
}

// ---- Set File Compression ----------------------------------------------------

class TCompressWorker : public TWorker {
public:
  TCompressWorker(std::wstring path, int level) : path_(std::move(path)), level_(level) {}
  ~TCompressWorker() override {
    RequestCancel();
    try {
      WaitFor();
    } catch (...) {
    }
  }

protected:
  void Execute() override {
    DisableFsRedirection(true);
    try {
      SetFileCompression(level_ == kCompressionNone || level_ == kCompressionLznt1, path_, level_);
    } catch (...) {
      // Compression is a wish: whatever fails leaves the file as it was.
    }
    RevertFsRedirection(true);
  }

private:
  std::wstring path_;
  int level_;
};

void CmdSetFileCompression(const TCall& call) {
  TGuiRedirectionOff redirection;
  constexpr int kFirstChoice = 5;
  constexpr int kChoiceLevels[] = {kCompressionLznt1, kCompressionXpress4k, kCompressionXpress8k,
                                   kCompressionXpress16k, kCompressionLzx};
  int& lastLevel = CommandMemory().LastCompressionLevel;
  if (call.Truth(4)) {
    lastLevel = kCompressionNone;
  } else {
    for (int i = 0; i < static_cast<int>(std::size(kChoiceLevels)); ++i)
      if (call.Truth(kFirstChoice + i)) {
        lastLevel = kChoiceLevels[i];
        break;
      }
  }
  TCompressWorker worker(call.Path(1), lastLevel);
  RunCommandWorker(worker, TWatchdogKind::kKillAtOnce, kRunProgramPhase);
}

constexpr TCommandDescriptor kCommands[] = {
    {L"Run Program", CmdRunProgram, {Optional(5)}},
    {L"Run Program As", CmdRunProgramAs, {Optional(8)}},
    {L"Run Light Mode Setup", CmdRunLightModeSetup, {Optional(2)}},
    {L"Run Script", CmdRunScript, {Optional(6)}},
    {L"Sleep", CmdSleep},
    {L"Set File Compression", CmdSetFileCompression, {}, TCheckRule::kFileParam1},
};

const TCommandFamily kFamily(kCommands);

} // namespace
