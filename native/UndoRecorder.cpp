#include "native/UndoRecorder.h"

#include "foundation/Seam.h"
#include "native/NativeWorker.h"
#include "native/Replay.h"
#include "native/UndoLog.h"

namespace {

class TUndoLogRecorder : public INativeUndoRecorder {
public:
  void Record(const std::wstring& operation, const std::wstring& data) override { RecordNativeUndo(operation, data); }
  void DropLast() override { DropLastNativeUndo(); }
  void BeginGroup() override { NativeUndoLog().BeginGroup(); }
  void CommitGroup() override { NativeUndoLog().CommitGroup(); }
  void DropGroupRecord(size_t n) override { NativeUndoLog().DropGroupRecord(n); }
  void EndGroup() override { NativeUndoLog().EndGroup(); }
  int Replay(bool uninstall, const TReplayProgress& progress, const TReplayQuestion& ask) override {
    bool reboot = false;
    int result = ReplayNativeUndo(uninstall, NativeEngine().ProductCode, progress, ask, &reboot);
    if (reboot) NativeEngine().RebootNeeded = true;
    return result;
  }
};

TUndoLogRecorder undoLogRecorder;
TSeam<INativeUndoRecorder> undoSeam(undoLogRecorder);

} // namespace

INativeUndoRecorder& NativeUndo() { return undoSeam.Get(); }
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder) { return undoSeam.Bind(recorder); }

TNativeUndoGroup::TNativeUndoGroup() { NativeUndo().BeginGroup(); }
TNativeUndoGroup::~TNativeUndoGroup() { NativeUndo().EndGroup(); }
