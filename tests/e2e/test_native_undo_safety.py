"""Native installs whose undo must never lose the user's data, measured by
snapshots taken before the install inside a throw-away prefix (these runs move
the user's files and remove folders):

- "Copy/Move Local Files" moves the user's documents into the product's
  folder; a forced abort afterwards rolls the install back, and the uninstall
  of a completed install undoes it: both move the documents back.
- After an install that replaced a file and a registry value of the user's,
  the undo logs are damaged: a data log cut in the middle of a line, random
  bytes in the elements and weight logs, one line removed from the elements
  log. Each uninstall then ends with ERROR and a LASTERROR that names the log
  and the line, and changes nothing; with the logs put back, the uninstall
  leaves the machine as it was before the install."""
import os
import random
import shutil
import unittest
import uuid

import snapshots
from interpreter_setups import EQUALS, build, compose, env_for, read_log
from throwaway_prefix import ThrowAwayTestCase

DONE_CODE = 77
HEADER = "00000020"
HKLM_SOFTWARE = "HKLM\\SOFTWARE\\"
UNINSTALL_KEY = HKLM_SOFTWARE + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
IDENT_CACHE_KEY = HKLM_SOFTWARE + "Torvelin\\Kestrune\\Ident.Cache\\"
SUFFIXES = (".native.elements.log", ".native.data.log", ".native.weight.log", ".native.bitness.log")
# The random bytes written into the logs are the same on every run.
RANDOM_SEED = 29


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


class Product:
    def __init__(self, tmp):
        self.id = uuid.uuid4().hex[:10]
        self.title = "VekUndo" + self.id
        self.product, self.revision = new_code(), new_code()
        self.key = "Software\\VekUndo-" + self.id
        self.cache = "C:\\ProgramData\\" + self.revision
        self.docs = os.path.join(tmp, "docs")
        self.app = os.path.join(tmp, "app")
        self.report = os.path.join(tmp, "report.txt")

    def registry(self):
        return ["HKCU\\" + self.key, UNINSTALL_KEY + self.title, IDENT_CACHE_KEY + self.product]


