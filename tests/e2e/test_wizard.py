"""The wizard walked under Xvfb: three pages of genuine form files in a
"Wizard Loop", driven with Next, Back and Cancel through the UI driver; the
result variables and exit codes the script leaves; edits bound to variables;
a progress page that shows what a running worker reports; the same setup run
silently. Screenshots of each page are kept under the build folder."""
import os
import unittest

import vektest
from interpreter_setups import DEFINED, EQUALS, build, check_lines, compose, env_for, run

FIXTURES = os.path.join(vektest.SOURCE, "tests", "dialogs", "fixtures")
ARTEFACTS = os.path.join(vektest.BUILD, "artefacts")
TITLE = "Wizard Test"
SUFFIX = " - Kestrune Wizard"
WELCOME, FOLDER, READY = "Welcome" + SUFFIX, "Folder" + SUFFIX, "Ready" + SUFFIX
INSTALLING = "Installing" + SUFFIX
QUESTION = "#32770|" + TITLE + SUFFIX
# Exit codes of the wizard setup.
FINISHED, CANCELLED, LEFT_BACK, OTHER = 50, 51, 52, 59
PROGRESS_DONE = 60
RUNTIME_ERROR = 11
# The untouched path came back collapsed.
COLLAPSED = 61
TYPED_FOLDER = "D:\\Apps\\Tool"
# A value that is not a path: its doubled backslashes are the user's data.
NOTE = "keep \\\\ both"
# A folder whose doubled backslash only the user may change.
UNTOUCHED_FOLDER = "C:\\a\\\\b\\c"


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def support(*pages):
    files = {}
    for page in pages:
        files[page + ".dfm"] = fixture(page + ".dfm")
    return files


def wizard_setup(folder="C:\\Apps\\$TITLE$"):
    s = compose.Setup(title=TITLE)
    s.line("Set Variable", "TARGETDIR", folder)
    s.line("Set Variable", "USERNOTE", NOTE)
    s.line("Wizard Loop")
    # Every parameter is written: the check reads parameter 4 (the condition).
    s.line("Display Dialog", "WizardWelcome", "R1", "FALSE", "", "", "")
    s.line("Comment", "the folder page")
    s.line("Display Dialog", "WizardFolder", "R2", "FALSE", "", "", "")
    s.line("Display Dialog", "WizardReady", "R3", "FALSE", "", "", "")
    s.line("End")
    s.line("If", "R1", EQUALS, "BACK")
    s.line("Terminate with Exit Code", str(LEFT_BACK))
    s.line("End")
    s.line("If", "R2", EQUALS, "CANCEL")
    s.line("Terminate with Exit Code", str(CANCELLED))
    s.line("End")
    s.line("If", "R3", EQUALS, "NEXT")
    s.line("Set Variable", "DONE", "TRUE")
    s.line("End")
    return s


def expect_values(s, folder, note):
    """Exit 70 + index when a value differs after the loop."""
    check_lines(s, [("DONE", EQUALS, "TRUE"), ("TARGETDIR", EQUALS, folder), ("USERNOTE", EQUALS, note)], 70)
    s.line("Terminate with Exit Code", str(FINISHED))


def parse_dump(lines):
    controls = {}
    for line in lines:
        name, cls, text, enabled, visible, _ = line.split("|")
        controls[name] = {"class": cls, "text": text, "enabled": enabled == "1", "visible": visible == "1"}
    return controls


