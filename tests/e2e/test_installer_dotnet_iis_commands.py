"""A composed setup runs the Windows Installer, Restart Manager, .NET and IIS
commands under Wine, which has no IIS, no .NET and a Restart Manager that
closes nothing: the run goes on to its end, the Restart Manager's session is
restarted and ended, and every IIS and .NET failure is left in LASTERROR."""
import vektest
from interpreter_setups import CONTAINS, EQUALS, check_lines, compose, run


class InstallerDotNetIisCommandsTest(vektest.TempDirTestCase):
    def test_commands_fail_cleanly_and_the_run_ends_normally(self):
        s = compose.Setup(title="Commands Test")
        s.line("Is MSI Setup Installed", "{3C1A7E55-0B7D-4E0C-8E43-6B2C2C1F5AFF}", "MSI")
        s.line("Is Native Setup Installed", "{3C1A7E55-0B7D-4E0C-8E43-6B2C2C1F5AFF}", "NATIVE")
        s.line("Accelerate Windows Installer", "TRUE", "FALSE", "TRUE")
        s.line("Restart Applications", "TRUE", "$TEMPDIR$\\in-use.dat", "FALSE", "", "$RMSESSION$")
        s.line("Restart Applications", "FALSE", "", "FALSE", "", "$RMSESSION$")
        s.line("Set Variable", "LASTERROR", "")
        s.line("Generate Native Images", "$TEMPDIR$\\Vek.Missing.dll")
        s.line("Set Variable", "NETERROR", "$LASTERROR$")
        s.line("Set Variable", "LASTERROR", "")
        s.line("Get IIS Site List", "SITES")
        s.line("Get IIS Site Index", "Default Web Site", "SITEINDEX")
        s.line("Get IIS Property", "TRUE", "", "1", "", "ServerComment", "COMMENT")
        s.line("Delete IIS Site", "not a number")
        s.line("Set Variable", "IISERROR", "$LASTERROR$")
        s.line("Control IIS Site", "1", "0")
        check_lines(s, [("MSI", EQUALS, "FALSE"), ("NATIVE", EQUALS, "FALSE"),
                        ("NETERROR", CONTAINS, "ngen.exe"), ("SITES", EQUALS, ""), ("SITEINDEX", EQUALS, "0"),
                        ("COMMENT", EQUALS, "!ERROR!"), ("IISERROR", CONTAINS, "is not a number"),
                        ("LASTERROR", CONTAINS, "failed")])
        s.line("Terminate with Exit Code", "42")
        result = run(self, s)
        self.assertEqual(result.code, 42, result.stdout)
        log = "\n".join(result.log or [])
        self.assertIn("is not a number", log)


if __name__ == "__main__":
    import unittest
    unittest.main()
