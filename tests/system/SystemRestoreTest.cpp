#include <gtest/gtest.h>

#include "system/SystemRestore.h"

namespace {

bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

} // namespace

// The real srclient is reached. Wine's has both entry points and fails every
// restore point without a status: the begin and the end answer an
// unexplained failure. On Windows the answer depends on the machine's System
// Restore setting: a sequence number and no status, or the "unavailable"
// number and a status name, never a number that looks valid beside a failure.
TEST(SystemRestore, RealSrclientIsReached) {
  const DWORD sequence = BeginSystemRestorePoint(L"VekTest restore point", APPLICATION_INSTALL);
  const std::wstring status = SystemRestoreStatusName();
  if (RunningUnderWine()) {
    EXPECT_TRUE(RestorePointApi().Available());
    EXPECT_EQ(sequence, kRestoreUnavailable);
    EXPECT_EQ(status, L"UNKNOWN");
    EXPECT_FALSE(EndSystemRestorePoint(1, true));
    EXPECT_EQ(SystemRestoreStatusName(), L"UNKNOWN");
    // Removal is never tried here: it aborts under Wine.
    return;
  }
  if (sequence == kRestoreUnavailable) {
    EXPECT_FALSE(status.empty());
    return;
  }
  EXPECT_EQ(status, L"");
  EXPECT_TRUE(EndSystemRestorePoint(sequence, true));
}
