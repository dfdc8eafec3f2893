/*
 * Hands a plug-in DLL the setup's variables and one parameter on a worker thread, then imports
 * what it returns. The calling thread sets up redirection and the registry view, waits in the
 * command worker loop and takes them down after the worker has ended. An empty result stands for
 * each kind of failure, exceptions included.
 */
#include "script/PluginCommand.h"

#include <windows.h>

#include "dialogs/DialogHost.h"
#include "foundation/Errors.h"
#include "foundation/Registry.h"
#include "foundation/StringUtils.h"
#include "foundation/VariableManager.h"
#include "foundation/VersionSource.h"
#include "foundation/Workers.h"
#include "script/CommandBrackets.h"
#include "script/CommandCall.h"
#include "script/InterpreterState.h"
#include "script/SetupScript.h"
#include "script/WorkerWait.h"
#include "system/PluginCall.h"

namespace {

constexpr const wchar_t* kPluginPhase = L"Cancel at Plug-In Time";
constexpr const wchar_t* kGeneralFailure = L"General setup failure";
// The Windows Installer plug-in of old Windows reads the real system folder itself.
constexpr const wchar_t* kInstallerPlugin = L"msiplugin.dll";

bool IsInstallerPlugin(const std::wstring& path) {
  size_t sep = path.find_last_of(L"\\/");
  return SameText(sep == std::wstring::npos ? path : path.substr(sep + 1), kInstallerPlugin);
}

class TPluginWorker : public TWorker {
public:
  explicit TPluginWorker(TPluginCall call) : call_(std::move(call)) {}
  // Joins the thread here, because it still uses call_ and result_, which are destroyed before the
  // base class destructor runs. An exception leaving a destructor would end the process, so it is
  // swallowed.
  ~TPluginWorker() override {
    RequestCancel();
    try {
      WaitFor();
    } catch (...) {
    }
  }
  const std::wstring& Result() const { return result_; }

protected:
  void Execute() override {
    // WOW64 redirection is a per-thread setting, so the calling thread's bracket does not cover
    // this one.
    const bool redirectionOff = IsInstallerPlugin(call_.DllPath) && !OsVersionAtLeast(6, 1);
    if (redirectionOff) DisableFsRedirection(true);
    call_.Cancelled = [this] { return CancelRequested(); };
    try {
      result_ = CallPlugin(call_);
    } catch (...) {
      result_.clear();
    }
    if (redirectionOff) RevertFsRedirection(true);
  }

private:
  TPluginCall call_;
  std::wstring result_;
};

// Redirection off and the registry view selected around the call, except for
// the Windows Installer plug-in from Windows 7 on.
struct TPluginBrackets {
  explicit TPluginBrackets(bool apply) : Apply(apply) {
    if (!Apply) return;
    DisableFsRedirection(false);
    SelectRegistryView();
  }
  ~TPluginBrackets() {
    if (!Apply) return;
    ResetRegistryView();
    RevertFsRedirection(false);
  }
  bool Apply;
};

} // namespace

void RunPluginCall(const TCall& line, const std::wstring& dllPath) {
  TPluginCall call;
  call.Owner = DialogHost().ShownWindow;
  call.DllPath = dllPath;
  call.Variables = ExportVariables();
  call.Parameter = NormalizeCommaText(line.Param(1));
  std::wstring result;
  {
    // Declared before the worker, so the worker is joined first and the brackets are undone last,
    // even when the wait throws.
    TPluginBrackets brackets(!(IsInstallerPlugin(dllPath) && OsVersionAtLeast(6, 1)));
    TPluginWorker worker(std::move(call));
    RunCommandWorker(worker, TWatchdogKind::kRearming, kPluginPhase);
    result = worker.Result();
  }
  // With ABORTONERROR false an empty result is ignored and the variables keep their values.
  if (result.empty()) {
    if (TextToBool(GetVariable(L"ABORTONERROR"))) throw EEngineError(kGeneralFailure);
    return;
  }
  ImportVariables(result);
}
