#pragma once
// The single-instance marker: TempDir + revision code + ".vek". The owner
// holds a named mutex beside it, so a marker left by a crashed run is stale.
#include <string>

std::wstring SingleInstanceMarkerPath();
// TRUE when a live run holds the marker; otherwise takes it over.
bool AcquireSingleInstance();
void ReleaseSingleInstance();
