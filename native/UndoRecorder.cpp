/*
 * Opens an undo group for a scope and ends it also when an exception leaves that scope; both ends
 * look the recorder up afresh, so the binding must not change in between.
 */
#include "native/UndoRecorder.h"

TNativeUndoGroup::TNativeUndoGroup() { NativeUndo().BeginGroup(); }
TNativeUndoGroup::~TNativeUndoGroup() { NativeUndo().EndGroup(); }
