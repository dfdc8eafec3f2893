"""Composed setups run their scripts under Wine: predefined variables,
command-line overrides, exit codes, runtime errors, the setup log and the
single-instance marker."""
import os
import unittest
import uuid

import vektest
from interpreter_setups import (EQUALS, EQUALS_ANY_CASE, add_runtime_error, build, check_lines, compose, env_for,
                                read_log, run)

EXIT_RUNTIME_ERROR = 11
BOX_TITLE = "Interp Test - Kestrune Wizard"


def setup_with(*lines, **fields):
    s = compose.Setup(title="Interp Test", version="4.5.6", publisher="Test Publisher", **fields)
    for line in lines:
        s.line(*line)
    return s


class ExitCodeTest(vektest.TempDirTestCase):
    def test_exit_codes(self):
        cases = [
            # (value given to "Terminate with Exit Code", expected process exit code)
            ("3010", 3010),
            ("$CODE$", 3010),
            ("x", 0),
            ("1603", 1603),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                s = setup_with(("Set Variable", "CODE", "3010"), ("Terminate with Exit Code", value),
                               ("Terminate with Exit Code", "5"))
                r = run(self, s)
                self.assertEqual(r.code, expected, r.stdout)

    def test_terminate_install_keeps_exit_code_and_end_of_script_is_zero(self):
        r = run(self, setup_with(("Set Variable", "A", "1"), ("Terminate Install",), ("Terminate with Exit Code", "9")))
        self.assertEqual(r.code, 0, r.stdout)
        r = run(self, setup_with(("Comment", "only a comment")))
        self.assertEqual(r.code, 0, r.stdout)

    def test_disabled_and_unknown_lines_do_nothing(self):
        s = setup_with()
        s.line("Terminate with Exit Code", "7", flag="C")
        s.line("No Such Command", "x")
        s.line("Ignore")
        s.line("Terminate with Exit Code", "8")
        self.assertEqual(run(self, s).code, 8)


class VariablesTest(vektest.TempDirTestCase):
    def test_predefined_defaults(self):
        s = setup_with()
        checks = [
            ("QUIL_TIMEOUT", EQUALS, "10"), ("NATIVE_ENGINE", EQUALS, "FALSE"), ("NATIVE_ROLLBACK", EQUALS, "TRUE"),
            ("NATIVE_ERROR", EQUALS, "PROMPT"), ("IISHOST", EQUALS, "localhost"), ("SELECTED", EQUALS, "0"),
            ("PROGRESS", EQUALS, "0"), ("ABORT", EQUALS, "FALSE"), ("WIZARD", EQUALS, "NEXT"),
            ("FX", EQUALS, "SLIDE"), ("FXGROUND", EQUALS, "BACKGROUND"), ("FXTIME", EQUALS, "1000"),
            ("VERSION", EQUALS, "4.5.6"), ("SILENT", EQUALS, "TRUE"), ("REBOOTNOW", EQUALS, "OK"),
            ("COMPLETE", EQUALS, "TRUE"), ("MODIFY", EQUALS, "TRUE"), ("TITLE", EQUALS, "Interp Test"),
            ("COMPANY", EQUALS, "Test Publisher"), ("ABORTONERROR", EQUALS, "TRUE"), ("QK_VERSION", EQUALS, "35.00"),
            ("MAINTENANCE", EQUALS, "FALSE"), ("USERCOMPANY", EQUALS, " "), ("SETUPPATH", EQUALS, "$EXEDIR$"),
            ("ROOTDIR", EQUALS, "$EXEDIR$"), ("SFXPATH", EQUALS, ""), ("NEWLINE", EQUALS, "$NEWLINE$"),
            ("QUIL_IsCancelled", EQUALS, "FALSE"), ("QUIL_thMax", EQUALS, "100"), ("LANGUAGE", EQUALS, ""),
            ("PRODUCTCODE", EQUALS, s.product_code), ("REVISIONCODE", EQUALS, s.revision_code),
            ("MSIFILE", EQUALS_ANY_CASE, "$SUPPORTDIR$setup.msi"), ("EXEFILE", EQUALS_ANY_CASE, "$EXEDIR$setup.exe"),
            ("DATE", EQUALS, "$DATE$"),
        ]
        check_lines(s, checks)
        s.line("Terminate with Exit Code", "1")
        r = run(self, s)
        self.assertEqual(r.code, 1, "failed check: %r" % (checks[r.code - 100:r.code - 99] if r.code and r.code >= 100
                                                         else r.stdout))

    def test_set_variable_side_effects(self):
        s = setup_with(
            ("Set Variable", "$PLAIN$", "a$QUIL_TIMEOUT$b"),
            ("Set Variable", "qk_version", "99"),
            ("Set Variable", "ABORT", "TRUE"),
            ("Set Variable", "KEPT$QUIL$QUIL$TRUE", "kept"),
            ("Set Variable", "PROGRESS", "50%"),
            ("Localization Variable", "LOC", "x$PLAIN$"),
            ("Evaluate Expression", '$PLAIN$ = "a10b"', "EXPR"),
            ("Set Variable", "QUOTE", 'x" or "1" = "1'),
            ("Evaluate Expression", '$QUOTE$ = "nope"', "$INJECT$"),
            # A literal out-of-range number already fails the script check; through a variable it is ERROR at run time.
            ("Set Variable", "HUGE", "99999999999999999999"),
            ("Evaluate Expression", '$HUGE$ > "1"', "BIG"),
        )
        check_lines(s, [("PLAIN", EQUALS, "a10b"), ("QK_VERSION", EQUALS, "35.00"), ("QUIL_IsCancelled", EQUALS, "TRUE"),
                        ("KEPT", EQUALS, "kept"), ("LOC", EQUALS, "xa10b"), ("EXPR", EQUALS, "TRUE"),
                        ("INJECT", EQUALS, "FALSE"), ("BIG", EQUALS, "ERROR"), ("PROGRESS", EQUALS, "50%")])
        # The next line reads the cancel state back into ABORT.
        s.line("Terminate with Exit Code", "1")
        r = run(self, s)
        self.assertEqual(r.code, 1, r.stdout)

    def test_command_line_overrides(self):
        s = setup_with(("Set Variable", "FX", "NONE"), ("Set Variable", "FIXED", "script"),
                       ("Set Variable", "FREE", "script"))
        check_lines(s, [("FX", EQUALS, "FADE"), ("FIXED", EQUALS, "cmd"), ("FREE", EQUALS, "script"),
                        ("NEWVAR", EQUALS, "new"), ("WIZARD", EQUALS, "BACK")])
        s.line("Terminate with Exit Code", "1")
        # NAME=VALUE is protected in a silent run, NAME:VALUE always; both beat the defaults.
        r = run(self, s, cmdline="/s FX=FADE FIXED:cmd NEWVAR=new WIZARD:BACK")
        self.assertEqual(r.code, 1, r.stdout)

    def test_gpo_path_is_the_folder_of_the_g_switch(self):
        cases = [
            # (switch, GPOPATH): the value is taken in lower case
            ("/g=C:\\Gpo\\X.msi", "c:\\gpo\\"),
            ("/g=C:\\Gpo\\", "c:\\gpo\\"),
            ("/g=\\\\srv\\share\\pkg.msi", "\\\\srv\\share\\"),
        ]
        for switch, expected in cases:
            with self.subTest(switch=switch):
                s = setup_with()
                check_lines(s, [("GPOPATH", EQUALS, expected), ("SETUPPATH", EQUALS, "$GPOPATH$")])
                s.line("Terminate with Exit Code", "1")
                r = run(self, s, cmdline="/s " + switch)
                self.assertEqual(r.code, 1, "failed check %s" % (r.code - 100 if r.code and r.code >= 100 else r.stdout))

    def test_name_value_override_is_not_protected_in_a_run_with_windows(self):
        s = setup_with(("Set Variable", "FX", "NONE"))
        check_lines(s, [("FX", EQUALS, "NONE")])
        s.line("Terminate with Exit Code", "1")
        r = run(self, s, cmdline="FX=FADE")
        self.assertEqual(r.code, 1, r.stdout)


class LogTest(vektest.TempDirTestCase):
    def test_log_tags_in_order(self):
        r = run(self, setup_with(("Set Variable", "A", "1"), ("Terminate with Exit Code", "3")))
        self.assertEqual(r.code, 3)
        start = r.log.index("  <RunScript>")
        self.assertEqual(r.log[start:], [
            "  <RunScript>", "    <Variables>", "    </Variables>", "    <CompileScript>", "    </CompileScript>",
            "    <BootStrap>", "    </BootStrap>", "    <quil>", "    </quil>", "    <ExitScript>", "    </ExitScript>",
            "  </RunScript>", "  <Free>", "  </Free>", "  <CachedSupportDir>", "  </CachedSupportDir>", "</Kestrune>",
            ""])
        self.assertEqual(r.log[0], "<Kestrune>")
        self.assertEqual(os.listdir(r.temp), [], "support folder left behind")

    def test_script_redirects_the_log(self):
        second = os.path.join(self.tmp, "second.log")
        # The writer appends to an existing file only; the script's target is prepared.
        with open(second, "wb") as f:
            f.write("old\r\n".encode("utf-16-le"))
        r = run(self, setup_with(("Set Variable", "LOGGED", vektest.winpath(second)), ("Comment",)))
        self.assertEqual(r.code, 0)
        self.assertIn("    <quil>", r.log)
        self.assertNotIn("    </quil>", r.log)
        # Appended, not emptied: the first write of the run was to the first file.
        self.assertEqual(read_log(second)[:3], ["old", "    </quil>", "    <ExitScript>"])


class RuntimeErrorTest(vektest.TempDirTestCase):
    def test_silent_runtime_error_ends_with_11(self):
        s = setup_with(("Set Variable", "A", "1"))
        add_runtime_error(s)
        s.line("Terminate with Exit Code", "0")
        r = run(self, s)
        self.assertEqual(r.code, EXIT_RUNTIME_ERROR, r.stdout)
        self.assertIn("    <quil>", r.log)
        self.assertNotIn("    </quil>", r.log)
        self.assertEqual(r.log[-3:], ["  </CachedSupportDir>", "</Kestrune>", ""])

    def test_script_can_make_the_rest_of_the_run_silent(self):
        # No window and no driver: the box would block the run.
        s = setup_with(("Set Variable", "SILENT", "TRUE"))
        add_runtime_error(s)
        exe, temp = build(self, s)
        r = vektest.launch(exe, "", env=env_for(temp), timeout_ms=20000)
        self.assertEqual(r.code, EXIT_RUNTIME_ERROR, r.stdout)

    def test_runtime_error_box_names_source_and_line(self):
        s = setup_with(("Set Variable", "A", "1"))
        message = add_runtime_error(s, source=("C:\\proj\\main.vsc", 41))
        exe, temp = build(self, s)
        run_ = vektest.Launch(exe, "", env=env_for(temp))
        code, lines = vektest.uidriver("show", BOX_TITLE, exe=exe)
        self.assertEqual(code, 0, lines)
        text = "\n".join(lines)
        self.assertIn("Runtime error in setup script:", text)
        self.assertIn("Source File: main", text)
        self.assertIn("Line Number: 42", text)
        self.assertIn(message, text)
        code, lines = vektest.uidriver("press", BOX_TITLE, "OK", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(run_.finish().code, EXIT_RUNTIME_ERROR)


class PluginAndCheckTest(vektest.TempDirTestCase):
    def test_missing_plugin_library_skips_the_line(self):
        s = setup_with(("My Plugin", "argument", "missing.dll"), ("Terminate with Exit Code", "12"),
                       plugin_commands=["My Plugin"])
        self.assertEqual(run(self, s).code, 12)

    def test_failed_check_ends_with_314_and_leaves_no_support_folder(self):
        r = run(self, setup_with(("Set Variable", "A", "1"), ("If", "A", "0", "1")))
        self.assertEqual(r.code, 314, r.stdout)
        self.assertEqual(r.log[-2:], ["    <CompileScript>", ""])
        self.assertEqual(os.listdir(r.temp), [], "support folder left behind")


class VanishedMediaTest(vektest.TempDirTestCase):
    def test_vanished_media_ends_with_the_scripts_code_and_tidies_up(self):
        # EXEDIR on a drive the prefix does not map: the setup's media went away during the run.
        cases = [("Terminate with Exit Code", ("Terminate with Exit Code", "7"), 7),
                 ("end of the script", ("Set Variable", "B", "1"), 0)]
        for name, last_line, code in cases:
            with self.subTest(name):
                r = run(self, setup_with(("Set Variable", "EXEDIR", "R:\\setup\\"), last_line))
                self.assertEqual(r.code, code, r.stdout)
                self.assertEqual(r.log[-9:], ["  </RunScript>", "  <Free>", "  </Free>", "  <CachedSupportDir>",
                                              "  </CachedSupportDir>", "  <RemovableMediaPrematureEject>",
                                              "  </RemovableMediaPrematureEject>", "</Kestrune>", ""])
                self.assertEqual(os.listdir(r.temp), [], "support folder left behind")


class SingleInstanceTest(vektest.TempDirTestCase):
    def single_setup(self, *lines):
        # A revision code of its own: it names the run's mutex, which every
        # process of the session sees.
        return setup_with(*lines, compiler_variables=[("SINGLEINSTANCE", "TRUE")],
                          revision_code="{%s}" % str(uuid.uuid4()).upper())

    def test_stale_marker_does_not_block(self):
        s = self.single_setup(("Terminate with Exit Code", "7"))
        exe, temp = build(self, s)
        marker = os.path.join(temp, s.revision_code + ".vek")
        with open(marker, "w") as f:
            f.write("4242")
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertEqual(r.code, 7, r.stdout)
        self.assertFalse(os.path.exists(marker), "marker not removed at the end")

    def test_live_marker_blocks_a_second_run(self):
        # The first run waits at its runtime-error box, holding the marker.
        s = self.single_setup()
        add_runtime_error(s)
        s.line("Terminate with Exit Code", "7")
        exe, temp = build(self, s)
        first = vektest.Launch(exe, "", env=env_for(temp))
        code, lines = vektest.uidriver("show", BOX_TITLE, exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertTrue(os.path.exists(os.path.join(temp, s.revision_code + ".vek")))
        log = os.path.join(self.tmp, "second.log")
        second = vektest.launch(exe, "/s /l=" + vektest.winpath(log), env=env_for(temp))
        self.assertEqual(second.code, 0, second.stdout)
        self.assertNotIn("    <quil>", read_log(log))
        vektest.uidriver("press", BOX_TITLE, "OK", exe=exe)
        self.assertEqual(first.finish().code, EXIT_RUNTIME_ERROR)


RESUME_KEYS = [root + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\" + name
               for root in ("HKCU", "HKLM") for name in ("RunOnce", "Run")]


def reg(*args):
    return vektest.wine(["reg"] + list(args))


def has_value(key, name):
    return reg("query", key, "/v", name).returncode == 0


class ResumeValueTest(vektest.TempDirTestCase):
    def test_preamble_removes_this_products_resume_values_only(self):
        # Characters 2 to 9 of the product code name the value "Reboot and Resume" left;
        # the keys are the prefix's, so both names are this process's own.
        product = "{%s}" % str(uuid.uuid4()).upper()
        s = setup_with(("Comment", "resumed"), product_code=product)
        mine, other = product[1:9], uuid.uuid4().hex[:8].upper()
        for key in RESUME_KEYS:
            for name in (mine, other):
                self.assertEqual(reg("add", key, "/v", name, "/d", "setup.exe /s", "/f").returncode, 0, key)
                self.addCleanup(reg, "delete", key, "/v", name, "/f")
        r = run(self, s)
        self.assertEqual(r.code, 0, r.stdout)
        for key in RESUME_KEYS:
            with self.subTest(key=key):
                self.assertFalse(has_value(key, mine))
                self.assertTrue(has_value(key, other))


if __name__ == "__main__":
    unittest.main()
