// The recorder the operations write through in production: the undo-log store
// of this engine and its replay. UndoRecorder.h declares it, so that the
// operations see only the recorder, and the store and the replay, which build
// on the operations' modules, stay out of theirs.
#include "native/NativeWorker.h"
#include "native/Replay.h"
#include "native/UndoLog.h"
#include "native/UndoRecorder.h"

namespace {

class TUndoLogRecorder : public INativeUndoRecorder {
public:
  void Record(const TUndoRecord& request) override { RecordNativeUndo(request); }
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

} // namespace

INativeUndoRecorder& UndoLogRecorder() {
  static TUndoLogRecorder recorder;
  return recorder;
}
