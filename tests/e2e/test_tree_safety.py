"""Recursive deletes and moves aimed at roots, and moves through folder links,
end to end in throw-away prefixes (throwaway_prefix.py): a delete that escapes
its folder there reaches nothing of this machine's.

Every spelling of a drive root is tried from a setup whose current folder is
on the drive it names (D:\\r\\x\\ on the throw-away drive, and C:\\, the
prefix's own), where "D:" alone names that current folder; the share roots
through a share of the throw-away drive. Nothing may be deleted or moved. A
native copy and move of a folder holding a link to a folder outside it must
leave what lies behind the link where it was, and copy none of it."""
import hashlib
import os

from interpreter_setups import build, compose, env_for, read_log
from throwaway_prefix import ThrowAwayTestCase

EXIT_CODE = 42
SERVER, SHARE = "vekhost", "share"
# Wine gives each drive a volume name ending in the letter's code (0x44: D).
D_VOLUME = "\\\\?\\Volume{00000000-0000-0000-0000-000000000044}\\"


def root_spellings(d):
    """Script lines aimed at the root of drive D ("D:"), every one to be refused:
    (command, parameters)."""
    remove = [d + "\\", d, d + "/", d + "//", d + "\\/", d + "\\.", d + "\\..\\", d + "\\r\\x\\..\\..\\",
              d + "..\\..\\..", d + "$EMPTY$", "$EMPTY$" + d + "\\$EMPTY$", "\\\\?\\" + d + "\\", "\\\\?\\" + d,
              "\\\\.\\" + d + "\\", "//?/" + d + "/", "$EMPTY$\\\\?\\" + d + "\\$EMPTY$", "\\", "..\\..\\.."]
    recursive = [d + "\\*.*", d + "\\*.txt", d + "*.*", d + "/*.*", d + "\\.\\*.txt", d + "\\r\\..\\*.*",
                 "\\\\?\\" + d + "\\*.*", "$EMPTY$" + d + "\\$EMPTY$*.*", "\\*.*"]
    lines = [("Remove Directory", [p]) for p in remove]
    lines += [("Delete Files Recursive", [p]) for p in recursive]
    # Delete Files: 1 folder, 2 mask, 3 and 4 when (at least one true).
    lines += [("Delete Files", [f, m, "TRUE", "FALSE"]) for f, m in
              [(d + "\\", "*.*"), (d, "*.txt"), ("\\\\?\\" + d + "\\", "*.*"), (d + "\\r", "..\\*.*"),
               (d + "/", "*.txt")]]
    # Copy/Move Local Files: 1 source folder, 2 mask, 3 target folder, 4 new name, 5 copy, 6 "|recurse".
    lines += [("Copy/Move Local Files", [f, m, d + "\\moved", "", "FALSE", "|TRUE"]) for f, m in
              [(d + "\\", "*.*"), (d, "*.txt"), ("\\\\?\\" + d, "*.*"), (d + "\\r\\x\\..\\..", "*.*")]]
    return lines


def share_spellings(server, share):
    unc, long_unc = "\\\\" + server + "\\" + share, "\\\\?\\UNC\\" + server + "\\" + share
    lines = [("Remove Directory", [p]) for p in
             [unc, unc + "\\", "//" + server + "/" + share + "/", long_unc, long_unc + "\\sub\\..\\"]]
    lines += [("Delete Files Recursive", [p]) for p in [unc + "\\*.*", long_unc + "\\*.txt"]]
    lines += [("Delete Files", [unc, "*.*", "TRUE", "FALSE"]),
              ("Copy/Move Local Files", [unc + "\\", "*.*", unc + "\\moved", "", "FALSE", "|TRUE"])]
    return lines


def script(lines):
    s = compose.Setup(title="Tree Safety")
    s.line("Set Variable", "EMPTY", "")
    s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
    s.line("Set Variable", "NATIVE_ERROR", "IGNORE")
    for command, params in lines:
        s.line(command, *params)
    s.line("Terminate with Exit Code", str(EXIT_CODE))
    return s


def tree(base, skip=()):
    """{relative path: (size, SHA-256) or "folder" or "link -> target"} of BASE, links not followed."""
    found = {}
    for folder, subfolders, files in os.walk(base):
        rel_folder = os.path.relpath(folder, base)
        if any(rel_folder == s or rel_folder.startswith(s + os.sep) for s in skip):
            subfolders[:] = []
            continue
        for name in list(subfolders):
            path = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if os.path.islink(path):
                found[rel] = "link -> " + os.readlink(path)
                subfolders.remove(name)
            elif rel not in skip:
                found[rel] = "folder"
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if rel in skip:
                continue
            if os.path.islink(path):
                found[rel] = "link -> " + os.readlink(path)
                continue
            with open(path, "rb") as f:
                found[rel] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
    return found


