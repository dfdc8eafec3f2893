#pragma once
// What the process knows about its own bitness and the host's. The product is
// a 32-bit build; the tests run the x64 build, which never sees WOW64, so
// every decision that depends on "32-bit process on 64-bit Windows" asks this
// seam and tests drive both answers.
#include <string>

#include "foundation/Seam.h"

class IBitness {
public:
  virtual ~IBitness() = default;
  // IsWow64Process says TRUE for this process; false when the API is absent.
  virtual bool IsWow64Process() = 0;
  // IsWow64Process2 succeeds and names ARM64 as the native machine.
  virtual bool IsArm64Native() = 0;
  // Wow64DisableWow64FsRedirection / Wow64RevertWow64FsRedirection; false when
  // absent or failed.
  virtual bool HasFsRedirectionApi() = 0;
  virtual bool DisableFsRedirection(void** oldValue) = 0;
  virtual bool RevertFsRedirection(void* oldValue) = 0;
  // GetSystemWow64DirectoryW without trailing backslash; empty when none.
  virtual std::wstring SystemWow64Folder() = 0;
};

// The run's binding (foundation/FoundationRun.h); made bound to the real queries.
struct TBitnessSeam : TSeam<IBitness> {
  TBitnessSeam();
};
TBitnessSeam& BitnessSeam();
// The bound implementation (the real one unless a test bound another).
IBitness& Bitness();
// Binds a replacement (nullptr: the real one again); returns the previous binding.
IBitness* BindBitness(IBitness* replacement);
