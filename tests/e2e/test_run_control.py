"""Run control under Wine: a first install leaves the engine cache, the
cached engine started again from there takes the maintenance path with the
persisted variables and component selections back; OVERRIDECACHE moves the
cache, a cache registered for another revision is ignored, and the per-user
branch runs through the test build's administrator override.

The first install runs "Apply Changes" on a small Windows Installer package
built at test time: it copies the setup into the cache, writes instance.dat
and registers the cache, and the second run finds the product installed
through the Windows Installer itself. The other cases take the installed
state from the test build's hooks."""
import os
import shutil
import subprocess
import sys
import unittest
import uuid

import vektest
from interpreter_setups import (CONTAINS_ANY_CASE, EQUALS, EQUALS_ANY_CASE, build, compose, env_for, read_log)

IDENT_CACHE = "HKCU\\SOFTWARE\\Torvelin\\Kestrune\\Ident.Cache\\"
MACHINE_IDENT_CACHE = "HKLM\\SOFTWARE\\Torvelin\\Kestrune\\Ident.Cache\\"
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
PACKAGE_BUILDER = os.path.join(vektest.SOURCE, "tests", "fixtures", "msi", "build_package.py")
FIRST_RUN_DONE, SECOND_RUN_DONE = 1, 2


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


def reg(*args):
    return vektest.wine(["reg"] + list(args))


def add_checks(setup, checks, first_code):
    """Lines that end the run with first_code + index when a check fails
    (variable, If operator, value)."""
    for i, (variable, op, value) in enumerate(checks):
        name = f"CHECKED{first_code + i}"
        setup.line("Set Variable", name, f"${variable}$")
        setup.line("If", name, op, value, "TRUE")
        setup.line("Terminate with Exit Code", str(first_code + i))
        setup.line("End")


def failed_check(code, checks, first_code, expected):
    if code == expected:
        return None
    index = (code or 0) - first_code
    return checks[index] if 0 <= index < len(checks) else code


def prefix_path(windows_path):
    """C:\\... inside the session's Wine prefix as a Linux path."""
    assert windows_path[1:3] == ":\\", windows_path
    return os.path.join(os.environ["WINEPREFIX"], "drive_" + windows_path[0].lower(),
                        *windows_path[3:].rstrip("\\").split("\\"))


class Product:
    """A setup of its own product and revision, its registration removed afterwards."""

    def __init__(self, testcase, **fields):
        self.product, self.revision = new_code(), new_code()
        self.setup = compose.Setup(title="Run Control", product_code=self.product, revision_code=self.revision,
                                   **fields)
        testcase.addCleanup(reg, "delete", IDENT_CACHE + self.product, "/f")


