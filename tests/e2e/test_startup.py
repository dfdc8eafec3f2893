"""The engine's start-up run for real under Wine: exit codes, support folder, log."""
import os
import unittest

import vektest


class StartupTest(vektest.TempDirTestCase):
    def run_engine(self, cmdline, temp=None):
        temp = temp or os.path.join(self.tmp, "temp")
        os.makedirs(temp, exist_ok=True)
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        return vektest.launch(self.engine_copy(), cmdline, env=env), temp

    def test_no_script_data_exits_13_and_keeps_support_folder(self):
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(os.path.join(temp, "vek1"))
        open(os.path.join(temp, "vek2"), "w").close()
        result, _ = self.run_engine("/s", temp)
        self.assertEqual(result.code, 13, result.stdout)
        self.assertTrue(os.path.isdir(os.path.join(temp, "vek3")))

    def test_missing_temporary_folder_is_created_with_all_its_levels(self):
        temp = os.path.join(self.tmp, "missing", "levels")
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        result = vektest.launch(self.engine_copy(), "/s", env=env)
        # The start-up gets as far as the script data, which a bare engine lacks.
        self.assertEqual(result.code, 13, result.stdout)
        self.assertTrue(os.path.isdir(os.path.join(temp, "vek1")))

    def test_no_script_data_shows_its_box_when_not_silent(self):
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp)
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        exe = self.engine_copy()
        run = vektest.Launch(exe, "", env=env)
        code, lines = vektest.uidriver("show", "Kestrune Wizard", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertIn("For internal use only", "\n".join(lines))
        code, lines = vektest.uidriver("press", "Kestrune Wizard", "OK", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(run.finish().code, 13)

    def test_log_records_the_start_up_tags(self):
        log = os.path.join(self.tmp, "Logs", "Setup.log")
        os.makedirs(os.path.dirname(log))
        # The switch value is taken in lower case: the file is made as setup.log.
        result, _ = self.run_engine("-qn /L=" + vektest.winpath(log))
        self.assertEqual(result.code, 13, result.stdout)
        with open(os.path.join(os.path.dirname(log), "setup.log"), "rb") as f:
            data = f.read()
        self.assertFalse(data.startswith(b"\xff\xfe"))
        lines = data.decode("utf-16-le").split("\r\n")
        self.assertEqual(lines, ["<Kestrune>", "    <SupportDir>", "    </SupportDir>", "    <StubSize>", ""])

    def test_extraction_child_without_request_file_exits_1(self):
        missing = vektest.winpath(os.path.join(self.tmp, "missing.req"))
        result, _ = self.run_engine(f'OutOfProcessExtract "{missing}"')
        self.assertEqual(result.code, 1, result.stdout)

    def test_child_switch_is_case_sensitive_and_only_first(self):
        # Not the child: an ordinary run that finds no script data.
        result, _ = self.run_engine("outofprocessextract x /s")
        self.assertEqual(result.code, 13, result.stdout)


if __name__ == "__main__":
    unittest.main()
