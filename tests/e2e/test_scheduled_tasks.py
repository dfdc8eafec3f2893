"""The scheduled-task layer against Wine's real Task Scheduler: a task is
saved, read back through the Task Scheduler's interfaces, replaced and
deleted. A freshly made prefix keeps its service manager locked, so the
Task Scheduler service cannot start there until the prefix's processes were
restarted once: this test makes a prefix of its own for that, so that no
other test's programs are ended."""
import os
import shutil
import subprocess
import tempfile
import unittest

import vektest

TEST_SYSTEM = os.path.join(vektest.BUILD, "tests", "test_system.exe")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver64")
BOOT_TIMEOUT_S = 180


class OwnPrefix:
    """A throw-away Wine prefix with its own server, booted and restarted once."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vek-prefix-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"))
        self.wine(["wineboot", "-i"])
        # Ends every process of this prefix only, then starts its services afresh.
        self.wine(["wineboot", "-k"])
        self.wine(["wineboot"])

    def wine(self, args, timeout=BOOT_TIMEOUT_S):
        return vektest.wine(args, timeout=timeout, env=self.env)

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.root, ignore_errors=True)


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
