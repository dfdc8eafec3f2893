"""The language window before the first line: shown when the script data
offers it, a driver picks an entry, and the choice reaches LANGUAGE."""
import unittest

import vektest
from interpreter_setups import build, compose, env_for, run

CAPTION = "Select Setup Language"


def language_setup(offer=True):
    s = compose.Setup(title="Lang Test", offer_language_dialog=offer, default_language="English")
    s.line("If", "LANGUAGE", "0", "German")
    s.line("Terminate with Exit Code", "30")
    s.line("End")
    s.line("If", "LANGUAGE", "0", "English")
    s.line("Terminate with Exit Code", "31")
    s.line("End")
    s.line("Terminate with Exit Code", "32")
    return s


SUPPORT = {
    "setup.mtx": b"{KEY}\r\n",
    "translations.Map": b"0\r\n",
    "translations.Original": b"Hello\r\n",
    "translations.English": b"Hello\r\n",
    "translations.German": b"Hallo\r\n",
    "shared.translations.Map": b"",
}


class LanguageWindowTest(vektest.TempDirTestCase):
    def test_choice_reaches_language(self):
        exe, temp = build(self, language_setup(), SUPPORT)
        running = vektest.Launch(exe, "", env=env_for(temp))
        code, lines = vektest.uidriver("show", CAPTION, exe=exe)
        self.assertEqual(code, 0, lines)
        code, lines = vektest.uidriver("select", CAPTION, "1", exe=exe)
        self.assertEqual(code, 0, lines)
        code, lines = vektest.uidriver("press", CAPTION, "OK", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 30)

    def test_cancel_runs_no_line(self):
        exe, temp = build(self, language_setup(), SUPPORT)
        running = vektest.Launch(exe, "", env=env_for(temp))
        code, lines = vektest.uidriver("press", CAPTION, "Cancel", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 0)

    def test_silent_run_takes_the_preselected_language_without_window(self):
        # The precedence picks the system's language (English here), which is offered.
        self.assertEqual(run(self, language_setup(), support_files=SUPPORT).code, 31)

    def test_not_offered_or_without_key_file(self):
        self.assertEqual(run(self, language_setup(offer=False), support_files=SUPPORT).code, 31)
        no_keys = {k: v for k, v in SUPPORT.items() if k != "setup.mtx"}
        self.assertEqual(run(self, language_setup(), support_files=no_keys).code, 32)


if __name__ == "__main__":
    unittest.main()
