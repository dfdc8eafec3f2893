"""A native install measured by snapshots taken inside the prefix: files (one
over an existing file), registry values (new keys, an overwrite, an APPEND),
INI entries (in a new file and in the user's own), an environment value, a
folder, a shortcut and a file type, with "Apply Changes". Each way out of it
must leave the snapshot as it was before: the uninstall from the engine
cache, a forced abort in immediate and in delayed mode, and a run killed from
outside that the next start of the same setup rolls back."""
import os
import shutil
import signal
import time
import unittest
import uuid

import snapshots
import vektest
from interpreter_setups import DEFINED, build, compose, env_for, read_log

HEADER = "00000020"
SHARED_HEADER = "00000021"
SHARED_DLLS = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls"
DONE_CODE = 77
STOP_CODE = 5
# A run that is killed is held by a "Sleep" long past any wait of the test.
HOLD_MS = 600000
KILL_WAIT_S = 120
UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


class Product:
    """The names of one test's setup: every key, folder and value is its own."""

    def __init__(self, tmp):
        self.id = uuid.uuid4().hex[:10]
        self.title = "VekSnap" + self.id
        self.product, self.revision = new_code(), new_code()
        self.key = "Software\\VekTest-" + self.id
        self.prog_id = "VekSnap.Doc" + self.id
        self.extension = ".vs" + self.id
        self.env_name = "VEKSNAP_" + self.id.upper()
        self.app = os.path.join(tmp, "app")
        self.menu = os.path.join(tmp, "menu")
        self.user_ini = os.path.join(tmp, "userdata", "user.ini")
        self.payload = os.path.join(tmp, "payload")
        # Names that only this test's lines in shared keys carry.
        self.markers = [self.env_name.lower()] + [
            part.lower() for part in tmp.split(os.sep) if part.startswith("vek-e2e-")]

    def registry(self):
        return ["HKCU\\" + self.key, "HKCU\\Software\\Classes\\" + self.prog_id,
                "HKCU\\Software\\Classes\\" + self.extension, UNINSTALL_KEY + self.title]

    def folders(self):
        return [self.app, self.menu, os.path.dirname(self.user_ini)]


def reg(*args):
    return vektest.wine(["reg"] + list(args))


def prepare_machine(test, p, files=6, size=2000):
    """What the user had before: the target folder with a file the install
    replaces, a key with a value it overwrites and a list it appends to, and
    an INI file of the user's with a key it overwrites."""
    os.makedirs(p.app)
    os.makedirs(os.path.dirname(p.user_ini))
    with open(os.path.join(p.app, "readme.txt"), "w") as f:
        f.write("the user's old readme")
    os.utime(os.path.join(p.app, "readme.txt"), (978307200, 978307200))  # 2001
    with open(p.user_ini, "w", newline="\r\n") as f:
        f.write("[Mine]\nColour=blue\n[App]\nPath=C:\\old\n")
    test.addCleanup(reg, "delete", "HKCU\\" + p.key, "/f")
    test.addCleanup(reg, "delete", "HKCU\\Software\\Classes\\" + p.prog_id, "/f")
    test.addCleanup(reg, "delete", "HKCU\\Software\\Classes\\" + p.extension, "/f")
    test.addCleanup(reg, "delete", "HKCU\\Environment", "/v", p.env_name, "/f")
    test.addCleanup(reg, "delete", UNINSTALL_KEY + p.title, "/f")
    for args in (("/v", "Kept", "/d", "old value"), ("/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b")):
        done = reg("add", "HKCU\\" + p.key, *args, "/f")
        test.assertEqual(0, done.returncode, done.stderr)
    os.makedirs(os.path.join(p.payload, "bin"))
    for i in range(files):
        with open(os.path.join(p.payload, "bin", "file%03d.dat" % i), "wb") as f:
            f.write(bytes((i + j) % 251 for j in range(size)))
    with open(os.path.join(p.payload, "readme.txt"), "w") as f:
        f.write("the new readme")
    # A file another product shares: the install counts it once more, the uninstall once less.
    for folder in (p.payload, p.app):
        with open(os.path.join(folder, "shared.dll"), "wb") as f:
            f.write(b"shared by two products")
    os.utime(os.path.join(p.app, "shared.dll"), (978307200, 978307200))
    shared = vektest.winpath(os.path.join(p.app, "shared.dll"))
    test.addCleanup(reg, "delete", SHARED_DLLS, "/v", shared, "/f")
    done = reg("add", SHARED_DLLS, "/v", shared, "/t", "REG_DWORD", "/d", "1", "/f")
    test.assertEqual(0, done.returncode, done.stderr)


