#include <gtest/gtest.h>

#include "system/SystemRestore.h"

// The real srclient (Wine's fails every restore point with status 0): a
// begin gives either a sequence number and no status, or the "unavailable"
// number and a status name, never a number that looks valid beside a failure.
TEST(SystemRestore, RealBeginGivesANumberOrANamedFailure) {
  const DWORD sequence = BeginSystemRestorePoint(L"VekTest restore point", APPLICATION_INSTALL);
  const std::wstring status = SystemRestoreStatusName();
  if (sequence == kRestoreUnavailable)
    EXPECT_FALSE(status.empty());
  else
    EXPECT_EQ(status, L"");
  // The point is ended cancelled; removal is never tried here (it aborts under Wine).
  if (sequence != kRestoreUnavailable) { EXPECT_TRUE(EndSystemRestorePoint(sequence, true)); }
}
