"""A wizard page from a form file in the support archive: "Display Dialog"
shows it under Xvfb, the UI driver reads every control and works the page
through the controls' names, the page's rules enable Next, and Next ends the
line with "NEXT". A screenshot of the page is kept under the build folder."""
import os
import time
import unittest

import vektest
from interpreter_setups import build, compose, env_for, run
from test_startup_windows import Framebuffer

CAPTION = "Welcome to Tool - Kestrune Wizard"
# The engine's boxes carry the wizard caption: the setup's title and the suffix.
BOX_CAPTION = "Dialog Test - Kestrune Wizard"
FIXTURES = os.path.join(vektest.SOURCE, "tests", "dialogs", "fixtures")
ARTEFACTS = os.path.join(vektest.BUILD, "artefacts")
# The page's picture: a PNG of one colour stretched over 32 x 32 pixels.
PICTURE_RGB = (200, 50, 20)
SCREENSHOT_TRIES = 50
SCREENSHOT_PAUSE_S = 0.2


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def page_setup(wait="TRUE", page="WizardPage"):
    s = compose.Setup(title="Dialog Test")
    # Every parameter is written: the check reads parameter 4 (the condition).
    s.line("Display Dialog", page, "DLGRESULT", wait, "", "", "")
    for result, code in (("NEXT", "40"), ("BACK", "41"), ("CANCEL", "42"), ("NOTMODAL", "44")):
        s.line("If", "DLGRESULT", "0", result)
        s.line("Terminate with Exit Code", code)
        s.line("End")
    s.line("Terminate with Exit Code", "43")
    return s


SUPPORT = {"WizardPage.dfm": fixture("WizardPage.dfm"), "WizardPage.dfm.vekf": fixture("WizardPage.dfm.vekf")}


def parse_dump(lines):
    controls = {}
    for line in lines:
        name, cls, text, enabled, visible, rect = line.split("|")
        controls[name] = {"class": cls, "text": text, "enabled": enabled == "1", "visible": visible == "1",
                          "rect": tuple(int(v) for v in rect.split(","))}
    return controls


def keep_screenshot(test, exe, caption, rgb, name, what):
    """Saves a screenshot of the window under the build's artefacts once a
    pixel of colour RGB is on the screen (the window is on top and painted)."""
    fbdir = os.environ.get("VEK_FBDIR")
    if not fbdir:
        test.skipTest("no Xvfb framebuffer (run under tools/wine-session.sh)")
    os.makedirs(ARTEFACTS, exist_ok=True)
    shot = os.path.join(ARTEFACTS, name)
    if os.path.exists(shot):
        os.remove(shot)
    # The screen is shared with whatever else runs: wait, with a bound.
    found = False
    for _ in range(SCREENSHOT_TRIES):
        code, lines = vektest.uidriver("screenshot", caption, vektest.winpath(shot), exe=exe)
        test.assertEqual(code, 0, lines)
        screen = Framebuffer(os.path.join(fbdir, "Xvfb_screen0"))
        found = any(screen.rgb(x, y) == rgb for y in range(0, screen.height, 4) for x in range(0, screen.width, 4))
        if found:
            break
        time.sleep(SCREENSHOT_PAUSE_S)
    test.assertTrue(found, f"{what} was not on the screen after {SCREENSHOT_TRIES} screenshots")
    with open(shot, "rb") as f:
        test.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class PageTestCase(vektest.TempDirTestCase):
    """Runs a composed setup that shows one page and reads its controls."""
    PAGE = "WizardPage"
    CAPTION = CAPTION
    SUPPORT = SUPPORT

    def start(self):
        exe, temp = build(self, page_setup(page=self.PAGE), self.SUPPORT)
        env = env_for(temp)
        env["VEK_UI_INTROSPECTION"] = "1"
        running = vektest.Launch(exe, "", env=env)
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        return exe, running

    def dump(self, exe):
        code, lines = vektest.uidriver("dump", self.CAPTION, exe=exe)
        self.assertEqual(code, 0, lines)
        return parse_dump(lines)


