"""The scheduled-task layer against Wine's real Task Scheduler: a task is
saved, read back through the Task Scheduler's interfaces, replaced and
deleted. A freshly made prefix keeps its service manager locked, so the
Task Scheduler service cannot start there until the prefix's processes were
restarted once: this test makes a prefix of its own for that, so that no
other test's programs are ended."""
import os
import unittest

import vektest
from own_prefix import OwnPrefix

TEST_SYSTEM = os.path.join(vektest.BUILD, "tests", "test_system.exe")


class ScheduledTasksTest(unittest.TestCase):
    def test_task_round_trip_through_the_task_scheduler(self):
        prefix = OwnPrefix()
        self.addCleanup(prefix.close)
        p = prefix.wine([TEST_SYSTEM, "--gtest_also_run_disabled_tests",
                         "--gtest_filter=TaskSchedulerChild.DISABLED_SaveReplaceAndDeleteRoundTrip"])
        out = p.stdout.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("[  PASSED  ] 1 test", out)


if __name__ == "__main__":
    unittest.main()
