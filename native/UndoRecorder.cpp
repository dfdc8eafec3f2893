#include "native/UndoRecorder.h"

#include "foundation/Seam.h"

namespace {

TSeam<INativeUndoRecorder> undoSeam(UndoLogRecorder());

} // namespace

INativeUndoRecorder& NativeUndo() { return undoSeam.Get(); }
INativeUndoRecorder* BindNativeUndo(INativeUndoRecorder* recorder) { return undoSeam.Bind(recorder); }

TNativeUndoGroup::TNativeUndoGroup() { NativeUndo().BeginGroup(); }
TNativeUndoGroup::~TNativeUndoGroup() { NativeUndo().EndGroup(); }