def plant(base, files):
    for rel, text in files.items():
        path = os.path.join(base, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class RootTestCase(ThrowAwayTestCase):
    def run_lines(self, lines, folder, cwd):
        """Composes LINES into FOLDER (a Linux path in the prefix) and runs it
        silently with CWD as its current folder; returns the setup log."""
        exe, temp = build(self, script(lines), folder=folder)
        log = os.path.join(folder, "setup.log")
        result = self.prefix.launch(self.win(exe), "/s /l=" + self.win(log), env_for(temp, self.win), cwd=cwd)
        lines_logged = read_log(log) or []
        self.assertEqual(EXIT_CODE, result.code, (result, lines_logged[-40:]))
        return lines_logged

    def assert_all_refused(self, lines, log):
        refused = [line for line in log if "refused" in line]
        self.assertEqual(len(lines), len(refused), "lines not refused:\n" + "\n".join(
            f"{c} {p}" for c, p in lines) + "\nrefusals:\n" + "\n".join(refused))

    def assert_unchanged(self, before, after, what):
        gone = sorted(set(before) - set(after))
        changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
        self.assertEqual(([], []), (gone[:20], changed[:20]), f"{what}: deleted or moved, changed")


class DriveRootFromItsOwnDriveTest(RootTestCase):
    """The setup on D:\\r\\x\\, its current folder, with D: the throw-away drive."""

    def test_every_spelling_of_the_drive_root_deletes_and_moves_nothing(self):
        drive = self.prefix.drive
        plant(drive, {"top.txt": "top", "top.log": "log", "r/r.txt": "r", "r/x/x.txt": "x",
                      "deep/a/b.txt": "b", "shared/s.txt": "s", "shared/sub/t.txt": "t"})
        self.prefix.share(SERVER, SHARE, os.path.join(drive, "shared"))
        setup_folder = os.path.join(drive, "r", "x")
        lines = root_spellings("D:") + [("Remove Directory", [D_VOLUME])] + share_spellings(SERVER, SHARE)
        # The run's own files: its temp folder and its log.
        skip = (os.path.join("r", "x", "temp"), os.path.join("r", "x", "setup.log"))
        os.makedirs(setup_folder, exist_ok=True)
        before = tree(drive, skip)
        log = self.run_lines(lines, setup_folder, "D:\\r\\x\\")
        after = tree(drive, skip)
        self.assert_unchanged(before, after, "D:")
        self.assertFalse(os.path.exists(os.path.join(drive, "moved")), "moved off the root")
        self.assertFalse(os.path.exists(os.path.join(drive, "shared", "moved")), "moved off the share")
        self.assert_all_refused(lines, log)


class DriveRootFromTheRootTest(RootTestCase):
    """The setup on D:, its current folder C:\\, the prefix's own drive."""

    def test_every_spelling_of_the_current_drive_root_deletes_and_moves_nothing(self):
        drive_c = os.path.join(self.prefix.prefix, "drive_c")
        plant(drive_c, {"vek-root.txt": "root", "r/r.txt": "r", "r/x/x.txt": "x"})
        lines = root_spellings("C:")
        # What the run itself writes on C: (the engine cache, the registry's files there).
        skip = ("ProgramData", os.path.join("users", "nobody", "AppData"), os.path.join("windows", "temp"))
        before = tree(drive_c, skip)
        log = self.run_lines(lines, os.path.join(self.tmp, "setup"), "C:\\")
        after = tree(drive_c, skip)
        self.assert_unchanged(before, after, "C:")
        self.assertTrue(os.path.isdir(os.path.join(drive_c, "windows", "system32")))
        self.assertFalse(os.path.exists(os.path.join(drive_c, "moved")), "moved off the root")
        self.assert_all_refused(lines, log)


class MoveThroughLinkTest(RootTestCase):
    """C:\\mv\\src\\lnk leads to C:\\mv\\outside: a native copy and a native
    move of C:\\mv\\src\\*.* take the source's own files only."""

    def test_copy_and_move_leave_what_lies_behind_a_link(self):
        drive_c = os.path.join(self.prefix.prefix, "drive_c")
        for kind, copy in (("mv", "FALSE"), ("cp", "TRUE")):
            with self.subTest(kind):
                base = os.path.join(drive_c, kind)
                plant(base, {"src/a.txt": "a", "src/sub/b.txt": "b", "outside/o.txt": "o",
                             "outside/deep/o2.txt": "o2"})
                os.symlink(os.path.join(base, "outside"), os.path.join(base, "src", "lnk"))
                outside_before = tree(os.path.join(base, "outside"))
                source_before = tree(os.path.join(base, "src"))
                win = "C:\\" + kind + "\\"
                # Copy/Move Local Files: 1 source folder, 2 mask, 3 target folder, 4 new name, 5 copy, 6 "|recurse".
                lines = [("Copy/Move Local Files", [win + "src", "*.*", win + "dst", "", copy, "|TRUE"])]
                self.run_lines(lines, os.path.join(self.tmp, kind), "C:\\")
                self.assertEqual(outside_before, tree(os.path.join(base, "outside")), "the outside folder changed")
                self.assertEqual({"a.txt", "sub", os.path.join("sub", "b.txt")},
                                 set(tree(os.path.join(base, "dst"))), "what the target holds")
                source_after = tree(os.path.join(base, "src"))
                if copy == "TRUE":
                    self.assertEqual(source_before, source_after)
                else:
                    self.assertEqual({"lnk": source_before["lnk"], "sub": "folder"}, source_after)
                self.assertTrue(os.path.islink(os.path.join(base, "src", "lnk")))


if __name__ == "__main__":
    import unittest
    unittest.main()
