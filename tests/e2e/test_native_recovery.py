"""A run of a setup that finds the undo logs of an unfinished run of the same
product (logs in its engine cache, no registration) undoes those changes
before its script starts, and says so in the setup log. The logs here are
what a run killed half-way leaves: a folder, a file in it and a registry value
recorded and made, and a last record whose change was never made."""
import os
import unittest
import uuid

import vektest
from interpreter_setups import compose, run

SUFFIXES = (".native.elements.log", ".native.data.log", ".native.weight.log", ".native.bitness.log")
HKCU_ITEM = "-2147483647|"
SCRIPT_DONE = 5


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


def comma_text(items):
    def one(item):
        if item and not any(c <= " " or c in '",' for c in item):
            return item
        return '"' + item.replace('"', '""') + '"'
    return ",".join(one(i) for i in items)


def prefix_path(windows_path):
    return os.path.join(os.environ["WINEPREFIX"], "drive_" + windows_path[0].lower(),
                        *windows_path[3:].rstrip("\\").split("\\"))


def reg(*args):
    return vektest.wine(["reg"] + list(args))


class RecoveryTest(vektest.TempDirTestCase):
    def test_killed_run_is_rolled_back_before_the_next_one(self):
        product, revision = new_code(), new_code()
        key = "Software\\VekTest-" + product.strip("{}")
        self.addCleanup(reg, "delete", "HKCU\\" + key, "/f")
        folder = os.path.join(self.tmp, "app", "made")
        os.makedirs(folder)
        made = os.path.join(folder, "made.txt")
        with open(made, "w") as f:
            f.write("installed")
        never = os.path.join(self.tmp, "app", "never.txt")
        user_file = os.path.join(self.tmp, "app", "users.txt")
        with open(user_file, "w") as f:
            f.write("the user's")
        self.assertEqual(0, reg("add", "HKCU\\" + key, "/v", "Name", "/d", "v", "/f").returncode)

        records = [
            ("Run Start", "{KILLED-RUN}", "0"),
            ("Delete Folder", comma_text([vektest.winpath(folder), vektest.winpath(os.path.dirname(folder))]), "2048"),
            ("Delete File", comma_text([vektest.winpath(made)]), "1024"),
            ("Delete Registry", comma_text([HKCU_ITEM, key, "Name", key]), "1024"),
            ("Delete File", comma_text([vektest.winpath(never)]), "1024"),
        ]
        cache = prefix_path("C:\\ProgramData\\" + revision + "\\")
        os.makedirs(cache)
        base = os.path.join(cache, product)
        for column, suffix in enumerate(SUFFIXES):
            with open(base + suffix, "wb") as f:
                for element, data, weight in records:
                    f.write(((element, data, weight, "x64")[column] + "\r\n").encode("utf-8"))

        setup = compose.Setup(title="Recovery", product_code=product, revision_code=revision)
        setup.line("Terminate with Exit Code", str(SCRIPT_DONE))
        done = run(self, setup)
        self.assertEqual(SCRIPT_DONE, done.code, done.log)

        self.assertFalse(os.path.exists(made))
        self.assertFalse(os.path.exists(folder))
        self.assertTrue(os.path.exists(user_file), "only what the run made goes")
        self.assertNotEqual(0, reg("query", "HKCU\\" + key).returncode, "the key the run created is gone")
        log = "\n".join(done.log or [])
        self.assertIn("unfinished installation", log)
        for suffix in SUFFIXES:
            self.assertFalse(os.path.exists(base + suffix), "the undone logs are removed")


if __name__ == "__main__":
    unittest.main()
