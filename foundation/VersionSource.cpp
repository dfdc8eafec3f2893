/*
 * Answers version questions from a record fetched afresh on each call through whichever source is
 * bound at that moment, so a replacement takes effect at once and no version is cached here.
 */
#include "foundation/VersionSource.h"

#include <windows.h>

#include "foundation/Seam.h"

namespace {

class TRealVersionSource final : public IVersionSource {
public:
  bool Read(TOsVersionRecord& record) override {
    OSVERSIONINFOEXW info{};
    // The size tells GetVersionExW that the extended structure was passed; without it the call
    // fails.
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
#pragma GCC diagnostic pop
    record.Major = info.dwMajorVersion;
    record.Minor = info.dwMinorVersion;
    record.Build = info.dwBuildNumber;
    record.PlatformId = info.dwPlatformId;
    record.ProductType = info.wProductType;
    record.CsdVersion = info.szCSDVersion;
    return true;
  }
};

TRealVersionSource realSource;

} // namespace

TVersionSourceSeam::TVersionSourceSeam() : TSeam(realSource) {}
IVersionSource& VersionSource() { return VersionSourceSeam().Get(); }
IVersionSource* BindVersionSource(IVersionSource* replacement) { return VersionSourceSeam().Bind(replacement); }

bool ReadOsVersion(TOsVersionRecord& record) { return VersionSource().Read(record); }

bool OsBuildAbove(uint32_t build) {
  TOsVersionRecord v;
  // Strictly above: a system at build 22000 answers false for 22000 and true for 21999.
  return ReadOsVersion(v) && v.Build > build;
}

bool IsWindowsNtFamily() {
  TOsVersionRecord v;
  return ReadOsVersion(v) && v.PlatformId == VER_PLATFORM_WIN32_NT;
}

bool OsVersionAtLeast(uint32_t major, uint32_t minor) {
  TOsVersionRecord v;
  // Minor counts only when the majors are equal: against 6.1, version 10.0 passes and 6.0 fails.
  return ReadOsVersion(v) && (v.Major > major || (v.Major == major && v.Minor >= minor));
}
