"""Damaged and extreme script data, run for real: deep nesting, compiler
variables that grow without end, names that would leave their folder and
include markers that jump. Each ends with a clear exit code, writes nothing
outside its folders and leaves no support folder behind."""
import os
import unittest

import vektest
from interpreter_setups import build, compose, env_for, read_log, run

EXIT_RUNTIME_ERROR = 11
EXIT_SCRIPT_CHECK_FAILED = 314


def setup_with(*lines, **fields):
    s = compose.Setup(title="Damaged", **fields)
    for line in lines:
        s.line(*line)
    return s


class DeepNestingTest(vektest.TempDirTestCase):
    def test_thousands_of_brackets_fail_the_check(self):
        expression = "(" * 5000 + '"1" = "1"' + ")" * 5000
        r = run(self, setup_with(("Evaluate Expression", expression, "R"), ("Terminate with Exit Code", "5")))
        self.assertEqual(r.code, EXIT_SCRIPT_CHECK_FAILED, r.stdout)
        self.assertEqual(os.listdir(r.temp), [], "support folder left behind")


class DeepFolderTest(vektest.TempDirTestCase):
    def test_a_cache_folder_15000_levels_deep_on_the_command_line(self):
        s = setup_with(("Terminate with Exit Code", "5"))
        exe, temp = build(self, s)
        # Near the longest command line Windows takes.
        folder = vektest.winpath(os.path.join(self.tmp, "cache")) + "\\a" * 15000
        r = vektest.launch(exe, "/s OVERRIDECACHE=" + folder, env=env_for(temp))
        self.assertEqual(r.code, 5, r.stdout)
        self.assertEqual(os.listdir(temp), [], "support folder left behind")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "cache")))


class CompilerVariableGrowthTest(vektest.TempDirTestCase):
    def test_self_referring_values_end_with_a_runtime_error(self):
        cases = [
            ("MIN_EXTRACT, 100 more characters per pass", [("MIN_EXTRACT", "x" * 100 + "#MIN_EXTRACT#")]),
            ("SINGLEINSTANCE, 1,000 more characters per pass",
             [("SINGLEINSTANCE", "#SINGLEINSTANCE#" + "y" * 1000)]),
            ("through a second variable", [("MIN_EXTRACT", "#OTHER#z"), ("OTHER", "#MIN_EXTRACT#")]),
        ]
        for name, variables in cases:
            with self.subTest(name):
                r = run(self, setup_with(("Terminate with Exit Code", "5"), compiler_variables=variables))
                self.assertEqual(r.code, EXIT_RUNTIME_ERROR, r.stdout)
                self.assertNotIn("    <quil>", r.log)
                self.assertEqual(os.listdir(r.temp), [], "support folder left behind")


class UnsafeNameTest(vektest.TempDirTestCase):
    SINGLE = [("SINGLEINSTANCE", "TRUE")]

    def test_names_that_would_leave_their_folder_end_the_run(self):
        cases = [
            # (case, setup, log line the run must not reach)
            ("revision code above the temp folder", setup_with(revision_code="..\\victim", compiler_variables=self.SINGLE),
             "    <quil>"),
            ("revision code naming a device", setup_with(revision_code="CON", compiler_variables=self.SINGLE),
             "    <quil>"),
            ("revision code with a drive", setup_with(revision_code="C:victim"), "    <quil>"),
            ("empty revision code", setup_with(revision_code=""), "    <quil>"),
            ("dialog above the support folder", setup_with(("Display Dialog", "..\\..\\evil")), "    </Dialogs>"),
            ("dialog named like a device", setup_with(("Display Dialog", "nul")), "    </Dialogs>"),
            ("language set by the script", setup_with(("Set Variable", "LANGUAGE", "..\\..\\x"),
                                                      ("Terminate with Exit Code", "5")), "    </quil>"),
        ]
        for name, setup, unreached in cases:
            with self.subTest(name):
                exe, temp = build(self, setup)
                # What the revision code "..\victim" would name: written over, then deleted.
                victim = os.path.join(os.path.dirname(temp), "victim.vek")
                with open(victim, "w") as f:
                    f.write("sentinel")
                log = os.path.join(os.path.dirname(exe), "setup.log")
                r = vektest.launch(exe, "/s /l=" + vektest.winpath(log), env=env_for(temp))
                self.assertEqual(r.code, EXIT_RUNTIME_ERROR, r.stdout)
                self.assertNotIn(unreached, read_log(log))
                with open(victim) as f:
                    self.assertEqual(f.read(), "sentinel")
                self.assertEqual(os.listdir(temp), [], "support folder left behind")

    def test_the_box_names_the_value(self):
        exe, temp = build(self, setup_with(revision_code="..\\victim", compiler_variables=self.SINGLE))
        running = vektest.Launch(exe, "", env=env_for(temp))
        code, lines = vektest.uidriver("show", "#32770|Kestrune Wizard", exe=exe)
        vektest.uidriver("press", "#32770|Kestrune Wizard", "OK", exe=exe)
        self.assertEqual(running.finish().code, EXIT_RUNTIME_ERROR)
        self.assertEqual(code, 0, lines)
        self.assertIn('"..\\victim" cannot be used as a file name', "\n".join(lines))


class LineReferenceTest(vektest.TempDirTestCase):
    def test_damaged_markers_end_before_any_line_runs(self):
        cases = [
            ("include depth that jumps", {"include": ("R", 2147483647)}),
            ("include depth two levels at once", {"include": ("R", 2)}),
            ("source line at the 32-bit maximum", {"source": ("", 2147483647)}),
        ]
        for name, damage in cases:
            with self.subTest(name):
                s = setup_with(("Set Variable", "A", "1"))
                s.line("Return from Include Script", "x", **damage)
                s.line("Terminate with Exit Code", "5")
                r = run(self, s)
                self.assertEqual(r.code, EXIT_RUNTIME_ERROR, r.stdout)
                self.assertNotIn("  <RunScript>", r.log)
                self.assertEqual(os.listdir(r.temp), [], "support folder left behind")

    def test_includes_entered_one_level_at_a_time_still_run(self):
        s = setup_with(("Set Variable", "A", "1"))
        s.line("Set Variable", "B", "2", include=("R", 1))
        s.line("Return from Include Script", "$B$", include=("R", 1))
        s.line("Terminate with Exit Code", "$R$")
        self.assertEqual(run(self, s).code, 2)


if __name__ == "__main__":
    unittest.main()
