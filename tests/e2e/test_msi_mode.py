"""Windows Installer mode under Wine: a composed setup runs its package through
"Apply Changes", leaves the engine cache and the registration, and the cached
engine started with REMOVE=TRUE takes it all away again. The package is built
at test time from the table files in tests/fixtures/msi; its Registry rows
show what the engine handed to it (A1 queued by the preamble, MSINTEMP by
"Apply Changes", SRCDIR on the command line)."""
import os
import shutil
import subprocess
import sys
import unittest
import uuid

import vektest
from interpreter_setups import CONTAINS_ANY_CASE, EQUALS, build, env_for
from test_run_control import prefix_path
from test_web_media import BLOCK, PLUGIN, RUN_MS, make_block
from webserver import WebServer

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import compose  # noqa: E402

PACKAGE_BUILDER = os.path.join(vektest.SOURCE, "tests", "fixtures", "msi", "build_package.py")
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
IDENT_CACHE = "HKLM\\SOFTWARE\\Torvelin\\Kestrune\\Ident.Cache\\"
VALUES = "HKCU\\Software\\VekMsiTest\\"
RESULT_CODES = {"COMPLETE": 1, "REBOOT": 2, "ERROR": 3, "CANCEL": 4}


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


def reg_value(key, name):
    """The value's data as reg.exe prints it, or None when it is missing."""
    args = ["reg", "query", key] + (["/ve"] if name is None else ["/v", name])
    p = vektest.wine(args)
    if p.returncode != 0:
        return None
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    return None


def key_exists(key):
    return vektest.wine(["reg", "query", key]).returncode == 0


class MsiProduct:
    """A setup in Windows Installer mode around its own freshly built package."""

    def __init__(self, testcase, reboot=False, **setup_fields):
        self.t = testcase
        self.product, self.revision = new_code(), new_code()
        self.title = "Vek Msi " + self.product[1:9]
        self.cache = "C:\\ProgramData\\" + self.revision + "\\"
        package = os.path.join(testcase.tmp, "setup.msi")
        readme = os.path.join(testcase.tmp, "readme.txt")
        cmd = [sys.executable, PACKAGE_BUILDER, package, self.product, self.revision, "--readme", readme,
               "--folder", "VekMsi" + self.product[1:9]]
        if reboot:
            cmd.append("--reboot")
        subprocess.run(cmd, check=True)
        with open(package, "rb") as f:
            self.package = f.read()
        with open(readme, "rb") as f:
            self.readme = f.read()
        self.setup = compose.Setup(title=self.title, product_code=self.product, revision_code=self.revision,
                                   **setup_fields)
        for key in (UNINSTALL + self.title, IDENT_CACHE + self.product, VALUES + self.product):
            testcase.addCleanup(vektest.wine, ["reg", "delete", key, "/f"])
        testcase.addCleanup(shutil.rmtree, prefix_path(self.cache), True)

    def script(self):
        """Maintenance with REMOVE=TRUE removes; otherwise a first install. The
        exit code tells the result (RESULT_CODES), 100+ a failed check."""
        s = self.setup
        # The preamble switches each operation with a header off through its
        # package property: A1 reaches the package as "FALSE".
        s.line("Comment", "operation 1", header="1")
        s.line("Set Variable", "RESULT", "")
        s.line("If", "REMOVE", EQUALS, "TRUE", "")
        s.line("Set Variable", "CHECKED0", "$MAINTENANCE$")
        s.line("If", "CHECKED0", EQUALS, "TRUE", "TRUE")
        s.line("Terminate with Exit Code", "100")
        s.line("End")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("Else")
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("End")
        for text, code in RESULT_CODES.items():
            s.line("If", "RESULT", EQUALS, text, "")
            if text == "ERROR":
                s.line("Set Variable", "CHECKED1", "$LASTERROR$")
                s.line("If", "CHECKED1", CONTAINS_ANY_CASE, "installation", "TRUE")
                s.line("Terminate with Exit Code", "101")
                s.line("End")
            s.line("Terminate with Exit Code", str(code))
            s.line("End")
        return s

    def build(self, with_sources=True):
        files = {"setup.msi": self.package}
        if with_sources:
            files["readme.txt"] = self.readme
        return build(self.t, self.script(), support_files=files)