class MaintenanceTest(vektest.TempDirTestCase):
    def test_first_install_then_maintenance_from_the_cache(self):
        p = Product(self, components=[["App", "1000"], ["Docs", "200"]])
        cache = "C:\\ProgramData\\" + p.revision + "\\"
        s = p.setup
        s.line("Define Component", "App", "TRUE", "the program")
        s.line("Define Component", "Docs", "FALSE", "")
        s.line("Get Component State", "Docs", "DOCS")
        s.line("Get Component Space", "", "SPACE")
        s.line("If", "MAINTENANCE", EQUALS, "TRUE", "")
        second = [("NEEDSUPGRADE", EQUALS, "FALSE"), ("NEWINSTANCE", EQUALS, "FALSE"),
                  ("KEEP", EQUALS, "first"), ("DOCS", EQUALS, "TRUE"), ("SPACE", EQUALS, "0"),
                  ("TARGETDIR", EQUALS, "C:\\Chosen\\"), ("ENGINECACHE", EQUALS_ANY_CASE, cache)]
        add_checks(s, second, 150)
        s.line("Set Variable", "KEEP$QUIL$QUIL$TRUE", "second")
        s.line("Terminate with Exit Code", str(SECOND_RUN_DONE))
        s.line("End")
        first = [("NEEDSUPGRADE", EQUALS, "FALSE"), ("NEWINSTANCE", EQUALS, "FALSE"), ("DOCS", EQUALS, "FALSE"),
                 ("SPACE", EQUALS, "1000"), ("ENGINECACHE", EQUALS_ANY_CASE, cache),
                 ("UNINSTALLLINK", EQUALS_ANY_CASE, cache + "setup.exe"), ("ALLUSERS", EQUALS, "TRUE")]
        add_checks(s, first, 100)
        s.line("Set Variable", "KEEP$QUIL$QUIL$TRUE", "first")
        s.line("Set Variable", "TARGETDIR", "C:\\Chosen\\")
        s.line("Set Component State", "Docs", "TRUE")
        s.line("Set Variable", "RESULT", "")
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("If", "RESULT", EQUALS, "COMPLETE", "TRUE")
        s.line("Terminate with Exit Code", "199")
        s.line("End")
        s.line("Terminate with Exit Code", str(FIRST_RUN_DONE))

        package, readme = os.path.join(self.tmp, "setup.msi"), os.path.join(self.tmp, "readme.txt")
        subprocess.run([sys.executable, PACKAGE_BUILDER, package, p.product, p.revision, "--readme", readme,
                        "--folder", "RunControl" + p.product[1:9]], check=True)
        files = {}
        for path in (package, readme):
            with open(path, "rb") as f:
                files[os.path.basename(path)] = f.read()
        exe, temp = build(self, s, support_files=files)
        self.addCleanup(vektest.wine, ["msiexec", "/x", p.product, "/qn"])
        self.addCleanup(reg, "delete", MACHINE_IDENT_CACHE + p.product, "/f")
        self.addCleanup(reg, "delete", UNINSTALL + "Run Control", "/f")
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertIsNone(failed_check(r.code, first, 100, FIRST_RUN_DONE), r.stdout)
        cache_dir = prefix_path(cache)
        self.addCleanup(shutil.rmtree, cache_dir, True)
        for name in ("setup.exe", "setup.res", "vek.lib", "setup.dat", "setup.par", "instance.dat"):
            self.assertTrue(os.path.isfile(os.path.join(cache_dir, name)), name + ": Apply Changes fills the cache")

        r = vektest.launch(os.path.join(cache_dir, "setup.exe"), "/s", env=env_for(temp))
        self.assertIsNone(failed_check(r.code, second, 150, SECOND_RUN_DONE), r.stdout)
        # The end of the maintenance run brought the persisted value up to date and kept the selection.
        with open(os.path.join(cache_dir, "setup.dat"), "rb") as f:
            lines = f.read().decode("utf-8").split("\r\n")
        self.assertEqual(lines[:6], ["QUIL-PREDEF-COMPONENT", "App", "Docs", "$", "TRUE", "TRUE"])
        self.assertEqual(lines[lines.index("KEEP") + 1], "second")
        self.assertEqual(os.listdir(temp), [], "support folder left behind")

    def test_without_the_installed_answer_the_cached_engine_installs_afresh(self):
        p = Product(self)
        s = p.setup
        checks = [("MAINTENANCE", EQUALS, "FALSE"), ("NEEDSUPGRADE", EQUALS, "FALSE")]
        add_checks(s, checks, 100)
        exe, temp = build(self, s)
        r = vektest.launch(exe, "/s", env=dict(env_for(temp), VEK_TEST_INSTALLED_PRODUCT=new_code()))
        self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)

    def test_another_package_of_the_installed_product_is_an_upgrade(self):
        p = Product(self)
        s = p.setup
        checks = [("MAINTENANCE", EQUALS, "FALSE"), ("NEEDSUPGRADE", EQUALS, "TRUE"), ("NEWINSTANCE", EQUALS, "TRUE")]
        add_checks(s, checks, 100)
        exe, temp = build(self, s)
        r = vektest.launch(exe, "/s", env=dict(env_for(temp), VEK_TEST_INSTALLED_PRODUCT=p.product,
                                               VEK_TEST_INSTALLED_PACKAGE=new_code()))
        self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)


