"""The snapshot helper sees every kind of change a setup makes, and nothing
else: added, removed and changed keys, values and files."""
import os
import unittest

import snapshots
import vektest


class SnapshotTest(vektest.TempDirTestCase):
    def reg(self, *args):
        p = vektest.wine(["reg"] + list(args))
        self.assertEqual(0, p.returncode, p.stderr)

    def test_changes_are_named_one_by_one(self):
        key = "HKCU\\Software\\VekTest-snapshot-" + os.path.basename(self.tmp)
        self.addCleanup(vektest.wine, ["reg", "delete", key, "/f"])
        self.reg("add", key + "\\Kept", "/v", "Same", "/d", "one", "/f")
        self.reg("add", key + "\\Kept", "/v", "Changed", "/d", "before", "/f")
        self.reg("add", key + "\\Gone", "/v", "Number", "/t", "REG_DWORD", "/d", "7", "/f")
        os.makedirs(os.path.join(self.tmp, "tree", "sub"))
        for name, text in (("same.txt", "s"), ("changed.txt", "before"), ("sub/gone.txt", "g")):
            with open(os.path.join(self.tmp, "tree", name), "w") as f:
                f.write(text)
        folder = os.path.join(self.tmp, "tree")
        before = snapshots.take([key], [folder])
        self.assertEqual(before, snapshots.take([key], [folder]), "two snapshots of the same state differ")

        self.reg("add", key + "\\Kept", "/v", "Changed", "/d", "after", "/f")
        self.reg("delete", key + "\\Gone", "/f")
        self.reg("add", key + "\\New", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f")
        with open(os.path.join(folder, "changed.txt"), "w") as f:
            f.write("after")
        os.unlink(os.path.join(folder, "sub", "gone.txt"))
        os.makedirs(os.path.join(folder, "added"))
        after = snapshots.take([key], [folder])

        changes = snapshots.diff(before, after)
        expected = [
            ("~ value", "[Changed]"),
            ("- key", "\\Gone"),
            ("- value", "[Number]"),
            ("+ key", "\\New"),
            ("+ value", "REG_MULTI_SZ:a\\x00b"),
            ("~ file", "changed.txt"),
            ("- file", "gone.txt"),
            ("+ dir", "added"),
        ]
        for start, part in expected:
            with self.subTest(change=start + " " + part):
                self.assertTrue(any(line.startswith(start) and part in line for line in changes), "\n".join(changes))
        self.assertEqual(len(expected), len(changes), "\n".join(changes))
        self.assertEqual([], snapshots.diff(before, after, ignore=["Kept", "Gone", "New", "changed", "added"]))


if __name__ == "__main__":
    unittest.main()