def take(p):
    lines = snapshots.take(p.registry(), p.folders())
    # The environment key is shared with the rest of the prefix: only this test's value.
    shared = snapshots.take(["HKCU\\Environment", SHARED_DLLS])
    return lines + [line for line in shared if any(marker in line.lower() for marker in p.markers)]


def install_lines(setup, p, delayed=False, fail=False, hold=False, shared=False):
    setup.line("Set Variable", "NATIVE_ENGINE", "TRUE")
    setup.line("Set Variable", "NATIVE_ERROR", "ABORT")
    if delayed:
        setup.line("Set Variable", "DELAYUNTIL_APPLYCHANGES", "TRUE")
    setup.line("Set Variable", "TARGETDIR", vektest.winpath(p.app))
    # Started with STOP=TRUE, the run does only what every start does first.
    setup.line("If", "STOP", DEFINED, "", "")
    setup.line("Terminate with Exit Code", str(STOP_CODE))
    setup.line("End")
    setup.line("If", "REMOVE", "0", "TRUE", "")
    setup.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
    setup.line("Else")
    # Install Files: 3 target folder, 4-6 attributes, 7 fail when a file is not installed,
    # 9 self-register, 10 shared, 11 permanent, 12 only when missing.
    setup.line("Install Files", "", "", "$TARGETDIR$", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
               "FALSE", "FALSE", header=HEADER)
    if shared:
        setup.line("Install Files", "", "", "$TARGETDIR$", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "TRUE",
                   "FALSE", "FALSE", header=SHARED_HEADER)
    if hold:
        setup.line("Sleep", str(HOLD_MS))
    # Write Registry: 1 permanence, 2 root code, 3 key, 4 value name, 5 data, 6 string flag, 7 type.
    setup.line("Write Registry", "0", "1", p.key + "\\New\\Deeper", "Name", "value", "TRUE", "STRING")
    setup.line("Write Registry", "0", "1", p.key, "Kept", "overwritten", "TRUE", "STRING")
    setup.line("Write Registry", "0", "1", p.key, "List", "c", "FALSE", "APPEND")
    # Edit INI File: 1 folder, 2 file, 3 mode, 4 section, 5 key, 6 value.
    setup.line("Edit INI File", "$TARGETDIR$", "settings.ini", "0", "Main", "Mode", "installed")
    setup.line("Edit INI File", vektest.winpath(os.path.dirname(p.user_ini)), "user.ini", "0", "App", "Path",
               "$TARGETDIR$")
    setup.line("Edit INI File", vektest.winpath(os.path.dirname(p.user_ini)), "user.ini", "0", "App", "Added", "1")
    # Set Environment: 1 name, 2 value, 3 mode, 4 position, 5 record, 6 system.
    setup.line("Set Environment", p.env_name, "$TARGETDIR$", "0", "2", "TRUE", "FALSE")
    setup.line("Create Folder", "$TARGETDIR$\\data\\logs")
    # Create Shortcut: 1 target, 2 name, 3 folder, 4 description, 5 arguments, 6 working folder,
    # 7 icon file, 8 icon index, 9 show mode.
    setup.line("Create Shortcut", "$TARGETDIR$\\bin\\file000.dat", "App", vektest.winpath(p.menu), "The app", "",
               "$TARGETDIR$", "", "0", "0")
    # Create File Type: 1 ProgId|open-with, 2 program|user choice, 3 description, 4 icon file|per machine,
    # 5 icon index|per user, 6 extensions, 7 verbs.
    setup.line("Create File Type", p.prog_id + "|TRUE", "$TARGETDIR$\\bin\\file000.dat|FALSE", "Vek document",
               "|FALSE", "|TRUE", p.extension, '"open,%1"')
    if fail:
        # Not a number: the write fails, and NATIVE_ERROR answers with abort.
        setup.line("Write Registry", "0", "1", p.key, "Broken", "not a number", "FALSE", "TRUE")
    setup.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
    setup.line("End")
    setup.line("Terminate with Exit Code", str(DONE_CODE))


