#pragma once
// The assembly-cache tool (gactool2.exe, gactool4.exe): "/u", a blank and an
// assembly's display name take that assembly out of the global assembly
// cache through the Fusion interface of one .NET run time. Exit code 0 on
// success; otherwise one of the codes below and a line on standard error.
#include <windows.h>
#include <fusion.h>

namespace gactool {

enum TExitCode : int {
  kRemoved = 0,
  kUsage = 1,        // the command line is not "/u Name,Version=..."
  kNoRuntime = 2,    // the run time, its Fusion library or its export is missing
  kNotInCache = 3,   // no such assembly in the cache
  kStillNeeded = 4,  // in use, or still referenced by another installer
  kFailed = 5,       // Fusion reported another failure
};

// Opens the assembly cache of one run time ("v2.0.50727", "v4.0.30319").
// False when that run time is not installed; tests bind a recording fake.
class IFusionBinder {
public:
  virtual bool OpenCache(const wchar_t* runtime, IAssemblyCache** cache, HRESULT* failure) = 0;

protected:
  ~IFusionBinder() = default;
};

// Where the one line about a failure goes.
class IToolOutput {
public:
  virtual void ErrorLine(const wchar_t* text) = 0;

protected:
  ~IToolOutput() = default;
};

// ARGUMENTS: the command line after the program's own name.
int Run(const wchar_t* arguments, const wchar_t* runtime, IFusionBinder& binder, IToolOutput& output);

// The Fusion library of RUNTIME from the framework's own folder (the
// registry's InstallRoot), never from anywhere the search path would look.
class TFrameworkBinder : public IFusionBinder {
public:
  bool OpenCache(const wchar_t* runtime, IAssemblyCache** cache, HRESULT* failure) override;
};

} // namespace gactool
