"""Process, window, service and restart commands in real runs under Wine: a
program's window is asked to close and the program ends by itself, another
program is ended with a true result; in a prefix of its own (a restart ends
every process of its prefix) a service is queried and a restart request
leaves the quoted resume value behind."""
import os
import shutil
import subprocess
import uuid

import vektest
from interpreter_setups import CONTAINS, EQUALS, build, check_lines, compose, run
from own_prefix import OwnPrefix

WINDOW_PROGRAM = os.path.join(vektest.BUILD, "tests", "vek_window_program.exe")
# The program's exit code when its window was asked to close.
CLOSED_EXIT_CODE = 7
PRODUCT_CODE = "{6F1C2A54-0D8B-4E0A-9C7E-3A1B2C3D4E5F}"
RUNONCE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce"


class ProcessCommandsTest(vektest.TempDirTestCase):
    def start_window_program(self, name, title):
        """Starts a copy of the window program named NAME; returns it once its window is up."""
        path = os.path.join(self.tmp, name)
        shutil.copyfile(WINDOW_PROGRAM, path)
        proc = subprocess.Popen([vektest.WINE_RUN, path, title], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        code, lines = vektest.uidriver("show", title, exe=path)
        self.assertEqual(code, 0, "\n".join(lines))
        return proc

    def test_close_end_and_query(self):
        tag = uuid.uuid4().hex[:8]
        closing_name, ending_name = f"vekclose{tag}.exe", f"vekend{tag}.exe"
        closing_title = f"CloseMe{tag}"
        closing = self.start_window_program(closing_name, closing_title)
        ending = self.start_window_program(ending_name, f"EndMe{tag}")
        started = os.path.join(self.tmp, f"vekstarted{tag}.exe")
        shutil.copyfile(WINDOW_PROGRAM, started)

        s = compose.Setup(title="Process Test", version="1.0.0", publisher="Test Publisher")
        s.line("Check Process", ending_name, "RUNNING")
        s.line("Check Process", f"absent{tag}.exe", "ABSENT")
        s.line("Terminate Program", closing_title, "")
        s.line("Terminate Process", ending_name, "ENDED")
        s.line("Check Process", ending_name, "AFTER")
        # Through WMI on this computer: the credentials are dropped, the program starts.
        started_title = f"Started{tag}"
        s.line("Remote Run Program", vektest.winpath(started), started_title, "someone", "secret", "", "REMOTE")
        s.line("Remote Run Program", vektest.winpath(os.path.join(self.tmp, "missing.exe")), "", "", "", "",
               "MISSING")
        check_lines(s, [
            ("RUNNING", EQUALS, "TRUE"), ("ABSENT", EQUALS, "FALSE"), ("ENDED", EQUALS, "TRUE"),
            ("AFTER", EQUALS, "FALSE"), ("REMOTE", EQUALS, ""), ("MISSING", CONTAINS, "Win32_Process.Create"),
        ])
        s.line("Terminate with Exit Code", "42")
        r = run(self, s)
        self.assertEqual(r.code, 42, r.stdout)
        # Closed through its window, not killed.
        self.assertEqual(closing.wait(timeout=vektest.PROGRAM_TIMEOUT_S), CLOSED_EXIT_CODE)
        self.assertIsNotNone(ending.wait(timeout=vektest.PROGRAM_TIMEOUT_S))
        code, lines = vektest.uidriver("kill", started_title, exe=started)
        self.assertEqual(code, 0, "\n".join(lines))

    def test_services_then_restart_in_a_prefix_of_its_own(self):
        # A fresh prefix keeps its service manager locked (nothing can be
        # created there) and starts its own services in no fixed order; the
        # restart ends every process of the prefix.
        prefix = OwnPrefix()
        self.addCleanup(prefix.close)
        service = "VekTestService"
        p = prefix.wine(["sc", "create", service, "binPath=", vektest.winpath(WINDOW_PROGRAM), "start=", "demand"])
        self.assertEqual(p.returncode, 0, p.stdout)
        q = compose.Setup(title="Service Test", version="1.0.0", publisher="Test Publisher")
        q.line("Check Service", service, "", "SERVICE")
        q.line("Check Service", "NoSuchService", "", "MISSING")
        check_lines(q, [("SERVICE", EQUALS, "STOPPED"), ("MISSING", EQUALS, "NOTINSTALLED")])
        q.line("Terminate with Exit Code", "42")
        exe, _ = build(self, q)
        self.assertEqual(prefix.wine([exe, "/s"]).returncode, 42)

        s = compose.Setup(title="Resume Test", version="1.0.0", publisher="Test Publisher", product_code=PRODUCT_CODE)
        s.line("Set Variable", "ALLUSERS", "FALSE")
        s.line("Reboot and Resume")
        exe, _ = build(self, s, name="my setup.exe")
        # The restart ends the setup with every other process of the prefix; its exit code tells nothing.
        prefix.wine([exe, "/s", "A=1"])
        value = prefix.reg_query(RUNONCE, PRODUCT_CODE[1:9])
        self.assertEqual(value, '"' + vektest.winpath(exe) + '" /s A=1')


if __name__ == "__main__":
    import unittest
    unittest.main()
