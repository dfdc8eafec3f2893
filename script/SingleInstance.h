#pragma once
// The single-instance marker: TempDir + revision code + ".vek". The owner
// holds a named mutex beside it, so a marker left by a crashed run is stale.
#include <string>

#include "foundation/Handles.h"

// What a run holds while it owns the marker: the named mutex and the marker's
// path. The run's, not the process's: the hold ends with the run that took it,
// and two runs in one process see each other as two processes would.
struct TSingleInstanceHold {
  TUniqueHandle Mutex;
  std::wstring Marker;
};
// The bound run's hold.
TSingleInstanceHold& SingleInstanceHold();

std::wstring SingleInstanceMarkerPath();
// TRUE when a live run holds the marker; otherwise takes it over.
bool AcquireSingleInstance();
void ReleaseSingleInstance();