class DialogWindowTest(PageTestCase):

    def test_the_page_is_shown_worked_by_name_and_next_ends_the_line(self):
        exe, running = self.start()
        controls = self.dump(exe)
        expected = {
            # name: (class, text, enabled, rectangle in the client area)
            "Image1": ("TImage", "", True, (16, 16, 48, 48)),
            "Label1": ("TLabel", "Welcome to the Tool Setup Wizard", True, (64, 16, 404, 36)),
            "Label2": ("TLabel", "&Folder:", True, (64, 52, 144, 65)),
            # Bound to TARGETDIR: its value replaces the design text.
            "Edit1": ("TEdit", "C:\\Program Files\\Dialog Test\\", True, (64, 68, 364, 89)),
            "CheckBox1": ("TRzCheckBox", "I &accept the agreement", True, (64, 104, 314, 121)),
            "ProgressBar1": ("TProgressBar", "", True, (64, 132, 364, 148)),
            "Shape1": ("TShape", "", True, (370, 132, 386, 148)),
            "SetupType": ("TComboBox", "Typical", True, (64, 160, 214, 181)),
            "Memo1": ("TMemo", "\\n".join(f"Line {n}" for n in range(1, 9)), True, (240, 156, 410, 186)),
            "Bevel1": ("TBevel", "", True, (0, 192, 420, 194)),
            "BackButton": ("TButton", "< &Back", True, (168, 204, 243, 229)),
            "NextButton": ("TButton", "&Next >", False, (248, 204, 323, 229)),
            "CancelButton": ("TButton", "Cancel", True, (336, 204, 411, 229)),
        }
        self.assertEqual(sorted(controls), sorted(expected))
        for name, (cls, text, enabled, rect) in expected.items():
            with self.subTest(name):
                c = controls[name]
                self.assertEqual((c["class"], c["text"], c["enabled"], c["visible"], c["rect"]),
                                 (cls, text, enabled, True, rect))

        # Choosing an item and scrolling reach the controls; the rules see the choice.
        code, lines = vektest.uidriver("select", CAPTION, "SetupType", "1", exe=exe)
        self.assertEqual(code, 0, lines)
        code, lines = vektest.uidriver("scroll", CAPTION, "Memo1", "3", exe=exe)
        self.assertEqual(code, 0, lines)
        controls = self.dump(exe)
        self.assertEqual(controls["SetupType"]["text"], "Complete")
        self.assertFalse(controls["Edit1"]["enabled"], "the rule did not follow the choice")

        # Typing reaches the control; checking the box runs the page's rules.
        code, lines = vektest.uidriver("type", CAPTION, "Edit1", "D:\\Apps\\Tool", exe=exe)
        self.assertEqual(code, 0, lines)
        code, lines = vektest.uidriver("check", CAPTION, "CheckBox1", "on", exe=exe)
        self.assertEqual(code, 0, lines)
        for _ in range(50):
            controls = self.dump(exe)
            if controls["NextButton"]["enabled"]:
                break
        self.assertTrue(controls["NextButton"]["enabled"], "the rule did not enable Next")
        self.assertEqual(controls["Edit1"]["text"], "D:\\Apps\\Tool")

        self.screenshot_shows_the_page(exe)

        code, lines = vektest.uidriver("click", CAPTION, "NextButton", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 40)

    def screenshot_shows_the_page(self, exe):
        keep_screenshot(self, exe, CAPTION, PICTURE_RGB, "dialog-wizard-page.png", "the page's picture")

    def test_a_silent_run_takes_next_without_a_window(self):
        self.assertEqual(run(self, page_setup(), support_files=SUPPORT).code, 40)

    def test_a_page_shown_without_waiting_lets_the_script_go_on(self):
        exe, temp = build(self, page_setup(wait="FALSE"), SUPPORT)
        self.assertEqual(vektest.launch(exe, "", env=env_for(temp)).code, 44)

    def test_cancel_asks_and_ends_the_line_with_cancel(self):
        exe, running = self.start()
        code, lines = vektest.uidriver("click", CAPTION, "CancelButton", exe=exe)
        self.assertEqual(code, 0, lines)
        # The question carries the wizard caption; the class tells it from the page.
        code, lines = vektest.uidriver("press", "#32770|" + BOX_CAPTION, "Yes", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 42)

    def test_back_ends_the_line_with_back(self):
        exe, running = self.start()
        code, lines = vektest.uidriver("click", CAPTION, "BackButton", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 41)


if __name__ == "__main__":
    unittest.main()
