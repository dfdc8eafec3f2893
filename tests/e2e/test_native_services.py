"""Native installs that reach the service manager and files in use, each in a
prefix of its own (a fresh prefix keeps its service manager locked; a restart
runs every pending rename of its prefix):
- a service installed and started, then uninstalled: stopped and deleted,
  and the registry and the folder back to their snapshot;
- a target held open without sharing: the new bytes wait in a "move" file of
  the engine cache, the rename is pending, the run answers "REBOOT", and after
  the restart the new bytes are in place;
- a target held open with delete sharing: moved aside and written at once."""
import os
import shutil
import subprocess
import time
import unittest
import uuid

import snapshots
import vektest
from interpreter_setups import EQUALS, build, check_lines, compose
from own_prefix import OwnPrefix

TESTS = os.path.join(vektest.BUILD, "tests")
SERVICE_PROGRAM = os.path.join(TESTS, "vek_service_program.exe")
CHILD = os.path.join(TESTS, "vek_child_program.exe")
DONE = 5
SERVICES_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\"
PENDING_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"
HEADER = "00000010"
# How long the holder may take to open its file.
HOLDER_READY_S = 120


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


def setup_with(product, lines, files, more_groups=()):
    """A native setup: REMOVE=TRUE uninstalls, else LINES (command, parameters,
    header: True for HEADER, or another header's id) run and are applied."""
    s = compose.Setup(title="Native Services", product_code=product, revision_code=new_code())
    s.file_groups = [{"header": HEADER, "files": [[name, ""] for name in files]}] + list(more_groups)
    s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
    s.line("If", "REMOVE", "0", "TRUE", "")
    s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
    s.line("Else")
    for command, params, header in lines:
        s.line(command, *params, header=HEADER if header is True else header or None)
    s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
    s.line("End")
    return s


def wait_for(path, seconds, what):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not appear within {seconds} s")
        time.sleep(0.1)