class WizardTest(vektest.TempDirTestCase):
    def start(self, setup, files):
        exe, temp = build(self, setup, files)
        env = env_for(temp)
        # Labels are windowless: the driver reads them through the introspection request.
        env["VEK_UI_INTROSPECTION"] = "1"
        running = vektest.Launch(exe, "", env=env)
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        return exe, running

    def drive(self, exe, *args):
        code, lines = vektest.uidriver(*args, exe=exe)
        self.assertEqual(code, 0, lines)
        return lines

    def dump(self, exe, caption):
        return parse_dump(self.drive(exe, "dump", caption))

    def screenshot(self, exe, caption, name):
        if not os.environ.get("VEK_FBDIR"):
            return  # no Xvfb framebuffer: run under tools/wine-session.sh for pictures
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, name)
        self.drive(exe, "screenshot", caption, vektest.winpath(shot))
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_next_through_every_page_writes_the_typed_values_back(self):
        s = wizard_setup()
        expect_values(s, TYPED_FOLDER, "typed \\\\ note")
        exe, running = self.start(s, support("WizardWelcome", "WizardFolder", "WizardReady"))
        welcome = self.dump(exe, WELCOME)
        self.assertEqual(welcome["Heading"]["text"], "Welcome to Wizard Test setup")
        self.screenshot(exe, WELCOME, "wizard-1-welcome.png")
        self.drive(exe, "click", WELCOME, "NextButton")

        folder = self.dump(exe, FOLDER)
        # Bound edits show the variables' expanded values; the note keeps its backslashes.
        self.assertEqual(folder["FolderEdit"]["text"], "C:\\Apps\\Wizard Test")
        self.assertEqual(folder["NoteEdit"]["text"], NOTE)
        self.screenshot(exe, FOLDER, "wizard-2-folder.png")
        self.drive(exe, "type", FOLDER, "FolderEdit", TYPED_FOLDER)
        self.drive(exe, "type", FOLDER, "NoteEdit", "typed \\\\ note")
        self.drive(exe, "click", FOLDER, "NextButton")

        self.dump(exe, READY)
        self.screenshot(exe, READY, "wizard-3-ready.png")
        self.drive(exe, "click", READY, "NextButton")
        self.assertEqual(running.finish().code, FINISHED)

    def test_a_page_shown_twice_writes_nothing_the_user_did_not_change(self):
        s = wizard_setup(UNTOUCHED_FOLDER)
        check_lines(s, [("TARGETDIR", EQUALS, UNTOUCHED_FOLDER)], COLLAPSED)
        # The comment edit's design text is no value: its variable stays undefined.
        s.line("If", "USERCOMMENT", DEFINED, "", "")
        s.line("Terminate with Exit Code", str(OTHER))
        s.line("End")
        expect_values(s, UNTOUCHED_FOLDER, NOTE)
        exe, running = self.start(s, support("WizardWelcome", "WizardFolder", "WizardReady"))
        self.drive(exe, "click", WELCOME, "NextButton")
        folder = self.dump(exe, FOLDER)
        self.assertEqual(folder["FolderEdit"]["text"], "C:\\a\\b\\c", "the path edit shows the collapsed path")
        self.assertEqual(folder["CommentEdit"]["text"], "no comment")
        self.drive(exe, "click", FOLDER, "BackButton")
        self.drive(exe, "click", WELCOME, "NextButton")
        self.dump(exe, FOLDER)
        self.drive(exe, "click", FOLDER, "NextButton")
        self.drive(exe, "click", READY, "NextButton")
        self.assertEqual(running.finish().code, FINISHED)

    def test_back_returns_a_page_and_back_on_the_first_leaves_the_loop(self):
        exe, running = self.start(wizard_setup(), support("WizardWelcome", "WizardFolder", "WizardReady"))
        self.drive(exe, "click", WELCOME, "NextButton")
        self.drive(exe, "click", FOLDER, "BackButton")
        self.drive(exe, "click", WELCOME, "BackButton")
        self.assertEqual(running.finish().code, LEFT_BACK)

    def test_cancel_asks_and_yes_leaves_the_loop(self):
        exe, running = self.start(wizard_setup(), support("WizardWelcome", "WizardFolder", "WizardReady"))
        self.drive(exe, "click", WELCOME, "NextButton")
        self.drive(exe, "click", FOLDER, "CancelButton")
        self.drive(exe, "press", QUESTION, "Yes")
        self.assertEqual(running.finish().code, CANCELLED)

    def test_cancel_answered_no_keeps_the_page(self):
        s = wizard_setup()
        expect_values(s, "C:\\Apps\\Wizard Test", NOTE)
        exe, running = self.start(s, support("WizardWelcome", "WizardFolder", "WizardReady"))
        self.drive(exe, "click", WELCOME, "NextButton")
        self.drive(exe, "click", FOLDER, "CancelButton")
        self.drive(exe, "press", QUESTION, "No")
        self.assertTrue(self.dump(exe, FOLDER)["CancelButton"]["enabled"])
        self.drive(exe, "click", FOLDER, "NextButton")
        self.drive(exe, "click", READY, "NextButton")
        self.assertEqual(running.finish().code, FINISHED)

    def test_a_silent_run_shows_no_window_and_stores_next(self):
        s = wizard_setup()
        expect_values(s, "C:\\Apps\\Wizard Test", NOTE)
        # Nobody clicks: a page that showed would wait until the launcher's bound.
        result = run(self, s, support_files=support("WizardWelcome", "WizardFolder", "WizardReady"))
        self.assertEqual(result.code, FINISHED, result.stdout)

    def test_the_licence_page_keeps_next_disabled_until_the_text_is_read(self):
        s = compose.Setup(title=TITLE)
        s.line("Wizard Loop")
        s.line("Display Dialog", "WizardLicence", "L", "FALSE", "", "", "")
        s.line("End")
        check_lines(s, [("L", EQUALS, "NEXT")], 90)
        s.line("Terminate with Exit Code", str(FINISHED))
        files = support("WizardLicence")
        files["WizardLicence.dfm.vekf"] = fixture("WizardLicence.dfm.vekf")
        files["license.txt"] = "".join(f"Licence line {n}\r\n" for n in range(1, 81)).encode("ascii")
        exe, running = self.start(s, files)
        licence = "Licence" + SUFFIX
        controls = self.dump(exe, licence)
        self.assertTrue(controls["LicenceMemo"]["text"].startswith("Licence line 1\\n"))
        self.assertFalse(controls["NextButton"]["enabled"], "Next was usable before the licence was read")
        self.screenshot(exe, licence, "wizard-5-licence.png")
        self.drive(exe, "scroll", licence, "LicenceMemo", "40")
        self.assertFalse(self.dump(exe, licence)["NextButton"]["enabled"], "half the text unlocked Next")
        self.drive(exe, "scroll", licence, "LicenceMemo", "80")
        for _ in range(50):
            if self.dump(exe, licence)["NextButton"]["enabled"]:
                break
        self.assertTrue(self.dump(exe, licence)["NextButton"]["enabled"], "reading to the end did not unlock Next")
        self.drive(exe, "click", licence, "NextButton")
        self.assertEqual(running.finish().code, FINISHED)

    def test_the_progress_page_shows_what_the_running_worker_reports(self):
        s = compose.Setup(title=TITLE)
        # After the cancel the script goes on rather than ending.
        s.line("Set Variable", "ABORTONERROR", "FALSE")
        s.line("Display Dialog", "WizardProgress", "P", "FALSE", "", "", "")
        s.line("Set Variable", "PROGRESS", "42")
        s.line("Set Variable", "PROGRESSTEXT", "Copying files")
        # Long enough never to end by itself; the user's cancel ends it.
        s.line("Sleep", "600000")
        s.line("Hide Dialog")
        check_lines(s, [("P", EQUALS, "NOTMODAL"), ("ABORTEDONERROR", EQUALS, "TRUE")], 80)
        s.line("Terminate with Exit Code", str(PROGRESS_DONE))
        exe, running = self.start(s, support("WizardProgress"))
        controls = {}
        for _ in range(100):
            controls = self.dump(exe, INSTALLING)
            position = self.drive(exe, "position", INSTALLING, "ProgressBar1")
            if controls["StatusText"]["text"] == "Copying files" and position == ["42"]:
                break
        self.assertEqual(controls["StatusText"]["text"], "Copying files")
        self.assertEqual(position, ["42"])
        self.screenshot(exe, INSTALLING, "wizard-4-progress.png")
        # Cancelling stops the worker; the "Setup cancelled" box follows.
        self.drive(exe, "click", INSTALLING, "CancelButton")
        self.drive(exe, "press", QUESTION, "Yes")
        # The question may still be closing when the next box of the same caption comes.
        for _ in range(20):
            code, lines = vektest.uidriver("press", QUESTION, "OK", exe=exe, timeout_ms=3000)
            if code == 0:
                break
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, PROGRESS_DONE)

    def test_a_page_that_cannot_be_made_names_the_cause(self):
        s = compose.Setup(title=TITLE)
        s.line("Wizard Loop")
        s.line("Display Dialog", "WizardGadget", "R", "FALSE", "", "", "")
        s.line("End")
        s.line("Terminate with Exit Code", str(FINISHED))
        exe, running = self.start(s, support("WizardGadget"))
        text = "\n".join(self.drive(exe, "show", QUESTION))
        self.assertIn("Runtime error in setup script:", text)
        self.assertIn("The dialog WizardGadget.dfm could not be made: Class TGadget not found.", text)
        self.drive(exe, "press", QUESTION, "OK")
        self.assertEqual(running.finish().code, RUNTIME_ERROR)

    def test_a_marquee_progress_mode_turns_the_shown_bar_into_a_marquee(self):
        s = compose.Setup(title=TITLE)
        s.line("Set Variable", "ABORTONERROR", "FALSE")
        s.line("Display Dialog", "WizardProgress", "P", "FALSE", "", "", "")
        s.line("Set Variable", "PROGRESSMODE", "MARQUEE")
        s.line("Sleep", "600000")
        s.line("Hide Dialog")
        s.line("Terminate with Exit Code", str(PROGRESS_DONE))
        exe, running = self.start(s, support("WizardProgress"))
        # The page is made a normal bar; the refresh of the running worker turns it.
        marquee = []
        for _ in range(100):
            marquee = self.drive(exe, "marquee", INSTALLING, "ProgressBar1")
            if marquee == ["1"]:
                break
        self.assertEqual(marquee, ["1"], "the shown bar never became a marquee")
        self.drive(exe, "click", INSTALLING, "CancelButton")
        self.drive(exe, "press", QUESTION, "Yes")
        for _ in range(20):
            code, lines = vektest.uidriver("press", QUESTION, "OK", exe=exe, timeout_ms=3000)
            if code == 0:
                break
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, PROGRESS_DONE)


if __name__ == "__main__":
    unittest.main()
