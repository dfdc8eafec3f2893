"""Waits on workers and the boxes a script shows, under Wine: a silent run
waits without a window, a cancelled "Sleep" shows "Setup cancelled" and sets
the variables of its abort mode, and a message box and a task dialog answered
by the UI driver give their result texts."""
import unittest

import vektest
from interpreter_setups import EQUALS, build, check_lines, compose, env_for, run

TITLE = "Messages Test"
CAPTION = TITLE + " - Kestrune Wizard"
# An hour: a wait that does not end on the cancel overruns every bound below.
LONG_SLEEP_MS = "3600000"
# Bound of a run that must not wait for its "Sleep".
SHORT_RUN_MS = 60000


def setup_with(*lines):
    s = compose.Setup(title=TITLE, version="1.0", publisher="Test Publisher")
    for line in lines:
        s.line(*line)
    return s


def answered(testcase, setup, button, window=CAPTION):
    """Runs SETUP with windows; presses BUTTON in the box WINDOW once it
    shows; returns (box texts, exit code)."""
    exe, temp = build(testcase, setup)
    running = vektest.Launch(exe, "", env=env_for(temp), timeout_ms=SHORT_RUN_MS)
    code, lines = vektest.uidriver("show", window, exe=exe)
    testcase.assertEqual(code, 0, lines)
    code, pressed = vektest.uidriver("press", window, button, exe=exe)
    testcase.assertEqual(code, 0, pressed)
    return lines, running.finish().code


class SilentWaitTest(vektest.TempDirTestCase):
    def test_silent_sleep_waits_without_a_window(self):
        s = setup_with(("Sleep", "300"))
        check_lines(s, [("ABORTEDONERROR", EQUALS, "FALSE")])
        s.line("Terminate with Exit Code", "7")
        r = run(self, s)
        self.assertEqual(r.code, 7, r.stdout)

    def test_cancelled_sleep_in_both_abort_modes(self):
        cases = [
            # (ABORTONERROR, exit code: 7 when the script went on, 0 when the cancel ended it)
            ("FALSE", 7),
            ("TRUE", 0),
        ]
        for abort_on_error, expected in cases:
            with self.subTest(abort_on_error=abort_on_error):
                s = setup_with(("Set Variable", "ABORTONERROR", abort_on_error), ("Set Variable", "ABORT", "TRUE"),
                               ("Sleep", LONG_SLEEP_MS))
                check_lines(s, [("ABORTEDONERROR", EQUALS, "TRUE")])
                s.line("Terminate with Exit Code", "7")
                exe, temp = build(self, s)
                r = vektest.launch(exe, "/s", env=env_for(temp), timeout_ms=SHORT_RUN_MS)
                self.assertEqual(r.code, expected, r.stdout)


class ShownBoxTest(vektest.TempDirTestCase):
    def test_cancelled_sleep_shows_setup_cancelled_once(self):
        s = setup_with(("Set Variable", "ABORTONERROR", "FALSE"), ("Set Variable", "ABORT", "TRUE"),
                       ("Sleep", LONG_SLEEP_MS), ("Sleep", LONG_SLEEP_MS))
        # The second cancelled wait shows nothing: ABORTEDONERROR is set by then.
        check_lines(s, [("ABORTEDONERROR", EQUALS, "TRUE")])
        s.line("Terminate with Exit Code", "7")
        lines, code = answered(self, s, "OK")
        self.assertIn("Setup cancelled", "\n".join(lines))
        self.assertEqual(code, 7)

    def test_message_box_answers(self):
        cases = [
            # (buttons code, button pressed, result text)
            ("0", "Cancel", "ABORT"),
            ("0", "Close", "IGNORE"),
            ("4", "No", "NO"),
            ("2", "OK", "OK"),
        ]
        for buttons, press, result in cases:
            with self.subTest(buttons=buttons, press=press):
                s = setup_with(("MessageBox", "Question", "Go on?", "1", buttons, "ANSWER"))
                check_lines(s, [("ANSWER", EQUALS, result)])
                s.line("Terminate with Exit Code", "7")
                lines, code = answered(self, s, press)
                self.assertIn("Go on?", "\n".join(lines))
                self.assertEqual(code, 7, "failed check %s" % code)

    def test_task_dialog_answers(self):
        cases = [
            # (button pressed, custom button number, common button result)
            ("Second", "2", ""),
            ("Retry", "", "RETRY"),
        ]
        for press, custom, common in cases:
            with self.subTest(press=press):
                s = setup_with(("Set Variable", "CUSTOM", ""), ("Set Variable", "COMMON", "unset"),
                               ("Task Dialog", "Main text", "Content text", "1", "Retry,TRUE,Cancel,TRUE",
                                "First,FALSE,Second,FALSE", "CUSTOM", "", "", "", "", "", "", "", "0", "COMMON"))
                check_lines(s, [("CUSTOM", EQUALS, custom), ("COMMON", EQUALS, common)])
                s.line("Terminate with Exit Code", "7")
                lines, code = answered(self, s, press)
                self.assertIn("Main text", "\n".join(lines))
                self.assertEqual(code, 7, "failed check %s" % code)


if __name__ == "__main__":
    unittest.main()
