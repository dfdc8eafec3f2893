#include "bootstrap/SupportArchive.h"

#include <string>

#include "foundation/Application.h"
#include "foundation/Errors.h"
#include "system/ArchiveLibrary.h"

namespace {

class TExtractionWorker : public TThread {
public:
  TExtractionWorker(const std::wstring& archivePath, const std::wstring& targetDir)
      : archivePath_(archivePath), targetDir_(targetDir) {}
  ~TExtractionWorker() override {
    try {
      WaitFor();
    } catch (...) {
      // Only an abandoned worker ends here; its failure was not asked for.
    }
  }
  bool Succeeded() const { return succeeded_; }

protected:
  void Execute() override {
    std::wstring errorText;
    // Support files keep their folders; a fresh support folder has nothing to overwrite.
    succeeded_ = ExtractArchiveItems(archivePath_, std::wstring(), targetDir_, true, true, errorText);
  }

private:
  std::wstring archivePath_, targetDir_;
  bool succeeded_ = false;
};

} // namespace

bool ExtractSupportArchive(const std::wstring& archivePath, const std::wstring& targetDir) {
  // The worker's end wakes the pump through the application window; the start-up has made it already.
  Application::Initialize();
  TExtractionWorker worker(archivePath, targetDir);
  if (!worker.Start()) RaiseLastSystemError(L"Cannot start the extraction of the support archive");
  // Another thread than the one that owns the window would never be woken: it just waits.
  if (Application::IsGuiThread())
    while (!worker.Ended()) PumpOrWaitForThread(&worker);
  worker.WaitFor();
  return worker.Succeeded();
}