class MsiModeTest(vektest.TempDirTestCase):
    def test_install_register_and_remove_through_the_cache(self):
        p = MsiProduct(self)
        exe, temp = p.build()
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertEqual(r.code, RESULT_CODES["COMPLETE"], r.stdout)

        values = VALUES + p.product
        self.assertEqual(reg_value(values, "A1"), "FALSE", "the queued property reached the package")
        self.assertTrue(reg_value(values, "MSINTEMP"), "Apply Changes queues the temporary folder")
        self.assertTrue(reg_value(values, "SRCDIR"), "the data folder is passed as SRCDIR")

        uninstall = reg_value(UNINSTALL + p.title, "UninstallString")
        self.assertIsNotNone(uninstall, "registered under Uninstall")
        self.assertEqual(uninstall.lower(), ('"' + p.cache + 'setup.exe" REMOVE=TRUE MODIFY=FALSE').lower())
        self.assertEqual(reg_value(UNINSTALL + p.title, "DisplayName"), p.title)
        self.assertEqual((reg_value(IDENT_CACHE + p.product, None) or "").lower(), p.cache.lower())
        cache = prefix_path(p.cache)
        for name in ("setup.exe", "setup.res", "vek.lib", "setup.dat", "setup.par", "instance.dat"):
            self.assertTrue(os.path.isfile(os.path.join(cache, name)), name + " missing from the cache")
        with open(os.path.join(cache, "instance.dat"), "rb") as f:
            self.assertEqual(f.read().decode("utf-8-sig").split("\r\n")[:3], [p.product, p.revision, p.title])

        # The cached engine as Programs and Features starts it: a maintenance run that removes.
        r = vektest.launch(os.path.join(cache, "setup.exe"), "/s REMOVE=TRUE MODIFY=FALSE", env=env_for(temp))
        self.assertEqual(r.code, RESULT_CODES["COMPLETE"], "100: the installed state was not seen")
        self.assertIsNone(reg_value(values, "A1"), "the package was removed")
        self.assertFalse(key_exists(UNINSTALL + p.title))
        self.assertFalse(key_exists(IDENT_CACHE + p.product))
        self.assertFalse(os.path.exists(os.path.join(cache, "setup.res")), "the cache was emptied")

    def test_a_package_that_schedules_a_reboot(self):
        p = MsiProduct(self, reboot=True)
        exe, temp = p.build()
        self.addCleanup(vektest.launch, exe, "/s REMOVE=TRUE", env_for(temp))
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertEqual(r.code, RESULT_CODES["REBOOT"], r.stdout)

    def test_missing_sources_give_the_system_text(self):
        p = MsiProduct(self)
        exe, temp = p.build(with_sources=False)
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertEqual(r.code, RESULT_CODES["ERROR"], "101: LASTERROR lacks the installer's text")
        self.assertFalse(key_exists(UNINSTALL + p.title), "a failed run registers nothing")
        self.assertFalse(os.path.exists(prefix_path(p.cache) + "/setup.exe"))


class WebLayoutTest(vektest.TempDirTestCase):
    """A web-layout setup in Windows Installer mode: a web block comes from a
    local HTTP server for a line that needs it, "Apply Changes" copies the
    offline block from beside the setup, and both lie in the engine cache,
    which the package is given as SRCDIR, before the package runs."""

    def test_blocks_reach_the_cache_before_the_package_runs(self):
        archive = make_block(self.tmp)
        server = WebServer(os.path.dirname(archive))
        self.addCleanup(server.stop)
        cache_root = os.path.join(self.tmp, "cache")
        os.makedirs(cache_root)
        p = MsiProduct(self, build_mode=2, plugin_commands=[PLUGIN], web_media_files=[[BLOCK + "\\", "payload.bin", "app"]])
        p.setup.line("Web Media Block", BLOCK, server.url("plain", BLOCK + ".7zip"))
        # The library the block would bring is not in it: the silent run skips the line once the block is there.
        p.setup.line(PLUGIN, "arg", "absent.dll", media=BLOCK + "\\")
        exe, temp = p.build()
        offline = os.path.join(os.path.dirname(exe), "offline", "docs")
        os.makedirs(offline)
        with open(os.path.join(offline, "notes.txt"), "wb") as f:
            f.write(b"offline block\r\n")
        override = " OVERRIDECACHE=" + vektest.winpath(cache_root) + "\\"
        r = vektest.launch(exe, "/s" + override, env=env_for(temp), timeout_ms=RUN_MS)
        self.assertEqual(r.code, RESULT_CODES["COMPLETE"], r.stdout)

        cache = os.path.join(cache_root, p.revision)
        self.assertTrue(os.path.isfile(os.path.join(cache, "app", "payload.bin")), "the web block")
        # The block folder "OFFLINE" is made first; Wine finds it again under any case.
        self.assertTrue(os.path.isfile(os.path.join(cache, "OFFLINE", "docs", "notes.txt")), "the offline block")
        self.assertTrue(os.path.isfile(os.path.join(cache, "OFFLINE", p.revision)), "the offline block's marker")
        self.assertTrue([e for e in server.requests("GET") if e["status"] == 200], server.requests())
        # The package was pointed at the cache (in its short form): the blocks are where it looks.
        srcdir = reg_value(VALUES + p.product, "SRCDIR")
        self.assertTrue(srcdir, "the data folder is passed as SRCDIR")
        listing = vektest.wine(["cmd", "/c", "dir", "/b", "/s", srcdir + "offline"])
        self.assertIn("notes.txt", listing.stdout.decode("utf-8", "replace"), srcdir)
        self.assertTrue((reg_value(UNINSTALL + p.title, "UninstallString") or "").lower().startswith(
            '"' + vektest.winpath(cache).lower()), "registered from the cache")

        # The cached engine removes the product and, with its cache, the blocks; nothing is fetched again.
        # It finds its cache through the registration (a cache moved on the command line is a new start).
        fetched = len(server.requests())
        r = vektest.launch(os.path.join(cache, "setup.exe"), "/s REMOVE=TRUE MODIFY=FALSE",
                           env=env_for(temp), timeout_ms=RUN_MS)
        self.assertEqual(r.code, RESULT_CODES["COMPLETE"], r.stdout)
        self.assertIsNone(reg_value(VALUES + p.product, "A1"), "the package was removed")
        self.assertFalse(key_exists(UNINSTALL + p.title))
        self.assertFalse(os.path.exists(os.path.join(cache, "OFFLINE", p.revision)), "the cache was emptied")
        self.assertEqual(len(server.requests()), fetched)


if __name__ == "__main__":
    unittest.main()
