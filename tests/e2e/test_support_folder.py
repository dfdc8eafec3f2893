"""The support folder among other runs: setups started together each use
their own files, and a later run removes what killed runs left behind, but
only that."""
import os
import shutil
import tempfile
import unittest

import vektest
from interpreter_setups import add_runtime_error, build, compose, env_for, vekarchive
from throwaway_prefix import ThrowAwayTestCase

OWNER_MARKER = "vek.owner"
BOX_TITLE = "Folder Test - Kestrune Wizard"


def language_file(folder):
    path = os.path.join(folder, "lang.txt")
    block = "".join("E%d\r\n" % n for n in range(1, 127))
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write(block + "German\r\n" + block.replace("E", "D"))
    return path


class ConcurrentRunsTest(vektest.TempDirTestCase):
    RUNS = 8

    def test_setups_with_a_language_file_started_together(self):
        folder = os.path.join(self.tmp, "media")
        s = compose.Setup(title="Folder Test", default_language="German")
        s.line("Set Variable", "A", "1")
        s.line("Terminate with Exit Code", "7")
        exe = compose.compose(s, os.path.join(folder, "setup.exe"), engine=vektest.ENGINE,
                              library=vektest.ARCHIVE_LIBRARY, language_file=language_file(self.tmp))
        support = os.path.join(self.tmp, "support")
        os.makedirs(support)
        with open(os.path.join(support, "readme.txt"), "w") as f:
            f.write("support")
        vekarchive.add_support_archive(exe, support)
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp)
        # A file of that name in the shared temporary folder is no run's business.
        with open(os.path.join(temp, "lang.loc"), "w") as f:
            f.write("sentinel")
        runs = [vektest.Launch(exe, "/s", env=env_for(temp)) for _ in range(self.RUNS)]
        codes = [run.finish().code for run in runs]
        self.assertEqual(codes, [7] * self.RUNS)
        self.assertEqual(os.listdir(temp), ["lang.loc"], "support folders left behind")
        with open(os.path.join(temp, "lang.loc")) as f:
            self.assertEqual(f.read(), "sentinel")


class AbandonedFolderTest(ThrowAwayTestCase):
    """The cleaner deletes trees and meets a link: a throw-away prefix."""

    def blocked_run(self, exe, temp):
        """A run that waits in its runtime-error box; returns it once the box is up."""
        run = self.prefix.start(self.win(exe), "", env=env_for(temp, self.win))
        code, lines = self.prefix.uidriver("show", BOX_TITLE, exe=self.win(exe))
        self.assertEqual(code, 0, lines)
        return run

    def test_a_later_run_removes_only_folders_of_killed_runs(self):
        s = compose.Setup(title="Folder Test")
        add_runtime_error(s)  # a runtime-error box keeps the run waiting
        killed_exe, temp = build(self, s)
        # A second copy of the setup, so that the boxes can be told apart.
        live_exe = os.path.join(tempfile.mkdtemp(dir=self.tmp), "setup.exe")
        for name in ("setup.exe", "setup.res", "vek.lib"):
            shutil.copyfile(os.path.join(os.path.dirname(killed_exe), name),
                            os.path.join(os.path.dirname(live_exe), name))

        killed = self.blocked_run(killed_exe, temp)
        live = self.blocked_run(live_exe, temp)
        self.assertEqual(sorted(os.listdir(temp)), ["vek1", "vek2"], "a live run's folder was taken")
        killed_folder = os.path.join(temp, "vek1")
        self.assertIn(OWNER_MARKER, os.listdir(killed_folder))
        self.assertIn("placeholder.txt", os.listdir(killed_folder))
        code, lines = self.prefix.uidriver("kill", BOX_TITLE, exe=self.win(killed_exe))
        self.assertEqual(code, 0, lines)
        killed.finish()
        self.assertTrue(os.path.isdir(killed_folder), "the killed run cleaned up after all")

        # Folders that are not a dead run's: no marker, a foreign marker, a link to a dead run's copy.
        os.makedirs(os.path.join(temp, "vek7", "sub"))
        foreign = os.path.join(temp, "vek8")
        os.makedirs(foreign)
        with open(os.path.join(foreign, OWNER_MARKER), "w") as f:
            f.write("someone else's file")
        target = os.path.join(self.tmp, "elsewhere")
        shutil.copytree(killed_folder, target)
        copied = sorted(os.listdir(target))
        os.symlink(target, os.path.join(temp, "vek9"))

        s = compose.Setup(title="Later")
        s.line("Terminate with Exit Code", "3")
        later_exe, _ = build(self, s)
        self.assertEqual(self.prefix.launch(self.win(later_exe), "/s", env=env_for(temp, self.win)).code, 3)

        self.assertEqual(sorted(os.listdir(temp)), ["vek2", "vek7", "vek8", "vek9"])
        self.assertTrue(os.path.exists(os.path.join(temp, "vek7", "sub")))
        self.assertEqual(sorted(os.listdir(target)), copied, "the cleaner followed a link")

        self.prefix.uidriver("press", BOX_TITLE, "OK", exe=self.win(live_exe))
        self.assertEqual(live.finish().code, 11)
        self.assertEqual(sorted(os.listdir(temp)), ["vek7", "vek8", "vek9"])


if __name__ == "__main__":
    unittest.main()
