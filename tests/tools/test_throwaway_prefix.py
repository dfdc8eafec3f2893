"""The throw-away prefix refuses to run anything when it could reach files
outside itself: a drive other than C: and D:, a D: that is not its own
drive, a share that leads off that drive, a user folder that is a link (Wine
links them to $HOME), or an account that is this machine's root."""
import os
import shutil
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import throwaway_prefix  # noqa: E402


def layout():
    """A prefix as ThrowAwayPrefix leaves it, without Wine: C:, D:, ports, real user folders."""
    p = throwaway_prefix.ThrowAwayPrefix.__new__(throwaway_prefix.ThrowAwayPrefix)
    p.root = p.home = tempfile.mkdtemp(prefix="vek-layout-")
    p.prefix = os.path.join(p.root, "prefix")
    p.drive = os.path.join(p.root, "drive_d")
    devices = os.path.join(p.prefix, "dosdevices")
    user = os.path.join(p.prefix, "drive_c", "users", "someone")
    for folder in (devices, p.drive, os.path.join(user, "Desktop"), os.path.join(user, "Temp")):
        os.makedirs(folder)
    os.symlink("../drive_c", os.path.join(devices, "c:"))
    os.symlink(p.drive, os.path.join(devices, "d:"))
    os.symlink("/dev/ttyS0", os.path.join(devices, "com1"))
    return p


class ThrowAwayPrefixTest(unittest.TestCase):
    def test_safe_layout_passes(self):
        p = layout()
        self.addCleanup(shutil.rmtree, p.root, True)
        p.verify()
        os.makedirs(os.path.join(p.drive, "shared"))
        self.assertEqual("\\\\server\\share", p.share("server", "share", os.path.join(p.drive, "shared")))
        p.verify()

    def test_unsafe_layouts_are_refused(self):
        outside = tempfile.mkdtemp(prefix="vek-outside-")
        self.addCleanup(shutil.rmtree, outside, True)

        def devices(p):
            return os.path.join(p.prefix, "dosdevices")

        def user(p):
            return os.path.join(p.prefix, "drive_c", "users", "someone")

        def replace_d(p):
            os.unlink(os.path.join(devices(p), "d:"))
            os.symlink(outside, os.path.join(devices(p), "d:"))

        def link_documents(p):
            os.symlink(outside, os.path.join(user(p), "Documents"))

        def link_user(p):
            shutil.rmtree(user(p))
            os.symlink(outside, user(p))

        def share_to(target):
            def spoil(p):
                os.makedirs(os.path.join(devices(p), "unc", "server"))
                os.symlink(target(p), os.path.join(devices(p), "unc", "server", "share"))
            return spoil

        def server_link(p):
            os.makedirs(os.path.join(devices(p), "unc"))
            os.symlink(outside, os.path.join(devices(p), "unc", "server"))

        def account_root(p):
            throwaway_prefix.ACCOUNT_UID = 0

        account = throwaway_prefix.ACCOUNT_UID
        self.addCleanup(setattr, throwaway_prefix, "ACCOUNT_UID", account)
        cases = [
            ("Z: maps the Linux root", lambda p: os.symlink("/", os.path.join(devices(p), "z:"))),
            ("a share leads outside", share_to(lambda p: outside)),
            ("a share is the prefix's C:", share_to(lambda p: os.path.join(p.prefix, "drive_c"))),
            ("a share server is a link", server_link),
            ("the account is root", account_root),
            ("another drive letter", lambda p: os.symlink(p.drive, os.path.join(devices(p), "e:"))),
            ("D: leads elsewhere", replace_d),
            ("C: leads elsewhere", lambda p: (os.unlink(os.path.join(devices(p), "c:")),
                                              os.symlink(outside, os.path.join(devices(p), "c:")))),
            ("a user folder is a link", link_documents),
            ("the user's own folder is a link", link_user),
        ]
        for name, spoil in cases:
            with self.subTest(name):
                p = layout()
                self.addCleanup(shutil.rmtree, p.root, True)
                throwaway_prefix.ACCOUNT_UID = account
                spoil(p)
                with self.assertRaises(throwaway_prefix.UnsafePrefix):
                    p.verify()


if __name__ == "__main__":
    unittest.main()
