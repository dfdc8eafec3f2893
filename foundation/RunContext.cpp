/*
 * Puts the run context back to its defaults.
 */
#include "foundation/RunContext.h"

void TRunContext::Reset() {
  // Covers the base part only; atomics cannot be copy-assigned.
  static_cast<TRunValues&>(*this) = TRunValues();
  Silent = false;
  ExitCode = kExitNormal;
  SingleInstanceFound = false;
  WaitingForWorker = false;
  AssociationsChanged = false;
}
