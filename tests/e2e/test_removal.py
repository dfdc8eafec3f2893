"""Removal as a user meets it, in a throw-away prefix (the engine deletes its
cache tree; a restart of the prefix carries out the pending deletions): the
cached engine started from inside its own cache folder, as a double-click
there starts it, takes the product away in Windows Installer and in native
mode. Its entry under the product code lies in the package's registry view
and goes with the removal, as do the keys the removal leaves empty; what of
the cache is in use goes at the next restart."""
import os
import unittest
import uuid

from interpreter_setups import EQUALS, build, compose
from test_msi_mode import RESULT_CODES, MsiProduct
from throwaway_prefix import ThrowAwayTestCase

UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
IDENT_CACHE = "SOFTWARE\\Torvelin\\Kestrune\\Ident.Cache\\"
VENDOR_KEY = "SOFTWARE\\Torvelin"
PENDING_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
LOG_SUFFIXES = (".native.elements.log", ".native.data.log", ".native.weight.log", ".native.bitness.log")
INSTALLED, MAINTENANCE_SEEN, REMOVED, FAILED = 5, 6, 7, 8


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


class RemovalTest(ThrowAwayTestCase):
    def run_setup(self, exe, cmdline="", env=None, cwd=None):
        """EXE: a Linux path on one of the prefix's drives; CWD the same, its current folder."""
        return self.prefix.launch(self.windows_path(exe), ("/s " + cmdline).strip(), env=env,
                                  cwd=self.windows_path(cwd) if cwd else None).code

    def windows_path(self, path):
        """A Linux path on the prefix's C: or D: as its programs name it."""
        c = os.path.join(self.prefix.prefix, "drive_c")
        if path == c or path.startswith(c + os.sep):
            return "C:\\" + ("" if path == c else os.path.relpath(path, c).replace(os.sep, "\\"))
        return self.win(path)

    def c_path(self, windows_path):
        """C:\\... of the prefix as a Linux path."""
        self.assertEqual(windows_path[:3].upper(), "C:\\", windows_path)
        return os.path.join(self.prefix.prefix, "drive_c", *[p for p in windows_path[3:].split("\\") if p])

    def value(self, key, name, view):
        """The value's data in VIEW ("/reg:32" or "/reg:64"), or None when it is missing."""
        p = self.prefix.wine(["reg", "query", key, "/v", name, view])
        if p.returncode != 0:
            return None
        for line in p.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def key_exists(self, key, view="/reg:64"):
        return self.prefix.wine(["reg", "query", key, view]).returncode == 0

    def assert_entry_only_in_the_32_bit_view(self, root, product, cache):
        key = root + "\\" + UNINSTALL + product
        command = self.value(key, "UninstallString", "/reg:32")
        self.assertEqual((command or "").lower(), ('"' + cache + 'setup.exe"').lower(),
                         "the engine's entry lies in the 32-bit package's view")
        if root == "HKLM":
            self.assertIsNone(self.value(key, "UninstallString", "/reg:64"), "and not in the 64-bit view")

    def assert_registration_gone(self, root, product, title):
        for view in ("/reg:32", "/reg:64"):
            self.assertFalse(self.key_exists(root + "\\" + UNINSTALL + product, view),
                             "the entry under the product code stays in view " + view)
        self.assertFalse(self.key_exists(root + "\\" + UNINSTALL + title))
        self.assertFalse(self.key_exists(root + "\\" + IDENT_CACHE + product))
        self.assertFalse(self.key_exists(root + "\\" + VENDOR_KEY), "the emptied engine keys stay")

    def assert_gone_at_the_restart(self, cache):
        """CACHE (a Linux path) is there until the restart, with each thing left in it marked for deletion."""
        pending = self.prefix.wine(["reg", "query", PENDING_KEY, "/v", "PendingFileRenameOperations"])
        listing = pending.stdout.decode("utf-8", "replace").lower()
        left = [os.path.join(folder, name) for folder, folders, files in os.walk(cache) for name in folders + files]
        for path in left + [cache]:
            self.assertIn(self.windows_path(path).lower(), listing, "not marked for the restart")
        self.prefix.wine(["wineboot", "-r"])
        self.assertFalse(os.path.exists(cache), "the cache outlives the restart: %s" %
                         (os.listdir(cache) if os.path.isdir(cache) else ""))

    def test_windows_installer_mode_removal_from_inside_the_cache(self):
        p = MsiProduct(self)
        exe, _ = p.build()
        self.assertEqual(RESULT_CODES["COMPLETE"], self.run_setup(exe))
        self.assert_entry_only_in_the_32_bit_view("HKLM", p.product, p.cache)

        cache = self.c_path(p.cache)
        self.assertEqual(RESULT_CODES["COMPLETE"],
                         self.run_setup(os.path.join(cache, "setup.exe"), "REMOVE=TRUE MODIFY=FALSE", cwd=cache),
                         "100: the installed state was not seen")
        self.assert_registration_gone("HKLM", p.product, p.title)
        self.assert_gone_at_the_restart(cache)

    def test_native_mode_per_user_install_without_operations(self):
        product, title = new_code(), "Vek Removal " + uuid.uuid4().hex[:8]
        s = compose.Setup(title=title, product_code=product, revision_code=new_code())
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("If", "REMOVE", EQUALS, "TRUE", "")
        s.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.line("If", "RESULT", EQUALS, "COMPLETE", "")
        s.line("Terminate with Exit Code", str(REMOVED))
        s.line("End")
        s.line("Terminate with Exit Code", str(FAILED))
        s.line("End")
        s.line("If", "MAINTENANCE", EQUALS, "TRUE", "")
        s.line("Terminate with Exit Code", str(MAINTENANCE_SEEN))
        s.line("End")
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("If", "RESULT", EQUALS, "COMPLETE", "")
        s.line("Terminate with Exit Code", str(INSTALLED))
        s.line("End")
        s.line("Terminate with Exit Code", str(FAILED))
        exe, _ = build(self, s)
        per_user = {"VEK_TEST_ADMIN": "0"}

        self.assertEqual(INSTALLED, self.run_setup(exe, env=per_user))
        p = self.prefix.wine(["reg", "query", "HKCU\\" + IDENT_CACHE + product, "/ve"])
        cache_text = p.stdout.decode("utf-8", "replace").split("REG_SZ")[-1].strip() if p.returncode == 0 else ""
        self.assertIn("\\appdata\\local\\", cache_text.lower(), "a per-user cache")
        cache = self.c_path(cache_text)
        # Nothing was recorded, yet the logs are there: they mark the installation.
        for suffix in LOG_SUFFIXES:
            self.assertTrue(os.path.isfile(os.path.join(cache, product + suffix)), suffix)
        self.assert_entry_only_in_the_32_bit_view("HKCU", product, cache_text)

        self.assertEqual(MAINTENANCE_SEEN, self.run_setup(exe, env=per_user), "the next start is no maintenance run")
        self.assertEqual(REMOVED, self.run_setup(os.path.join(cache, "setup.exe"), "REMOVE=TRUE MODIFY=FALSE",
                                                 env=per_user, cwd=cache))
        self.assert_registration_gone("HKCU", product, title)
        self.assert_gone_at_the_restart(cache)


if __name__ == "__main__":
    unittest.main()
