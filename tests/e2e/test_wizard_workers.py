"""The wizard around a running worker, under Xvfb: a "Sleep" of a minute cut
short through the progress page's Cancel in both abort modes, and the tray
icon bringing back a wizard that "System Tray" hid. The tray shows nothing
under Wine, so the driver posts the icon's callback message to its window as
the shell would."""
import os
import time
import unittest

import vektest
from interpreter_setups import EQUALS, build, check_lines, compose, env_for, read_log

FIXTURES = os.path.join(vektest.SOURCE, "tests", "dialogs", "fixtures")
TITLE = "Wizard Test"
SUFFIX = " - Kestrune Wizard"
WELCOME, READY, INSTALLING = "Welcome" + SUFFIX, "Ready" + SUFFIX, "Installing" + SUFFIX
BOX = "#32770|" + TITLE + SUFFIX
SLEEP_S = 60
# The cancel is answered before an uncut "Sleep" could end: an hour.
LONG_SLEEP_MS = "3600000"
# Exit codes the scripts end with.
WENT_ON, PAST_THE_CANCEL, READY_NEXT = 60, 61, 50
FORCED_KILL = "ended by force"


def support(*pages):
    files = {}
    for page in pages:
        with open(os.path.join(FIXTURES, page + ".dfm"), "rb") as f:
            files[page + ".dfm"] = f.read()
    return files


def display(setup, page, result, waiting):
    # Every parameter is written: the check reads parameter 4 (the condition).
    setup.line("Display Dialog", page, result, "TRUE" if waiting else "FALSE", "", "", "")


class WizardWorkerTest(vektest.TempDirTestCase):
    def start(self, setup, files):
        exe, temp = build(self, setup, files)
        log = os.path.join(os.path.dirname(exe), "setup.log")
        self.launched_at = time.monotonic()
        running = vektest.Launch(exe, "/l=" + vektest.winpath(log), env=env_for(temp))
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        return exe, running, log

    def drive(self, exe, *args):
        code, lines = vektest.uidriver(*args, exe=exe)
        self.assertEqual(code, 0, lines)
        return lines

    def cancel_through(self, exe, page, deadline):
        """Cancel on PAGE, Yes to the question; the "Setup cancelled" box must
        come before DEADLINE (time.monotonic()) and is answered with OK."""
        self.drive(exe, "click", page, "CancelButton")
        self.drive(exe, "press", BOX, "Yes")
        # The question may still be closing when the cancelled box of the same caption comes.
        while True:
            left_ms = int((deadline - time.monotonic()) * 1000)
            self.assertGreater(left_ms, 0, "no \"Setup cancelled\" box before the Sleep could have ended by itself")
            code, lines = vektest.uidriver("show", BOX, exe=exe, timeout_ms=left_ms)
            if code == 0 and any("Setup cancelled" in line for line in lines):
                break
        self.drive(exe, "press", BOX, "OK")

    def assert_no_forced_kill(self, log):
        lines = read_log(log)
        self.assertIsNotNone(lines, "no setup log")
        self.assertFalse([line for line in lines if FORCED_KILL in line], "the cancelled worker was killed")

    def test_a_minute_of_sleep_ends_at_the_wizards_cancel_in_both_abort_modes(self):
        cases = [
            # (ABORTONERROR, exit code: the script goes on, or the cancel ends the run normally)
            ("FALSE", WENT_ON),
            ("TRUE", 0),
        ]
        for abort_on_error, expected in cases:
            with self.subTest(abort_on_error=abort_on_error):
                s = compose.Setup(title=TITLE)
                s.line("Set Variable", "ABORTONERROR", abort_on_error)
                display(s, "WizardWelcome", "R1", True)
                display(s, "WizardProgress", "P", False)
                s.line("Sleep", str(SLEEP_S * 1000))
                s.line("Hide Dialog")
                check_lines(s, [("ABORTEDONERROR", EQUALS, "TRUE")], 80)
                s.line("Terminate with Exit Code", str(WENT_ON if abort_on_error == "FALSE" else PAST_THE_CANCEL))
                exe, running, log = self.start(s, support("WizardWelcome", "WizardProgress"))
                self.drive(exe, "click", WELCOME, "NextButton")
                # The Sleep starts after the launch: it cannot end by itself before this.
                self.cancel_through(exe, INSTALLING, self.launched_at + SLEEP_S)
                self.assertEqual(running.finish().code, expected)
                self.assert_no_forced_kill(log)

    def test_the_tray_icon_brings_back_the_wizard_that_system_tray_hid(self):
        def deferred_wizard_page(s):
            display(s, "WizardWelcome", "R1", True)
            s.line("System Tray", "TRUE", "", "", "")
            display(s, "WizardReady", "R2", True)
            check_lines(s, [("R2", EQUALS, "NEXT")], 70)
            s.line("Terminate with Exit Code", str(READY_NEXT))

        def progress_page_over_a_sleep(s):
            s.line("Set Variable", "ABORTONERROR", "FALSE")
            s.line("System Tray", "TRUE", "", "", "")
            display(s, "WizardProgress", "P", False)
            s.line("Sleep", LONG_SLEEP_MS)
            s.line("Hide Dialog")
            check_lines(s, [("ABORTEDONERROR", EQUALS, "TRUE")], 80)
            s.line("Terminate with Exit Code", str(WENT_ON))

        cases = [
            # (name, script, pages, page held back in the tray, icon gesture, exit code)
            ("a waiting page asked for in the tray", deferred_wizard_page, ("WizardWelcome", "WizardReady"), READY,
             "click", READY_NEXT),
            ("the progress page of a running Sleep", progress_page_over_a_sleep, ("WizardProgress",), INSTALLING,
             "dblclick", WENT_ON),
        ]
        for name, script, pages, page, gesture, expected in cases:
            with self.subTest(name):
                s = compose.Setup(title=TITLE)
                script(s)
                exe, running, _ = self.start(s, support(*pages))
                if page == READY:
                    self.drive(exe, "click", WELCOME, "NextButton")
                # Made but held back: the wizard sits in the tray.
                self.drive(exe, "hidden", page)
                self.drive(exe, "tray", gesture)
                if page == READY:
                    self.drive(exe, "click", READY, "NextButton")
                else:
                    self.cancel_through(exe, INSTALLING, time.monotonic() + vektest.WINDOW_TIMEOUT_MS / 1000)
                self.assertEqual(running.finish().code, expected)


if __name__ == "__main__":
    unittest.main()