class FeatureSelectionsTest(vektest.TempDirTestCase):
    def test_a_loaded_selection_brings_back_its_persisted_variables(self):
        """One setup saves its selection with a persisted variable; another,
        which persists nothing, loads it, has the variable and saves it again."""
        saved, again = os.path.join(self.tmp, "saved.dat"), os.path.join(self.tmp, "again.dat")
        first = Product(self).setup
        first.line("Set Variable", "PX$QUIL$QUIL$TRUE", "plain")
        first.line("Set Variable", "TARGETDIR", "C:\\Restored\\")
        first.line("Save Feature Selections", vektest.winpath(saved))
        exe, temp = build(self, first)
        self.assertEqual(vektest.launch(exe, "/s", env=env_for(temp)).code, 0)
        self.assertTrue(os.path.isfile(saved))

        second = Product(self).setup
        second.line("Load Feature Selections", vektest.winpath(saved))
        checks = [("TARGETDIR", EQUALS, "C:\\Restored\\"), ("PX", EQUALS, "plain")]
        add_checks(second, checks, 100)
        second.line("Save Feature Selections", vektest.winpath(again))
        exe, temp = build(self, second)
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)
        with open(again, "rb") as f:
            lines = f.read().decode("utf-8").split("\r\n")
        self.assertIn("PX", lines, "the later save keeps the persisted pair")
        self.assertEqual(lines[lines.index("PX") + 1], "plain")


class CacheLocationTest(vektest.TempDirTestCase):
    def test_override_cache_moves_the_cache(self):
        p = Product(self)
        moved = os.path.join(self.tmp, "moved")
        s = p.setup
        s.line("Set Variable", "KEEP$QUIL$QUIL$TRUE", "x")
        s.line("Set Variable", "OVERRIDECACHE", vektest.winpath(moved))
        s.line("Comment", "the cache moves before this line")
        checks = [("OVERRIDECACHE", EQUALS_ANY_CASE, vektest.winpath(moved) + "\\"),
                  ("ENGINECACHE", EQUALS_ANY_CASE, vektest.winpath(moved) + "\\" + p.revision + "\\"),
                  ("MAINTENANCE", EQUALS, "FALSE")]
        add_checks(s, checks, 100)
        exe, temp = build(self, s)
        r = vektest.launch(exe, "/s", env=env_for(temp))
        self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)
        self.assertTrue(os.path.isdir(os.path.join(moved, p.revision)), "the end of the run keeps its cache there")

    def test_registered_cache_of_another_revision_is_ignored(self):
        registered_root = os.path.join(self.tmp, "registered")
        cases = [
            # (case, revision the registered folder is named after, ENGINECACHE's root)
            ("another revision", "{OTHER}", "C:\\ProgramData\\"),
            ("this revision", None, vektest.winpath(registered_root) + "\\"),
        ]
        for name, revision, root in cases:
            with self.subTest(name):
                p = Product(self)
                folder = os.path.join(registered_root, revision or p.revision)
                os.makedirs(folder, exist_ok=True)
                self.assertEqual(reg("add", IDENT_CACHE + p.product, "/ve", "/d", vektest.winpath(folder),
                                     "/f").returncode, 0)
                checks = [("ENGINECACHE", EQUALS_ANY_CASE, root + p.revision + "\\")]
                add_checks(p.setup, checks, 100)
                exe, temp = build(self, p.setup)
                r = vektest.launch(exe, "/s", env=env_for(temp))
                self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)

    def test_per_user_branch_through_the_administrator_override(self):
        cases = [
            # (administrator answer, checks)
            ("0", [("ALLUSERS", EQUALS, "FALSE"), ("ENGINECACHE", CONTAINS_ANY_CASE, "\\AppData\\Local\\"),
                   ("TARGETDIR", CONTAINS_ANY_CASE, "\\users\\"), ("UNINSTALLLINK", CONTAINS_ANY_CASE, "\\AppData\\")]),
            ("1", [("ALLUSERS", EQUALS, "TRUE"), ("ENGINECACHE", CONTAINS_ANY_CASE, "C:\\ProgramData\\"),
                   ("TARGETDIR", CONTAINS_ANY_CASE, "C:\\Program Files\\")]),
        ]
        for admin, checks in cases:
            with self.subTest(admin=admin):
                p = Product(self)
                add_checks(p.setup, checks, 100)
                exe, temp = build(self, p.setup)
                r = vektest.launch(exe, "/s", env=dict(env_for(temp), VEK_TEST_ADMIN=admin))
                self.assertIsNone(failed_check(r.code, checks, 100, 0), r.stdout)


if __name__ == "__main__":
    unittest.main()
