"""Plug-ins, programs and file commands in real runs under Wine: a plug-in
DLL from the support archive changes variables and is told of a cancel;
"Run Program" hands back a child's exit code and waits for it, "Run Program
As" passes an environment block; the file commands work on a small tree of
fixtures that holds a symbolic link (Wine shows it as a reparse point), an
unreadable and an undecodable text file, and empty folder parameters."""
import os
import time

import vektest
from throwaway_prefix import ThrowAwayTestCase
from interpreter_setups import EQUALS, build, check_lines, compose, env_for, read_log

WIN = vektest.winpath
TESTS = os.path.join(vektest.BUILD, "tests")
CHILD = os.path.join(TESTS, "vek_child_program.exe")
STILL_ACTIVE = "259"


def plugin_bytes(kind):
    with open(os.path.join(TESTS, f"vek_plugin_{kind}.dll"), "rb") as f:
        return f.read()


class PluginAndProgramTest(vektest.TempDirTestCase):
    def run_setup(self, setup, support_files=None):
        exe, temp = build(self, setup, support_files)
        log = os.path.join(os.path.dirname(exe), "setup.log")
        result = vektest.launch(exe, "/s /l=" + WIN(log), env=env_for(temp))
        return result, read_log(log)

    def test_plugin_changes_variables_and_sees_cancel(self):
        s = compose.Setup(title="Plug-in Test", plugin_commands=["Change Things", "Watch Progress"])
        s.line("Set Variable", "CHANGED", "no")
        s.line("Set Variable", "NEW", "")
        s.line("Set Variable", "CANCEL_SEEN", "")
        s.line("Change Things", "ignored", "vek_plugin_changing.dll")
        check_lines(s, [("CHANGED", EQUALS, "yes"), ("NEW", EQUALS, "made here")], first_code=100)
        # The user's cancel reaches the plug-in through its progress callback; the run goes on.
        s.line("Set Variable", "ABORTONERROR", "FALSE")
        s.line("Set Variable", "QUIL_IsCancelled", "TRUE")
        s.line("Watch Progress", "", "vek_plugin_progress.dll")
        check_lines(s, [("CANCEL_SEEN", EQUALS, "TRUE"), ("ABORTEDONERROR", EQUALS, "TRUE")], first_code=110)
        s.line("Terminate with Exit Code", "42")
        result, log = self.run_setup(s, {"vek_plugin_changing.dll": plugin_bytes("changing"),
                                         "vek_plugin_progress.dll": plugin_bytes("progress")})
        self.assertEqual(result.code, 42, (result, log))

    def test_run_program_exit_code_environment_and_wait(self):
        marker = os.path.join(self.tmp, "marker")
        release = os.path.join(self.tmp, "release")
        env_out = os.path.join(self.tmp, "env.txt")
        s = compose.Setup(title="Program Test")
        s.line("Run Program", WIN(CHILD), "TRUE", "exit 42", "TRUE", "CODE")
        # The child makes the marker just before it ends: seen at once, the command waited.
        s.line("Run Program", WIN(CHILD), "TRUE", f"touch {WIN(marker)} 3", "TRUE", "TOUCHED")
        s.line("Does File/Folder Exist", "MARKER", WIN(marker), "TRUE")
        # Held until the release file exists, so it is still running when asked.
        s.line("Run Program", WIN(CHILD), "TRUE", f"hold {WIN(release)} 5", "FALSE", "HELD")
        s.line("Run Program As", WIN(CHILD), "", f"env VEK_E2E {WIN(env_out)}", "1", "", "", "", "ASCODE", "TRUE",
               "VEK_E2E=from the block")
        check_lines(s, [("CODE", EQUALS, "42"), ("TOUCHED", EQUALS, "3"), ("MARKER", EQUALS, "TRUE"),
                        ("HELD", EQUALS, STILL_ACTIVE), ("ASCODE", EQUALS, "0")])
        s.line("Terminate with Exit Code", "42")
        try:
            result, log = self.run_setup(s)
        finally:
            open(release, "wb").close()
        self.assertEqual(result.code, 42, (result, log))
        with open(env_out, "rb") as f:
            self.assertEqual(f.read().decode("utf-16-le"), "from the block")


