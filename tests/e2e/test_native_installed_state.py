"""Native installs seen by the next run: a product the native engine installed
makes the next run of its setup a maintenance run (not an upgrade) that finds
its sources by their data marker and stops, changing nothing, when they are
gone; its uninstall takes everything away. An ODBC driver installed and
uninstalled the same way leaves the registry and the folder as they were."""
import os
import shutil
import unittest
import uuid

import snapshots
import vektest
from interpreter_setups import EQUALS, build, check_lines, compose, env_for

HEADER = "00000010"
INSTALLED, REPAIRED, REMOVED = 5, 6, 7
ODBCINST = "HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\"
ODBCINI = "HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\"
ODBC_SETUP_FIXTURE = os.path.join(vektest.BUILD, "tests", "vek_odbc_setup_fixture.dll")


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


# Install Files: 3 target folder, 4-6 attributes, 7 fail when missing, 9 self-register,
# 10 shared, 11 permanent, 12 only when missing.
def install_files(folder):
    return ("Install Files", "", "", vektest.winpath(folder), "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
            "FALSE", "FALSE")


class NativeInstalledStateTest(vektest.TempDirTestCase):
    def launch(self, exe, temp, cmdline="/s"):
        log = os.path.join(self.tmp, "setup-%s.log" % uuid.uuid4().hex[:6])
        result = vektest.launch(exe, cmdline + " /l=" + vektest.winpath(log), env=env_for(temp))
        return result.code

    def test_the_next_run_is_a_maintenance_run_that_needs_its_sources(self):
        product = new_code()
        app = os.path.join(self.tmp, "app")
        s = compose.Setup(title="Native State", product_code=product, revision_code=new_code())
        s.file_groups = [{"header": HEADER, "files": [["lib.dll", ""]]}]
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("Set Variable", "NATIVE_OVERWRITE_OLDER", "TRUE")
        s.line("If", "REMOVE", "0", "TRUE", "")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("Terminate with Exit Code", str(REMOVED))
        s.line("End")
        s.line("Is Native Setup Installed", product, "NATIVE_INSTALLED")
        s.line("Is Native Setup Installed", new_code(), "OTHER_INSTALLED")
        check_lines(s, [("OTHER_INSTALLED", EQUALS, "FALSE")], first_code=110)
        s.line("If", "MAINTENANCE", "0", "TRUE", "")
        check_lines(s, [("NEEDSUPGRADE", EQUALS, "FALSE"), ("NATIVE_INSTALLED", EQUALS, "TRUE")])
        s.line(*install_files(app), header=HEADER)
        s.line("Terminate with Exit Code", str(REPAIRED))
        s.line("End")
        check_lines(s, [("NATIVE_INSTALLED", EQUALS, "FALSE")], first_code=120)
        s.line(*install_files(app), header=HEADER)
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("Terminate with Exit Code", str(INSTALLED))
        exe, temp = build(self, s)
        data = os.path.join(os.path.dirname(exe), "data")
        os.makedirs(data)
        with open(os.path.join(data, "lib.dll"), "wb") as f:
            f.write(b"library")
        # The data marker: a file named like the product code.
        with open(os.path.join(data, product), "wb"):
            pass

        self.assertEqual(INSTALLED, self.launch(exe, temp))
        self.assertTrue(os.path.exists(os.path.join(app, "lib.dll")))

        self.assertEqual(REPAIRED, self.launch(exe, temp), "a maintenance run that finds its sources")

        # Without its sources a silent maintenance run stops at the install and changes nothing.
        shutil.rmtree(data)
        os.unlink(os.path.join(app, "lib.dll"))
        self.assertEqual(0, self.launch(exe, temp))
        self.assertFalse(os.path.exists(os.path.join(app, "lib.dll")))

        self.assertEqual(REMOVED, self.launch(exe, temp, "/s REMOVE=TRUE"))
        self.assertFalse(os.path.exists(app), "the uninstall takes the folder it made: %s left" %
                         (os.listdir(app) if os.path.exists(app) else None))

    def test_odbc_driver_installed_then_uninstalled_back_to_the_snapshot(self):
        product = new_code()
        driver = "Vek Test Driver " + uuid.uuid4().hex[:8]
        apps = os.path.join(self.tmp, "apps")
        os.makedirs(apps)
        app = os.path.join(apps, "odbc")
        watched = dict(registry=[ODBCINST + driver, ODBCINST + "ODBC Drivers"], folders=[apps])
        # As on Windows, the drivers' list is there before any driver.
        vektest.wine(["reg", "add", ODBCINST + "ODBC Drivers", "/f"])
        before = snapshots.take(**watched)
        s = compose.Setup(title="Native ODBC", product_code=product, revision_code=new_code())
        s.file_groups = [{"header": HEADER, "files": [["vekdrv.dll", "veksetup.dll"], ["veksetup.dll", ""]]}]
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("If", "REMOVE", "0", "TRUE", "")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("Terminate with Exit Code", str(REMOVED))
        s.line("End")
        # Install ODBC Driver: 1 driver name, 4 target folder, 6 attributes.
        s.line("Install ODBC Driver", driver, "", "", vektest.winpath(app), "", "APILevel=1$NEWLINE$FileUsage=0",
               header=HEADER)
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("Terminate with Exit Code", str(INSTALLED))
        exe, temp = build(self, s)
        data = os.path.join(os.path.dirname(exe), "data")
        os.makedirs(data)
        for name in ("vekdrv.dll", "veksetup.dll"):
            with open(os.path.join(data, name), "wb") as f:
                f.write(name.encode())

        self.assertEqual(INSTALLED, self.launch(exe, temp))
        p = vektest.wine(["reg", "query", ODBCINST + driver])
        listing = p.stdout.decode("utf-8", "replace")
        self.assertEqual(0, p.returncode, listing)
        self.assertIn("UsageCount", listing)
        self.assertIn(vektest.winpath(os.path.join(app, "vekdrv.dll")), listing)
        self.assertIn(vektest.winpath(os.path.join(app, "veksetup.dll")), listing)
        self.assertIn("APILevel", listing)

        self.assertEqual(REMOVED, self.launch(exe, temp, "/s REMOVE=TRUE"))
        snapshots.assert_same(self, before, snapshots.take(**watched), what="after the uninstall")

    def test_data_source_through_the_installed_drivers_setup_library_and_back(self):
        product = new_code()
        tag = uuid.uuid4().hex[:8]
        driver, dsn = "Vek Fixture Driver " + tag, "VekDsn" + tag
        apps = os.path.join(self.tmp, "apps")
        os.makedirs(apps)
        app = os.path.join(apps, "odbc")
        # As on Windows, the lists are there before any driver or data source.
        for key in (ODBCINST + "ODBC Drivers", ODBCINI + "ODBC Data Sources"):
            vektest.wine(["reg", "add", key, "/f"])
        watched = dict(registry=[ODBCINST + driver, ODBCINST + "ODBC Drivers", ODBCINI + dsn,
                                 ODBCINI + "ODBC Data Sources"], folders=[apps])
        before = snapshots.take(**watched)
        s = compose.Setup(title="Native DSN", product_code=product, revision_code=new_code())
        library = "vek_odbc_setup_fixture.dll"
        s.file_groups = [{"header": HEADER, "files": [[library, library]]}]
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("If", "REMOVE", "0", "TRUE", "")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("Terminate with Exit Code", str(REMOVED))
        s.line("End")
        s.line("Install ODBC Driver", driver, "", "", vektest.winpath(app), "", "", header=HEADER)
        # Create ODBC DSN: 1 name, 2 driver, 3 system flag, 4 attributes ("[" and "]" stand for "$").
        s.line("Create ODBC DSN", dsn, driver, "TRUE", "Database=sales")
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("Terminate with Exit Code", str(INSTALLED))
        exe, temp = build(self, s)
        data = os.path.join(os.path.dirname(exe), "data")
        os.makedirs(data)
        shutil.copyfile(ODBC_SETUP_FIXTURE, os.path.join(data, library))

        self.assertEqual(INSTALLED, self.launch(exe, temp))
        p = vektest.wine(["reg", "query", ODBCINI + dsn])
        listing = p.stdout.decode("utf-8", "replace")
        self.assertEqual(0, p.returncode, listing)
        self.assertIn("sales", listing)

        self.assertEqual(REMOVED, self.launch(exe, temp, "/s REMOVE=TRUE"))
        snapshots.assert_same(self, before, snapshots.take(**watched), what="after the uninstall")


if __name__ == "__main__":
    unittest.main()
