#pragma once
// For one command on the GUI thread: file-system redirection off and, on
// request, the registry view the bitness mode selects; both back at the end.
#include "foundation/Registry.h"

class TBitnessBracket {
public:
  TBitnessBracket(bool files, bool registry) : files_(files), registry_(registry) {
    if (files_) DisableFsRedirection(false);
    if (registry_) SelectRegistryView();
  }
  ~TBitnessBracket() {
    if (registry_) ResetRegistryView();
    if (files_) RevertFsRedirection(false);
  }
  TBitnessBracket(const TBitnessBracket&) = delete;
  TBitnessBracket& operator=(const TBitnessBracket&) = delete;

private:
  bool files_, registry_;
};