class FileCommandsTest(ThrowAwayTestCase):
    """The tree is deleted from and walks a link loop: a throw-away prefix, where
    a delete that escapes the tree can reach nothing of this machine."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.child = cls.prefix.put(CHILD, "vek-tools\\vek_child_program.exe")

    def tree(self):
        """The fixture tree; OUTSIDE lies beside it and is reached only through the link."""
        root = os.path.join(self.tmp, "tree")
        outside = os.path.join(self.tmp, "outside")
        for folder in (root, os.path.join(root, "sub", "deep"), outside):
            os.makedirs(folder, exist_ok=True)
        files = {
            "a.txt": b"alpha", "sub/x.txt": b"x", "sub/deep/y.txt": b"y", "keep.log": b"keep",
            "utf16.txt": "\ufeffold\r\n".encode("utf-16-le"),
            "broken.txt": b"\xef\xbb\xbfok\xc3\x28\r\n",
            "locked.txt": b"locked\r\n",
        }
        for name, data in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        with open(os.path.join(outside, "precious.txt"), "wb") as f:
            f.write(b"precious")
        os.symlink(outside, os.path.join(root, "link"))
        # A link back to the tree itself: a lister that follows links would never end.
        os.symlink(root, os.path.join(root, "sub", "loop"))
        return root, outside

    def lock(self, path):
        """Holds PATH open with no sharing from a Windows process of the same
        prefix (Wine enforces sharing between its own processes only) until
        the test ends; returns once it is held."""
        ready, release = os.path.join(self.tmp, "lock.ready"), os.path.join(self.tmp, "lock.release")
        proc = self.prefix.popen([self.child, "lock", self.win(path), self.win(ready), self.win(release)])

        def unlock():
            open(release, "wb").close()
            vektest._wait(proc, vektest.PROGRAM_TIMEOUT_S, "the locking child")
        self.addCleanup(unlock)
        for _ in range(vektest.PROGRAM_TIMEOUT_S * 10):
            if os.path.exists(ready) or proc.poll() is not None:
                break
            time.sleep(0.1)
        self.assertTrue(os.path.exists(ready), f"the child did not lock {path} (exit {proc.poll()})")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_file_commands_over_a_tree(self):
        root, outside = self.tree()
        self.lock(os.path.join(root, "locked.txt"))
        r = self.win(root) + "\\"
        s = compose.Setup(title="File Test")
        s.line("Set Variable", "EMPTY", "")
        # (command and parameters, variable, expected value)
        rows = [
            (("Does File/Folder Exist", "EXISTS", r + "link", "FALSE"), "EXISTS", "TRUE"),
            (("Get File Size", "SIZE", r + "keep.log"), "SIZE", "4"),
            (("Is File Locked", r + "a.txt", "LOCKED"), "LOCKED", "FALSE"),
            (("Is File Locked", r + "locked.txt", "HELD"), "HELD", "TRUE"),
            (("Check File Version", "NEWER", r + "a.txt", "FALSE", "", "0.0.0.1"), "NEWER", "FALSE"),
        ]
        checks = []
        for i, (line, variable, expected) in enumerate(rows):
            s.line(*line)
            checks.append((variable, EQUALS, expected))
        # Wine lists a folder in no fixed order: the lists go to files and are checked below.
        found_file = os.path.join(self.tmp, "found.txt")
        everything_file = os.path.join(self.tmp, "everything.txt")
        s.line("Find All Files", r + "*.txt", "TRUE", "FALSE", "FOUND")
        s.line("Find All Files", r + "*.*", "TRUE", "TRUE", "EVERYTHING")
        s.line("Write to Text File", self.win(found_file), "$FOUND$", "FALSE")
        s.line("Write to Text File", self.win(everything_file), "$EVERYTHING$", "FALSE")
        s.line("Write to Text File", r + "utf16.txt", "new", "FALSE")
        s.line("Write to Text File", r + "broken.txt", "new", "FALSE")
        s.line("Write to Text File", r + "locked.txt", "new", "FALSE")
        s.line("Write to Text File", r + "made.txt", "first", "FALSE")
        s.line("Read from Text File", "#READALL\\" + r + "made.txt", "MADE", "MADE_EOF")
        checks += [("MADE", EQUALS, "first"), ("MADE_EOF", EQUALS, "TRUE")]
        # Empty folder parameters, roots and bare drives delete nothing.
        for line in (("Remove Directory", "$EMPTY$"), ("Delete Files Recursive", "$EMPTY$\\*.*"),
                     ("Remove Directory", "C:"), ("Remove Directory", "C:\\"),
                     ("Delete Files Recursive", "C:\\*.*")):
            s.line(*line)
        s.line("Does File/Folder Exist", "WINDOWS_KEPT", "C:\\windows\\system32", "FALSE")
        checks.append(("WINDOWS_KEPT", EQUALS, "TRUE"))
        s.line("Delete Files Recursive", r + "sub\\*.txt")
        s.line("Remove Directory", r + "link")
        check_lines(s, checks)
        s.line("Terminate with Exit Code", "42")

        exe, temp = build(self, s)
        log_path = os.path.join(os.path.dirname(exe), "setup.log")
        # With the current folder on the prefix's C:, a refused root can only ever have been the prefix's.
        result = self.prefix.launch(self.win(exe), "/s /l=" + self.win(log_path), env_for(temp, self.win),
                                    cwd="C:\\")
        log = read_log(log_path)
        self.assertEqual(result.code, 42, (result, log))

        # Files after: the link's target untouched, the tree's own files as the commands left them.
        self.assertEqual(self.read(os.path.join(outside, "precious.txt")), b"precious")
        self.assertTrue(os.path.islink(os.path.join(root, "link")) or not os.path.exists(os.path.join(root, "link")))
        self.assertFalse(os.path.exists(os.path.join(root, "sub", "x.txt")))
        self.assertFalse(os.path.exists(os.path.join(root, "sub", "deep")))
        # Through the loop link the tree's own a.txt matched "sub\\*.txt": it must still be there.
        self.assertEqual(self.read(os.path.join(root, "a.txt")), b"alpha")
        self.assertEqual(self.read(os.path.join(root, "utf16.txt")), "\ufeffold\r\nnew\r\n".encode("utf-16-le"))
        self.assertEqual(self.read(os.path.join(root, "broken.txt")), b"\xef\xbb\xbfok\xc3\x28\r\n")
        self.assertEqual(self.read(os.path.join(root, "locked.txt")), b"locked\r\n")
        self.assertEqual(self.read(os.path.join(root, "made.txt")), b"\xef\xbb\xbffirst\r\n")

        found = self.listed(found_file)
        self.assertEqual(sorted(found), sorted(r + n for n in [
            "a.txt", "broken.txt", "locked.txt", "utf16.txt", "sub\\x.txt", "sub\\deep\\y.txt"]))
        everything = self.listed(everything_file)
        self.assertEqual(sorted(everything), sorted(r + n for n in [
            "a.txt", "broken.txt", "keep.log", "locked.txt", "utf16.txt", "link", "sub", "sub\\x.txt",
            "sub\\deep", "sub\\deep\\y.txt", "sub\\loop"]))
        for i, path in enumerate(everything):
            folder = path[:path.rfind("\\")]
            if folder + "\\" != r:
                self.assertGreater(everything.index(folder), i, f"{folder} listed before its content {path}")
            else:
                later_folders = [p for p in everything[i + 1:] if p.count("\\") == path.count("\\") and
                                 p[len(r):] in ("link", "sub")]
                if path[len(r):] not in ("link", "sub"):
                    self.assertEqual(later_folders, [], f"a file of the folder ({path}) before its subfolders")

    def listed(self, path):
        text = self.read(path).decode("utf-8-sig").rstrip("\r\n")
        return text.split("|") if text else []


if __name__ == "__main__":
    import unittest
    unittest.main()
