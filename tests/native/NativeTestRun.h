#pragma once
// A test's own run of the native engine and of the layers below it.
#include "fakes/FreshRun.h"
#include "foundation/FoundationRun.h"
#include "native/NativeRun.h"
#include "system/SystemRun.h"

// Fresh parts bound for the scope, the earlier ones bound again at its end.
// Seam fakes are bound after it.
class TNativeTestRun {
private:
  TFreshRun<TFoundationRun, BindFoundationRun> foundation_;
  TFreshRun<TSystemRun, BindSystemRun> system_;
  TFreshRun<TNativeRun, BindNativeRun> native_;
};
