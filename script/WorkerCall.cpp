#include "script/WorkerCall.h"

#include <objbase.h>

#include "foundation/Application.h"
#include "foundation/Errors.h"
#include "foundation/RunContext.h"

namespace {

class TCallWorker : public TThread {
public:
  explicit TCallWorker(const std::function<void()>& work) : work_(work) {}
  ~TCallWorker() override {
    try {
      WaitFor();
    } catch (...) {
      // Only reached while another failure is already on its way out.
    }
  }

protected:
  void Execute() override {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      work_();
    } catch (...) {
      if (SUCCEEDED(hr)) CoUninitialize();
      throw;
    }
    if (SUCCEEDED(hr)) CoUninitialize();
  }

private:
  const std::function<void()>& work_;
};

} // namespace

void RunOnWorker(const std::function<void()>& work) {
  TCallWorker worker(work);
  if (!worker.Start()) RaiseLastSystemError(L"Cannot start a worker thread");
  RunContext().WaitingForWorker = true;
  try {
    // Only the GUI thread is woken when the worker ends; another thread just waits.
    if (Application::IsGuiThread())
      while (!worker.Ended()) PumpOrWaitForThread(&worker);
  } catch (...) {
    RunContext().WaitingForWorker = false;
    throw;
  }
  RunContext().WaitingForWorker = false;
  worker.WaitFor();
}