def make_setup(test, p, name="setup.exe", **kw):
    setup = compose.Setup(title=p.title, product_code=p.product, revision_code=p.revision)
    files = [["readme.txt", ""]] + [["bin\\" + n, "bin"] for n in sorted(os.listdir(os.path.join(p.payload, "bin")))]
    setup.file_groups = [{"header": HEADER, "files": files},
                         {"header": SHARED_HEADER, "files": [["shared.dll", ""]]}]
    install_lines(setup, p, **kw)
    exe, temp = build(test, setup, name=name)
    # Install Files takes its sources from the data folder beside the setup.
    shutil.copytree(p.payload, os.path.join(os.path.dirname(exe), "data"))
    return exe, temp


def start(exe, temp, cmdline="/s"):
    log = os.path.join(os.path.dirname(temp), "setup-%s.log" % uuid.uuid4().hex[:6])
    running = vektest.Launch(exe, cmdline + " /l=" + vektest.winpath(log), env=env_for(temp))
    return running, log


def run(exe, temp, cmdline="/s"):
    running, log = start(exe, temp, cmdline)
    result = running.finish()
    return result.code, "\n".join(read_log(log) or [])


def cached_engine(p):
    """The cached engine the install registered as its UninstallString."""
    done = reg("query", UNINSTALL_KEY + p.title, "/v", "UninstallString")
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        if "UninstallString" in line:
            value = line.split("REG_SZ", 1)[1].strip()
            return value.split('"')[1] if value.startswith('"') else value.split(" ")[0]
    raise AssertionError("the install registered no uninstaller")


def linux_path(windows_path):
    if windows_path[:2].upper() == "Z:":
        return windows_path[2:].replace("\\", "/")
    return os.path.join(os.environ["WINEPREFIX"], "drive_" + windows_path[0].lower(),
                        *windows_path[3:].split("\\"))