class NativeUndoSafetyTest(ThrowAwayTestCase):
    def setUp(self):
        super().setUp()
        self.p = Product(self.tmp)

    # ---- the machine ----------------------------------------------------------

    def linux(self, windows_path):
        """A path on the prefix's C: or the throw-away D: as seen from Linux."""
        if windows_path[:2].upper() == "D:":
            return self.prefix.path(windows_path)
        return os.path.join(self.prefix.prefix, "drive_c", *[part for part in windows_path[3:].split("\\") if part])

    def snapshot(self):
        folders = [self.p.docs, self.p.app, self.p.cache]
        return snapshots.take(self.p.registry(), folders, prefix=self.prefix)

    def assert_same(self, before, after, what, log, ignore=()):
        changes = snapshots.diff(before, after, ignore)
        self.assertEqual([], changes, "%s left the machine changed:\n%s\n%s" % (
            what, "\n".join(changes), "\n".join(log or [])[-3000:]))

    def reg_add(self, key, name, data):
        done = self.prefix.wine(["reg", "add", "HKCU\\" + key, "/v", name, "/d", data, "/f"])
        self.assertEqual(0, done.returncode, done.stderr)

    # ---- the setup ------------------------------------------------------------

    def setup_for(self, install_lines):
        """The product's setup: with REMOVE=TRUE it uninstalls and reports its
        result and LASTERROR into the report file; else INSTALL_LINES, then
        "Apply Changes"."""
        p = self.p
        s = compose.Setup(title=p.title, product_code=p.product, revision_code=p.revision)
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("Set Variable", "NATIVE_ERROR", "ABORT")
        s.line("Set Variable", "NATIVE_OVERWRITE", "ALWAYS")
        s.line("Set Variable", "NATIVE_OVERWRITE_OLDER", "TRUE")
        s.line("Set Variable", "RESULT", "")
        s.line("If", "REMOVE", EQUALS, "TRUE", "")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("Write to Text File", self.win(p.report), "$RESULT$|$LASTERROR$", "FALSE")
        s.line("Else")
        install_lines(s)
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("End")
        s.line("Terminate with Exit Code", str(DONE_CODE))
        return s

    def run_setup(self, program, cmdline="/s"):
        """Runs PROGRAM (a Windows path) silently; returns (exit code, log lines)."""
        log = os.path.join(self.tmp, "setup-%s.log" % uuid.uuid4().hex[:6])
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp, exist_ok=True)
        result = self.prefix.launch(program, cmdline + " /l=" + self.win(log), env_for(temp, self.win))
        return result.code, read_log(log) or []

    def uninstall(self):
        """Uninstalls through the cached engine; returns (exit code, log, report)."""
        if os.path.exists(self.p.report):
            os.unlink(self.p.report)
        engine = self.cached_engine()
        code, log = self.run_setup(engine, "/s REMOVE=TRUE MODIFY=FALSE")
        report = ""
        if os.path.exists(self.p.report):
            with open(self.p.report, encoding="utf-8-sig") as f:
                report = f.read().strip()
        return code, log, report

    def cached_engine(self):
        done = self.prefix.wine(["reg", "query", UNINSTALL_KEY + self.p.title, "/v", "UninstallString"])
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            if "UninstallString" in line:
                value = line.split("REG_SZ", 1)[1].strip()
                engine = value.split('"')[1]
                self.assertTrue(engine.lower().startswith(self.p.cache.lower()), engine)
                return engine
        raise AssertionError("the install registered no uninstaller")

    # ---- the move -------------------------------------------------------------

    def prepare_docs(self):
        files = {"d1.txt": b"the user's first", "d2.txt": b"the user's second",
                 os.path.join("sub", "d3.txt"): b"the user's third", "keep.doc": b"not moved"}
        for name, data in files.items():
            path = os.path.join(self.p.docs, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def move_setup(self, fail):
        p = self.p

        def lines(s):
            # Copy/Move Local Files: 1 source, 2 mask, 3 target, 4 new name, 5 copy, 6 "|" recurse.
            s.line("Copy/Move Local Files", self.win(p.docs), "*.txt", self.win(os.path.join(p.app, "moved")), "",
                   "FALSE", "|TRUE")
            s.line("Write Registry", "0", "1", p.key, "Installed", "yes", "TRUE", "STRING")
            if fail:
                # Not a number: the write fails, and NATIVE_ERROR answers with abort.
                s.line("Write Registry", "0", "1", p.key, "Broken", "not a number", "FALSE", "TRUE")
        exe, _ = build(self, self.setup_for(lines))
        return self.win(exe)

    def test_a_rollback_after_a_move_moves_the_files_back(self):
        self.prepare_docs()
        before = self.snapshot()
        code, log = self.run_setup(self.move_setup(fail=True))
        self.assertNotEqual(DONE_CODE, code, "the failed operation did not end the script")
        self.assertIn("Broken", "\n".join(log))
        self.assertIn("<NATIVE ROLLBACK>", "\n".join(log))
        self.assert_same(before, self.snapshot(), "the rollback after the move", log)

    def test_the_uninstall_of_a_move_moves_the_files_back(self):
        self.prepare_docs()
        before = self.snapshot()
        code, log = self.run_setup(self.move_setup(fail=False))
        self.assertEqual(DONE_CODE, code, "\n".join(log)[-3000:])
        self.assertTrue(os.path.exists(os.path.join(self.p.app, "moved", "sub", "d3.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.p.docs, "d1.txt")))
        code, log, report = self.uninstall()
        self.assertEqual(DONE_CODE, code, "\n".join(log)[-3000:])
        self.assertTrue(report.startswith("COMPLETE|"), report)
        self.assert_same(before, self.snapshot(), "the uninstall of the move", log)

    # ---- damaged logs ---------------------------------------------------------

    def damaged_log_setup(self):
        p = self.p
        payload = os.path.join(self.tmp, "payload")
        os.makedirs(os.path.join(payload, "bin"))
        with open(os.path.join(payload, "readme.txt"), "wb") as f:
            f.write(b"the product's readme")
        for i in range(3):
            with open(os.path.join(payload, "bin", "file%d.dat" % i), "wb") as f:
                f.write(bytes([i]) * 100)

        def lines(s):
            # Install Files: 3 target folder, 4-6 attributes, 7 fail when a file is not installed,
            # 9 self-register, 10 shared, 11 permanent, 12 only when missing.
            s.line("Install Files", "", "", self.win(p.app), "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
                   "FALSE", "FALSE", header=HEADER)
            s.line("Write Registry", "0", "1", p.key, "Kept", "the product's value", "TRUE", "STRING")
            s.line("Write Registry", "0", "1", p.key + "\\New\\Deeper", "Name", "value", "TRUE", "STRING")
            s.line("Create Folder", self.win(os.path.join(p.app, "data", "logs")))
        setup = self.setup_for(lines)
        files = [["readme.txt", ""]] + [["bin\\file%d.dat" % i, "bin"] for i in range(3)]
        setup.file_groups = [{"header": HEADER, "files": files}]
        exe, _ = build(self, setup)
        # Install Files takes its sources from the data folder beside the setup.
        shutil.copytree(payload, os.path.join(os.path.dirname(exe), "data"))
        return self.win(exe)

    def test_damaged_logs_change_nothing_and_keep_what_a_later_uninstall_needs(self):
        p = self.p
        os.makedirs(p.app)
        with open(os.path.join(p.app, "readme.txt"), "wb") as f:
            f.write(b"the user's readme")
        self.reg_add(p.key, "Kept", "the user's value")
        before = self.snapshot()
        code, log = self.run_setup(self.damaged_log_setup())
        self.assertEqual(DONE_CODE, code, "\n".join(log)[-3000:])
        installed = self.snapshot()
        self.assertNotEqual([], snapshots.diff(before, installed), "the install changed nothing")

        base = self.linux(self.p.cache + "\\" + p.product)
        # Every run rewrites the state file in the cache when it ends, whatever its uninstall did.
        state_file = [self.p.cache + "\\setup.dat"]
        whole = {}
        for suffix in SUFFIXES:
            with open(base + suffix, "rb") as f:
                whole[suffix] = f.read()
        rng = random.Random(RANDOM_SEED)

        def line_at(data, offset):
            return data[:offset].count(b"\n") + 1

        def cut_data(logs):
            data = logs[".native.data.log"]
            third = data.index(b"\r\n", data.index(b"\r\n") + 2) + 2
            logs[".native.data.log"] = data[:third + 4]
            return ".native.data.log", 3

        def random_bytes(logs):
            for suffix in (".native.elements.log", ".native.weight.log"):
                data = logs[suffix]
                at = len(data) // 2
                logs[suffix] = data[:at] + bytes(rng.randrange(0x80, 0x100) for _ in range(6)) + data[at + 6:]
            elements = logs[".native.elements.log"]
            return ".native.elements.log", line_at(elements, len(elements) // 2)

        def drop_element_line(logs):
            lines = logs[".native.elements.log"].split(b"\r\n")
            del lines[len(lines) // 2]
            logs[".native.elements.log"] = b"\r\n".join(lines)
            return None, None

        for name, damage in (("a data log cut in the middle of a line", cut_data),
                             ("random bytes in the elements and weight logs", random_bytes),
                             ("one line removed from the elements log", drop_element_line)):
            with self.subTest(name):
                logs = dict(whole)
                log_name, line = damage(logs)
                for suffix, data in logs.items():
                    with open(base + suffix, "wb") as f:
                        f.write(data)
                damaged = self.snapshot()
                code, log, report = self.uninstall()
                self.assertEqual(DONE_CODE, code, "\n".join(log)[-3000:])
                result, _, last_error = report.partition("|")
                self.assertEqual("ERROR", result, report)
                self.assertTrue(last_error.startswith("The undo log " + self.p.cache + "\\" + p.product + ".native."),
                                last_error)
                if log_name:
                    self.assertIn("%s is damaged at line %d:" % (log_name, line), last_error)
                self.assert_same(damaged, self.snapshot(), "the uninstall with " + name, log, state_file)
            for suffix, data in whole.items():
                with open(base + suffix, "wb") as f:
                    f.write(data)

        self.assert_same(installed, self.snapshot(), "the uninstalls with damaged logs", [], state_file)
        code, log, report = self.uninstall()
        self.assertEqual(DONE_CODE, code, "\n".join(log)[-3000:])
        self.assertTrue(report.startswith("COMPLETE|"), report)
        self.assert_same(before, self.snapshot(), "the uninstall with the logs whole", log)


if __name__ == "__main__":
    unittest.main()
