#pragma once
// Records restore-point calls: Wine fails every restore point and aborts on a removal.
#include <string>
#include <vector>

#include "foundation/Seam.h"
#include "system/SystemRestore.h"

class TFakeRestorePointApi : public IRestorePointApi {
public:
  bool available = true;
  bool succeeds = true;
  DWORD failureStatus = 0;
  INT64 nextSequence = 42;
  std::vector<RESTOREPOINTINFOA> points;
  std::vector<DWORD> removed;

  bool Available() override { return available; }
  bool SetRestorePoint(RESTOREPOINTINFOA& info, STATEMGRSTATUS& status) override {
    points.push_back(info);
    status.nStatus = succeeds ? ERROR_SUCCESS : failureStatus;
    // A failing system may leave any number behind.
    status.llSequenceNumber = nextSequence;
    return succeeds;
  }
  DWORD RemoveRestorePoint(DWORD sequence) override {
    removed.push_back(sequence);
    return ERROR_SUCCESS;
  }
};

using TRestorePointBinding = TSeamScope<BindRestorePointApi>;
