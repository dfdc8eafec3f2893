#pragma once
// The Windows version record as GetVersionExW reports it. Wine only reports
// the version its prefix is set to, so version-dependent routines read it
// through this seam and tests inject other versions.
#include <cstdint>
#include <string>

#include "foundation/Seam.h"

struct TOsVersionRecord {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
  uint32_t PlatformId = 2;  // VER_PLATFORM_WIN32_NT
  uint8_t ProductType = 1;  // VER_NT_WORKSTATION
  std::wstring CsdVersion;  // "Service Pack 1"
};

class IVersionSource {
public:
  virtual ~IVersionSource() = default;
  // False when the version cannot be read.
  virtual bool Read(TOsVersionRecord& record) = 0;
};

// The run's binding (foundation/FoundationRun.h); made bound to the real version.
struct TVersionSourceSeam : TSeam<IVersionSource> {
  TVersionSourceSeam();
};
TVersionSourceSeam& VersionSourceSeam();
IVersionSource& VersionSource();
// Binds a replacement (nullptr: the real one again); returns the previous binding.
IVersionSource* BindVersionSource(IVersionSource* replacement);

// Helpers over the bound source; a failing read counts as "no".
bool ReadOsVersion(TOsVersionRecord& record);
bool OsBuildAbove(uint32_t build);
bool IsWindowsNtFamily();
// Major.minor at least the given pair.
bool OsVersionAtLeast(uint32_t major, uint32_t minor);