class NativeServicesTest(vektest.TempDirTestCase):
    def own_prefix(self):
        prefix = OwnPrefix()
        self.addCleanup(prefix.close)
        return prefix

    def build_with_data(self, setup, files):
        exe, _ = build(self, setup)
        data = os.path.join(os.path.dirname(exe), "data")
        os.makedirs(data)
        for name, source in files.items():
            shutil.copyfile(source, os.path.join(data, name))
        return exe

    def test_service_installed_started_then_uninstalled_back_to_the_snapshot(self):
        prefix = self.own_prefix()
        product = new_code()
        name = "VekSvc" + uuid.uuid4().hex[:8]
        apps = os.path.join(self.tmp, "apps")
        os.makedirs(apps)
        app = os.path.join(apps, "app")
        started = os.path.join(self.tmp, "started.txt")
        watched = dict(registry=[SERVICES_KEY + name], folders=[apps], env=prefix.env)
        before = snapshots.take(**watched)

        # Install Service: 2 target folder, 4 name, 5 display name, 6 description, 7 shared process,
        # 8 interactive, 9 group, 10 dependencies, 11 start type, 12 error control, 13-15 account,
        # password, arguments. Control Service: 1 name, 2 start argument, 3 action, 4 start type, 5 wait.
        s = setup_with(product, [
            ("Install Service", ["", vektest.winpath(app), "", name, "Vek Test Service", "Made by the tests", "0",
                                 "FALSE", "", "", "1", "1", "", "", ""], True),
            ("Control Service", [name, vektest.winpath(started), "0", "", "TRUE"], False),
        ], ["service.exe"])
        check_lines(s, [("RESULT", EQUALS, "COMPLETE")])
        s.line("Terminate with Exit Code", str(DONE))
        exe = self.build_with_data(s, {"service.exe": SERVICE_PROGRAM})

        installed = prefix.wine([exe, "/s"])
        self.assertEqual(DONE, installed.returncode, installed.stdout)
        query = prefix.wine(["sc", "query", name]).stdout.decode("utf-8", "replace")
        self.assertIn("RUNNING", query)
        self.assertTrue(os.path.exists(started), "the service ran with its start argument")
        self.assertEqual("Made by the tests", prefix.reg_query(SERVICES_KEY + name, "Description"))
        self.assertTrue(os.path.exists(os.path.join(app, "service.exe")))

        removed = prefix.wine([exe, "/s", "REMOVE=TRUE"])
        self.assertEqual(DONE, removed.returncode, removed.stdout)
        query = prefix.wine(["sc", "query", name])
        self.assertNotEqual(0, query.returncode, query.stdout)
        snapshots.assert_same(self, before, snapshots.take(**watched), what="after the uninstall")

    def hold(self, prefix, path, mode):
        """Starts the child holding PATH ("lock": no sharing, "lockdelete": delete
        sharing); returns the file whose creation lets it go."""
        ready = path + ".ready"
        release = os.path.join(self.tmp, "release-" + uuid.uuid4().hex[:8])
        holder = subprocess.Popen([vektest.WINE_RUN, CHILD, mode, vektest.winpath(path), vektest.winpath(ready),
                                   vektest.winpath(release)], env=prefix.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def let_go():
            with open(release, "w"):
                pass
            holder.wait(timeout=vektest.PROGRAM_TIMEOUT_S)
        self.addCleanup(lambda: holder.poll() is None and let_go())
        wait_for(ready, HOLDER_READY_S, "the holder's ready mark")
        os.unlink(ready)
        return let_go

    def locked_install(self, prefix, mode, result, then=(), more_groups=()):
        app = os.path.join(self.tmp, "app")
        os.makedirs(app)
        target = os.path.join(app, "lib.dll")
        with open(target, "wb") as f:
            f.write(b"old bytes")
        payload = os.path.join(self.tmp, "lib.dll")
        with open(payload, "wb") as f:
            f.write(b"new bytes")
        let_go = self.hold(prefix, target, mode)
        product = new_code()
        # Install Files: 3 target folder, 4-6 attributes, 7 fail when missing, 9 self-register,
        # 10 shared, 11 permanent, 12 only when missing.
        s = setup_with(product, [
            ("Set Variable", ["NATIVE_OVERWRITE_OLDER", "TRUE"], False),
            ("Install Files", ["", "", vektest.winpath(app), "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE",
                               "FALSE", "FALSE", "FALSE"], True),
        ] + list(then), ["lib.dll"], more_groups)
        check_lines(s, [("RESULT", EQUALS, result)])
        s.line("Terminate with Exit Code", str(DONE))
        exe = self.build_with_data(s, {"lib.dll": payload})
        done = prefix.wine([exe, "/s"])
        return target, let_go, done

    def test_held_without_sharing_the_target_is_replaced_at_the_restart(self):
        prefix = self.own_prefix()
        target, let_go, done = self.locked_install(prefix, "lock", "REBOOT")
        self.assertEqual(DONE, done.returncode, done.stdout)
        with open(target, "rb") as f:
            self.assertEqual(b"old bytes", f.read(), "the held file is not touched before the restart")
        pending = prefix.wine(["reg", "query", PENDING_KEY, "/v", "PendingFileRenameOperations"])
        listing = pending.stdout.decode("utf-8", "replace")
        self.assertIn("move.0", listing)
        self.assertIn(vektest.winpath(target), listing)
        let_go()
        prefix.wine(["wineboot", "-r"])
        with open(target, "rb") as f:
            self.assertEqual(b"new bytes", f.read(), "the restart puts the new bytes in place")

    def test_a_rollback_cancels_the_replacement_waiting_for_the_restart(self):
        prefix = self.own_prefix()
        missing = os.path.join(self.tmp, "missing")
        # A second Install Files whose file is missing and required: the run rolls back.
        failing = ("Install Files", ["", "", vektest.winpath(missing), "FALSE", "FALSE", "FALSE", "TRUE", "", "FALSE",
                                     "FALSE", "FALSE", "FALSE"], "00000020")
        target, let_go, done = self.locked_install(
            prefix, "lock", "never", then=[("Set Variable", ["NATIVE_ERROR", "IGNORE"], False), failing],
            more_groups=[{"header": "00000020", "files": [["nothere.dll", ""]]}])
        self.assertNotEqual(DONE, done.returncode, "the failed install ends the script")
        pending = prefix.wine(["reg", "query", PENDING_KEY, "/v", "PendingFileRenameOperations"])
        self.assertNotIn(vektest.winpath(target), pending.stdout.decode("utf-8", "replace"))
        let_go()
        with open(target, "rb") as f:
            self.assertEqual(b"old bytes", f.read())
        prefix.wine(["wineboot", "-r"])
        with open(target, "rb") as f:
            self.assertEqual(b"old bytes", f.read(), "nothing replaces the file at the restart")

    def test_held_with_delete_sharing_the_target_is_moved_aside_and_written_at_once(self):
        prefix = self.own_prefix()
        target, let_go, done = self.locked_install(prefix, "lockdelete", "COMPLETE")
        self.assertEqual(DONE, done.returncode, done.stdout)
        with open(target, "rb") as f:
            self.assertEqual(b"new bytes", f.read())
        with open(target + ".0", "rb") as f:
            self.assertEqual(b"old bytes", f.read(), "the held file waits aside for the restart")
        let_go()


if __name__ == "__main__":
    unittest.main()