def engine_pids(name):
    """Linux pids of the Wine processes running a program named NAME."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        if args and any(arg.lower().endswith("\\" + name.lower()) for arg in args[:2]):
            pids.append(int(entry))
    return pids


def wait_for(condition, what, bound_s=KILL_WAIT_S):
    deadline = time.monotonic() + bound_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not happen within %d s" % (what, bound_s))
        time.sleep(0.05)


class NativeSnapshotTest(vektest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.p = Product(self.tmp)

    def assert_back(self, before, what, log=""):
        changes = snapshots.diff(before, take(self.p))
        self.assertEqual([], changes, "%s left the machine changed:\n%s\n%s" % (what, "\n".join(changes), log[-3000:]))

    def test_install_then_uninstall_leaves_the_machine_as_before(self):
        prepare_machine(self, self.p)
        before = take(self.p)
        exe, temp = make_setup(self, self.p)
        code, log = run(exe, temp)
        self.assertEqual(DONE_CODE, code, log[-3000:])
        after = take(self.p)
        changes = "\n".join(snapshots.diff(before, after))
        for made in ("settings.ini", "file005.dat", "readme.txt", "Deeper", "Kept", "List", "App.lnk",
                     self.p.env_name, self.p.prog_id, "logs", "user.ini"):
            self.assertIn(made.lower(), changes.lower(), "the install made no change to " + made)

        uninstaller = cached_engine(self.p)
        code, log = run(linux_path(uninstaller), temp, "/s REMOVE=TRUE MODIFY=FALSE")
        self.assertEqual(DONE_CODE, code, log[-3000:])
        # The uninstall itself undoes the install; a registered product is no unfinished run.
        self.assertNotIn("unfinished installation", log)
        self.assertIn("<NATIVE UNINSTALL>", log)
        self.assert_back(before, "the uninstall", log)

    def test_forced_abort_rolls_back_in_both_modes(self):
        for mode in ("immediate", "delayed"):
            with self.subTest(mode):
                p = self.p = Product(os.path.join(self.tmp, mode))
                prepare_machine(self, p)
                before = take(p)
                exe, temp = make_setup(self, p, delayed=mode == "delayed", fail=True)
                code, log = run(exe, temp)
                if mode == "immediate":
                    self.assertNotEqual(DONE_CODE, code, "the failed operation ended the script: " + log[-3000:])
                self.assertIn("Broken", log)
                self.assert_back(before, "the rollback after the abort (%s)" % mode, log)

    def test_killed_run_is_rolled_back_by_the_next_start(self):
        p = self.p
        prepare_machine(self, p, files=300, size=40000)
        before = take(p)
        name = "killed-%s.exe" % p.id
        exe, temp = make_setup(self, p, name=name, hold=True)
        running, _ = start(exe, temp)
        first = os.path.join(p.app, "bin", "file000.dat")
        try:
            # Killed once its first file is in place: in the middle of Install
            # Files, or at the latest in the "Sleep" after it.
            wait_for(lambda: os.path.exists(first), "the first installed file")
            pids = engine_pids(name)
            self.assertTrue(pids, "no process runs " + name)
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
        finally:
            running.finish()
        self.assertNotEqual([], snapshots.diff(before, take(p)), "the killed run had changed nothing")

        code, log = run(exe, temp, "/s STOP=TRUE")
        self.assertEqual(STOP_CODE, code, log[-3000:])
        self.assertIn("unfinished installation", log)
        self.assert_back(before, "the next start after the kill", log)

    def test_stopped_uninstall_run_again_ends_like_one_uninstall(self):
        p = self.p
        prepare_machine(self, p)
        before = take(p)
        exe, temp = make_setup(self, p, shared=True)
        code, log = run(exe, temp)
        self.assertEqual(DONE_CODE, code, log[-3000:])
        # The saved old readme is out of reach: its restore fails, and the
        # error answered with abort stops the uninstall there, after the
        # shared file was counted down.
        saved = saved_copy_of(p, b"the user's old readme")
        os.rename(saved, saved + ".away")
        uninstaller = linux_path(cached_engine(p))
        code, log = run(uninstaller, temp, "/s REMOVE=TRUE MODIFY=FALSE")
        self.assertNotEqual([], snapshots.diff(before, take(p)), "the first uninstall was not stopped: " + log[-3000:])
        self.assertTrue(os.path.exists(saved + ".away"), log)
        os.rename(saved + ".away", saved)
        self.assertTrue(os.path.exists(uninstaller), "a stopped uninstall keeps its engine")
        code, log = run(uninstaller, temp, "/s REMOVE=TRUE MODIFY=FALSE")
        self.assertEqual(DONE_CODE, code, log[-3000:])
        self.assert_back(before, "the uninstall run again", log)


def saved_copy_of(p, content):
    """The copy of an overwritten file's old CONTENT that the install saved in its engine cache."""
    cache = linux_path("C:\\ProgramData\\" + p.revision)
    for folder, _, files in os.walk(cache):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read() == content:
                    return path
    raise AssertionError("no saved copy in " + cache)


if __name__ == "__main__":
    unittest.main()
