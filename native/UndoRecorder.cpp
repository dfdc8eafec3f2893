#include "native/UndoRecorder.h"

#include <mutex>
#include <vector>

#include "foundation/Seam.h"

namespace {

// Keeps the records of the run in memory until the undo-log store is bound.
class TMemoryRecorder : public INativeUndoRecorder {
public:
  void Record(const std::wstring& operation, const std::wstring& data) override {
    std::lock_guard<std::mutex> hold(lock_);
    records_.push_back(operation + L"\n" + data);
  }
  void DropLast() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!records_.empty()) records_.pop_back();
  }
  void SaveOldFile(const std::wstring&) override {}
  void SaveOldRegistryValue(HKEY, const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void SaveOldIniValue(const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void SaveOldEnvironmentValue(HKEY, const std::wstring&, const std::wstring&) override {}
  // Nothing to replay without a store: the records are only counted.
  int Replay(bool, const TReplayProgress&) override {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
    return 1;
  }

private:
  std::mutex lock_;
  std::vector<std::wstring> records_;
};

TMemoryRecorder memoryRecorder;
TSeam<INativeUndoRecorder> undoSeam(memoryRecorder);

} // namespace

INativeUndoRecorder& NativeUndo() { return undoSeam.Get(); }
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder) { return undoSeam.Bind(recorder); }
